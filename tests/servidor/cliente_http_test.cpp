/*
 * Exercises the HTTP client of the timestamp service at two levels: the splitting of an address
 * into scheme, host, port and path, and real requests sent to a test authority on the loopback
 * interface. The fixture starts the authority and then a client without a root source, which
 * serves the plain HTTP tests and the one where the TLS handshake fails. The HTTPS test issues its
 * own certificates and builds two clients that differ only in the roots they get. Failures are
 * compared by their full text, which begins with the requested URL.
 */
#include "servidor/cliente_http.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "servidor/apoyo_autoridad.hpp"

namespace {

using namespace velarta;

TEST(DireccionHTTP, PartesYRechazos) {
  struct caso {
    const char* url;
    bool tls;
    const char* host;
    const char* puerto;
    const char* ruta;
  };
  const caso buenos[] = {
      {"http://127.0.0.1:8080/tsa", false, "127.0.0.1", "8080", "/tsa"},
      {"HTTPS://tsa.example/", true, "tsa.example", "443", "/"},
      {"http://tsa.example", false, "tsa.example", "80", "/"},
      {"http://[::1]:99/a?b=c", false, "::1", "99", "/a?b=c"},
      {"https://tsa.example?x", true, "tsa.example", "443", "/?x"},
  };
  for (const auto& c : buenos) {
    SCOPED_TRACE(c.url);
    const auto d = partirDireccion(c.url);
    ASSERT_TRUE(d) << d.error().texto();
    EXPECT_EQ(d->tls, c.tls);
    EXPECT_EQ(d->host, c.host);
    EXPECT_EQ(d->puerto, c.puerto);
    EXPECT_EQ(d->ruta, c.ruta);
  }
  // An unsupported scheme has its own message, distinct from the malformed addresses below.
  EXPECT_EQ(partirDireccion("ftp://x/").error().texto(),
            "dirección no admitida: \"ftp://x/\" (solo http:// y https://)");
  // Ports are probed at both edges, 0 and 65536, and also empty, with a trailing letter and given
  // twice. User data, spaces, fragments and unbalanced brackets are refused too.
  for (const char* malo :
       {"http://", "http://:80/", "http://a:0/", "http://a:65536/", "http://a:8x/", "http://a:/", "http://u@a/",
        "http://a/ b", "http://a/#f", "http://[::1/", "http://[::1]x/", "http://a:1:2/"}) {
    SCOPED_TRACE(malo);
    const auto d = partirDireccion(malo);
    ASSERT_FALSE(d);
    // A result of 0 from rfind with start 0 means the text begins with that prefix; the detail
    // after it is left open.
    EXPECT_EQ(d.error().texto().rfind("dirección mal escrita: ", 0), 0u) << d.error().texto();
  }
}

class ClienteHTTP : public ::testing::Test {
 protected:
  prueba::autoridadDePrueba autoridad_;
  consultaHTTP cliente_ = clienteHTTP(nullptr);
};

TEST_F(ClienteHTTP, EnviaYRecibe) {
  // The explicit length keeps the body at three bytes; built from the literal alone, the string
  // would stop at the zero byte and hold one.
  const auto eco = cliente_(autoridad_.url("eco"), "application/timestamp-query", std::string("\x30\x00\xFF", 3));
  ASSERT_TRUE(eco) << eco.error().texto();
  EXPECT_EQ(*eco, std::string("\x30\x00\xFF", 3));
  // An empty content type and body turn the request into a GET, and the authority answers with the
  // method name.
  const auto get = cliente_(autoridad_.url("eco") + "?x=1", "", "");
  ASSERT_TRUE(get) << get.error().texto();
  EXPECT_EQ(*get, "GET");
  EXPECT_NE(autoridad_.peticiones().find("POST /eco application/timestamp-query\n"), std::string::npos);
  // The authority logs "-" where the request had no content type.
  EXPECT_NE(autoridad_.peticiones().find("GET /eco?x=1 -\n"), std::string::npos);
}

TEST_F(ClienteHTTP, CadaFalloConSuMotivo) {
  const std::string base = "http://127.0.0.1:" + std::to_string(autoridad_.puerto());
  // Nothing is started on this port, so the connection is expected to be refused.
  const std::string apagado = "http://127.0.0.1:" + std::to_string(prueba::puertoLibre()) + "/";
  struct caso {
    std::string url;
    std::string error;
  };
  const caso casos[] = {
      {base + "/error", base + "/error: responde 500 \"Internal Server Error\""},
      {base + "/redirige", base + "/redirige: responde 302 \"Found\""},
      {base + "/grande", base + "/grande: la respuesta es demasiado grande"},
      {base + "/torrente", base + "/torrente: la respuesta es demasiado grande"},
      {base + "/mudo", base + "/mudo: cierra la conexión sin responder"},
      {apagado, apagado + ": no se puede conectar (la conexión ha sido rechazada)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url);
    const auto r = cliente_(c.url, "application/timestamp-query", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), c.error);
  }
  // The redirection was not followed.
  EXPECT_EQ(autoridad_.peticiones().find("/bien"), std::string::npos);
}

TEST_F(ClienteHTTP, UnaAutoridadQueNoContestaSeDejaALosDiezSegundos) {
  const auto antes = std::chrono::steady_clock::now();
  const auto r = cliente_(autoridad_.url("lento"), "application/timestamp-query", "x");
  const auto tardado = std::chrono::steady_clock::now() - antes;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), autoridad_.url("lento") + ": no responde en 10 segundos");
  // The lower bound leaves half a second of slack and shows that the client really waited, not
  // that it failed early for another reason.
  EXPECT_GE(tardado, std::chrono::milliseconds(9500));
  EXPECT_LT(tardado, std::chrono::milliseconds(11900));  // before the server's 12 s answer
}

