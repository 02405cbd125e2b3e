// PAdES at level B-T against a real local timestamp authority: pdfsig and
// qpdf --check accept the signed PDF, OpenSSL's CMS parser finds the
// signature-time-stamp in the CMS of Contents (found through ByteRange), and
// openssl ts -verify checks it over the digest of the signature value. The
// bytes outside the hole are level B's, and a token larger than the room
// kept for it costs one more attempt, and only one.
#include "pades/pades.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "p12/apoyo_sellador.hpp"
#include "pades/apoyo_pades.hpp"

namespace {

using velarta::funcionHash;
using velarta::opcionesCMS;

// 5 March 2024 08:07:01 UTC.
const velarta::instante kCuando{std::chrono::seconds{1709626021}};

velarta::resultado_o<std::string> firmar(const std::string& pdf, const std::optional<velarta::sello>& estampa,
                                         funcionHash h, const velarta::sellador& sellar) {
  static const auto id = prueba::identidadDePruebas();
  opcionesCMS o;
  o.hash = h;
  o.sellar = sellar;
  return velarta::firmarPDF(pdf, *id.clave, id.cadena, estampa, o, kCuando);
}

velarta::sello visible() {
  velarta::sello s;
  s.texto = "Firmado por Ciudadana de Pruebas";
  s.pagina = 1;
  s.caja = {100, 100, 300, 160};
  s.helvetica = true;
  return s;
}

// The last signature's hole as ByteRange tells it: the offsets of the "<"
// and after the ">" of Contents, and the CMS its hex digits hold.
struct hueco {
  std::size_t abre = 0, cierra = 0;
  std::string cms;
};

hueco huecoDe(const std::string& pdf) {
  static const std::regex kRango("/ByteRange \\[0 ([0-9]+) ([0-9]+) ([0-9]+) *\\]");
  hueco h;
  for (std::sregex_iterator i(pdf.begin(), pdf.end(), kRango), fin; i != fin; ++i) {
    h.abre = std::stoul((*i)[1]);
    h.cierra = std::stoul((*i)[2]);
  }
  EXPECT_EQ(pdf[h.abre], '<');
  EXPECT_EQ(pdf[h.cierra - 1], '>');
  for (std::size_t i = h.abre + 1; i + 2 < h.cierra; i += 2)
    h.cms += static_cast<char>(std::stoi(pdf.substr(i, 2), nullptr, 16));
  return h;
}

// The update's text with the ByteRange numbers blanked, up to the hole and
// from the hole to the cross-reference table (whose offsets move with it).
std::pair<std::string, std::string> fueraDelHueco(const std::string& pdf, std::size_t desde) {
  const auto h = huecoDe(pdf);
  std::string antes =
      std::regex_replace(pdf.substr(desde, h.abre - desde), std::regex("/ByteRange \\[[0-9 ]+\\]"), "/ByteRange []");
  const auto xref = pdf.rfind("\nxref\n");
  return {antes, pdf.substr(h.cierra, xref - h.cierra)};
}

void validoConSello(const std::string& pdf, const std::string& entrada, funcionHash h) {
  ASSERT_GT(pdf.size(), entrada.size());
  EXPECT_EQ(pdf.substr(0, entrada.size()), entrada);
  const auto q = prueba::qpdfCheck(pdf);
  EXPECT_EQ(q.codigo, 0) << q.out << q.err;
  EXPECT_NE(q.out.find("No syntax or stream encoding errors found"), std::string::npos) << q.out;
  const auto s = prueba::pdfsig(pdf);
  EXPECT_NE(s.out.find("Signature Validation: Signature is Valid."), std::string::npos) << s.out << s.err;
  EXPECT_NE(s.out.find("Total document signed"), std::string::npos) << s.out;
  const auto firmantes = prueba::firmantesSellados(huecoDe(pdf).cms);
  ASSERT_EQ(firmantes.size(), 1u);
  EXPECT_EQ(firmantes[0].sinFirmar, 1);
  ASSERT_EQ(firmantes[0].sellos.size(), 1u);
  const auto v = prueba::verificarSello(firmantes[0].sellos[0], velarta::resumir(h, firmantes[0].valor));
  EXPECT_TRUE(prueba::selloVerificado(v)) << v.out << v.err;
}

TEST(SelloPAdES, InvisibleYVisibleLlevanSelloYFueraDelHuecoSonLaFirmaB) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const auto pdf = prueba::generarPDF({});
  const struct {
    const char* nombre;
    std::optional<velarta::sello> estampa;
    funcionHash h;
  } casos[] = {
      {"invisible", std::nullopt, funcionHash::sha256},
      {"visible, SHA-512", visible(), funcionHash::sha512},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::autoridadDeSellos tsa;
    const auto b = firmar(pdf, c.estampa, c.h, {});
    ASSERT_TRUE(b.has_value()) << b.error().texto();
    const auto t = firmar(pdf, c.estampa, c.h, tsa.sellador());
    ASSERT_TRUE(t.has_value()) << t.error().texto();
    EXPECT_EQ(tsa.dados(), 1);  // the room kept for the token was enough
    validoConSello(*t, pdf, c.h);
    EXPECT_EQ(fueraDelHueco(*t, pdf.size()), fueraDelHueco(*b, pdf.size()));
    const auto hb = huecoDe(*b), ht = huecoDe(*t);
    EXPECT_GE(ht.cierra - ht.abre, hb.cierra - hb.abre + 2 * 8192);
    const auto fb = prueba::firmantesSellados(hb.cms);
    ASSERT_EQ(fb.size(), 1u);
    EXPECT_EQ(fb[0].sinFirmar, 0);
    // The same signed attributes (content type, message digest, signing
    // certificate v2), only the digest's value differing with the hole.
    EXPECT_EQ(prueba::firmantesSellados(ht.cms)[0].firmados, fb[0].firmados);
    EXPECT_EQ(fb[0].firmados.size(), 3u);
  }
}

