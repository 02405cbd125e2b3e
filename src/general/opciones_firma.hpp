// The signing options read once: the keys each format admits, the table
// that turns the option map into typed settings, and the signature
// policies the options name or describe. No unit below this one knows an
// option's name; they receive these records.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/opciones.hpp"
#include "der/politica.hpp"
#include "pades/sello.hpp"

namespace velarta {

// The option keys each format admits (space separated, case-sensitive);
// headless, filter, filters and filters.* are tolerated everywhere.
inline constexpr std::string_view kOpcionesCAdES =
    "expPolicy policyIdentifier policyIdentifierHash policyIdentifierHashAlgorithm policyQualifier "
    "policyDescription includeOnlySignningCertificate profile applySystemDate mode format nivel tsa";
inline constexpr std::string_view kOpcionesXAdES =
    "expPolicy policyIdentifier policyIdentifierHash policyIdentifierHashAlgorithm policyQualifier "
    "policyDescription includeOnlySignningCertificate profile applySystemDate format referencesDigestMethod "
    "signerClaimedRoles mode ignoreStyleSheets nivel tsa";
inline constexpr std::string_view kOpcionesPAdES =
    "expPolicy policyIdentifier policyIdentifierHash policyIdentifierHashAlgorithm policyQualifier "
    "policyDescription includeOnlySignningCertificate profile applySystemDate format mode signatureSubFilter "
    "signaturePage layer2Text layer2FontSize layer2FontFamily selloBorde signReason signatureProductionCity "
    "signerContact certificationLevel obfuscateCertText visibleSignature layer2FontStyle layer2FontColor "
    "layer4Text signatureRubricImage signatureRotation includeQuestionMark allowCosigningUnregisteredSignatures "
    "allowSigningCertifiedPdfs alwaysCreateRevision allowShadowAttack allowModifiedForm pagesToCheckShadowAttack "
    "checkCertificates signReservedSize signaturePositionOnPageLowerLeftX signaturePositionOnPageLowerLeftY "
    "signaturePositionOnPageUpperRightX signaturePositionOnPageUpperRightY signatureField nivel tsa";

// The options of velarta ampliar: the level to reach and the authorities.
inline constexpr std::string_view kOpcionesAmpliar = "nivel tsa";

// Refuses the options outside `admitidas` (names separated by single
// spaces), headless, filter, filters and filters.* always admitted:
// "opciones de firma desconocidas: a, b" with the unknown names sorted.
resultado_o<void> soloConocidas(const opciones& p, std::string_view admitidas);

// Every option Velarta acts on, as given ("" when absent); the builders'
// parameters are made from these, never from the map.
struct opcionesFirma {
  std::string politicaIntegrada;  // a built-in policy by name: "FirmaAGE", "FirmaAGE18"
  std::string politicaId, politicaHash, politicaAlgoritmo, politicaUrl, politicaDescripcion;
  std::string soloCertificado;     // "true": only the signer's certificate goes in
  std::string perfil;              // "baseline" is refused
  std::string modo;                // "implicit" / "explicit"
  std::string colocacion;          // XAdES placement, or the format a road set
  std::string resumenReferencias;  // XAdES: digest method of the references
  std::string papeles;             // XAdES: the signer's claimed roles
  std::string subfiltro;           // PAdES: signature SubFilter
  std::string certificacion;       // PAdES: certification level
  std::string datosOcultos;        // PAdES: obfuscated certificate text
  std::string firmaVisible;        // PAdES: manual placement of the stamp
  ajustesSello sello;              // PAdES: the stamp, reason, location and contact
  std::string campoFirma;          // PAdES: the prepared (empty) signature field to sign into
  std::string nivel;               // "B" (or ""), "T": with a signature timestamp
  std::string tsa;                 // the timestamp authorities' addresses, separated by commas

  bool soloCert() const { return soloCertificado == "true"; }
};

// One row of the decoder: the key, the formats whose lists must admit it
// (C CAdES, X XAdES and FacturaE, P PAdES) and where its value goes.
struct campoDeOpcion {
  std::string_view clave;
  std::string_view formatos;
  std::string& (*campo)(opcionesFirma&);
};

// The decoder's rows: every key opcionesFirmaDe reads.
std::span<const campoDeOpcion> camposDeOpciones();

// The options of `p` as typed settings. Never fails: values are checked
// where they are used.
opcionesFirma opcionesFirmaDe(const opciones& p);

// The policy the options ask for, none, or "política de firma desconocida:
// %s" / "la política de firma llega incompleta". `formato` is the normalised
// name.
resultado_o<std::optional<politica>> politicaDe(const opcionesFirma& o, std::string_view formato);
resultado_o<std::optional<politica>> politicaDe(const opciones& p, std::string_view formato);

// The FacturaE signature policy, version 3.1: what an invoice is signed
// under when the options name none.
politica politicaFacturaE();

}  // namespace velarta
