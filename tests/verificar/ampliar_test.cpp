// Long-term data added to CAdES and XAdES signatures, and XAdES archive
// timestamps, with the validation data gathered from the local services of
// tests/pki_revocacion.sh and tokens from a real local authority; every
// result checked by the independent tools (openssl cms/ocsp/crl/ts, xmlsec1,
// xmllint, lxml) and by the verifier.
#include <gtest/gtest.h>

#include <regex>

#include "base/base64.hpp"
#include "base/texto.hpp"
#include "cades/cades.hpp"
#include "der/der.hpp"
#include "verificar/apoyo_revocacion.hpp"
#include "verificar/validacion.hpp"
#include "xades/xades.hpp"

namespace {

using namespace prueba;

// Extends freshly made signatures with certificates, CRLs and OCSP responses, stamps the result,
// and checks each stage with programs that share no code with the library. For archive timestamps,
// two embedded Python scripts recompute the stamped digest from the finished file, and openssl
// then compares it with the token. The stamping tests run twice, feeding the first output back in,
// so that the second stamp has to cover the first. Both scripts treat the last timestamp as the
// one under test, so a check must follow its stamping before another is added. Rejection tests
// also count the questions put to the authority.
velarta::instante ahora() { return std::chrono::system_clock::now(); }

// The parts of a SignedData the signature covers, whole.
std::pair<std::string, std::string> partesFirmadas(const std::string& cms) {
  // Walks ContentInfo, its explicit [0] wrapper and SignedData, skipping the version and the
  // digest algorithms. The input must be a well-formed CMS, as the steps are not checked one by
  // one.
  velarta::der::lector l(cms);
  auto info = l.entrar(velarta::der::kSecuencia);
  (void)info->leer(velarta::der::kOid);
  auto e = info->entrar(velarta::der::contexto(0));
  auto sd = e->entrar(velarta::der::kSecuencia);
  (void)sd->leer(velarta::der::kEntero);
  (void)sd->leer(velarta::der::kConjunto);
  const auto encap = std::string(sd->leer(velarta::der::kSecuencia)->completo);
  // Certificates and CRLs are optional fields between the content and the signers, so the loop
  // runs to the end and keeps the last element, the signer infos.
  std::string ultimo;
  while (!sd->vacio()) ultimo = std::string(sd->leerElemento()->completo);
  return {encap, ultimo};
}

TEST(AmpliarCAdES, LTGuardaLoFirmadoYOpensslLoVe) {
  const auto id = identidadRevocacion("firma");
  velarta::opcionesCMS o;
  // The document travels inside the CMS, so openssl and the verifier need no second file.
  o.dentro = true;
  auto firma = velarta::firmarCAdES("documento de prueba", *id.clave, id.cadena, o, ahora());
  ASSERT_TRUE(firma) << firma.error().texto();
  const auto& d = losDatos();
  auto lt = velarta::anadirValidacionCAdES(*firma, d.certificados, d.crls, d.ocsp);
  ASSERT_TRUE(lt) << lt.error().texto();
  // The validation data goes into the certificate and CRL fields of SignedData, so even the signer
  // infos, unsigned attributes included, stay byte for byte the same.
  EXPECT_EQ(partesFirmadas(*lt), partesFirmadas(*firma));
  // Added once: a second pass changes nothing.
  auto otraVez = velarta::anadirValidacionCAdES(*lt, d.certificados, d.crls, d.ocsp);
  ASSERT_TRUE(otraVez);
  // Data already present is recognised and not added again. The XAdES counterpart behaves
  // differently: there a second pass appends another set.
  EXPECT_EQ(*otraVez, *lt);

  const carpetaTemporal t;
  escribir(t / "lt.der", *lt);
  const auto p = laPkiRevocacion();
  // -binary keeps openssl from translating line ends, and -purpose any lifts its default demand
  // for a certificate meant for S/MIME.
  const auto v = openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", (t / "lt.der").string(), "-CAfile",
                          (p / "raiz.pem").string(), "-purpose", "any"});
  // openssl reports success on stderr; stdout carries the extracted document, compared next.
  EXPECT_NE(v.err.find("Verification successful"), std::string::npos) << v.err;
  EXPECT_EQ(v.out, "documento de prueba");
  const auto impreso = openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", (t / "lt.der").string()});
  // CMS requires version 5 once SignedData holds revocation data in a format other than a CRL,
  // which is how the OCSP response is stored.
  EXPECT_NE(impreso.out.find("version: 5"), std::string::npos);
  EXPECT_NE(impreso.out.find("(1.3.6.1.5.5.7.16.2)"), std::string::npos) << impreso.out;
  EXPECT_NE(impreso.out.find("Respondedor OCSP de pruebas"), std::string::npos);  // the responder's certificate
  EXPECT_NE(impreso.out.find("d.crl:"), std::string::npos);
  // The verifier reads the lists it carries.
  auto informe = velarta::verificarFirmas(velarta::fuente::deBytes(*lt), nullptr, confianzaRevocacion(ahora()));
  ASSERT_TRUE(informe) << informe.error().texto();
  ASSERT_EQ(informe->firmas.size(), 1u);
  EXPECT_EQ(informe->firmas[0].resultado, velarta::veredicto::valida) << informe->firmas[0].causa;
}

