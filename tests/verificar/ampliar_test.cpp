// Long-term data added to signatures of each format, and PDF document
// timestamps, with the validation data gathered from the local services of
// tests/pki_revocacion.sh and tokens from a real local authority; every
// result checked by the independent tools (openssl cms/ocsp/crl/ts, xmlsec1,
// xmllint, qpdf, pdfsig) and by the verifier.
#include <gtest/gtest.h>

#include <regex>

#include "base/base64.hpp"
#include "base/texto.hpp"
#include "cades/cades.hpp"
#include "der/der.hpp"
#include "pades/pades.hpp"
#include "pades/apoyo_pades.hpp"
#include "pdf/apoyo_pdf.hpp"
#include "verificar/apoyo_revocacion.hpp"
#include "verificar/validacion.hpp"
#include "xades/xades.hpp"

namespace {

using namespace prueba;

velarta::instante ahora() { return std::chrono::system_clock::now(); }

// The validation data of the PKI's signer, gathered once per process.
const velarta::datosDeValidacion& losDatos() {
  static const velarta::datosDeValidacion d = [] {
    const servicioRevocacion servicio;
    const auto id = identidadRevocacion("firma");
    auto r = velarta::recogerValidacion({id.cadena[0]}, id.cadena, confianzaRevocacion(ahora()), consultaLocal());
    if (!r) throw std::runtime_error(r.error().texto());
    return *r;
  }();
  return d;
}

salida openssl(const std::vector<std::string>& args) { return ejecutarPrograma("openssl", args); }

// openssl ocsp / crl reading one DER item back.
void compruebaOCSP(const std::string& der) {
  const carpetaTemporal t;
  escribir(t / "r.der", der);
  const auto s = openssl({"ocsp", "-respin", (t / "r.der").string(), "-noverify", "-resp_text"});
  EXPECT_EQ(s.codigo, 0) << s.err;
  EXPECT_NE(s.out.find("Cert Status: good"), std::string::npos) << s.out;
}
void compruebaCRL(const std::string& der) {
  const carpetaTemporal t;
  escribir(t / "l.der", der);
  const auto s = openssl({"crl", "-inform", "DER", "-in", (t / "l.der").string(), "-noout", "-lastupdate"});
  EXPECT_EQ(s.codigo, 0) << s.err;
}

// The parts of a SignedData the signature covers, whole.
std::pair<std::string, std::string> partesFirmadas(const std::string& cms) {
  velarta::der::lector l(cms);
  auto info = l.entrar(velarta::der::kSecuencia);
  (void)info->leer(velarta::der::kOid);
  auto e = info->entrar(velarta::der::contexto(0));
  auto sd = e->entrar(velarta::der::kSecuencia);
  (void)sd->leer(velarta::der::kEntero);
  (void)sd->leer(velarta::der::kConjunto);
  const auto encap = std::string(sd->leer(velarta::der::kSecuencia)->completo);
  std::string ultimo;
  while (!sd->vacio()) ultimo = std::string(sd->leerElemento()->completo);
  return {encap, ultimo};
}

TEST(AmpliarCAdES, LTGuardaLoFirmadoYOpensslLoVe) {
  const auto id = identidadRevocacion("firma");
  velarta::opcionesCMS o;
  o.dentro = true;
  auto firma = velarta::firmarCAdES("documento de prueba", *id.clave, id.cadena, o, ahora());
  ASSERT_TRUE(firma) << firma.error().texto();
  const auto& d = losDatos();
  auto lt = velarta::anadirValidacionCAdES(*firma, d.certificados, d.crls, d.ocsp);
  ASSERT_TRUE(lt) << lt.error().texto();
  EXPECT_EQ(partesFirmadas(*lt), partesFirmadas(*firma));
  // Added once: a second pass changes nothing.
  auto otraVez = velarta::anadirValidacionCAdES(*lt, d.certificados, d.crls, d.ocsp);
  ASSERT_TRUE(otraVez);
  EXPECT_EQ(*otraVez, *lt);

  const carpetaTemporal t;
  escribir(t / "lt.der", *lt);
  const auto p = laPkiRevocacion();
  const auto v = openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", (t / "lt.der").string(), "-CAfile",
                          (p / "raiz.pem").string(), "-purpose", "any"});
  EXPECT_NE(v.err.find("Verification successful"), std::string::npos) << v.err;
  EXPECT_EQ(v.out, "documento de prueba");
  const auto impreso = openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", (t / "lt.der").string()});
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
  const std::string casos[] = {"", "no es DER", *firma + std::string(1, '\0'), firma->substr(0, firma->size() - 1),
                               "\x30\x80" + firma->substr(2)};
  for (const auto& c : casos) {
    auto r = velarta::anadirValidacionCAdES(c, {"\x30\x00"}, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), "no es una firma CAdES que se pueda ampliar");
  }
}

