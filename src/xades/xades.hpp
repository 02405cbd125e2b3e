// XAdES 1.3.2 signatures (ETSI TS 101 903) over XML-DSig (W3C XML Signature
// Syntax and Processing): the one-line signature text written from a record
// of values, and its placements in or around the signed data, with the
// FacturaE variant.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "der/certificado.hpp"
#include "der/nombre.hpp"
#include "base/error.hpp"
#include "p12/firmante.hpp"
#include "base/opciones.hpp"
#include "der/politica.hpp"
#include "der/resumen.hpp"
#include "der/servicios.hpp"
#include "xml/xml.hpp"

namespace velarta {

// Algorithm and namespace identifiers.
namespace xades {
inline constexpr std::string_view kDsig = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr std::string_view kXades = "http://uri.etsi.org/01903/v1.3.2#";
inline constexpr std::string_view kXades141 = "http://uri.etsi.org/01903/v1.4.1#";
inline constexpr std::string_view kTipoPropiedades = "http://uri.etsi.org/01903#SignedProperties";
inline constexpr std::string_view kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr std::string_view kEnvuelta = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
inline constexpr std::string_view kXPath = "http://www.w3.org/TR/1999/REC-xpath-19991116";
inline constexpr std::string_view kBase64 = "http://www.w3.org/2000/09/xmldsig#base64";
inline constexpr std::string_view kTipoObjeto = "http://www.w3.org/2000/09/xmldsig#Object";
// The digest and signature methods, from the digest table.
inline constexpr std::string_view kSha1 = filaDe(funcionHash::sha1).uri;
inline constexpr std::string_view kSha256 = filaDe(funcionHash::sha256).uri;
inline constexpr std::string_view kSha512 = filaDe(funcionHash::sha512).uri;
inline constexpr std::string_view kRsaSha256 = filaDe(funcionHash::sha256).uriFirmaRsa;

// The ds:Transform fragments of a data reference.
// Enveloped-signature, Canonical XML 1.0 and an XPath filter that drops
// every ds:Signature (so co-signatures do not disturb each other).
extern const std::string kTransformadasEnvueltas;
extern const std::string kTransformadaFirmaEnvuelta;  // enveloped-signature alone
extern const std::string kTransformadaC14n;           // Canonical XML 1.0 alone
extern const std::string kTransformadaBase64;         // the Base64 transform
}  // namespace xades

// The values from which textoFirma writes a signature. firmarXML starts from
// the initial values and replaces them as it goes.
struct datosXAdES {
  std::string alg;                                        // digest method of every ds:DigestMethod
  std::string algFirma = std::string(xades::kRsaSha256);  // ds:SignatureMethod
  std::string referencia = " URI=\"\"";                   // written after the data reference's Id
  std::string transf = xades::kTransformadasEnvueltas;    // ds:Transform elements of the data reference
  std::string objeto;                                     // an extra ds:Object with the data, or ""
  std::string oid = "1.2.840.10003.5.109.10";             // data format, without "urn:oid:"
  std::string mime = "text/xml";
  std::string codif;  // data encoding, or ""
  std::string extra;  // more SignedSignatureProperties (policy, role)
  std::string idFirma;
  std::string idRef;
  std::string hora;    // xades:SigningTime
  std::string digDoc;  // Base64 digests and signature value
  std::string digProps;
  std::string digKeyInfo;
  std::string firma;
  std::string sinFirmar;  // xades:UnsignedProperties, after SignedProperties; "" at level B
};

// The signature text: one line, no XML declaration, prefixes ds and xades,
// the signature's elements named after `d.idFirma` and the data reference
// after `d.idRef`; the certificates of `cadena` (leaf first, never empty) go
// into ds:KeyInfo in order. Errors: "solo se admiten certificados RSA" when
// the leaf's key is not RSA, and those of nombreRFC2253 on the leaf's issuer.
resultado_o<std::string> textoFirma(const std::vector<certificado>& cadena, const datosXAdES& d);
// The same text, with `delante` before it, written in the buffer of
// `objeto`, which stands for d.objeto (a large ds:Object is not copied when
// its buffer has room for the rest).
resultado_o<std::string> textoFirmaAlrededor(const std::vector<certificado>& cadena, const datosXAdES& d,
                                             std::string objeto, std::string_view delante);

// Base64 (standard, padded) of the SHA-512 digest of `datos` when `alg` is
// the SHA-512 method of XML Encryption, of the SHA-256 digest otherwise.
std::string huella(std::string_view alg, std::string_view datos);

// huella of the canonical form of `d` (leaving out what `excluir` holds for),
// or of `n` as the apex of a document subset, digested as the canonicaliser
// writes it instead of gathered whole. Error: "prefijo sin declarar: %s".
resultado_o<std::string> huellaCanonica(std::string_view alg, const documento& d,
                                        const std::function<bool(const nodo&)>& excluir);
resultado_o<std::string> huellaCanonica(std::string_view alg, const nodo& n);

// A new random RFC 4122 version 4 identifier, 36 lowercase characters
// (8-4-4-4-12 hexadecimal digits), from OpenSSL's secure random source.
std::string uuid();

// The xades:SignaturePolicyIdentifier element of a policy; "" without one.
std::string xml(const std::optional<politica>& pol);

// The xades:SignerRole element claiming `rol` as one xades:ClaimedRole.
std::string rolReclamado(std::string_view rol);

// xades:SigningTime text of `cuando` shifted by `desfase` from UTC:
// 2024-03-05T09:07:01+01:00, or ending in "Z" for a zero offset.
std::string horaXAdES(instante cuando, std::chrono::seconds desfase);

// The offset from UTC of the system's local time zone at `cuando`.
std::chrono::seconds desfaseLocal(instante cuando);

// Where the signature goes.
enum class colocacion {
  envuelta,    // enveloped: inside the document, last child of its root
  envolvente,  // enveloping: the signature is the root and carries the data
  separada,    // detached: a new AFIRMA document with the data beside the signature
  facturae,    // enveloped, with the FacturaE rules
};

// What firmarXML needs besides the data, the key and the chain.
struct opcionesXML {
  colocacion donde = colocacion::envolvente;
  std::string resumen = std::string(xades::kSha512);  // digest method of the references
  funcionHash hash = funcionHash::sha256;             // hash of the signature value
  std::optional<politica> pol;
  std::string rol;        // claimed role; "" for none
  bool soloHoja = false;  // only the signer's certificate in ds:KeyInfo
  bool cofirmar = false;  // add a signature to a document that already has one
  // Level B-T: the authority asked for the SignatureTimeStamp (see
  // conSelloDeTiempoXML), with `hash`. Empty: level B.
  sellador sellar;
};

// Makes one XAdES signature of `datos` and places it. The signing time is
// written in the system's local zone. Returns the signed document: the input
// with the signature inserted before its root's end tag (enveloped, FacturaE,
// co-signatures: every other byte unchanged), a new document whose root is
// the signature (enveloping), or a new AFIRMA document (detached). Data that
// is not XML is carried in Base64 when enveloping or detached.
// Errors, in the order checked: "resumen no admitido: %s", leerXML's, "no hay
// ninguna firma previa a la que añadir otra", "todavía no se pueden añadir
// firmas a un XML envolvente", deB64's, "el XML ya viene firmado", "no es una
// factura electrónica", "el identificador %s aparece %d veces", "prefijo sin
// declarar: %s", "solo se admiten certificados RSA", "el elemento raíz está
// vacío", the encoding's, the signer's own, and with `o.sellar` the
// sealer's, passed on as they come. With `o.sellar` (level B-T) the
// signature is the level B one, byte for byte, with its SignatureTimeStamp
// in a new xades:UnsignedProperties after xades:SignedProperties. Keeps
// nothing.
resultado_o<std::string> firmarXML(std::string_view datos, const firmador& clave,
                                   const std::vector<certificado>& cadena, const opcionesXML& o, instante cuando);

// The same with the time zone given: the signing time is `cuando` shifted by
// `desfase` from UTC.
resultado_o<std::string> firmarXML(std::string_view datos, const firmador& clave,
                                   const std::vector<certificado>& cadena, const opcionesXML& o, instante cuando,
                                   std::chrono::seconds desfase);

// True for an XML-DSig Signature element: local name "Signature" and its
// prefix (or the default namespace) bound in scope to the XML-DSig namespace.
bool esFirma(const nodo& n);

// Every signature (esFirma) of `d` in document order; what stands inside a
// signature (a countersignature) is not looked at: it is its signature's.
std::vector<const nodo*> firmasDe(const documento& d);

// The one element of `d` whose unprefixed Id attribute is `id`; error "el
// identificador %s aparece %d veces" when there is none or more than one.
resultado_o<const nodo*> porID(const documento& d, std::string_view id);

// `documento` with `texto` (UTF-8) inserted at byte `posicion`, encoded in the
// encoding the document declares; a character that encoding cannot hold
// (any above U+007F for a "us-ascii" label) is written as a character
// reference. Errors: "el elemento raíz está vacío" for a negative position,
// codificacionDe's.
resultado_o<std::string> insertar(std::string_view documento, long long posicion, std::string_view texto);

// Level B-T (ETSI EN 319 132-1 §5.3.1; XAdES 1.3.2 §7.3): the
// SignatureTimeStamp is a TimeStampToken over the digest of the Canonical XML
// 1.0 form (without comments, the method the element names) of the whole
// ds:SignatureValue element, taken as the apex of a document subset where it
// stands. It goes into xades:UnsignedProperties/
// xades:UnsignedSignatureProperties, which no reference signs: adding it
// changes no signed byte.

// The digest with `h` of that canonical form of `valor`, a ds:SignatureValue
// in its document (or on a skeleton hung in its final place). Errors: the
// canonicaliser's.
resultado_o<std::string> huellaDelValorDeFirma(const nodo& valor, funcionHash h);

// The xades:SignatureTimeStamp element with the DER `token`, Id `id`, and as
// many of its parents as `capas` says: 0 none, 1 UnsignedSignatureProperties,
// 2 UnsignedProperties too. `px` is the prefix of the XAdES elements (""
// for the default namespace), `pds` one bound to the XML-DSig namespace
// where the text goes, or "" to write ds: with its declaration.
std::string selloDeTiempoXML(std::string_view token, std::string_view id, int capas, std::string_view px = "xades",
                             std::string_view pds = "ds");

// Adds a SignatureTimeStamp to every XAdES signature (Velarta's or anyone's)
// of the signed XML document `firmado` that has none: the token `sellar`
// gives for huellaDelValorDeFirma(…, h) of its ds:SignatureValue, put in
// place by anadirPropiedadesSinFirmar (every other byte of the input stays,
// in place). A signature that already has a timestamp is left alone;
// the call needs at least one signature to stamp. What `ampliar nivel=T`
// runs on XAdES and FacturaE (after verificar has checked the document).
// Errors: leerXML's, "el XML no tiene ninguna firma", "la firma %s no es
// XAdES: no tiene xades:QualifyingProperties", "la firma %s no tiene
// ds:SignatureValue", "todas las firmas del XML tienen ya sello de tiempo",
// the canonicaliser's, anadirPropiedadesSinFirmar's, and the sealer's own,
// passed on as they come (nothing is returned then).
resultado_o<std::string> conSelloDeTiempoXML(std::string_view firmado, const sellador& sellar,
                                             funcionHash h = funcionHash::sha256);

// The first child element of `n` named `local` in the namespace `espacio`
// (its prefix bound to it in scope); nullptr when there is none or `n` is.
const nodo* hijoEn(const nodo* n, std::string_view espacio, std::string_view local);

// One signature of a signed document that can take new unsigned signature
// properties, as anadirPropiedadesSinFirmar shows it to its caller.
struct firmaAmpliable {
  const documento& doc;     // the document as read
  const nodo& firma;        // the ds:Signature
  const nodo& propiedades;  // its xades:QualifyingProperties
  const nodo* sinFirmar;    // its UnsignedSignatureProperties, or nullptr
  std::string px;           // prefix of the XAdES namespace where the text goes ("" the default)
  std::string pds;          // a prefix of the XML-DSig namespace there, or "" when none is
};

// The text of the new properties of one signature, written with the
// prefixes it is given; nothing to leave that signature as it is.
using propiedadesNuevas = std::function<resultado_o<std::optional<std::string>>(const firmaAmpliable&)>;

// The one way new unsigned signature properties go into the XAdES signatures
// (Velarta's or anyone's) of the signed XML document `firmado`, in any
// encoding the XML reader takes. `nuevas` is asked once per signature (in
// document order, a countersignature inside another being its
// signature's), only after every signature has been found to have its
// QualifyingProperties, and its text is appended as the last unsigned
// signature properties: into the signature's UnsignedSignatureProperties, or
// a new one at the start of its UnsignedProperties, or a new
// UnsignedProperties right after SignedProperties (at the start of the
// QualifyingProperties without them); an empty-element tag that gains
// content is written open. Every other byte of the input stays, in place;
// the new text is written in the document's encoding. Nothing when no
// signature got any text (there was none, or `nuevas` skipped them all).
// Errors: leerXML's, "etiqueta XML ilegible", "la firma %s no es XAdES: no
// tiene xades:QualifyingProperties", `nuevas`' (nothing is returned then),
// the encoding's.
resultado_o<std::optional<std::string>> anadirPropiedadesSinFirmar(std::string_view firmado,
                                                                   const propiedadesNuevas& nuevas);

// The long-term validation data added by anadirPropiedadesSinFirmar to every
// XAdES signature of `xml`: `certificados` (DER) as xades:CertificateValues,
// `crls` and `ocsp` (DER CertificateList, OCSPResponse) as
// xades:RevocationValues with CRLValues before OCSPValues. Errors: "no es una
// firma XAdES que se pueda ampliar" when the document has no signature, and
// anadirPropiedadesSinFirmar's.
resultado_o<std::string> anadirValidacionXAdES(std::string_view xml, const std::vector<std::string>& certificados,
                                               const std::vector<std::string>& crls,
                                               const std::vector<std::string>& ocsp);

}  // namespace velarta