TEST(AmpliarCAdES, LoQueNoSeAmplia) {
  const auto id = identidadRevocacion("firma");
  auto firma = velarta::firmarCAdES("x", *id.clave, id.cadena, {}, ahora());
  ASSERT_TRUE(firma);
  // In order: nothing, plain text, one byte too many, one byte too few, and the first two bytes
  // replaced by a SEQUENCE of indefinite length, which BER allows and DER does not.
  const std::string casos[] = {"", "no es DER", *firma + std::string(1, '\0'), firma->substr(0, firma->size() - 1),
                               "\x30\x80" + firma->substr(2)};
  for (const auto& c : casos) {
    auto r = velarta::anadirValidacionCAdES(c, {"\x30\x00"}, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), "no es una firma CAdES que se pueda ampliar");
  }
}

// What asn1crypto (an ASN.1 reader nobody here wrote) makes of the last
// archive-time-stamp-v3 of the first signer of `cms`: it writes the token to
// `token`, checks that the ats-hash-index-v3 inside it lists the digests of
// the certificates, the revocation items and the signer's other unsigned
// attribute values, and prints the imprint the token must carry (hex).
std::string improntaSegunAsn1crypto(const std::string& cms, const std::string& contenido,
                                    const std::filesystem::path& token) {
  // The imprint is SHA-256 over the content type, the digest of the content, six signer fields and
  // the hash index, in that order. The index holds three lists of digests; a missing certificate
  // or CRL field still gives an empty list. atributos[:-1] leaves out the timestamp itself, which
  // cannot cover its own value. der() writes lengths by hand: a body of 100 bytes gets 64, one of
  // 300 bytes gets 82 01 2C.
  static const char* kPrograma = R"(
import hashlib, sys
from asn1crypto import cms, core
h = lambda b: hashlib.sha256(b).digest()
def der(etiqueta, cuerpo):
    n = len(cuerpo)
    largo = bytes([n]) if n < 128 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([etiqueta]) + largo + cuerpo
info = cms.ContentInfo.load(open(sys.argv[1], 'rb').read())
sd = info['content']
firmante = sd['signer_infos'][0]
atributos = list(firmante['unsigned_attrs'])
ultimo = atributos[-1]
assert ultimo['type'].dotted == '0.4.0.1733.2.4', ultimo['type'].dotted
tok = ultimo['values'][0]
open(sys.argv[3], 'wb').write(tok.dump())
sdTok = cms.ContentInfo.load(tok.dump())['content']
indice = [a for a in sdTok['signer_infos'][0]['unsigned_attrs'] if a['type'].dotted == '0.4.0.19122.1.5'][0]['values'][0].dump()
lista = lambda xs: der(0x30, b''.join(der(0x04, h(x)) for x in xs))
certs = [c.dump() for c in sd['certificates']] if sd['certificates'].native is not None else []
crls = [c.dump() for c in sd['crls']] if sd['crls'].native is not None else []
valores = [a['type'].dump() + v.dump() for a in atributos[:-1] for v in a['values']]
esperado = der(0x30, lista(certs) + lista(crls) + lista(valores))
assert indice == esperado, 'el índice no coincide'
encap = sd['encap_content_info']
datos = encap['content'].native if encap['content'].native is not None else open(sys.argv[2], 'rb').read()
campos = b''.join(firmante[k].dump() for k in ('version', 'sid', 'digest_algorithm', 'signed_attrs', 'signature_algorithm', 'signature'))
print(hashlib.sha256(encap['content_type'].dump() + h(datos) + campos + indice).hexdigest())
)";
  const carpetaTemporal t;
  escribir(t / "f.der", cms);
  // Written in both cases, but the script opens it only when the CMS carries no content.
  escribir(t / "datos", contenido);
  // With -c, Python's sys.argv[0] is "-c", so the three paths arrive as sys.argv[1] to
  // sys.argv[3].
  const auto s = ejecutarPrograma("/usr/bin/python3",
                                  {"-c", kPrograma, (t / "f.der").string(), (t / "datos").string(), token.string()});
  // A failed assert in the script also ends it with a non-zero status, so a wrong hash index
  // surfaces here as an exception carrying Python's message.
  if (s.codigo != 0) throw std::runtime_error("asn1crypto: " + s.err);
  // A SHA-256 digest is 64 hexadecimal digits; the cut drops the line end that print adds.
  return s.out.substr(0, 64);
}

