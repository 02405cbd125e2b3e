/*
 * Checks how time-stamp authorities are chosen, how a sealer asks them one after another, and how
 * a signing order at level T gets its sealer. The network function is a lambda; where a real reply
 * is needed it hands the request to a Python script that plays the authority, signing with the
 * test PKI, so tokens are checked against the test root. The last test follows the whole path from
 * a page's link to the unsigned attributes of the CMS signature it gets back.
 */
#include "general/sellos.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/base64.hpp"
#include "cades/apoyo_cades.hpp"
#include "der/der.hpp"
#include "der/oid.hpp"
#include "der/sello_tiempo.hpp"
#include "general/apoyo_sede.hpp"
#include "general/sede.hpp"

namespace {

using namespace velarta;
using prueba::carpetaTemporal;

// A reply of the test authority in `modo` to the request `q`.
resultado_o<std::string> autoridad(const std::string& modo, std::string_view q) {
  // The request goes in on standard input and the reply is taken from standard output. A non-zero
  // exit becomes an error with the script's standard error, so a broken script shows its own
  // message in the test's output.
  const auto s = prueba::ejecutarPrograma(
      "python3",
      {(prueba::fuentes() / "tests/e2e/sellos/autoridad.py").string(), "--pki", prueba::pki().string(), "--una", modo},
      {}, std::string(q));
  if (s.codigo != 0) return falla("autoridad.py: " + s.err);
  return s.out;
}

confianza deLaRaiz() {
  confianza c;
  c.raices.push_back(prueba::leer(prueba::pki() / "raiz.pem"));
  c.ahora = std::chrono::system_clock::now();
  return c;
}

// A folder without sellos.properties gives an empty list, not an error.
TEST(AutoridadesDeSello, DeLaOpcionOSinoDeSellosProperties) {
  carpetaTemporal t;
  opcionesFirma o;
  auto a = autoridadesDe(o, t.ruta(), prueba::disco());
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->urls.empty());
  // The value has spaces around the first address and an empty item between two commas. Both
  // addresses come out trimmed and the empty item is dropped, leaving two.
  prueba::escribir(t / "sellos.properties", "# las de siempre\nautoridades= http://a/ ,,http://b/\npolitica=1.2.3\n");
  a = autoridadesDe(o, t.ruta(), prueba::disco());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->urls, (std::vector<std::string>{"http://a/", "http://b/"}));
  EXPECT_EQ(a->politica, "1.2.3");
  // The tsa option replaces the file's whole list, but the policy is still read from the file.
  o.tsa = "https://c/x, http://d/";
  a = autoridadesDe(o, t.ruta(), prueba::disco());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->urls, (std::vector<std::string>{"https://c/x", "http://d/"}));
  EXPECT_EQ(a->politica, "1.2.3");
}

TEST(Sellador, PreguntaEnOrdenYCompruebaCadaRespuesta) {
  std::vector<std::string> pedidas;
  std::string ultima;
  const consultaHTTP red = [&](std::string_view url, std::string_view tipo,
                               std::string_view cuerpo) -> resultado_o<std::string> {
    pedidas.push_back(std::string(url) + " " + std::string(tipo));
    ultima = std::string(cuerpo);
    if (url == "http://apagada/") return falla("http://apagada/: no se puede conectar (la conexión ha sido rechazada)");
    return autoridad(std::string(url.substr(url.rfind('/') + 1)), cuerpo);
  };
  // Starting below 2^63 with a high first byte makes each nonce a positive DER INTEGER of eight
  // full bytes. The lambda increments before it returns, so n ends up holding the last nonce
  // given, which the expected request below relies on.
  std::uint64_t n = 0x7000000000000000ull;
  const auto azar = [&n] { return ++n; };
  const std::string huella = resumir(funcionHash::sha256, "valor de la firma");
  // The first authority cannot be reached and the reply of the second is not accepted, so the
  // token can only come from the third.
  auto s = selladorDe({{"http://apagada/", "http://x/nonce", "http://x/bien"}, ""}, red, deLaRaiz(), azar);
  auto token = s(funcionHash::sha256, huella);
  ASSERT_TRUE(token) << token.error().texto();
  EXPECT_EQ(pedidas, (std::vector<std::string>{"http://apagada/ application/timestamp-query",
                                               "http://x/nonce application/timestamp-query",
                                               "http://x/bien application/timestamp-query"}));
  // The last request: a fresh nonce, the imprint asked for, certReq.
  tsp::peticion esperada{funcionHash::sha256, huella, "", n};
  EXPECT_EQ(ultima, *tsp::peticionDER(esperada));
  const auto info = tsp::leerTSTInfo(*tsp::tstInfoDe(*token));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->huella, huella);

  pedidas.clear();
  // When no authority is left, the error joins the reason of each one in the order asked,
  // separated by semicolons. Two requests in all: none is tried again.
  s = selladorDe({{"http://apagada/", "http://x/rechazo"}, ""}, red, deLaRaiz(), azar);
  token = s(funcionHash::sha256, huella);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().texto(),
            "ninguna autoridad de sellado ha dado un sello válido: http://apagada/: no se puede conectar (la conexión "
            "ha sido rechazada); http://x/rechazo: la autoridad de sellado ha rechazado la petición (estado 2: "
            "rechazo; motivo: algoritmo no reconocido; dice \"algoritmo no admitido\")");
  EXPECT_EQ(pedidas.size(), 2u);
}

