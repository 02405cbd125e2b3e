// The validation data of long-term signatures, gathered from the OCSP and
// CRL services of tests/pki_revocacion.sh on 127.0.0.1, each piece read back
// by openssl.
#include "verificar/validacion.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "verificar/apoyo_revocacion.hpp"

namespace {

using namespace prueba;
using velarta::certificado;

velarta::instante ahora() { return std::chrono::system_clock::now(); }

// What openssl prints of one OCSP response or CRL kept, checked against the PKI.
std::string textoOCSP(const std::string& der, const std::string& cert) {
  // Returns openssl's words, not a verdict: the tests look for "Response verify OK" and ": good".
  // Both streams are joined because the verification line goes to stderr and the status to stdout.
  // The intermediate is passed apart from the trusted root, with -verify_other. -no_nonce keeps
  // openssl from putting a fresh nonce in the request it builds, which a stored response could not
  // match.
  const carpetaTemporal t;
  escribir(t / "r.der", der);
  const auto& p = laPkiRevocacion();
  const auto s = ejecutarPrograma(
      "openssl", {"ocsp", "-respin", (t / "r.der").string(), "-issuer", (p / "intermedia.pem").string(), "-cert",
                  (p / cert).string(), "-CAfile", (p / "raiz.pem").string(), "-verify_other",
                  (p / "intermedia.pem").string(), "-no_nonce"});
  return s.out + s.err;
}

std::string emisorCRL(const std::string& der) {
  const carpetaTemporal t;
  escribir(t / "l.der", der);
  // These name options print accents as UTF-8 and no space around the equals sign, so the tests
  // can search for "CN=Raíz" as written. A list openssl cannot read gives no issuer, and the
  // search fails.
  const auto s = ejecutarPrograma("openssl", {"crl", "-inform", "DER", "-in", (t / "l.der").string(), "-noout",
                                              "-issuer", "-nameopt", "utf8,sep_comma_plus"});
  return s.out;
}

TEST(Validacion, DireccionesDeLosCertificados) {
  const auto puerto = std::to_string(laPkiRevocacion().puerto);
  EXPECT_EQ(velarta::direccionOCSP(certificadoRevocacion("firma")), "http://127.0.0.1:" + puerto + "/ocsp");
  EXPECT_EQ(velarta::direccionCRL(certificadoRevocacion("firma")), "http://127.0.0.1:" + puerto + "/intermedia.crl");
  // The intermediate names no OCSP service, so its status has to come from the root's list. An
  // absent address is an empty string, not an error.
  EXPECT_EQ(velarta::direccionOCSP(certificadoRevocacion("intermedia")), "");
  EXPECT_EQ(velarta::direccionCRL(certificadoRevocacion("intermedia")), "http://127.0.0.1:" + puerto + "/raiz.crl");
  EXPECT_EQ(velarta::direccionCRL(certificadoRevocacion("raiz")), "");
}

TEST(Validacion, OCSPDelFirmanteYListaDeLaIntermedia) {
  // Has to be created before the collection and outlive it, since the requests go to these
  // services.
  const servicioRevocacion servicio;
  auto d =
      velarta::recogerValidacion({certificadoRevocacion("firma")}, {}, confianzaRevocacion(ahora()), consultaLocal());
  ASSERT_TRUE(d) << d.error().texto();
  ASSERT_EQ(d->ocsp.size(), 1u);
  const auto texto = textoOCSP(d->ocsp[0], "firma.pem");
  EXPECT_NE(texto.find("Response verify OK"), std::string::npos) << texto;
  EXPECT_NE(texto.find(": good"), std::string::npos) << texto;
  ASSERT_EQ(d->crls.size(), 1u);
  EXPECT_NE(emisorCRL(d->crls[0]).find("CN=Raíz de revocación de pruebas"), std::string::npos);
  // The chain and the delegated responder, each once.
  std::vector<std::string> esperados;
  // The vectors are compared whole, so order counts as well: the signer's chain from leaf to root,
  // then the responder.
  for (const char* n : {"firma", "intermedia", "raiz", "ocsp"}) esperados.push_back(certificadoRevocacion(n).der());
  EXPECT_EQ(d->certificados, esperados);
}

TEST(Validacion, UnRespondedorSinNocheckTambienSeComprueba) {
  const servicioRevocacion servicio({"--firmante", "ocsp-comprobado"});
  auto d =
      velarta::recogerValidacion({certificadoRevocacion("firma")}, {}, confianzaRevocacion(ahora()), consultaLocal());
  ASSERT_TRUE(d) << d.error().texto();
  ASSERT_EQ(d->ocsp.size(), 1u);
  // The root's list for the intermediate, and the intermediate's for the responder.
  ASSERT_EQ(d->crls.size(), 2u);
  // The responder's list comes after the one for the chain, and its certificate is the last one
  // gathered.
  EXPECT_NE(emisorCRL(d->crls[1]).find("CN=Intermedia de revocación de pruebas"), std::string::npos);
  EXPECT_EQ(d->certificados.back(), certificadoRevocacion("ocsp-comprobado").der());
}

TEST(Validacion, SinOCSPLasListas) {
  const servicioRevocacion servicio({"--sin-ocsp"});
  // Two leaves under one intermediate show that nothing is kept twice. Collected apart they would
  // add up to four lists and six certificates; shared, they leave two and four.
  auto d = velarta::recogerValidacion({certificadoRevocacion("firma"), certificadoRevocacion("sello")}, {},
                                      confianzaRevocacion(ahora()), consultaLocal());
  ASSERT_TRUE(d) << d.error().texto();
  EXPECT_TRUE(d->ocsp.empty());
  ASSERT_EQ(d->crls.size(), 2u);  // the intermediate's once for both leaves, and the root's
  EXPECT_NE(emisorCRL(d->crls[0]).find("CN=Intermedia de revocación de pruebas"), std::string::npos);
  EXPECT_NE(emisorCRL(d->crls[1]).find("CN=Raíz de revocación de pruebas"), std::string::npos);
  EXPECT_EQ(d->certificados.size(), 4u);  // firma, intermedia, raiz, sello
}

TEST(Validacion, LoQueDetieneLaRecogida) {
  using std::chrono::days;
  // An unset `servicio` starts nothing, while an empty vector starts the services with their
  // default options. `cuando` moves the clock of the trust settings, not that of the services.
  struct caso {
    const char* nombre;
    const char* hoja;
    std::optional<std::vector<std::string>> servicio;  // none: nothing listens
    velarta::instante cuando;
    const char* error;
  };
  const auto puerto = std::to_string(laPkiRevocacion().puerto);
  // The shifted clocks fail at different steps: 60 days ahead the chain still holds but the
  // response has expired, while 2 days back the chain itself is not yet valid.
  const caso casos[] = {
      {"revocado por OCSP", "revocado", std::vector<std::string>{}, ahora(),
       "el certificado «Firmante revocado» está revocado"},
      {"revocado por la lista", "revocado", std::vector<std::string>{"--sin-ocsp"}, ahora(),
       "el certificado «Firmante revocado» está revocado"},
      {"respondedor caído", "firma", std::nullopt, ahora(),
       "no se puede consultar la revocación del certificado «Firmante con revocación»: sin respuesta de"},
      {
          "respondedor no autorizado",
          "firma",
          std::vector<std::string>{"--firmante", "intruso"},
          ahora(),
          "la respuesta OCSP de http://127.0.0.1:",
      },
      {"respuesta caducada", "firma", std::vector<std::string>{}, ahora() + days(60),
       "/ocsp no es válida: no está vigente"},
      {"antes de la cadena", "firma", std::vector<std::string>{}, ahora() - days(2),
       "no se puede completar la cadena del certificado «Firmante con revocación»: certificate is not yet valid"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Declared inside the loop, so one row's services are gone before the next row starts its own
    // or expects no listener.
    std::optional<servicioRevocacion> s;
    if (c.servicio) s.emplace(*c.servicio);
    auto d =
        velarta::recogerValidacion({certificadoRevocacion(c.hoja)}, {}, confianzaRevocacion(c.cuando), consultaLocal());
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().texto().find(c.error), std::string::npos) << d.error().texto();
    // The port stands in the middle of this message, so it is checked in two halves: the row's
    // text ends at the colon before the port, and this one starts after it.
    if (std::string_view(c.nombre) == "respondedor no autorizado") {
      EXPECT_NE(d.error().texto().find("/ocsp no es válida: no la firma la autoridad ni un respondedor autorizado por "
                                       "ella"),
                std::string::npos)
          << d.error().texto() << puerto;
    }
  }
}

}  // namespace