TEST(AmpliarCAdES, SelloDeArchivoSobreLT) {
  const auto id = identidadRevocacion("firma");
  const auto& d = losDatos();
  const auto p = laPkiRevocacion();
  struct caso {
    const char* nombre;
    bool dentro;
  };
  // Both forms must be stamped alike, because the imprint takes the document's digest wherever the
  // document is kept.
  for (const auto& c : {caso{"con el documento dentro", true}, caso{"separada", false}}) {
    SCOPED_TRACE(c.nombre);
    velarta::opcionesCMS o;
    o.dentro = c.dentro;
    auto firma = velarta::firmarCAdES("documento de archivo", *id.clave, id.cadena, o, ahora());
    ASSERT_TRUE(firma);
    auto lt = velarta::anadirValidacionCAdES(*firma, d.certificados, d.crls, d.ocsp);
    ASSERT_TRUE(lt);
    std::string actual = *lt;
    // Twice: the second covers the first among the unsigned attributes.
    for (int vez = 1; vez <= 2; ++vez) {
      SCOPED_TRACE(vez);
      // An empty optional means that the document is read from the signature. The view points at a
      // string literal, so it stays valid for the whole call.
      const std::optional<std::string_view> separado =
          c.dentro ? std::nullopt : std::optional<std::string_view>("documento de archivo");
      auto lta = velarta::sellarArchivoCAdES(actual, separado, selladorLocal(p.dir), velarta::funcionHash::sha256);
      ASSERT_TRUE(lta) << lta.error().texto();
      // Only the content is compared: the timestamp becomes an unsigned attribute inside the
      // signer info, so the second part has to change.
      EXPECT_EQ(partesFirmadas(*lta).first, partesFirmadas(*firma).first);
      const carpetaTemporal t;
      escribir(t / "lta.der", *lta);
      escribir(t / "datos", "documento de archivo");
      // -out sends the extracted document to a file, as only the message on stderr matters here.
      std::vector<std::string> args = {"cms",
                                       "-verify",
                                       "-binary",
                                       "-inform",
                                       "DER",
                                       "-in",
                                       (t / "lta.der").string(),
                                       "-CAfile",
                                       (p / "raiz.pem").string(),
                                       "-purpose",
                                       "any",
                                       "-out",
                                       (t / "salida").string()};
      // A detached signature says nothing about its content, so openssl has to be given the
      // document to hash.
      if (!c.dentro) args.insert(args.end(), {"-content", (t / "datos").string()});
      const auto v = openssl(args);
      EXPECT_NE(v.err.find("Verification successful"), std::string::npos) << v.err;
      // This call also writes token.der, so it must come before the openssl ts check that reads
      // it.
      const auto huella = improntaSegunAsn1crypto(*lta, "documento de archivo", t / "token.der");
      // openssl compares the token's imprint with the digest computed by asn1crypto, so the
      // library's own idea of the input plays no part.
      const auto ts = openssl({"ts", "-verify", "-digest", huella, "-in", (t / "token.der").string(), "-token_in",
                               "-CAfile", (p / "raiz.pem").string(), "-untrusted", (p / "cadena.pem").string()});
      EXPECT_NE(ts.out.find("Verification: OK"), std::string::npos) << ts.out << ts.err;
      // A named variable because the verifier takes its address when the signature is detached.
      const auto datos = velarta::fuente::deBytes("documento de archivo");
      auto informe = velarta::verificarFirmas(velarta::fuente::deBytes(*lta), c.dentro ? nullptr : &datos,
                                              confianzaRevocacion(ahora()));
      ASSERT_TRUE(informe) << informe.error().texto();
      EXPECT_EQ(informe->firmas[0].resultado, velarta::veredicto::valida) << informe->firmas[0].causa;
      // In the next round the first timestamp is an ordinary earlier attribute, and the script
      // demands its digest in the new index.
      actual = *lta;
    }
  }
  // A detached signature without its document asks no authority.
  auto firma = velarta::firmarCAdES("x", *id.clave, id.cadena, {}, ahora());
  ASSERT_TRUE(firma);
  // Counts the calls to the authority: the missing document has to be noticed before a token is
  // requested.
  int preguntas = 0;
  auto no = velarta::sellarArchivoCAdES(
      *firma, std::nullopt,
      [&](velarta::funcionHash, std::string_view) -> velarta::resultado_o<std::string> {
        ++preguntas;
        return std::string("x");
      },
      velarta::funcionHash::sha256);
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().texto(), "la firma no lleva los datos dentro: hace falta el documento firmado");
  EXPECT_EQ(preguntas, 0);
}

