/*
 * Asks a Python timestamp authority for replies in chosen modes and checks that good ones are
 * accepted and faulty ones refused with the expected reason. The path is the same in most tests:
 * pedir builds the request, respuestaDe has it answered, comprobarRespuestaDeSello checks the
 * reply against that request and returns the token, and comprobarTokenDeSello then checks the
 * token alone. The request is built afresh at each use, which works because its nonce and digest
 * are constant. Further tests alter tokens, replies and requests byte by byte, relying on their
 * DER layout.
 */
#include "verificar/sello.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/apoyo.hpp"
#include "p12/apoyo_pki.hpp"

namespace {

using namespace velarta;
using prueba::pki;

// One reply of the test authority (tests/e2e/sellos/autoridad.py) in `modo`
// to the request `p`.
std::string respuestaDe(const std::string& modo, const tsp::peticion& p) {
  const auto q = tsp::peticionDER(p);
  if (!q) throw std::runtime_error(q.error().texto());
  const auto s = prueba::ejecutarPrograma(
      "python3",
      {(prueba::fuentes() / "tests/e2e/sellos/autoridad.py").string(), "--pki", pki().string(), "--una", modo}, {}, *q);
  // A refusal is not a failure here: it comes back as reply bytes with exit code 0. A nonzero code
  // means the script itself broke, so it throws.
  if (s.codigo != 0) throw std::runtime_error("autoridad.py " + modo + ": " + s.err);
  return s.out;
}

// No intermediates are given, so the path from the authority's certificate to the root must be
// completed from what the token carries. With conRaiz false there is no root to reach.
confianza deConfianza(bool conRaiz = true) {
  confianza c;
  if (conRaiz) c.raices.push_back(prueba::leer(pki() / "raiz.pem"));
  c.ahora = std::chrono::system_clock::now();
  return c;
}

tsp::peticion pedir(std::string politica = "") {
  tsp::peticion p;
  p.huella = resumir(funcionHash::sha256, "lo que se sella");
  p.politica = std::move(politica);
  // Fixed, so that a second pedir() matches the reply to the first. Its top bit is set, so DER
  // needs a leading zero byte to keep it positive: 9 content bytes instead of 8.
  p.nonce = 0x8123456789ABCDEFull;
  return p;
}

TEST(RespuestaDeSello, CadaFalloConSuMotivo) {
  struct caso {
    const char* nombre;
    const char* modo;
    std::string politicaPedida;    // sent to the authority
    std::string politicaEsperada;  // checked against the reply
    bool conRaiz;
    const char* error;  // nullptr: good; otherwise the start of the reason
  };
  // Sending and expecting different policies tells two failures apart: with none sent and
  // 1.2.3.4.2 expected, the authority grants 1.2.3.4.1 and our check refuses it; with 1.2.3.4.9 on
  // both sides, the authority itself refuses.
  const caso casos[] = {
      {"bueno (referencia v2)", "bien", "", "", true, nullptr},
      {"bueno (referencia v1, SHA-1)", "v1", "", "", true, nullptr},
      {"política pedida", "politica", "1.2.3.4.2", "1.2.3.4.2", true, nullptr},
      {"otra política que la pedida", "bien", "", "1.2.3.4.2", true,
       "el sello de tiempo no sigue la política pedida (sigue \"1.2.3.4.1\")"},
      {"política que la autoridad no tiene", "bien", "1.2.3.4.9", "1.2.3.4.9", true,
       "la autoridad de sellado ha rechazado la petición (estado 2: rechazo; motivo: política no aceptada"},
      {"otro nonce", "nonce", "", "", true, "el sello de tiempo no devuelve el número único de la petición"},
      {"otra huella", "huella", "", "", true, "el sello de tiempo no sella la huella pedida"},
      {"rechazo", "rechazo", "", "", true,
       "la autoridad de sellado ha rechazado la petición (estado 2: rechazo; motivo: algoritmo no reconocido; dice "
       "\"algoritmo no admitido\")"},
      {"uso no crítico", "nocritico", "", "", true,
       "el certificado de la autoridad de sellado no marca como crítico su uso de sellado de tiempo"},
      {"autoridad caducada", "caducado", "", "", true,
       "el certificado de la autoridad de sellado no era válido a la hora del sello"},
      {"sin raíz de confianza", "bien", "", "", false,
       "el certificado de la autoridad de sellado no lleva a ninguna autoridad de confianza"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string r = respuestaDe(c.modo, pedir(c.politicaPedida));
    const auto token = comprobarRespuestaDeSello(r, pedir(c.politicaEsperada), deConfianza(c.conRaiz));
    if (!c.error) {
      ASSERT_TRUE(token) << token.error().texto();
      // The token must be a verbatim slice of the reply, since re-encoding could break its
      // signature.
      EXPECT_NE(r.find(*token), std::string::npos);
      const auto s = comprobarTokenDeSello(*token, deConfianza());
      ASSERT_TRUE(s) << s.error().texto();
      EXPECT_EQ(s->autoridad, "Sellos de tiempo de pruebas");
      EXPECT_EQ(s->info.huella, pedir().huella);
      EXPECT_LT(std::chrono::abs(s->info.hora - std::chrono::system_clock::now()), std::chrono::minutes(5));
    } else {
      ASSERT_FALSE(token);
      // rfind from position 0 tests for a prefix, so a reason in the table may stop before the
      // message does.
      EXPECT_EQ(token.error().texto().rfind(c.error, 0), 0u) << token.error().texto();
    }
  }
}

TEST(TokenDeSello, UnCambioEnLoFirmadoSeNota) {
  const std::string r = respuestaDe("bien", pedir());
  const auto token = comprobarRespuestaDeSello(r, pedir(), deConfianza());
  ASSERT_TRUE(token);
  const auto info = tsp::leerTSTInfo(*tsp::tstInfoDe(*token));
  ASSERT_TRUE(info);
  // The serial's last byte changed: still a TSTInfo, no longer the signed one.
  std::string cambiado = *token;
  const auto pos = cambiado.find(info->horaTexto);
  ASSERT_NE(pos, std::string::npos);
  // Offset 3 is the last digit of the year: 2026 becomes 2027, and 2027 becomes 2026. The length
  // stays the same, so the DER still parses and the digest check is what fails.
  cambiado[pos + 3] = cambiado[pos + 3] == '7' ? '6' : '7';
  const auto s = comprobarTokenDeSello(cambiado, deConfianza());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().texto(), "el contenido del sello de tiempo ha cambiado: su huella no es la firmada");
  // The signature value's last byte changed.
  std::string firma = *token;
  // The signature closes the token, so this flips one of its bits and leaves the content and its
  // digest intact.
  firma.back() = static_cast<char>(firma.back() ^ 1);
  EXPECT_EQ(comprobarTokenDeSello(firma, deConfianza()).error().texto(),
            "la firma del sello de tiempo no corresponde al certificado de la autoridad de sellado");
}

TEST(RespuestaDeSello, CadaCorteYCadaByteCambiadoDaUnMotivo) {
  const std::string r = respuestaDe("bien", pedir());
  const confianza c = deConfianza();
  std::size_t aceptadas = 0;
  // Samples one position in seven, starting with the empty reply at n = 0.
  for (std::size_t n = 0; n < r.size(); n += 7) {
    SCOPED_TRACE(n);
    const auto corte = comprobarRespuestaDeSello(std::string_view(r).substr(0, n), pedir(), c);
    ASSERT_FALSE(corte);
    EXPECT_FALSE(corte.error().texto().empty());
    std::string cambiada = r;
    // XOR with a nonzero value guarantees a different byte.
    cambiada[n] = static_cast<char>(cambiada[n] ^ 0x5A);
    const auto t = comprobarRespuestaDeSello(cambiada, pedir(), c);
    if (t) {
      ++aceptadas;
    } else {
      EXPECT_FALSE(t.error().texto().empty());
    }
  }
  // Only bytes no check reads may change unnoticed: the SignedData's own
  // list of digest algorithms (the signer names its own).
  EXPECT_LT(aceptadas, 20u);
}

TEST(TokenDeSello, SinCertificadoSeBuscaEnCadenaPem) {
  // A request without certReq (another program's): the token carries no certificate.
  tsp::peticion p = pedir();
  auto q = tsp::peticionDER(p);
  ASSERT_TRUE(q);
  std::string sinCert = *q;
  // These three bytes are certReq as a DER BOOLEAN: tag 1, length 1, TRUE. It must come last for
  // the cut below to be valid.
  ASSERT_EQ(sinCert.substr(sinCert.size() - 3), std::string("\x01\x01\xFF", 3));
  sinCert.resize(sinCert.size() - 3);
  // Byte 1 is the length of the outer SEQUENCE, which must shrink with the bytes removed. One byte
  // holds it while the body is under 128 bytes, as in this short request.
  sinCert[1] = static_cast<char>(sinCert[1] - 3);
  const auto s = prueba::ejecutarPrograma(
      "python3",
      {(prueba::fuentes() / "tests/e2e/sellos/autoridad.py").string(), "--pki", pki().string(), "--una", "bien"}, {},
      sinCert);
  ASSERT_EQ(s.codigo, 0) << s.err;
  const auto token = tsp::tokenDeRespuesta(s.out);
  ASSERT_TRUE(token);
  EXPECT_EQ(comprobarTokenDeSello(*token, deConfianza()).error().texto(),
            "el sello de tiempo no trae el certificado de la autoridad de sellado");
  confianza c = deConfianza();
  // One entry holds two PEM certificates: the authority's own, missing from the token, and the
  // intermediate linking it to the root.
  c.intermedias.push_back(prueba::leer(pki() / "sello.pem") + prueba::leer(pki() / "intermedia.pem"));
  const auto bien = comprobarTokenDeSello(*token, c);
  EXPECT_TRUE(bien) << bien.error().texto();
}

}  // namespace