TEST_F(ClienteHTTP, HTTPSHablaSoloConTLS) {
  // The authority of the fixture speaks plain HTTP, so an https URL must end in a handshake error
  // and not fall back to clear text.
  const std::string url = "https://127.0.0.1:" + std::to_string(autoridad_.puerto()) + "/bien";
  const auto r = cliente_(url, "application/timestamp-query", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), url + ": la conexión segura falla (el servidor no completa el saludo TLS)");
}

// A server certificate from the test PKI's intermediate for `san`.
void emitirServidor(const prueba::carpetaTemporal& t, const std::string& nombre, const std::string& san) {
  // An ASSERT failure here returns from this helper only; the calling test carries on.
  const auto d = prueba::pki();
  const auto clave = (t / (nombre + ".key")).string();
  const auto csr = (t / (nombre + ".csr")).string();
  const auto ext = (t / (nombre + ".ext")).string();
  // The subject is the same for each certificate, so the address under test is carried by the
  // alternative name alone.
  prueba::escribir(ext, "subjectAltName=" + san + "\nextendedKeyUsage=serverAuth\n");
  // With -nodes the key is written unencrypted and can be loaded without a passphrase.
  ASSERT_EQ(prueba::ejecutarPrograma("openssl", {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", clave,
                                                 "-subj", "/CN=servidor", "-out", csr})
                .codigo,
            0);
  ASSERT_EQ(prueba::ejecutarPrograma("openssl", {"x509", "-req", "-in", csr, "-CA", (d / "intermedia.pem").string(),
                                                 "-CAkey", (d / "intermedia.key").string(), "-CAcreateserial", "-days",
                                                 "2", "-extfile", ext, "-out", (t / (nombre + ".pem")).string()})
                .codigo,
            0);
  // The chain the server sends: its certificate and the intermediate.
  prueba::escribir(t / (nombre + ".pem"), prueba::leer(t / (nombre + ".pem")) + prueba::leer(d / "intermedia.pem"));
}

TEST(ClienteHTTPS, ComprobadoContraLasRaicesYElNombre) {
  prueba::carpetaTemporal t;
  emitirServidor(t, "bueno", "IP:127.0.0.1");
  emitirServidor(t, "otro", "IP:127.0.0.2");
  const std::string raiz = prueba::leer(prueba::pki() / "raiz.pem");
  const auto conRaiz = clienteHTTP([raiz] { return std::vector<std::string>{raiz}; });
  const auto sinRaiz = clienteHTTP([] { return std::vector<std::string>{}; });
  prueba::autoridadDePrueba bueno({(t / "bueno.pem").string(), (t / "bueno.key").string()});
  const std::string url = "https://127.0.0.1:" + std::to_string(bueno.puerto()) + "/eco";
  const auto r = conRaiz(url, "application/timestamp-query", "hola");
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_EQ(*r, "hola");
  // Same server and same request as above; only the empty root list differs, so the failure comes
  // from the missing issuer.
  const auto ajena = sinRaiz(url, "application/timestamp-query", "hola");
  ASSERT_FALSE(ajena);
  EXPECT_EQ(ajena.error().texto(), url + ": la conexión segura falla (unable to get local issuer certificate)");
  prueba::autoridadDePrueba otro({(t / "otro.pem").string(), (t / "otro.key").string()});
  const std::string urlOtro = "https://127.0.0.1:" + std::to_string(otro.puerto()) + "/eco";
  const auto nombre = conRaiz(urlOtro, "application/timestamp-query", "hola");
  ASSERT_FALSE(nombre);
  EXPECT_EQ(nombre.error().texto(), urlOtro + ": la conexión segura falla (IP address mismatch)");
}

}  // namespace
