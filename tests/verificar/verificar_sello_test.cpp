// What the verifier hands the timestamp check: for XAdES and FacturaE the
// token of the SignatureTimeStamp and the canonical ds:SignatureValue, which
// openssl ts -verify -data must accept as the stamped bytes and lxml must
// write the same; and the level each format reports with a timestamp
// (PAdES and CAdES through the CMS signer's unsigned attribute).
#include <gtest/gtest.h>

#include "cades/cades.hpp"
#include "cades/cades_sello.hpp"
#include "p12/apoyo_sellador.hpp"
#include "pades/apoyo_pades.hpp"
#include "pades/pades.hpp"
#include "verificar/verificar_interno.hpp"
#include "xades/xades.hpp"

namespace {

using velarta::colocacion;
using velarta::funcionHash;

// Now: the verifier checks the chain at the claimed signing time, and the
// test PKI was made when this build's tests first ran.
const velarta::instante kCuando = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
// Inclusive canonicalisation writes the namespaces in scope, so the ds:SignatureValue of a
// signature placed inside this document carries xmlns:p without using it. A canonical form that
// dropped it would not match the stamped bytes.
const std::string kXml = "<?xml version=\"1.0\"?>\n<acta xmlns:p=\"urn:p\"><p:punto>Se aprueba.</p:punto></acta>\n";

const prueba::identidadPrueba& id() { return prueba::laIdentidad(); }

// An empty `sellar` leaves the timestamp out, which is how the tests get level B signatures.
// FacturaE needs a document with its own root element; the other placements share kXml.
std::string xades(colocacion donde, const velarta::sellador& sellar) {
  velarta::opcionesXML o;
  o.donde = donde;
  o.sellar = sellar;
  auto r = velarta::firmarXML(
      donde == colocacion::facturae
          ? "<fe:Facturae xmlns:fe=\"http://www.facturae.es/Facturae/2014/v3.2.1/Facturae\"><Invoices/></fe:Facturae>"
          : kXml,
      *id().clave, id().cadena, o, kCuando, std::chrono::seconds(0));
  if (!r) throw std::runtime_error(r.error().texto());
  return *r;
}

// lxml's inclusive canonical form of each ds:SignatureValue, in order.
std::vector<std::string> valoresSegunLxml(const std::string& doc) {
  prueba::carpetaTemporal t;
  prueba::escribir(t / "f.xml", doc);
  const auto s = prueba::ejecutarPrograma("/usr/bin/python3",
                                          {"-c",
                                           "import sys\nfrom lxml import etree\nfor v in etree.parse(sys.argv[1]).iter("
                                           "'{http://www.w3.org/2000/09/xmldsig#}SignatureValue'):\n"
                                           "    sys.stdout.buffer.write(etree.tostring(v, method='c14n') + b'\\0')\n",
                                           (t / "f.xml").string()});
  EXPECT_EQ(s.codigo, 0) << s.err;
  std::vector<std::string> r;
  std::size_t p = 0;
  // Canonical XML cannot contain a NUL, so the script ends each value with one. With A, NUL, B,
  // NUL the loop takes A at 0, continues at 2 for B, and stops at 4, where no NUL is left. No
  // output gives an empty vector, which the caller's size check catches.
  for (std::size_t q; (q = s.out.find('\0', p)) != std::string::npos; p = q + 1) r.push_back(s.out.substr(p, q - p));
  return r;
}

// The pointer leads into the tree of `d`, so the document has to outlive it; the tests keep it in
// a named variable. They dereference the result at once, so the text must hold a signature.
const velarta::nodo* firmaDe(const velarta::documento& d) {
  return d.raiz->buscar([](const velarta::nodo& n) { return velarta::esFirma(n); });
}

TEST(SelloVerificado, ElVerificadorEntregaElTokenYLosBytesQueSella) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  prueba::autoridadDeSellos tsa;
  for (const auto donde : {colocacion::envuelta, colocacion::envolvente, colocacion::separada, colocacion::facturae}) {
    SCOPED_TRACE(static_cast<int>(donde));
    const std::string doc = xades(donde, tsa.sellador());
    const auto d = velarta::leerXML(doc);
    ASSERT_TRUE(d.has_value()) << d.error().texto();
    // Two layers: the outer one is empty when the signature has no timestamp, and the inner one
    // holds either the token with its stamped bytes or the reason they cannot be worked out.
    const auto sello = velarta::selloDeXAdES(*firmaDe(*d));
    ASSERT_TRUE(sello.has_value());
    ASSERT_TRUE(sello->has_value()) << sello->error().texto();
    const auto lxml = valoresSegunLxml(doc);
    ASSERT_EQ(lxml.size(), 1u);
    // Compared with lxml before openssl checks the token: a wrong canonical form would fail both,
    // but this comparison shows where the bytes differ.
    EXPECT_EQ((*sello)->sellado, lxml[0]);
    const auto v = prueba::verificarSello((*sello)->token, "", (*sello)->sellado);
    EXPECT_TRUE(prueba::selloVerificado(v)) << v.out << v.err;
  }
  // Level B: nothing to hand over.
  const auto d = velarta::leerXML(xades(colocacion::envuelta, {}));
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(velarta::selloDeXAdES(*firmaDe(*d)).has_value());
}