// xmlsec1 --verify of a XAdES signature with the PKI's root.
salida xmlsec(const std::string& xml) {
  const carpetaTemporal t;
  escribir(t / "f.xml", xml);
  const auto p = laPkiRevocacion();
  return ejecutarPrograma("xmlsec1", {"--verify", "--trusted-pem", (p / "raiz.pem").string(), "--id-attr:Id",
                                      "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", (t / "f.xml").string()});
}

std::vector<std::string> valoresDe(const std::string& xml, const std::string& local) {
  std::vector<std::string> r;
  const std::regex e("<xades:" + local + ">([^<]*)</xades:" + local + ">");
  for (std::sregex_iterator i(xml.begin(), xml.end(), e), fin; i != fin; ++i) r.push_back((*i)[1]);
  return r;
}

TEST(AmpliarXAdES, LTEnCadaFormaDeLasPropiedades) {
  const auto id = identidadRevocacion("firma");
  auto firmado = velarta::firmarXML("<doc><a>texto</a></doc>", *id.clave, id.cadena, {}, ahora());
  ASSERT_TRUE(firmado) << firmado.error().texto();
  const auto fin = firmado->find("</xades:SignedProperties>") + 25;
  ASSERT_NE(fin, std::string::npos + 25);
  const auto con = [&](const std::string& dentro) { return firmado->substr(0, fin) + dentro + firmado->substr(fin); };
  const auto& d = losDatos();
  struct caso {
    const char* nombre;
    std::string xml;
    std::size_t ocsp;  // EncapsulatedOCSPValue after the addition
  };
  auto primera = velarta::anadirValidacionXAdES(*firmado, d.certificados, d.crls, d.ocsp);
  ASSERT_TRUE(primera) << primera.error().texto();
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
    EXPECT_EQ(lt->substr(lt->size() - 20), c.xml.substr(c.xml.size() - 20));
    const auto ocsp = valoresDe(*lt, "EncapsulatedOCSPValue");
    ASSERT_EQ(ocsp.size(), c.ocsp);
    compruebaOCSP(*velarta::deBase64(ocsp[0]));
    const auto crls = valoresDe(*lt, "EncapsulatedCRLValue");
    ASSERT_FALSE(crls.empty());
    compruebaCRL(*velarta::deBase64(crls[0]));
    EXPECT_EQ(valoresDe(*lt, "EncapsulatedX509Certificate").size(), c.ocsp * d.certificados.size());
    // The schema's order: CertificateValues, then RevocationValues with CRLValues before OCSPValues.
    EXPECT_LT(lt->find("<xades:CertificateValues>"), lt->find("<xades:RevocationValues><xades:CRLValues>"));
    EXPECT_LT(lt->find("</xades:CRLValues><xades:OCSPValues>"), lt->find("</xades:UnsignedSignatureProperties>"));
    const auto lint = ejecutarPrograma("xmllint", {"--noout", "-"}, {}, *lt);
    EXPECT_EQ(lint.codigo, 0) << lint.err;
  }
}

