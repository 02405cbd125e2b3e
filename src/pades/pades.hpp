// PAdES: a CMS signature of sub-filter ETSI.CAdES.detached appended to a PDF
// as an incremental update (ISO 32000-1, 7.5.6 and 12.8), with or without a
// visible stamp, and the check that signing changed nothing the PDF shows.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cades/cades.hpp"
#include "der/certificado.hpp"
#include "base/error.hpp"
#include "base/fuente.hpp"
#include "p12/firmante.hpp"
#include "pdf/pdf.hpp"
#include "der/resumen.hpp"
#include "der/servicios.hpp"
#include "pades/sello.hpp"

namespace velarta {

// Signs the PDF `datos` with `clave` and the certificates `cadena` (the
// signer's first; the whole chain or only that one), visibly when `estampa`
// is given, at `cuando`. `o` gives the hash, the policy, reason, location and
// contact. Returns the signed PDF, whose prefix is `datos` unchanged.
// Errors: "no es un PDF", the reader's, "el PDF está protegido con contraseña",
// "el PDF está certificado y no admite más firmas", "el PDF no tiene página %d",
// with `o.campo` the prepared field's ("el PDF no tiene ningún campo «%s»"…),
// the PDF signer's and the CMS builder's,
// "no se firma este PDF, porque al firmarlo cambiaría lo que enseña: %w",
// "PDF ilegible: %v". With `o.sellar` (level B-T) the CMS carries the
// signature-time-stamp over its signature value, Contents is reserved for
// it too, and the sealer's errors are passed on as they come.
resultado_o<std::string> firmarPDF(std::string_view datos, const firmador& clave,
                                   const std::vector<certificado>& cadena, const std::optional<sello>& estampa,
                                   opcionesCMS o, instante cuando);

// firmarPDF reading the PDF from `entrada` and writing the signed PDF to
// `s`: the input is copied to `s` in pieces, digested on its way, before the
// PDF signer appends its update (so the input is the output's unchanged
// prefix by construction); the PDF reader reads the input and the signed
// file in the parts it needs. The same errors, the source's and the sink's.
resultado_o<void> firmarPDF(const fuente& entrada, sumidero& s, const firmador& clave,
                            const std::vector<certificado>& cadena, const std::optional<sello>& estampa, opcionesCMS o,
                            instante cuando);

// The first key (in the order: the old dictionary's sorted keys, then the new
// one's) outside `ignorar` that is missing from either dictionary or whose
// entries differ: "cambia %.40q". Nothing when there is none. The signature
// checker compares a signed revision's dictionaries with later ones by it.
resultado_o<void> mismasClaves(const std::vector<std::string_view>& ignorar, const pdf::valor& viejo,
                               const pdf::valor& nuevo);

// The long-term validation data added to the PDF in `entrada`, written to
// `s`: the input copied as it is, then one incremental update with the
// Document Security Store (ISO 32000-2 §12.8.4.3) named by a new catalog:
// /Certs, /OCSPs and /CRLs arrays of streams holding `certificados` (DER),
// `ocsp` (DER OCSPResponse) and `crls` (DER CertificateList), after the
// streams a store already in the file lists (kept, with its other entries
// such as /VRI; none is written). The cross-reference section is a table or
// a stream like the input's last one. Errors: "no es un PDF", "el PDF está
// protegido con contraseña", "no se encuentra la tabla de referencias del
// PDF", "PDF ilegible: %v", the source's and the sink's.
resultado_o<void> anadirValidacionPAdES(const fuente& entrada, sumidero& s,
                                        const std::vector<std::string>& certificados,
                                        const std::vector<std::string>& crls, const std::vector<std::string>& ocsp);

// A document timestamp added to the PDF in `entrada`, written to `s`: the
// input copied as it is, then the PDF signer's incremental update with a new
// invisible field "Signature N" whose value is a /DocTimeStamp dictionary
// (/SubFilter /ETSI.RFC3161) and whose /Contents is the TimeStampToken that
// `sellar` gives for the digest with `h` of the ByteRange-covered bytes (the
// space reserved for a token with its authority's chain, and made larger,
// with a new token, when one does not fit). Serves both level T over a B
// signature and LTA over LT. Errors: "no es un PDF", "el PDF está protegido
// con contraseña", `sellar`'s own, the PDF signer's, "no se sella este PDF,
// porque al sellarlo cambiaría lo que enseña: %w", "PDF ilegible: %v".
resultado_o<void> sellarDocumentoPDF(const fuente& entrada, sumidero& s, const sellador& sellar, funcionHash h);

}  // namespace velarta
