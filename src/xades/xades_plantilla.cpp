// The fixed form of a XAdES signature: every signature with the same record
// gives the same bytes, so the digests of its parts can be computed on a
// skeleton and the final text written afterwards.
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <random>

#include "base/base64.hpp"
#include "der/openssl.hpp"
#include "xml/c14n.hpp"
#include "base/hora.hpp"
#include "base/texto.hpp"
#include "xades/xades.hpp"

namespace velarta {

namespace xades {
// The enveloped transform removes just the signature that holds the reference. The XPath filter
// drops every ds:Signature element, so signatures added beside this one later leave the document's
// digest unchanged.
const std::string kTransformadasEnvueltas =
    "<ds:Transform Algorithm=\"" + std::string(kEnvuelta) + "\"/><ds:Transform Algorithm=\"" + std::string(kC14n) +
    "\"/><ds:Transform Algorithm=\"" + std::string(kXPath) + "\"><ds:XPath xmlns:ds=\"" + std::string(kDsig) +
    "\">not(ancestor-or-self::ds:Signature)</ds:XPath></ds:Transform>";
const std::string kTransformadaFirmaEnvuelta = "<ds:Transform Algorithm=\"" + std::string(kEnvuelta) + "\"/>";
const std::string kTransformadaC14n = "<ds:Transform Algorithm=\"" + std::string(kC14n) + "\"/>";
const std::string kTransformadaBase64 = "<ds:Transform Algorithm=\"" + std::string(kBase64) + "\"/>";
}  // namespace xades

namespace {

// The big-endian bytes of an RSA key parameter, without leading zeros.
std::string bytesDe(const EVP_PKEY* clave, const char* parametro) {
  // The call allocates a new BIGNUM because bn is null on entry. The caller owns it, and propio
  // frees it on every path after that.
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(clave, parametro, &bn) != 1) return {};
  const openssl::numero propio(bn);
  // BN_num_bytes is the shortest length that holds the number, hence no leading zeros: 65537 gives
  // the three bytes 01 00 01, "AQAB" in Base64.
  std::string salida(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  if (BN_bn2bin(bn, reinterpret_cast<unsigned char*>(salida.data())) != static_cast<int>(salida.size())) return {};
  return salida;
}

// An empty element with one Algorithm attribute.
void metodo(std::string& s, std::string_view elemento, std::string_view alg) {
  s += '<';
  s += elemento;
  s += " Algorithm=\"";
  escaparAtributo(s, alg);
  s += "\"/>";
}

// valor goes in unescaped, so callers must pass Base64 or text already escaped, as xml() does with
// the policy's hash.
void resumenDe(std::string& s, std::string_view alg, std::string_view valor) {
  metodo(s, "ds:DigestMethod", alg);
  s += "<ds:DigestValue>";
  s += valor;
  s += "</ds:DigestValue>";
}

// Writes the references to the document, the signed properties and the KeyInfo, in that order. No
// digest is computed here: all three come from d, so the caller must have them before the text
// that gets signed is written.
void escribirSignedInfo(std::string& s, const datosXAdES& d, std::string_view idS) {
  s += "<ds:SignedInfo>";
  metodo(s, "ds:CanonicalizationMethod", xades::kC14n);
  metodo(s, "ds:SignatureMethod", d.algFirma);
  // d.referencia is raw attribute text put right after the closing quote of Id, so it must start
  // with a space unless it is empty. d.transf is raw markup too.
  s += "<ds:Reference Id=\"Reference-" + d.idRef + "\"" + d.referencia + "><ds:Transforms>" + d.transf +
       "</ds:Transforms>";
  resumenDe(s, d.alg, d.digDoc);
  s += "</ds:Reference><ds:Reference Type=\"";
  s += xades::kTipoPropiedades;
  // These fragments must match the Ids that escribirPropiedades and escribirKeyInfo write from the
  // same idS; otherwise the references point at nothing.
  s += "\" URI=\"#" + std::string(idS) + "-SignedProperties\">";
  resumenDe(s, d.alg, d.digProps);
  s += "</ds:Reference><ds:Reference URI=\"#" + std::string(idS) + "-KeyInfo\">";
  resumenDe(s, d.alg, d.digKeyInfo);
  s += "</ds:Reference></ds:SignedInfo>";
}

// Certificates keep the order of cadena, while the RSA key value is that of clave alone. The ds
// prefix is not declared here but inherited from ds:Signature.
void escribirKeyInfo(std::string& s, const std::vector<certificado>& cadena, const EVP_PKEY* clave,
                     std::string_view idS) {
  s += "<ds:KeyInfo Id=\"" + std::string(idS) + "-KeyInfo\"><ds:X509Data>";
  for (const auto& c : cadena) s += "<ds:X509Certificate>" + aBase64(c.der()) + "</ds:X509Certificate>";
  s += "</ds:X509Data><ds:KeyValue><ds:RSAKeyValue><ds:Modulus>" + aBase64(bytesDe(clave, "n")) +
       "</ds:Modulus><ds:Exponent>" + aBase64(bytesDe(clave, "e")) +
       "</ds:Exponent></ds:RSAKeyValue></ds:KeyValue></ds:KeyInfo>";
}

void escribirPropiedades(std::string& s, const certificado& hoja, std::string_view emisor, const datosXAdES& d,
                         std::string_view idS) {
  s += "<ds:Object><xades:QualifyingProperties xmlns:xades=\"";
  s += xades::kXades;
  s += "\" Id=\"" + std::string(idS) + "-QualifyingProperties\" Target=\"#" + std::string(idS) +
       "-Signature\" xmlns:ds=\"";
  s += xades::kDsig;
  s += "\"><xades:SignedProperties Id=\"" + std::string(idS) +
       "-SignedProperties\"><xades:SignedSignatureProperties><xades:SigningTime>" + d.hora +
       "</xades:SigningTime><xades:SigningCertificate><xades:Cert><xades:CertDigest>";
  resumenDe(s, d.alg, huella(d.alg, hoja.der()));
  s += "</xades:CertDigest><xades:IssuerSerial><ds:X509IssuerName>";
  escaparTexto(s, emisor);
  s += "</ds:X509IssuerName><ds:X509SerialNumber>" + serieDecimal(hoja).value_or("0") +
       "</ds:X509SerialNumber></xades:IssuerSerial></xades:Cert></xades:SigningCertificate>";
  s += d.extra;
  s += "</xades:SignedSignatureProperties><xades:SignedDataObjectProperties><xades:DataObjectFormat "
       "ObjectReference=\"#Reference-" +
       d.idRef + "\"><xades:Description/><xades:ObjectIdentifier><xades:Identifier Qualifier=\"OIDAsURN\">urn:oid:";
  escaparTexto(s, d.oid);
  s += "</xades:Identifier><xades:Description/></xades:ObjectIdentifier><xades:MimeType>";
  escaparTexto(s, d.mime);
  s += "</xades:MimeType>";
  // The element is written even without a value, and the exact form matters: it lies within the
  // digested SignedProperties.
  if (d.codif.empty()) {
    s += "<xades:Encoding/>";
  } else {
    s += "<xades:Encoding>";
    escaparTexto(s, d.codif);
    s += "</xades:Encoding>";
  }
  s += "</xades:DataObjectFormat></xades:SignedDataObjectProperties></xades:SignedProperties>";
  s += d.sinFirmar;
  s += "</xades:QualifyingProperties></ds:Object>";
}

}  // namespace

// Copies the object because textoFirmaAlrededor takes over the string it is given and builds the
// signature inside it.
resultado_o<std::string> textoFirma(const std::vector<certificado>& cadena, const datosXAdES& d) {
  return textoFirmaAlrededor(cadena, d, std::string(d.objeto), "");
}

// Puts delante, the opening tag, SignedInfo, SignatureValue and KeyInfo before objeto, and the
// properties and closing tag after it. A non-RSA key or an unreadable issuer name fails before any
// text is built.
resultado_o<std::string> textoFirmaAlrededor(const std::vector<certificado>& cadena, const datosXAdES& d,
                                             std::string objeto, std::string_view delante) {
  // The signer's certificate must come first and cadena must not be empty, as front() on an empty
  // vector is undefined.
  const certificado& hoja = cadena.front();
  // The key is borrowed from the certificate and must not be freed here.
  const EVP_PKEY* clave = X509_get0_pubkey(hoja.x509());
  if (clave == nullptr || EVP_PKEY_get_base_id(clave) != EVP_PKEY_RSA) return falla("solo se admiten certificados RSA");
  const auto emisor = nombreRFC2253(hoja.emisorDER());
  if (!emisor) return std::unexpected(emisor.error());
  // An idFirma of "A" gives "Signature-A-Signature", "Signature-A-KeyInfo" and so on. It is
  // written unescaped, so it may hold only characters valid in an XML Id.
  const std::string idS = "Signature-" + d.idFirma;
  // What goes before the object and after it; the object's own buffer,
  // which keeps room for them, becomes the signature's text.
  std::string antes(delante);
  antes.reserve(4096 + d.transf.size() + cadena.size() * 2048);
  antes += "<ds:Signature xmlns:ds=\"";
  antes += xades::kDsig;
  antes += "\" Id=\"" + idS + "-Signature\">";
  escribirSignedInfo(antes, d, idS);
  // SignatureValue stands outside SignedInfo, so filling in d.firma after signing does not alter
  // the bytes that were signed.
  antes += "<ds:SignatureValue Id=\"" + idS + "-SignatureValue\">" + d.firma + "</ds:SignatureValue>";
  escribirKeyInfo(antes, cadena, clave, idS);
  std::string despues;
  despues.reserve(2048 + d.extra.size() + d.sinFirmar.size());
  escribirPropiedades(despues, hoja, *emisor, d, idS);
  despues += "</ds:Signature>";
  // With the full size reserved, the insert and the append need no further allocation; a caller
  // that left enough room in objeto avoids this one as well.
  objeto.reserve(antes.size() + objeto.size() + despues.size());
  objeto.insert(0, antes);
  objeto += despues;
  return objeto;
}

namespace {

// Only a URI whose row says SHA-512 selects it. Any other row, or a URI without one, falls back to
// SHA-256.
funcionHash hashDeHuella(std::string_view alg) {
  const filaResumen* f = filaPor(&filaResumen::uri, alg);
  return f != nullptr && f->hash == funcionHash::sha512 ? funcionHash::sha512 : funcionHash::sha256;
}

}  // namespace

std::string huella(std::string_view alg, std::string_view datos) { return aBase64(resumir(hashDeHuella(alg), datos)); }

// Feeds the canonical text to the hash in pieces instead of holding it whole. An element for which
// excluir returns true is left out with everything below it.
resultado_o<std::string> huellaCanonica(std::string_view alg, const documento& d,
                                        const std::function<bool(const nodo&)>& excluir) {
  resumidor r(hashDeHuella(alg));
  auto escrito = escribirCanonico(d, excluir, [&](std::string_view trozo) { r.anadir(trozo); });
  if (!escrito) return std::unexpected(escrito.error());
  return aBase64(r.terminar());
}

// The node is written as the apex, with the namespaces and xml: attributes it inherits from its
// ancestors. The digest thus depends on where the node stands, so it must be taken with the node
// in its final surroundings.
resultado_o<std::string> huellaCanonica(std::string_view alg, const nodo& n) {
  resumidor r(hashDeHuella(alg));
  auto escrito = escribirCanonico(n, [&](std::string_view trozo) { r.anadir(trozo); });
  if (!escrito) return std::unexpected(escrito.error());
  return aBase64(r.terminar());
}

std::string uuid() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // Taken never to happen; the identifier must still be unique, not secret.
    std::random_device r;
    for (auto& x : b) x = static_cast<unsigned char>(r());
  }
  // For example, 0xAB in byte 6 becomes 0x4B and 0xFF in byte 8 becomes 0xBF; the other 122 bits
  // stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // RFC 4122 §4.4: version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 10
  const std::string h = enHex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  // Cuts the 32 hex digits into groups of 8, 4, 4, 4 and 12.
  return h.substr(0, 8) + '-' + h.substr(8, 4) + '-' + h.substr(12, 4) + '-' + h.substr(16, 4) + '-' + h.substr(20);
}

