// The validation data of long-term signatures (the LT level): for each
// certificate whose status a later verifier needs, its chain up to a trusted
// root and, for every certificate of it but the root, an OCSP response
// (RFC 6960) or else a CRL (RFC 5280), fetched from the addresses the
// certificates name and checked before anything is kept. Only `velarta
// ampliar` asks for it: nothing here runs unless the user asked for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "der/certificado.hpp"
#include "der/servicios.hpp"
#include "verificar/verificar.hpp"

namespace velarta {

// What a long-term signature embeds, each item DER and each once, in the
// order it was found.
struct datosDeValidacion {
  std::vector<std::string> certificados;  // every chain, roots and OCSP responders' too
  std::vector<std::string> ocsp;          // whole OCSPResponse messages, as the responders sent them
  std::vector<std::string> crls;          // CertificateList, as fetched
};

// The validation data of `hojas` (the signer's certificate, a timestamp
// authority's…). Each chain is built at `c.ahora` from `deLaFirma` (the
// certificates the signature carries), c.intermedias (cadena.pem) and the
// trusted roots (c.raices and c.anclas). For each certificate but the root:
// an OCSP request (SHA-1 certID, a nonce) POSTed as application/ocsp-request
// to its first http(s) OCSP address (authority information access) through
// `red`; the answer must be successful, signed by the issuer itself or by a
// responder the issuer delegated with id-kp-OCSPSigning (whose chain is
// gathered too, and its own status unless it carries id-pkix-ocsp-nocheck),
// name that certificate, say good, echo the nonce when it
// carries one and be current (thisUpdate not after `ahora` + 5 min,
// nextUpdate not before `ahora` − 5 min). When the certificate names no OCSP
// address, or its responder cannot be reached, the CRL of its first http(s)
// distribution point is fetched by GET: issued and signed by the issuer,
// current by the same margins, not listing the certificate. Addresses of
// other schemes are not followed. Errors: "no se puede completar la cadena
// del certificado «%s»: %s", "el certificado «%s» está revocado",
// "la respuesta OCSP de %s no es válida: %s" (unreadable, not successful,
// "no la firma la autoridad ni un respondedor autorizado por ella", "no
// responde por el certificado", "el nonce no coincide", "no está vigente"),
// "la lista de revocación de %s no es válida: %s" (unreadable, "no la firma
// el emisor del certificado", "no está vigente"), "el certificado «%s» no dice
// dónde consultar su revocación", and "no se puede consultar la revocación
// del certificado «%s»: %w" around `red`'s own error.
resultado_o<datosDeValidacion> recogerValidacion(const std::vector<certificado>& hojas,
                                                 const std::vector<certificado>& deLaFirma, const confianza& c,
                                                 const consultaHTTP& red);

// The archive timestamp of every XAdES signature of `xml` (level LTA): an
// xades141:ArchiveTimeStamp (ETSI EN 319 132-1 §5.5.2, canonical XML 1.0)
// appended by anadirPropiedadesSinFirmar to its unsigned signature
// properties, its token the one `sellar` gives for the digest with `h` of, in
// order: what each of its ds:Reference points at after its transforms
// (`datos` being the signed file of a detached signature), the canonical
// SignedInfo, SignatureValue and KeyInfo, each unsigned signature property
// already there (timestamps, certificate and revocation values) and each
// ds:Object but the QualifyingProperties' own. Errors: "no es una firma
// XAdES que se pueda ampliar" (no signature, or one without SignedInfo or
// SignatureValue; checked before the authority is asked for its token),
// anadirPropiedadesSinFirmar's, the verifier's for a reference it cannot
// dereference, `sellar`'s.
resultado_o<std::string> sellarArchivoXAdES(std::string_view xml, const fuente* datos, const sellador& sellar,
                                            funcionHash h);

// The chain of `hoja` at `c.ahora`, `hoja` first and the trusted root last,
// as recogerValidacion builds it. Error: "no se puede completar la cadena del
// certificado «%s»: %s" with OpenSSL's reason.
resultado_o<std::vector<certificado>> cadenaDe(const certificado& hoja, const std::vector<certificado>& deLaFirma,
                                               const confianza& c);

// The first http:// or https:// address (compared without regard to case)
// of the certificate's OCSP access method, or of its CRL distribution points;
// "" when there is none.
std::string direccionOCSP(const certificado& c);
std::string direccionCRL(const certificado& c);

// What one status check of `cert` (issued by `emisor`) found: the DER it
// keeps and, for OCSP, the certificates of a delegated responder.
struct estadoRecogido {
  std::string der;
  bool esOCSP = false;                   // an OCSPResponse; a CertificateList otherwise
  std::vector<certificado> respondedor;  // the responder's certificate, when it is not the issuer
};

// The OCSP step alone: asks `url` through `red` and checks the answer as
// recogerValidacion says, `raices` (the roots and intermediates known) serving
// to build the delegated responder's chain. `nonce` is the request's (random
// bytes; tests pass fixed ones).
resultado_o<estadoRecogido> consultarOCSP(const certificado& cert, const certificado& emisor, std::string_view url,
                                          const std::vector<certificado>& conocidos, const confianza& c,
                                          std::string_view nonce, const consultaHTTP& red);

// The CRL step alone: fetches `url` through `red` and checks it.
resultado_o<estadoRecogido> consultarCRL(const certificado& cert, const certificado& emisor, std::string_view url,
                                         instante ahora, const consultaHTTP& red);

}  // namespace velarta
