// The one door into the signing engine: an order is checked against what its
// format admits, turned into the builder's parameters, and signed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cades/cades.hpp"
#include "base/error.hpp"
#include "base/fuente.hpp"
#include "p12/firmante.hpp"
#include "general/orden.hpp"
#include "xades/xades.hpp"

namespace velarta {

// The option keys each format admits (space separated, case-sensitive);
// headless, filter, filters and filters.* are tolerated everywhere.
inline constexpr std::string_view kOpcionesCAdES =
    "expPolicy policyIdentifier policyIdentifierHash policyIdentifierHashAlgorithm policyQualifier "
    "policyDescription includeOnlySignningCertificate profile applySystemDate mode format";
inline constexpr std::string_view kOpcionesXAdES =
    "expPolicy policyIdentifier policyIdentifierHash policyIdentifierHashAlgorithm policyQualifier "
    "policyDescription includeOnlySignningCertificate profile applySystemDate format referencesDigestMethod "
    "signerClaimedRoles mode ignoreStyleSheets";
inline constexpr std::string_view kOpcionesPAdES =
    "expPolicy policyIdentifier policyIdentifierHash policyIdentifierHashAlgorithm policyQualifier "
    "policyDescription includeOnlySignningCertificate profile applySystemDate format mode signatureSubFilter "
    "signaturePage layer2Text layer2FontSize layer2FontFamily selloBorde signReason signatureProductionCity "
    "signerContact certificationLevel obfuscateCertText visibleSignature layer2FontStyle layer2FontColor "
    "layer4Text signatureRubricImage signatureRotation includeQuestionMark allowCosigningUnregisteredSignatures "
    "allowSigningCertifiedPdfs alwaysCreateRevision allowShadowAttack allowModifiedForm pagesToCheckShadowAttack "
    "checkCertificates signReservedSize signaturePositionOnPageLowerLeftX signaturePositionOnPageLowerLeftY "
    "signaturePositionOnPageUpperRightX signaturePositionOnPageUpperRightY signatureField";

// Signs `o` with the loaded identity `f` at `cuando` and returns the signed
// bytes. Normalises the order first, so raw format names are fine. The
// caller has already run f.asegurar() and f.vigente(cuando). Errors, in the
// order the checks run: "operación no admitida: %s", "algoritmo no admitido:
// %s", "no llegan los datos que hay que firmar", "el perfil «baseline»
// todavía no se admite", the policy's, then those of the format's branch and
// builder, or "formato de firma no admitido: %s". Writes nothing anywhere.
// `sha256`, when given, is the SHA-256 of o.datos that the caller computed
// for the question and the log; a SHA-256 CAdES signature uses it.
resultado_o<std::string> firmar(const firmante& f, instante cuando, const orden& o, std::string_view sha256 = {});

// `firmar` for data that come from `entrada` (o.datos is not read) and a
// result that goes to `destino`: what the file roads use, so a file larger
// than memory is signed in pieces. The same checks and errors, and the
// source's: "el archivo ha cambiado mientras se firmaba" when the file gave
// other bytes, or changed size or time, before the end. `destino` is not
// finished here: on success the caller calls terminar(); on an error it is
// dropped, and a file sink leaves nothing.
resultado_o<void> firmarDesde(const firmante& f, instante cuando, orden o, const fuente& entrada, sumidero& destino);

// The XAdES and FacturaE branch of `firmar` up to the builder: what
// firmarXML receives for an order already normalised and past the common
// checks (`pol` is the policy they found, `soloCert` the
// only-signer-certificate flag). Errors: "opciones de firma desconocidas: %s",
// "la firma XML explícita está en desuso y no se admite", "tipo de firma XML
// no admitido: %s", "una factura electrónica solo admite una firma".
resultado_o<opcionesXML> opcionesXMLDe(const orden& o, funcionHash h, std::optional<politica> pol, bool soloCert);

// The PAdES checks of `firmar` before the stamp, in their order:
// "la firma que certifica (bloquea) el PDF todavía no se admite", "el sello
// con los datos ocultos todavía no se admite", "la colocación manual del
// sello todavía no se admite", "opciones de firma desconocidas: %s", "tipo de
// firma de PDF no admitido: %s".
resultado_o<void> comprobarPDF(const opciones& p);

// The CMS options `firmar` hands the CAdES builders (`esPDF` false) or the
// PDF signer (`esPDF` true) for a normalised order.
opcionesCMS opcionesCMSDe(const orden& o, funcionHash h, std::optional<politica> pol, bool soloCert, bool esPDF);
// The same for data of `largo` bytes that o.datos does not hold.
opcionesCMS opcionesCMSDe(const orden& o, funcionHash h, std::optional<politica> pol, bool soloCert, bool esPDF,
                          std::uint64_t largo);

// A safe file name for `nombre`, proposed by a web page: characters of the
// Unicode category Other, U+2028, U+2029 and \/:*?"<>| become "_", spaces and
// dots go from both ends, "firma" stands for nothing; without a dot an
// extension is added (the first of `extensiones` when it is plain lower-case
// ASCII letters and digits, otherwise "pdf", "xsig" or "csig" by the look of
// `datos`); at most the last 150 characters are kept.
std::string nombreDe(std::string_view nombre, std::string_view extensiones, std::string_view datos);

}  // namespace velarta