// xmlsec1 --verify of a XAdES signature with the PKI's root.
salida xmlsec(const std::string& xml) {
  const carpetaTemporal t;
  escribir(t / "f.xml", xml);
  const auto p = laPkiRevocacion();
  // XML alone does not say which attributes are identifiers. Without --id-attr, xmlsec1 could not
  // resolve the signature's reference to SignedProperties by its Id.
  return ejecutarPrograma("xmlsec1", {"--verify", "--trusted-pem", (p / "raiz.pem").string(), "--id-attr:Id",
                                      "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", (t / "f.xml").string()});
}

// Collects the text of each matching element in document order. It works on the raw text: the
// prefix has to be "xades" and the opening tag must have no attributes, or the element is passed
// over.
std::vector<std::string> valoresDe(const std::string& xml, const std::string& local) {
  std::vector<std::string> r;
  const std::regex e("<xades:" + local + ">([^<]*)</xades:" + local + ">");
  // The iterator keeps a pointer to the regex and to the searched text, so e is a named variable
  // and not a temporary.
  for (std::sregex_iterator i(xml.begin(), xml.end(), e), fin; i != fin; ++i) r.push_back((*i)[1]);
  return r;
}

TEST(AmpliarXAdES, LTEnCadaFormaDeLasPropiedades) {
  const auto id = identidadRevocacion("firma");
  auto firmado = velarta::firmarXML("<doc><a>texto</a></doc>", *id.clave, id.cadena, {}, ahora());
  ASSERT_TRUE(firmado) << firmado.error().texto();
  // 25 is the length of "</xades:SignedProperties>", so fin is the offset just after that closing
  // tag.
  const auto fin = firmado->find("</xades:SignedProperties>") + 25;
  // If the tag is missing, npos + 25 wraps round to 24, so the failed search is recognised by
  // comparing with the same wrapped sum.
  ASSERT_NE(fin, std::string::npos + 25);
  // Inserts text right after the signed properties, where the unsigned ones belong. The signed
  // elements are not touched, so the signature stays valid.
  const auto con = [&](const std::string& dentro) { return firmado->substr(0, fin) + dentro + firmado->substr(fin); };
  const auto& d = losDatos();
  struct caso {
    const char* nombre;
    std::string xml;
    std::size_t ocsp;  // EncapsulatedOCSPValue after the addition
  };
  // Serves as the input of the last case, a signature that already carries one set of values.
  auto primera = velarta::anadirValidacionXAdES(*firmado, d.certificados, d.crls, d.ocsp);
  ASSERT_TRUE(primera) << primera.error().texto();
  // The first three cases differ in which container elements already exist and so have to be
  // opened or created. The last expects 2 responses: its own and the one added now.
  const caso casos[] = {
      {"sin propiedades sin firmar", *firmado, 1},
      {"UnsignedProperties vacía", con("<xades:UnsignedProperties/>"), 1},
      {"UnsignedSignatureProperties vacía",
       con("<xades:UnsignedProperties><xades:UnsignedSignatureProperties/></xades:UnsignedProperties>"), 1},
      {"ya ampliada", *primera, 2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto lt = velarta::anadirValidacionXAdES(c.xml, d.certificados, d.crls, d.ocsp);
    ASSERT_TRUE(lt) << lt.error().texto();
    const auto v = xmlsec(*lt);
    EXPECT_EQ(v.codigo, 0) << v.err;
    // Every byte before the signature's unsigned part stays.
    EXPECT_EQ(lt->substr(0, fin), c.xml.substr(0, fin));
    // The end of the file must stay too, which shows that the data was inserted and that nothing
    // after it was rewritten.
    EXPECT_EQ(lt->substr(lt->size() - 20), c.xml.substr(c.xml.size() - 20));
    const auto ocsp = valoresDe(*lt, "EncapsulatedOCSPValue");
    ASSERT_EQ(ocsp.size(), c.ocsp);
    // The values must be plain Base64 of the DER data, since what is checked is the decoded bytes.
    compruebaOCSP(*velarta::deBase64(ocsp[0]));
    const auto crls = valoresDe(*lt, "EncapsulatedCRLValue");
    ASSERT_FALSE(crls.empty());
    compruebaCRL(*velarta::deBase64(crls[0]));
    // c.ocsp doubles as the number of sets present: one set of certificates after a first pass,
    // two for the signature that was already extended.
    EXPECT_EQ(valoresDe(*lt, "EncapsulatedX509Certificate").size(), c.ocsp * d.certificados.size());
    // The schema's order: CertificateValues, then RevocationValues with CRLValues before OCSPValues.
    EXPECT_LT(lt->find("<xades:CertificateValues>"), lt->find("<xades:RevocationValues><xades:CRLValues>"));
    EXPECT_LT(lt->find("</xades:CRLValues><xades:OCSPValues>"), lt->find("</xades:UnsignedSignatureProperties>"));
    // xmllint reads the document from standard input and checks only that it is well formed, not
    // that it follows the schema.
    const auto lint = ejecutarPrograma("xmllint", {"--noout", "-"}, {}, *lt);
    EXPECT_EQ(lint.codigo, 0) << lint.err;
  }
}

TEST(AmpliarXAdES, LoQueNoSeAmplia) {
  struct caso {
    const char* xml;
    const char* error;
  };
  // Three kinds of refusal: documents with no usable signature share one message, a signature
  // without XAdES properties is named by its Id, and broken XML gives the parser's own complaint.
  const caso casos[] = {
      {"<doc/>", "no es una firma XAdES que se pueda ampliar"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><doc/>", "no es una firma XAdES que se pueda ampliar"},
      // Properties are only looked for in a ds:Signature.
      {"<a xmlns:x=\"http://uri.etsi.org/01903/v1.3.2#\"><x:QualifyingProperties><x:SignedProperties/>"
       "</x:QualifyingProperties></a>",
       "no es una firma XAdES que se pueda ampliar"},
      {"<a><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"s1\"><ds:SignedInfo/>"
       "<ds:SignatureValue>AA==</ds:SignatureValue></ds:Signature></a>",
       "la firma \"s1\" no es XAdES: no tiene xades:QualifyingProperties"},
      {"<a><b></a>", "etiqueta de cierre inesperada: a"},
      {"<a xmlns:x=\"http://uri.etsi.org/01903/v1.3.2#\"><x:QualifyingProperties><x:SignedProperties/>",
       "XML incompleto"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.xml);
    auto r = velarta::anadirValidacionXAdES(c.xml, {"c"}, {}, {});
    ASSERT_FALSE(r);
    // Looks for the expected text inside the message, so that further detail around it is
    // accepted.
    EXPECT_NE(r.error().texto().find(c.error), std::string::npos) << r.error().texto();
  }
}

// The archive timestamp's input digest (SHA-256, hex) of the last
// ArchiveTimeStamp of the signature number `firma` of `xml`, computed on its own by lxml (libxml2's
// canonical XML): the references of Velarta's enveloped signatures (the
// document without the signature, elements by Id), SignedInfo,
// SignatureValue, KeyInfo, the unsigned signature properties before that
// timestamp, the other ds:Object elements.
std::string entradaSegunLxml(const std::string& xml, int firma = 0) {
  // The canonical pieces are joined with no separator, so their order decides the digest.
  // props[:-1] leaves out the last property, the timestamp under test, so an earlier timestamp
  // cannot be checked this way. lxml hangs the text after an element on that element: removing a
  // signature would also lose a line break behind it, so the text is first moved to the previous
  // sibling or to the parent.
  static const char* kPrograma = R"(
import copy, hashlib, sys
from lxml import etree
DS, XA = 'http://www.w3.org/2000/09/xmldsig#', 'http://uri.etsi.org/01903/v1.3.2#'
n = {'ds': DS, 'xa': XA}
doc = etree.parse(sys.argv[1])
c14n = lambda e: etree.tostring(e, method='c14n', with_comments=False)
# SignedInfo holds ds:XPath with its own xmlns:ds, which canonical XML drops
# as its ancestors in the output declare the same, but lxml's apex copy
# repeats: dropped from a copy first (every binding of SignedInfo is used).
def c14nInfo(e):
    x = copy.deepcopy(e)
    etree.cleanup_namespaces(x)
    return c14n(x)
firma = doc.xpath('//ds:Signature', namespaces=n)[int(sys.argv[2])]
partes = []
for ref in firma.findall('ds:SignedInfo/ds:Reference', n):
    uri = ref.get('URI')
    if uri == '':
        # Without any signature, as the XPath filter leaves the document.
        otro = copy.deepcopy(doc)
        for f in otro.xpath('//ds:Signature[not(ancestor::ds:Signature)]', namespaces=n):
            padre, previo = f.getparent(), f.getprevious()
            if f.tail:
                if previo is not None: previo.tail = (previo.tail or '') + f.tail
                else: padre.text = (padre.text or '') + f.tail
            padre.remove(f)
        partes.append(c14n(otro))
    else:
        partes.append(c14n(doc.xpath('//*[@Id=$i]', i=uri[1:])[0]))
partes.append(c14nInfo(firma.find('ds:SignedInfo', n)))
for camino in ('ds:SignatureValue', 'ds:KeyInfo'):
    e = firma.find(camino, n)
    if e is not None: partes.append(c14n(e))
props = list(firma.find('ds:Object/xa:QualifyingProperties/xa:UnsignedProperties/xa:UnsignedSignatureProperties', n))
partes += [c14n(e) for e in props[:-1]]
for o in firma.findall('ds:Object', n):
    if o.find('xa:QualifyingProperties', n) is None: partes.append(c14n(o))
print(hashlib.sha256(b''.join(partes)).hexdigest())
)";
  const carpetaTemporal t;
  escribir(t / "f.xml", xml);
  // The signature number is an index from 0 in document order, and reaches the script as
  // sys.argv[2].
  const auto s = ejecutarPrograma("/usr/bin/python3", {"-c", kPrograma, (t / "f.xml").string(), std::to_string(firma)});
  if (s.codigo != 0) throw std::runtime_error("lxml: " + s.err);
  // Drops the line end after the 64 digits, which openssl would not accept as part of a digest.
  return s.out.substr(0, 64);
}

// The archive timestamp `token` (Base64), the last one of `xml`'s signature
// number `firma`, checked by openssl ts against lxml's digest of its input.
void selloVerificado(const std::string& xml, const std::string& token, int firma = 0) {
  SCOPED_TRACE(firma);
  const carpetaTemporal t;
  // XAdES carries the token as Base64 text, while openssl ts reads DER.
  escribir(t / "token.der", *velarta::deBase64(token));
  const auto p = laPkiRevocacion();
  const auto v =
      openssl({"ts", "-verify", "-digest", entradaSegunLxml(xml, firma), "-in", (t / "token.der").string(), "-token_in",
               "-CAfile", (p / "raiz.pem").string(), "-untrusted", (p / "cadena.pem").string()});
  EXPECT_NE(v.out.find("Verification: OK"), std::string::npos) << v.out << v.err;
}

// Runs the whole course for one placement of the signature. It returns void because the ASSERT_*
// macros need it; a failed one leaves this function only, and the caller goes on to the next
// placement.
void selloDeArchivo(velarta::colocacion donde) {
  SCOPED_TRACE(static_cast<int>(donde));
  const auto id = identidadRevocacion("firma");
  velarta::opcionesXML o;
  o.donde = donde;
  // The line break before </doc> is part of what an enveloped signature covers, so it must survive
  // when the signature is taken out for the digest.
  auto firmado = velarta::firmarXML("<doc><a>texto</a>\n</doc>", *id.clave, id.cadena, o, ahora());
  ASSERT_TRUE(firmado) << firmado.error().texto();
  const auto& d = losDatos();
  // Done before stamping so that the timestamps also cover the certificates and revocation data.
  // It also makes sure that the UnsignedSignatureProperties element looked up below exists.
  auto lt = velarta::anadirValidacionXAdES(*firmado, d.certificados, d.crls, d.ocsp);
  ASSERT_TRUE(lt);
  const auto sellar = selladorLocal(laPkiRevocacion().dir);
  std::string actual = *lt;
  // Once over LT, and once more over the first (which the second covers).
  for (int vez = 1; vez <= 2; ++vez) {
    SCOPED_TRACE(vez);
    auto lta = velarta::sellarArchivoXAdES(actual, nullptr, sellar, velarta::funcionHash::sha256);
    ASSERT_TRUE(lta) << lta.error().texto();
    const auto cierre = actual.find("</xades:UnsignedSignatureProperties>");
    // The new timestamp goes immediately before the closing tag. All that precedes it, earlier
    // timestamps included, keeps its bytes, and the new one comes last, as the lxml script
    // assumes.
    EXPECT_EQ(lta->substr(0, cierre), actual.substr(0, cierre));
    EXPECT_EQ(xmlsec(*lta).codigo, 0) << xmlsec(*lta).err;
    const auto tokens = valoresDe(*lta, "EncapsulatedTimeStamp");
    // One token after the first round and two after the second: stamping adds and never replaces.
    ASSERT_EQ(tokens.size(), static_cast<std::size_t>(vez));
    // The last token is the new one. The first, in the second round, covers fewer properties than
    // the script now adds up.
    selloVerificado(*lta, tokens.back());
    auto informe = velarta::verificarFirmas(velarta::fuente::deBytes(*lta), nullptr, confianzaRevocacion(ahora()));
    ASSERT_TRUE(informe) << informe.error().texto();
    ASSERT_EQ(informe->firmas.size(), 1u);
    EXPECT_EQ(informe->firmas[0].resultado, velarta::veredicto::valida) << informe->firmas[0].causa;
    actual = *lta;
  }
}

TEST(AmpliarXAdES, SelloDeArchivoSobreLT) {
  // An enveloped signature refers to the document around it, an enveloping one to an object inside
  // itself, so the two take different branches of the lxml script.
  for (const auto donde : {velarta::colocacion::envuelta, velarta::colocacion::envolvente}) selloDeArchivo(donde);
}

TEST(AmpliarXAdES, CadaFirmaDeUnXMLEnOtraCodificacion) {
  // Two signatures of an ISO-8859-1 document: each one gets the long-term
  // data and its own archive timestamp, the document keeps its encoding.
  const auto id = identidadRevocacion("firma");
  velarta::opcionesXML o;
  o.donde = velarta::colocacion::envuelta;
  // F1 is the ISO-8859-1 byte for ñ and is not valid UTF-8 on its own here, so code that took the
  // input for UTF-8 would fail or alter it.
  auto una = velarta::firmarXML("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<doc><a>Mu\xF1oz</a>\n</doc>",
                                *id.clave, id.cadena, o, ahora());
  ASSERT_TRUE(una) << una.error().texto();
  // Set only now: the first signature is made on an unsigned document, the second is added beside
  // it.
  o.cofirmar = true;
  auto dos = velarta::firmarXML(*una, *id.clave, id.cadena, o, ahora());
  ASSERT_TRUE(dos) << dos.error().texto();
  const auto& d = losDatos();
  auto lt = velarta::anadirValidacionXAdES(*dos, d.certificados, d.crls, d.ocsp);
  ASSERT_TRUE(lt) << lt.error().texto();
  // find() stops at the first match, so fin marks the end of the signed properties of whichever
  // signature comes first in the document.
  const auto fin = dos->find("</xades:SignedProperties>") + 25;
  EXPECT_EQ(lt->substr(0, fin), dos->substr(0, fin));
  // One call extends both signatures, and each receives its own full set, hence twice the number
  // of values.
  EXPECT_EQ(valoresDe(*lt, "EncapsulatedOCSPValue").size(), 2 * d.ocsp.size());
  EXPECT_EQ(valoresDe(*lt, "EncapsulatedX509Certificate").size(), 2 * d.certificados.size());
  const auto sellar = selladorLocal(laPkiRevocacion().dir);
  auto lta = velarta::sellarArchivoXAdES(*lt, nullptr, sellar, velarta::funcionHash::sha256);
  ASSERT_TRUE(lta) << lta.error().texto();
  EXPECT_EQ(lta->substr(0, fin), dos->substr(0, fin));
  // The name must still hold the single byte F1. Output turned into UTF-8 would hold C3 B1 and not
  // match.
  EXPECT_NE(lta->find("Mu\xF1oz"), std::string::npos);
  const auto tokens = valoresDe(*lta, "EncapsulatedTimeStamp");
  ASSERT_EQ(tokens.size(), 2u);
  // Tokens and signatures are both listed in document order and there is one token for each
  // signature, so index f names the same signature in both lists.
  for (int f = 0; f < 2; ++f) selloVerificado(*lta, tokens[static_cast<std::size_t>(f)], f);
  EXPECT_EQ(xmlsec(*lta).codigo, 0) << xmlsec(*lta).err;
  const auto lint = ejecutarPrograma("xmllint", {"--noout", "-"}, {}, *lta);
  EXPECT_EQ(lint.codigo, 0) << lint.err;
  auto informe = velarta::verificarFirmas(velarta::fuente::deBytes(*lta), nullptr, confianzaRevocacion(ahora()));
  ASSERT_TRUE(informe) << informe.error().texto();
  // Both signatures are reported separately, so the loop below cannot pass by finding just one of
  // them valid.
  ASSERT_EQ(informe->firmas.size(), 2u);
  for (const auto& f : informe->firmas) EXPECT_EQ(f.resultado, velarta::veredicto::valida) << f.causa;
}

TEST(AmpliarXAdES, SelloDeArchivoDeLoQueNoSeAmplia) {
  // Nothing is asked of the authority for what cannot take the timestamp.
  int preguntas = 0;
  auto no = velarta::sellarArchivoXAdES(
      "<doc/>", nullptr,
      [&](velarta::funcionHash, std::string_view) -> velarta::resultado_o<std::string> {
        ++preguntas;
        return std::string("x");
      },
      velarta::funcionHash::sha256);
  ASSERT_FALSE(no);
  // The refusal is the one that anadirValidacionXAdES gives for the same input, so callers meet a
  // single message for both operations.
  EXPECT_EQ(no.error().texto(), "no es una firma XAdES que se pueda ampliar");
  EXPECT_EQ(preguntas, 0);
}

}  // namespace