// Without a policy the result is empty, so it can be appended unconditionally. An empty
// description still leaves an empty element, whereas an empty url omits the qualifiers altogether.
std::string xml(const std::optional<politica>& pol) {
  if (!pol) return {};
  std::string s = "<xades:SignaturePolicyIdentifier><xades:SignaturePolicyId><xades:SigPolicyId><xades:Identifier>";
  escaparTexto(s, pol->id);
  s += "</xades:Identifier>";
  if (pol->desc.empty()) {
    s += "<xades:Description/>";
  } else {
    s += "<xades:Description>";
    escaparTexto(s, pol->desc);
    s += "</xades:Description>";
  }
  s += "</xades:SigPolicyId><xades:SigPolicyHash>";
  // Escaped here because resumenDe copies the value as it stands.
  resumenDe(s, pol->alg, escaparTexto(pol->hash));
  s += "</xades:SigPolicyHash>";
  if (!pol->url.empty()) {
    s += "<xades:SigPolicyQualifiers><xades:SigPolicyQualifier><xades:SPURI>";
    escaparTexto(s, pol->url);
    s += "</xades:SPURI></xades:SigPolicyQualifier></xades:SigPolicyQualifiers>";
  }
  s += "</xades:SignaturePolicyId></xades:SignaturePolicyIdentifier>";
  return s;
}

std::string rolReclamado(std::string_view rol) {
  std::string s = "<xades:SignerRole><xades:ClaimedRoles><xades:ClaimedRole>";
  escaparTexto(s, rol);
  s += "</xades:ClaimedRole></xades:ClaimedRoles></xades:SignerRole>";
  return s;
}

std::string horaXAdES(instante cuando, std::chrono::seconds desfase) {
  return fechaISO8601(conDesfase(cuando, desfase));
}

// The offset is looked up for the given instant, since daylight saving can make it differ from the
// present one.
std::chrono::seconds desfaseLocal(instante cuando) { return std::chrono::seconds(enHoraLocal(cuando).desfaseSegundos); }

}  // namespace velarta