TEST(SelloVerificado, OtraCanonicalizacionONingunTokenSeDicenSinCalcular) {
  // Stands in for the timestamp authority with a few fixed bytes, whatever it is asked to stamp.
  // This test looks at what selloDeXAdES extracts and does not verify the token.
  const auto falso = [](funcionHash, std::string_view) -> velarta::resultado_o<std::string> {
    return std::string("\x30\x03\x02\x01\x01", 5);
  };
  const std::string doc = xades(colocacion::envuelta, falso);
  // The tail of the search text ties the match to the algorithm written just before the
  // encapsulated token, and not to another use of the same URI in the signature.
  const std::string inclusiva = "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><xades:Encapsulated";
  const auto p = doc.find(inclusiva);
  ASSERT_NE(p, std::string::npos);
  std::string exclusiva = doc;
  exclusiva.replace(p, inclusiva.size(), "Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/><xades:Encapsulated");
  const auto d = velarta::leerXML(exclusiva);
  ASSERT_TRUE(d.has_value());
  const auto sello = velarta::selloDeXAdES(*firmaDe(*d));
  ASSERT_TRUE(sello.has_value());
  // The timestamp exists, so the outer layer is filled and the error sits in the inner one. That
  // keeps this case apart from a level B signature.
  ASSERT_FALSE(sello->has_value());
  EXPECT_EQ(sello->error().texto(),
            "el sello de tiempo usa una canonicalización que Velarta no sabe comprobar: "
            "\"http://www.w3.org/2001/10/xml-exc-c14n#\"");
  // Base64 that does not read: an empty token, for the check to refuse.
  std::string roto = doc;
  // The position just after the opening tag. An asterisk is not in the Base64 alphabet, so the
  // token stops reading while the XML still parses.
  const auto e = roto.find("<xades:EncapsulatedTimeStamp>") + std::string_view("<xades:EncapsulatedTimeStamp>").size();
  roto.insert(e, "*");
  const auto r = velarta::leerXML(roto);
  ASSERT_TRUE(r.has_value());
  const auto s = velarta::selloDeXAdES(*firmaDe(*r));
  ASSERT_TRUE(s.has_value() && s->has_value());
  EXPECT_EQ((*s)->token, "");
  EXPECT_FALSE((*s)->sellado.empty());
}

TEST(SelloVerificado, CadaFormatoConSelloEsDeNivelBT) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  prueba::autoridadDeSellos tsa;
  velarta::opcionesCMS o;
  o.sellar = tsa.sellador();
  auto pdf = velarta::firmarPDF(prueba::generarPDF({}), *id().clave, id().cadena, std::nullopt, o, kCuando);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().texto();
  // The PDF is stamped while it is signed, the CAdES signature afterwards by conSelloDeTiempo.
  // Clearing `sellar` in between leaves `cades` without a timestamp, so it also serves as the B-B
  // row.
  o.sellar = nullptr;
  o.dentro = true;
  auto cades = velarta::firmarCAdES("contenido", *id().clave, id().cadena, o, kCuando);
  ASSERT_TRUE(cades.has_value());
  auto cadesT = velarta::conSelloDeTiempo(*cades, tsa.sellador(), funcionHash::sha256);
  ASSERT_TRUE(cadesT.has_value()) << cadesT.error().texto();
  velarta::confianza c;
  c.raices = {prueba::leer(prueba::pki() / "raiz.pem")};
  // Read after kCuando, which was rounded down to the second, so the signing time does not lie in
  // the verifier's future.
  c.ahora = std::chrono::system_clock::now();
  const struct {
    const char* nombre;
    std::string firma;
    const char* nivel;
  } casos[] = {
      {"XAdES", xades(colocacion::envolvente, tsa.sellador()), "B-T"},
      {"FacturaE", xades(colocacion::facturae, tsa.sellador()), "B-T"},
      {"PAdES", *pdf, "B-T"},
      {"CAdES", *cadesT, "B-T"},
      {"CAdES sin sello", *cades, "B-B"},
      {"XAdES sin sello", xades(colocacion::envolvente, {}), "B-B"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    // No format is passed along, so the verifier has to tell XML, PDF and CMS apart from the
    // bytes.
    const auto i = velarta::verificarFirmas(velarta::fuente::deBytes(k.firma), nullptr, c);
    ASSERT_TRUE(i.has_value()) << i.error().texto();
    ASSERT_EQ(i->firmas.size(), 1u);
    const auto& f = i->firmas[0];
    EXPECT_EQ(f.resultado, velarta::veredicto::valida) << f.causa;
    EXPECT_EQ(f.nivel, k.nivel);
  }
}

TEST(SelloVerificado, VelartaVerificarDiceElNivelDeLasFirmasConSello) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  prueba::autoridadDeSellos tsa;
  velarta::opcionesCMS o;
  o.sellar = tsa.sellador();
  const auto pdf = velarta::firmarPDF(prueba::generarPDF({}), *id().clave, id().cadena, std::nullopt, o, kCuando);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().texto();
  prueba::carpetaTemporal t;
  std::filesystem::create_directories(t / "datos");
  // Just the root is put in the data folder, so whatever stands between it and the signer has to
  // come with the signature.
  std::filesystem::copy_file(prueba::pki() / "raiz.pem", t / "datos" / "confianza.pem");
  const std::pair<const char*, std::string> archivos[] = {{"firmado.xml", xades(colocacion::envuelta, tsa.sellador())},
                                                          {"firmado.pdf", *pdf}};
  for (const auto& [nombre, bytes] : archivos) {
    SCOPED_TRACE(nombre);
    prueba::escribir(t / nombre, bytes);
    const auto s =
        prueba::ejecutar({"verificar", (t / nombre).string(), "--json"}, {{"VELARTA_DIR", (t / "datos").string()}});
    EXPECT_EQ(s.codigo, 0) << s.out << s.err;
    EXPECT_NE(s.out.find("\"nivel\": \"B-T\""), std::string::npos) << s.out;
  }
}

}  // namespace