// Every certificate of the test PKI: a token that carries them all is
// larger than the room kept for one.
std::vector<std::filesystem::path> todosLosCertificados() {
  std::vector<std::filesystem::path> r;
  for (const char* n : {"cadena", "firma", "caducado", "cifrado", "sinuso", "ecdsa", "dni", "autofirmado",
                        "sello-nocritico", "sello-caducado"})
    r.push_back(prueba::pki() / (std::string(n) + ".pem"));
  return r;
}

TEST(SelloPAdES, UnSelloMayorQueElHuecoSePideOtraVezEnUnHuecoMayor) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const auto pdf = prueba::generarPDF({});
  prueba::autoridadDeSellos grande(todosLosCertificados());
  ASSERT_GT(grande.sellar(funcionHash::sha256, std::string(32, '\x01')).size(), 8192u);
  for (const auto& estampa : {std::optional<velarta::sello>(), std::optional(visible())}) {
    SCOPED_TRACE(estampa ? "visible" : "invisible");
    const int antes = grande.dados();
    const auto t = firmar(pdf, estampa, funcionHash::sha256, grande.sellador());
    ASSERT_TRUE(t.has_value()) << t.error().texto();
    EXPECT_EQ(grande.dados() - antes, 2);
    validoConSello(*t, pdf, funcionHash::sha256);
  }
}

TEST(SelloPAdES, SiElSegundoSelloTampocoCabeSeRindeSinSalida) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const auto pdf = prueba::generarPDF({});
  auto certs = todosLosCertificados();
  prueba::autoridadDeSellos grande(certs);
  const auto una = certs;
  certs.insert(certs.end(), una.begin(), una.end());
  certs.insert(certs.end(), una.begin(), una.end());
  prueba::autoridadDeSellos enorme(certs);
  int llamadas = 0;
  const velarta::sellador creciente = [&](funcionHash h, std::string_view huella) -> velarta::resultado_o<std::string> {
    return ++llamadas == 1 ? grande.sellar(h, huella) : enorme.sellar(h, huella);
  };
  const auto t = firmar(pdf, std::nullopt, funcionHash::sha256, creciente);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().texto(), "la firma no cabe en el espacio reservado");
  EXPECT_EQ(llamadas, 2);
}

TEST(SelloPAdES, UnFalloDeLaAutoridadLlegaTalCualYNoHayPDF) {
  const auto pdf = prueba::generarPDF({});
  for (const auto& estampa : {std::optional<velarta::sello>(), std::optional(visible())}) {
    const auto t = firmar(pdf, estampa, funcionHash::sha256,
                          [](funcionHash, std::string_view) -> velarta::resultado_o<std::string> {
                            return velarta::falla("la autoridad de sellado http://127.0.0.1:9/ rechaza la petición");
                          });
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().texto(), "la autoridad de sellado http://127.0.0.1:9/ rechaza la petición");
  }
}

}  // namespace