TEST(AmpliarXAdES, LoQueNoSeAmplia) {
  struct caso {
    const char* xml;
    const char* error;
  };
  const caso casos[] = {
      {"<doc/>", "no es una firma XAdES que se pueda ampliar"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><doc/>", "solo se amplían firmas XAdES escritas en UTF-8"},
      {"<a xmlns:x=\"http://uri.etsi.org/01903/v1.3.2#\"><x:QualifyingProperties><x:SignedProperties/>"
       "</x:QualifyingProperties><x:QualifyingProperties><x:SignedProperties/></x:QualifyingProperties></a>",
       "el XML tiene más de una firma XAdES y no se sabe cuál ampliar"},
      {"<a><b></a>", "etiqueta de cierre inesperada: a"},
      {"<a xmlns:x=\"http://uri.etsi.org/01903/v1.3.2#\"><x:QualifyingProperties><x:SignedProperties/>",
       "XML incompleto"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.xml);
    auto r = velarta::anadirValidacionXAdES(c.xml, {"c"}, {}, {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().texto().find(c.error), std::string::npos) << r.error().texto();
  }
}

// The archive timestamp's input digest (SHA-256, hex) of the last
// ArchiveTimeStamp of `xml`, computed on its own by lxml (libxml2's
// canonical XML): the references of Velarta's enveloped signatures (the
// document without the signature, elements by Id), SignedInfo,
// SignatureValue, KeyInfo, the unsigned signature properties before that
// timestamp, the other ds:Object elements.
std::string entradaSegunLxml(const std::string& xml) {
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
firma = doc.xpath('//ds:Signature', namespaces=n)[0]
partes = []
for ref in firma.findall('ds:SignedInfo/ds:Reference', n):
    uri = ref.get('URI')
    if uri == '':
        otro = copy.deepcopy(doc)
        f = otro.xpath('//ds:Signature', namespaces=n)[0]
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
  const auto s = ejecutarPrograma("/usr/bin/python3", {"-c", kPrograma, (t / "f.xml").string()});
  if (s.codigo != 0) throw std::runtime_error("lxml: " + s.err);
  return s.out.substr(0, 64);
}

void selloDeArchivo(velarta::colocacion donde) {
  SCOPED_TRACE(static_cast<int>(donde));
  const auto id = identidadRevocacion("firma");
  velarta::opcionesXML o;
  o.donde = donde;
  auto firmado = velarta::firmarXML("<doc><a>texto</a>\n</doc>", *id.clave, id.cadena, o, ahora());
  ASSERT_TRUE(firmado) << firmado.error().texto();
  const auto& d = losDatos();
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
    EXPECT_EQ(lta->substr(0, cierre), actual.substr(0, cierre));
    EXPECT_EQ(xmlsec(*lta).codigo, 0) << xmlsec(*lta).err;
    const auto tokens = valoresDe(*lta, "EncapsulatedTimeStamp");
    ASSERT_EQ(tokens.size(), static_cast<std::size_t>(vez));
    const carpetaTemporal t;
    escribir(t / "token.der", *velarta::deBase64(tokens.back()));
    const auto p = laPkiRevocacion();
    const auto v =
        openssl({"ts", "-verify", "-digest", entradaSegunLxml(*lta), "-in", (t / "token.der").string(), "-token_in",
                 "-CAfile", (p / "raiz.pem").string(), "-untrusted", (p / "cadena.pem").string()});
    EXPECT_NE(v.out.find("Verification: OK"), std::string::npos) << v.out << v.err;
    auto informe = velarta::verificarFirmas(velarta::fuente::deBytes(*lta), nullptr, confianzaRevocacion(ahora()));
    ASSERT_TRUE(informe) << informe.error().texto();
    ASSERT_EQ(informe->firmas.size(), 1u);
    EXPECT_EQ(informe->firmas[0].resultado, velarta::veredicto::valida) << informe->firmas[0].causa;
    actual = *lta;
  }
}

TEST(AmpliarXAdES, SelloDeArchivoSobreLT) {
  for (const auto donde : {velarta::colocacion::envuelta, velarta::colocacion::envolvente}) selloDeArchivo(donde);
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
  EXPECT_EQ(no.error().texto(), "no es una firma XAdES que se pueda ampliar");
  EXPECT_EQ(preguntas, 0);
}

// The raw data of stream `numero` of a PDF, by qpdf.
std::string flujoDe(const std::string& pdf, int numero) {
  const carpetaTemporal t;
  escribir(t / "f.pdf", pdf);
  return ejecutarPrograma("qpdf",
                          {"--show-object=" + std::to_string(numero), "--raw-stream-data", (t / "f.pdf").string()})
      .out;
}

salida pdfsigSinConfianza(const std::string& pdf) {
  const carpetaTemporal t;
  escribir(t / "f.pdf", pdf);
  const auto s = ejecutarPrograma("pdfsig", {(t / "f.pdf").string()});
  return s;
}

std::string escrito(const std::function<velarta::resultado_o<void>(velarta::sumidero&)>& hacer) {
  auto s = velarta::sumidero::memoria();
  auto r = hacer(s);
  if (!r) throw std::runtime_error(r.error().texto());
  return s.tomar();
}

TEST(AmpliarPAdES, LTYSelloDeDocumento) {
  const auto id = identidadRevocacion("firma");
  const auto& d = losDatos();
  const std::string pdf = generarPDF({});
  struct caso {
    const char* nombre;
    std::string entrada;
  };
  const caso casos[] = {{"tabla clásica", pdf}, {"flujo de referencias", conQpdf(pdf, {"--object-streams=generate"})}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto firmado = velarta::firmarPDF(c.entrada, *id.clave, id.cadena, std::nullopt, {}, ahora());
    ASSERT_TRUE(firmado) << firmado.error().texto();
    const auto lt = escrito([&](velarta::sumidero& s) {
      return velarta::anadirValidacionPAdES(velarta::fuente::deBytes(*firmado), s, d.certificados, d.crls, d.ocsp);
    });
    ASSERT_EQ(lt.substr(0, firmado->size()), *firmado);
    EXPECT_EQ(qpdfCheck(lt).codigo, 0) << qpdfCheck(lt).out;
    EXPECT_NE(pdfsigSinConfianza(lt).out.find("Signature is Valid."), std::string::npos);
    // The store's streams read back as what went in.
    auto doc = velarta::pdf::abrir(lt);
    ASSERT_TRUE(doc);
    const auto dss = doc->catalogo().clave("DSS");
    ASSERT_EQ(dss.clave("OCSPs").largo(), 1u);
    ASSERT_EQ(dss.clave("CRLs").largo(), d.crls.size());
    ASSERT_EQ(dss.clave("Certs").largo(), d.certificados.size());
    EXPECT_FALSE(dss.tiene("VRI"));
    const auto ocsp = flujoDe(lt, dss.clave("OCSPs").elemento(0).numero());
    EXPECT_EQ(ocsp, d.ocsp[0]);
    compruebaOCSP(ocsp);
    compruebaCRL(flujoDe(lt, dss.clave("CRLs").elemento(0).numero()));
    EXPECT_EQ(flujoDe(lt, dss.clave("Certs").elemento(0).numero()), d.certificados[0]);

    // LTA: a document timestamp over all of it.
    const auto lta = escrito([&](velarta::sumidero& s) {
      return velarta::sellarDocumentoPDF(velarta::fuente::deBytes(lt), s, selladorLocal(laPkiRevocacion().dir),
                                         velarta::funcionHash::sha256);
    });
    ASSERT_EQ(lta.substr(0, lt.size()), lt);
    EXPECT_EQ(qpdfCheck(lta).codigo, 0) << qpdfCheck(lta).out;
    const auto informe = pdfsigSinConfianza(lta).out;
    EXPECT_NE(informe.find("Signature #2"), std::string::npos) << informe;
    // poppler does not check RFC 3161 tokens (openssl does, below): the old
    // signature still holds and the stamp covers the whole file.
    EXPECT_NE(informe.find("Signature Validation: Signature is Valid."), std::string::npos) << informe;
    EXPECT_NE(informe.find("Signer Certificate Common Name: Sellos de tiempo con revocación"), std::string::npos);
    EXPECT_NE(informe.find("Total document signed"), std::string::npos) << informe;
    // The token stamps the bytes its ByteRange covers.
    const std::string cola = lta.substr(lt.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(cola, m, std::regex("/ByteRange \\[0 (\\d+) (\\d+) (\\d+)\\]")));
    const std::size_t a = std::stoul(m[1]), b = std::stoul(m[2]), n = std::stoul(m[3]);
    const std::string cubierto = lta.substr(0, a) + lta.substr(b, n);
    EXPECT_EQ(b + n, lta.size());
    std::string token;
    for (std::size_t i = a + 1; i + 1 < b - 1; i += 2)
      token += static_cast<char>(std::stoi(lta.substr(i, 2), nullptr, 16));
    velarta::der::lector l(token);
    const auto elemento = l.leerElemento();
    ASSERT_TRUE(elemento);
    const carpetaTemporal t;
    escribir(t / "cubierto", cubierto);
    escribir(t / "token.der", std::string(elemento->completo));
    const auto p = laPkiRevocacion();
    const auto v =
        openssl({"ts", "-verify", "-data", (t / "cubierto").string(), "-in", (t / "token.der").string(), "-token_in",
                 "-CAfile", (p / "raiz.pem").string(), "-untrusted", (p / "cadena.pem").string()});
    EXPECT_NE(v.out.find("Verification: OK"), std::string::npos) << v.out << v.err;
    // The verifier takes both updates as what a long-term signature adds.
    for (const auto* archivo : {&lt, &lta}) {
      auto informe =
          velarta::verificarFirmas(velarta::fuente::deBytes(*archivo), nullptr, confianzaRevocacion(ahora()));
      ASSERT_TRUE(informe) << informe.error().texto();
      ASSERT_EQ(informe->firmas.size(), 1u);
      EXPECT_EQ(informe->firmas[0].resultado, velarta::veredicto::valida) << informe->firmas[0].causa;
    }
  }
}

TEST(AmpliarPAdES, ElAlmacenQueYaHabia) {
  const auto& d = losDatos();
  pdfDePrueba p;
  p.catalogoExtra = "/DSS << /Type /DSS /VRI << /ABCD << /Type /VRI >> >> >>";
  const std::string pdf = generarPDF(p);
  const auto una = escrito([&](velarta::sumidero& s) {
    return velarta::anadirValidacionPAdES(velarta::fuente::deBytes(pdf), s, d.certificados, d.crls, d.ocsp);
  });
  const auto dos = escrito([&](velarta::sumidero& s) {
    return velarta::anadirValidacionPAdES(velarta::fuente::deBytes(una), s, {}, {}, d.ocsp);
  });
  ASSERT_EQ(dos.substr(0, una.size()), una);
  EXPECT_EQ(qpdfCheck(dos).codigo, 0) << qpdfCheck(dos).out;
  auto antes = velarta::pdf::abrir(una);
  auto doc = velarta::pdf::abrir(dos);
  ASSERT_TRUE(antes && doc);
  const auto viejo = antes->catalogo().clave("DSS");
  const auto dss = doc->catalogo().clave("DSS");
  // The store's other entries stay, its lists grow after what they held.
  EXPECT_EQ(dss.clave("VRI").texto(), "<< /ABCD << /Type /VRI >> >>");
  ASSERT_EQ(dss.clave("OCSPs").largo(), 2u);
  EXPECT_EQ(dss.clave("OCSPs").elemento(0).texto(), viejo.clave("OCSPs").elemento(0).texto());
  EXPECT_EQ(dss.clave("Certs").texto(), viejo.clave("Certs").texto());
  EXPECT_EQ(flujoDe(dos, dss.clave("OCSPs").elemento(1).numero()), d.ocsp[0]);
}

TEST(AmpliarPAdES, ElSelladorQueFalla) {
  const std::string pdf = generarPDF({});
  auto s = velarta::sumidero::memoria();
  auto r = velarta::sellarDocumentoPDF(
      velarta::fuente::deBytes(pdf), s,
      [](velarta::funcionHash, std::string_view) -> velarta::resultado_o<std::string> {
        return velarta::falla("la autoridad de sellado no responde");
      },
      velarta::funcionHash::sha256);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "la autoridad de sellado no responde");
  auto noPdf = velarta::anadirValidacionPAdES(velarta::fuente::deBytes("hola"), s, {}, {}, {});
  ASSERT_FALSE(noPdf);
  EXPECT_EQ(noPdf.error().texto(), "no es un PDF");
}

}  // namespace
