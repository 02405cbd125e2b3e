// CMS signed-data (RFC 5652) in DER with the CAdES signed attributes: a whole
// file attached or detached, the CMS inside a PAdES signature, and co-signing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "der/certificado.hpp"
#include "base/error.hpp"
#include "base/fuente.hpp"
#include "p12/firmante.hpp"
#include "base/opciones.hpp"
#include "der/politica.hpp"
#include "der/resumen.hpp"
#include "der/servicios.hpp"

namespace velarta {

// The options of one CMS signature.
struct opcionesCMS {
  funcionHash hash = funcionHash::sha256;
  std::optional<politica> pol;  // adds the signature-policy-identifier attribute
  bool soloCert = false;        // only the signer's certificate in `certificates`
  bool dentro = false;          // firmarCAdES: content inside (attached)
  bool enPDF = false;           // leaves out signing-time and content-hints
  std::string razon;            // reason, location and contact: for the PDF
  std::string lugar;            // signature dictionary, not written into the CMS
  std::string contacto;
  std::string campo;  // PDF: the empty signature field to sign into ("": a new one)
  // Level B-T: the signer gets a signature-time-stamp over its signature
  // value (an unsigned attribute, RFC 5126 §6.1.1; cades_sello.hpp), asked
  // with `hash`; every signed byte stays what level B writes. Empty: level B.
  // Its errors stop the signature.
  sellador sellar;
};

// The DER ContentInfo of a CAdES signature of `contenido`.
resultado_o<std::string> firmarCAdES(std::string_view contenido, const firmador& clave,
                                     const std::vector<certificado>& cadena, const opcionesCMS& o, instante cuando);

// firmarCAdES reading the content from `contenido` in pieces and writing the
// ContentInfo to `s`: attached, the content passes to `s` once, digested on
// its way; detached, it is only digested. The same bytes as the in-memory
// form, whose errors it has, and the source's (kArchivoCambiado) and the
// sink's. On an error, what `s` holds is not to be used.
resultado_o<void> firmarCAdES(const fuente& contenido, sumidero& s, const firmador& clave,
                              const std::vector<certificado>& cadena, const opcionesCMS& o, instante cuando);

// The DER ContentInfo for a content whose digest is `resumen`; `contenido`
// goes inside when given (PAdES passes none).
resultado_o<std::string> cmsCon(std::optional<std::string_view> contenido, std::string_view resumen,
                                const firmador& clave, const std::vector<certificado>& cadena, const opcionesCMS& o,
                                instante cuando);

// Adds a signer to the existing DER signature `firma`; refusals read
// "no es una firma CAdES que se pueda ampliar".
resultado_o<std::string> cofirmarCAdES(std::string_view firma, const firmador& clave,
                                       const std::vector<certificado>& cadena, const opcionesCMS& o, instante cuando);

// cofirmarCAdES reading the existing signature from `firma` by its DER
// headers: the small parts that are kept are read whole, the content is
// copied to `s` in pieces and digested on its way.
resultado_o<void> cofirmarCAdES(const fuente& firma, sumidero& s, const firmador& clave,
                                const std::vector<certificado>& cadena, const opcionesCMS& o, instante cuando);

// The long-term validation data added to the DER signature `firma`
// (RFC 5652 SignedData, attached or detached): `certificados` (DER) join its
// `certificates`, those it already holds left out; `crls` (DER
// CertificateList) and `ocsp` (DER OCSPResponse, as `other` with
// id-ri-ocsp-response, RFC 5940) join its `crls`, each once. Only the outer
// SignedData is written again, around the encapContentInfo, the algorithms
// and the SignerInfos copied byte for byte, and what it held already comes
// first, in its order; the version becomes 5 when an OCSP response goes in
// (RFC 5652 §5.1). Error: "no es una firma CAdES que se pueda ampliar" (not
// a DER ContentInfo of signed data, or bytes after it).
resultado_o<std::string> anadirValidacionCAdES(std::string_view firma, const std::vector<std::string>& certificados,
                                               const std::vector<std::string>& crls,
                                               const std::vector<std::string>& ocsp);

// The archive timestamps (level LTA) added to the DER signature `firma`:
// for each SignerInfo an archive-time-stamp-v3 unsigned attribute (ETSI EN
// 319 122-1 §5.5.3) after its other unsigned attributes, whose token is the
// one `sellar` gives for the digest with `h` of the eContentType, the digest
// of the content (eContent's octets, or `separado` for a detached
// signature), the SignerInfo's fields up to its signature value and the
// ats-hash-index-v3 of the certificates, the revocation data and the
// signer's unsigned attribute values; that index goes into the token as an
// unsigned attribute of its SignerInfo. Meant after anadirValidacionCAdES,
// so that the data it protects is in. Every other byte is copied. Errors:
// "no es una firma CAdES que se pueda ampliar", "la firma no lleva los datos
// dentro: hace falta el documento firmado", "el sello de tiempo recibido no
// se puede leer", `sellar`'s.
resultado_o<std::string> sellarArchivoCAdES(std::string_view firma, std::optional<std::string_view> separado,
                                            const sellador& sellar, funcionHash h);

// Whether the signature `firma` carries its content, as cofirmarCAdES reads
// it: true when its encapContentInfo has an eContent (even an empty one), so
// co-signing signs those bytes; false when it has none, so co-signing can
// only sign the digest the others signed; nullopt when it is not a signature
// cofirmarCAdES extends. Bytes after the ContentInfo are not looked at.
std::optional<bool> llevaSuContenido(const fuente& firma);

// Appends an AlgorithmIdentifier SEQUENCE { `oidDER`, NULL } to `salida`;
// `oidDER` is a whole OID element, tag included.
void algoritmo(std::string& salida, std::string_view oidDER);

// The DER Attribute SEQUENCE { `tipoDER`, SET { `valorDER` } }; both are whole
// DER elements.
std::string atributoCMS(std::string_view tipoDER, std::string_view valorDER);

// The DER SignaturePolicyId (RFC 5126 §5.8.1) of `pol`. Errors: "identificador
// de política no válido" (a character that is not a digit in the identifier
// after an optional "urn:oid:", or an arc past 167,772,169), "política de firma
// no válida" (unknown digest method, hash not Base64, fewer than two arcs), and
// the DER writer's refusal of an identifier it cannot carry.
resultado_o<std::string> cms(const politica& pol);

// One DER SignerInfo (RFC 5652 §5.3) for a content whose digest is `resumen`,
// signed by `clave` for the certificate `cert`, with the CAdES signed
// attributes. Errors: the policy's (first), the signing time outside 1950 to
// 2049, a certificate that does not read as DER, "solo se admiten
// certificados RSA", the signer's own.
resultado_o<std::string> firmanteCMS(std::string_view resumen, const firmador& clave, const certificado& cert,
                                     instante cuando, const opcionesCMS& o);

// The DER ContentInfo of a SignedData made of the content of its
// digestAlgorithms SET, the whole encapContentInfo element, the concatenated
// certificates and the concatenated SignerInfos, each copied byte for byte.
// Version 1, certificates always written, no CRLs.
std::string montarCMS(std::string_view algoritmos, std::string_view encapsulado, std::string_view certificados,
                      std::string_view firmantes);

// The message digest all the SignerInfos in `firmantes` (the content of a
// signerInfos SET) signed with `h`; nullopt when one of them did not sign
// with `h`, carries no readable digest, or the digests differ.
std::optional<std::string> resumenPrevio(std::string_view firmantes, funcionHash h);

// The message digest of one SignerInfo (its SEQUENCE content) made with `h`,
// or nullopt.
std::optional<std::string> resumenDe(std::string_view firmante, funcionHash h);

}  // namespace velarta