TEST(PrepararNivel, SoloBYT) {
  carpetaTemporal t;
  // This network function can only fail, so the T case that succeeds shows that preparing an order
  // does not depend on an authority's answer.
  const medioDeSellos conRed{[](std::string_view, std::string_view, std::string_view) -> resultado_o<std::string> {
                               return falla("no se llama");
                             },
                             t.ruta(), prueba::disco(), nullptr};
  struct caso {
    const char* nombre;
    opciones p;
    bool red;
    const char* error;  // nullptr: prepared; `sellar` set for T only
  };
  const caso casos[] = {
      {"sin nivel", {}, true, nullptr},
      {"B", {{"nivel", "B"}}, true, nullptr},
      {"T con autoridad", {{"nivel", "T"}, {"tsa", "http://127.0.0.1:9/"}}, true, nullptr},
      {"T sin autoridad",
       {{"nivel", "T"}},
       true,
       "el nivel T necesita una autoridad de sellado de tiempo: indíquela con tsa=URL o en sellos.properties de la "
       "carpeta de datos"},
      {"T sin red",
       {{"nivel", "T"}, {"tsa", "http://127.0.0.1:9/"}},
       false,
       "el nivel T no se puede pedir por este camino: no tiene cómo llegar a las autoridades"},
      {"LT", {{"nivel", "LT"}}, true, "nivel de firma no admitido: LT"},
      {"t minúscula", {{"nivel", "t"}}, true, "nivel de firma no admitido: t"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    orden o;
    o.p = c.p;
    // A copy, so that taking the network away in one case leaves conRed whole for the next.
    medioDeSellos m = conRed;
    if (!c.red) m.red = nullptr;
    const auto r = prepararNivel(o, m, std::chrono::system_clock::now());
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().texto(), c.error);
      EXPECT_FALSE(o.sellar);
    } else {
      ASSERT_TRUE(r) << r.error().texto();
      // Without a level, or with B, the order is accepted and sellar stays empty.
      EXPECT_EQ(static_cast<bool>(o.sellar), valorDe(c.p, "nivel") == "T");
    }
  }
}

TEST(PrepararNivel, UnaPaginaPideNivelT) {
  carpetaTemporal t;
  // The data folder holds the test root as confianza.pem, so that the token the script signs has a
  // root to chain to.
  prueba::escribir(t / "confianza.pem", prueba::leer(prueba::pki() / "raiz.pem"));
  std::size_t pedidas = 0;
  const medioDeSellos m{[&](std::string_view, std::string_view, std::string_view cuerpo) -> resultado_o<std::string> {
                          ++pedidas;
                          return autoridad("bien", cuerpo);
                        },
                        t.ruta(), prueba::disco(), nullptr};
  const std::string opciones = "mode=implicit\nnivel=T\ntsa=http://127.0.0.1:9/\n";
  const std::string mensaje = "afirma://sign?format=CAdES&algorithm=SHA256withRSA&dat=" + aBase64("acta") +
                              "&properties=" + aBase64(opciones, alfabeto::url);
  firmante f = prueba::laIdentidad().comoFirmante();
  {
    SCOPED_TRACE("sin medio: rechazada");
    prueba::escritorioFalso e;
    // The user accepts, and still the level is refused without one request, because atenderSede
    // was given no way to reach an authority.
    e.responder({true});
    const auto r =
        atenderSede(f, "https://sede.example.es", mensaje, std::chrono::system_clock::now(), e.comoVentanas());
    ASSERT_TRUE(r.fallo);
    EXPECT_EQ(r.fallo->texto(), "el nivel T no se puede pedir por este camino: no tiene cómo llegar a las autoridades");
    EXPECT_EQ(pedidas, 0u);
  }
  prueba::escritorioFalso e;
  e.responder({true});
  const auto r = atenderSede(f, "https://sede.example.es", mensaje, std::chrono::system_clock::now(), e.comoVentanas(),
                             nullptr, m);
  ASSERT_FALSE(r.fallo) << r.fallo->texto();
  EXPECT_EQ(pedidas, 1u);
  ASSERT_EQ(e->preguntas.size(), 1u);
  EXPECT_NE(e->preguntas[0].find("\nSello de tiempo: se pedirá a la autoridad configurada"), std::string::npos);
  const auto partes = prueba::partesDe(r.respuesta);
  ASSERT_EQ(partes.size(), 2u);
  const auto cms = prueba::desmontar(partes[1]);
  // The seal covers the signature value, so it can only be added after signing, among the unsigned
  // attributes.
  EXPECT_NE(cms.firmantes.at(0).sinFirmar.find(oid::kSelloDeFirma), std::string::npos);
}

}  // namespace
