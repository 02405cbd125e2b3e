// The signing identity: extra authorities, chains, validity, lazy loading,
// the choice between the PKCS#12 file and the store, and the four lines.
#include "p12/identidad.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "p12/apoyo_p12.hpp"
#include "base/base64.hpp"
#include "p12/clave_memoria.hpp"
#include "p12/firmante.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::pkiDePrueba;
using velarta::certificado;

// Passes an OpenSSL certificate through its DER bytes into the type under test. A refusal throws
// with the parser's own message, so a bad fixture shows up as that error and not as a dereferenced
// failure.
certificado cert(X509* x) {
  auto c = certificado::deDER(prueba::derDe(x));
  if (!c) throw std::runtime_error(c.error().texto());
  return *c;
}

// Reduces a chain to its common names, in order, which keeps expectations readable. Two
// certificates with the same subject look alike here, so tests that must tell such twins apart
// compare der() instead.
std::vector<std::string> nombres(const std::vector<certificado>& cadena) {
  std::vector<std::string> n;
  for (const auto& c : cadena) n.push_back(c.nombreComunSujeto());
  return n;
}

// Sets or (with nullptr) removes an environment variable for one test.
class variable {
 public:
  variable(const char* nombre, const char* valor) : nombre_(nombre) {
    // The old value is copied into a string before the environment is touched, since the pointer
    // from getenv may stop being valid once setenv or unsetenv runs.
    if (const char* antes = std::getenv(nombre)) antes_ = antes;
    if (valor)
      setenv(nombre, valor, 1);
    else
      unsetenv(nombre);
  }
  // Puts back what the constructor found. An empty antes_ means the variable did not exist, which
  // differs from existing with an empty value, so that case unsets it.
  ~variable() {
    if (antes_)
      setenv(nombre_, antes_->c_str(), 1);
    else
      unsetenv(nombre_);
  }

 private:
  // Only the pointer is kept, and the destructor uses it again, so the name must outlive the
  // object; a string literal does.
  const char* nombre_;
  std::optional<std::string> antes_;
};

// ---------- cadena.pem ----------

TEST(Autoridades, LeeCadaBloquePEMSeaCualSeaSuEtiqueta) {
  const auto& pki = pkiDePrueba();
  const std::string inter = prueba::pemDe(pki.intermedia.cert.get());
  // The root goes under another label on purpose: blocks are to be taken whatever their label
  // says, provided BEGIN and END agree.
  const std::string raiz = prueba::pemDe(pki.raiz.cert.get(), "TRUSTED CERTIFICATE");
  std::string conCRLF;
  // Turns every "\n" into "\r\n", as a file saved with Windows line endings would have it.
  for (const char c : prueba::pemDe(pki.raiz.cert.get())) {
    if (c == '\n') conCRLF += '\r';
    conCRLF += c;
  }
  // The END CERTIFICATE line has 25 characters, 26 with its newline, so cutting 30 removes it
  // whole and also a little of what comes before it.
  std::string cortado = inter.substr(0, inter.size() - 30);  // no END line
  std::string malBase64 = inter;
  // The BEGIN CERTIFICATE line takes 28 characters with its newline, so index 40 falls inside the
  // first line of Base64, where an asterisk is not a valid digit.
  malBase64[40] = '*';
  struct caso {
    const char* nombre;
    std::string texto;
    std::vector<std::string> esperado;
  };
  // An unreadable block is passed over as text and the search goes on, so the root after it is
  // still found. In the case without a final line, the root's END line says TRUSTED CERTIFICATE
  // and therefore cannot close the cut block, whose label is CERTIFICATE.
  const caso casos[] = {
      {"vacío", "", {}},
      {"texto sin bloques", "solo texto\nen varias líneas\n", {}},
      {"un archivo DER", prueba::derDe(pki.raiz.cert.get()), {}},
      {"dos bloques con texto alrededor, en orden",
       "Intermedia:\n" + inter + "y la raíz\n" + raiz + "fin",
       {"Autoridad intermedia de pruebas", "Raíz de pruebas"}},
      {"finales de línea CRLF", conCRLF, {"Raíz de pruebas"}},
      {"un bloque sin final es texto", cortado + "\n" + raiz, {"Raíz de pruebas"}},
      {"un bloque con Base64 roto es texto", malBase64 + raiz, {"Raíz de pruebas"}},
      {"BEGIN que no empieza la línea", "x " + inter, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // A new folder for each case, so that no cadena.pem from the previous one can be read.
    prueba::carpetaTemporal t;
    prueba::escribir(t / "cadena.pem", c.texto);
    const auto r = velarta::autoridades(t.ruta());
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(nombres(*r), c.esperado);
  }
}

// A missing cadena.pem is normal and gives an empty list; one that exists but cannot be read must
// be reported. The two must not be confused, or a damaged setup would look like one without extra
// authorities.
TEST(Autoridades, SinArchivoNoHayNingunaYSinErrorLosErroresDelArchivoSiguen) {
  prueba::carpetaTemporal t;
  const auto vacia = velarta::autoridades(t.ruta());
  ASSERT_TRUE(vacia.has_value());
  EXPECT_TRUE(vacia->empty());
  // A folder with the file's name is a simple way to have a path that exists and cannot be read as
  // a file, whatever user runs the test.
  fs::create_directory(t / "cadena.pem");
  const auto carpeta = velarta::autoridades(t.ruta());
  ASSERT_FALSE(carpeta.has_value());
  EXPECT_EQ(carpeta.error().texto(), "read " + (t / "cadena.pem").string() + ": es una carpeta");
}

// The other side of the tolerance for broken blocks: once the Base64 decodes, the content has to
// be exactly one certificate, or the whole call fails, even when a good certificate came first.
TEST(Autoridades, UnBloqueQueNoEsUnCertificadoFallaConSuNombre) {
  const auto& pki = pkiDePrueba();
  const std::string bueno = prueba::pemDe(pki.raiz.cert.get());
  struct caso {
    const char* nombre;
    std::string texto;
    std::string error;
  };
  // In the second case the two extra bytes are added to the DER before encoding, so the Base64 is
  // correct and only the length of the certificate inside gives them away.
  const caso casos[] = {
      {"una clave", bueno + prueba::clavePEM(pki.ecdsa.clave.get()), "cadena.pem: no es un certificado X.509 válido"},
      {"bytes de más tras el certificado",
       "-----BEGIN CERTIFICATE-----\n" + velarta::aBase64(prueba::derDe(pki.raiz.cert.get()) + "xx") +
           "\n-----END CERTIFICATE-----\n",
       "cadena.pem: hay datos de más tras el certificado X.509"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::carpetaTemporal t;
    prueba::escribir(t / "cadena.pem", c.texto);
    const auto r = velarta::autoridades(t.ruta());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texto(), c.error);
  }
}

TEST(BloquesPEM, CabecerasEtiquetasYFinales) {
  struct caso {
    const char* nombre;
    std::string texto;
    std::vector<std::string> bloques;
  };
  // The payload aG9sYQ== decodes to "hola" and YWRpw7Nz to "adiós" in UTF-8. A block with nothing
  // between its lines still counts and gives one empty string, while a block without a proper END
  // gives no entry at all.
  const caso casos[] = {
      {"simple", "-----BEGIN A-----\naG9sYQ==\n-----END A-----\n", {"hola"}},
      {"con cabeceras RFC 1421",
       "-----BEGIN A-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: x\n\naG9sYQ==\n-----END A-----",
       {"hola"}},
      {"Base64 partido en líneas y con blancos", "-----BEGIN A-----\naG9s\n YQ==\t\n-----END A-----", {"hola"}},
      {"END de otra etiqueta", "-----BEGIN A-----\naG9sYQ==\n-----END B-----\n", {}},
      {"END con algo detrás en su línea", "-----BEGIN A-----\naG9sYQ==\n-----END A-----x\n", {}},
      {"un bloque roto y otro bueno",
       "-----BEGIN A-----\n***\n-----END A-----\n-----BEGIN B-----\nYWRpw7Nz\n-----END B-----",
       {"adiós"}},
      {"BEGIN sin guiones de cierre", "-----BEGIN A\naG9sYQ==\n-----END A-----\n", {}},
      {"bloque vacío", "-----BEGIN A-----\n-----END A-----\n", {""}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(velarta::bloquesPEM(c.texto), c.bloques);
  }
}

// ---------- chains ----------

TEST(CadenaDe, SubeHastaLaRaizConLosCandidatosQueEmitieron) {
  // The leaf was issued by the intermediate and the intermediate by the root; the cases change
  // only which candidates are offered and in which order.
  const auto& pki = pkiDePrueba();
  const certificado hoja = cert(pki.firma.cert.get());
  const certificado inter = cert(pki.intermedia.cert.get());
  const certificado raiz = cert(pki.raiz.cert.get());
  const certificado otraHoja = cert(pki.ecdsa.cert.get());
  // Same names as the intermediate, another key: its signature does not verify.
  auto ajena = prueba::claveEC();
  // The impostor is a genuine authority issued by the root, so nothing in it is malformed. What
  // rules it out is that the leaf's signature was made with the intermediate's key and does not
  // verify with this one.
  const certificado impostora =
      cert(prueba::emitir(prueba::hacerPlantilla("Autoridad intermedia de pruebas", "critical,keyCertSign", 70, true),
                          ajena.get(), pki.raiz.cert.get(), pki.raiz.clave.get())
               .get());
  struct caso {
    const char* nombre;
    certificado desde;
    std::vector<certificado> pool;
    std::vector<std::string> cadena;
  };
  // The pool's order does not set the chain's order: each step looks for the issuer of the last
  // certificate added and stops when there is none. With {inter, impostora, raiz} the impostor
  // comes later than the intermediate but did not sign the leaf, so it is skipped. A self-issued
  // certificate ends the chain even if the pool holds a copy of it.
  const caso casos[] = {
      {"en cualquier orden",
       hoja,
       {raiz, otraHoja, inter},
       {"Ciudadana de Pruebas", "Autoridad intermedia de pruebas", "Raíz de pruebas"}},
      {"sin candidatos", hoja, {}, {"Ciudadana de Pruebas"}},
      {"falta la raíz", hoja, {inter}, {"Ciudadana de Pruebas", "Autoridad intermedia de pruebas"}},
      {"un nombre igual con otra clave no sirve", hoja, {impostora, raiz}, {"Ciudadana de Pruebas"}},
      {"gana el último que emitió, no el último con el nombre",
       hoja,
       {inter, impostora, raiz},
       {"Ciudadana de Pruebas", "Autoridad intermedia de pruebas", "Raíz de pruebas"}},
      {"un autoemitido se queda solo", raiz, {inter, raiz}, {"Raíz de pruebas"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(nombres(velarta::cadenaDe(c.desde, c.pool)), c.cadena);
  }
}

TEST(EmitidoPor, SoloUnaAutoridadConElNombreExactoYLaFirma) {
  const auto& pki = pkiDePrueba();
  // The child is always signed by the given parent and names it as issuer, so name and signature
  // hold in each case and the answer depends only on what the parent is allowed to do.
  const auto hijoDe = [&](const prueba::par& padre, long serie) {
    auto clave = prueba::claveEC();
    return cert(prueba::emitir(prueba::hacerPlantilla("Hijo", "digitalSignature", serie), clave.get(), padre.cert.get(),
                               padre.clave.get())
                    .get());
  };
  // Each parent gets its own new key and is issued by the root; the key is returned with the
  // certificate because hijoDe needs it to sign the child.
  const auto padreCon = [&](prueba::plantilla t) {
    prueba::par p;
    p.clave = prueba::claveEC();
    p.cert = prueba::emitir(t, p.clave.get(), pki.raiz.cert.get(), pki.raiz.clave.get());
    return p;
  };
  // The last argument asks for CA:TRUE or CA:FALSE; this flag leaves the basicConstraints
  // extension out altogether, which is a case of its own.
  auto sinRestricciones = prueba::hacerPlantilla("Padre", "critical,keyCertSign", 80, false);
  sinRestricciones.sinRestricciones = true;
  auto version1 = prueba::hacerPlantilla("Padre", "", 84, false);
  version1.version1 = true;
  struct caso {
    const char* nombre;
    prueba::plantilla padre;
    bool emite;
  };
  // Two conditions meet here. A version 3 parent must say CA:TRUE, and if it states a key usage,
  // that usage must include keyCertSign; stating none is accepted. A version 1 certificate has no
  // extensions in which to say either, and is taken as an authority.
  const caso casos[] = {
      {"autoridad con keyCertSign", prueba::hacerPlantilla("Padre", "critical,keyCertSign", 81, true), true},
      {"autoridad sin uso de clave", prueba::hacerPlantilla("Padre", "", 82, true), true},
      {"autoridad cuyo uso no incluye keyCertSign", prueba::hacerPlantilla("Padre", "digitalSignature", 83, true),
       false},
      {"versión 3 sin basicConstraints", sinRestricciones, false},
      {"versión 3 con CA:FALSE", prueba::hacerPlantilla("Padre", "", 85, false), false},
      {"versión 1", version1, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto padre = padreCon(c.padre);
    EXPECT_EQ(velarta::emitidoPor(hijoDe(padre, 90), cert(padre.cert.get())), c.emite);
  }
}

TEST(EmitidoPor, ElNombreSeComparaByteAByte) {
  const auto& pki = pkiDePrueba();
  // The leaf names its issuer with PrintableString where the intermediate's
  // subject uses UTF8String: the same name to X.520 matching, other bytes.
  auto clave = prueba::claveEC();
  // Issued normally first, so that everything except the issuer's encoding is as in any other
  // child; the name is replaced afterwards.
  auto x = prueba::emitir(prueba::hacerPlantilla("Hijo", "digitalSignature", 91), clave.get(),
                          pki.intermedia.cert.get(), pki.intermedia.clave.get());
  // The attributes are added in the order O, CN and with the intermediate's own texts, so that the
  // string type is the only difference between the two names.
  X509_NAME* nombre = X509_NAME_new();
  X509_NAME_add_entry_by_txt(nombre, "O", V_ASN1_PRINTABLESTRING,
                             reinterpret_cast<const unsigned char*>("Velarta Pruebas"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(nombre, "CN", V_ASN1_PRINTABLESTRING,
                             reinterpret_cast<const unsigned char*>("Autoridad intermedia de pruebas"), -1, -1, 0);
  // OpenSSL stores a copy of the name here, which is why the original can be freed on the next
  // line.
  X509_set_issuer_name(x.get(), nombre);
  X509_NAME_free(nombre);
  // The issuer is part of the signed bytes, so the certificate has to be signed again. Without
  // this the signature would fail and the test would pass for the wrong reason.
  ASSERT_GT(X509_sign(x.get(), pki.intermedia.clave.get(), EVP_sha256()), 0);
  ASSERT_EQ(X509_check_issued(pki.intermedia.cert.get(), x.get()), X509_V_OK);  // OpenSSL alone would take it
  EXPECT_FALSE(velarta::emitidoPor(cert(x.get()), cert(pki.intermedia.cert.get())));
}

TEST(CadenaDe, GanaElUltimoCandidatoYNuncaPasaDeNueve) {
  const auto& pki = pkiDePrueba();
  // A twin of the intermediate: same name and same key, another serial. The leaf's signature
  // verifies with either of them, so only their position in the pool can decide.
  const auto gemela =
      cert(prueba::emitir(prueba::hacerPlantilla("Autoridad intermedia de pruebas", "critical,keyCertSign", 60, true),
                          pki.intermedia.clave.get(), pki.raiz.cert.get(), pki.raiz.clave.get())
               .get());
  const auto inter = cert(pki.intermedia.cert.get());
  const auto hoja = cert(pki.firma.cert.get());
  // Element 1 is the issuer picked for the leaf. Swapping the candidates swaps the answer, and
  // der() is compared because both have the same name.
  EXPECT_EQ(velarta::cadenaDe(hoja, {inter, gemela})[1].der(), gemela.der());
  EXPECT_EQ(velarta::cadenaDe(hoja, {gemela, inter})[1].der(), inter.der());

  // Two authorities that issued each other: the chain would never end.
  auto claveA = prueba::claveEC();
  auto claveB = prueba::claveEC();
  auto tA = prueba::hacerPlantilla("A", "critical,keyCertSign", 61, true);
  auto tB = prueba::hacerPlantilla("B", "critical,keyCertSign", 62, true);
  // A and B each need the other as issuer, so a first B lends its name and key to issue A, and
  // then the real B is issued by A. Both Bs share name and key, so A's signature verifies with the
  // second one too.
  auto provisionalB = prueba::emitir(tB, claveB.get(), nullptr, nullptr);
  auto a = prueba::emitir(tA, claveA.get(), provisionalB.get(), claveB.get());
  auto b = prueba::emitir(tB, claveB.get(), a.get(), claveA.get());
  auto claveHoja = prueba::claveEC();
  auto h =
      prueba::emitir(prueba::hacerPlantilla("Hoja", "digitalSignature", 63), claveHoja.get(), a.get(), claveA.get());
  const auto cadena = velarta::cadenaDe(cert(h.get()), {cert(a.get()), cert(b.get())});
  // Nine names in all: the leaf and eight authorities taking turns. The limit therefore counts the
  // leaf, and reaching it cuts the chain without an error.
  EXPECT_EQ(nombres(cadena), (std::vector<std::string>{"Hoja", "A", "B", "A", "B", "A", "B", "A", "B"}));
}

// ---------- validity ----------

TEST(Vigente, AmbosExtremosValenYElUsoDeClaveDecide) {
  const auto& pki = pkiDePrueba();
  const std::time_t desde = prueba::enUTC(2024, 3, 1, 10, 0, 0);
  const std::time_t hasta = prueba::enUTC(2026, 3, 1, 10, 0, 0);
  // Makes an identity with one certificate, without key or loader, since the validity check is
  // expected to look only at the leaf's dates and key usage.
  const auto hecho = [&](const char* uso) {
    auto t = prueba::hacerPlantilla("Vigencia", uso, 40);
    t.desde = desde;
    t.hasta = hasta;
    auto clave = prueba::claveEC();
    velarta::firmante f;
    f.cadena = {cert(prueba::emitir(t, clave.get(), pki.intermedia.cert.get(), pki.intermedia.clave.get()).get())};
    return f;
  };
  using std::chrono::seconds;
  const auto d = std::chrono::system_clock::from_time_t(desde);
  const auto h = std::chrono::system_clock::from_time_t(hasta);
  const std::string caducado = "el certificado está caducado";
  const std::string noFirma = "el certificado no es de firma";
  struct caso {
    const char* nombre;
    const char* uso;
    velarta::instante cuando;
    std::string error;  // "" = valid
  };
  // Both ends are included, and the comparison is finer than a second: the last instant passes and
  // one nanosecond later fails. A certificate not yet in force gets the same text as an expired
  // one. The last case breaks both rules and shows that the dates are checked before the usage.
  const caso casos[] = {
      {"en el primer instante", "digitalSignature", d, ""},
      {"un segundo antes", "digitalSignature", d - seconds(1), caducado},
      {"en el último instante", "digitalSignature", h, ""},
      {"un nanosegundo después", "digitalSignature", h + std::chrono::nanoseconds(1), caducado},
      {"solo no repudio", "nonRepudiation", d + seconds(5), ""},
      {"sin uso de clave", "", d + seconds(5), ""},
      {"solo cifrado de clave", "keyEncipherment", d + seconds(5), noFirma},
      {"solo firma de certificados", "keyCertSign", d + seconds(5), noFirma},
      {"caducado y de cifrado", "keyEncipherment", h + seconds(1), caducado},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = hecho(c.uso).vigente(c.cuando);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().texto();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().texto(), c.error);
    }
  }
  // Without a chain there is no leaf to look at, and this has to end in an error of its own.
  const auto vacio = velarta::firmante{}.vigente(d);
  ASSERT_FALSE(vacio.has_value());
  EXPECT_EQ(vacio.error().texto(), "no hay ningún certificado cargado");
}

// ---------- lazy loading ----------

TEST(Asegurar, CargaUnaVezYTrasUnFalloVuelveAIntentarlo) {
  const auto& pki = pkiDePrueba();
  auto clave = std::make_shared<velarta::claveEnMemoria>(pki.firma.clave.get());
  int llamadas = 0;
  velarta::firmante f;
  // The loader captures the test's variables by reference and counts its calls: the first fails,
  // any later one delivers the identity. It stands for a store whose dialog the user may cancel
  // once and accept the next time.
  f.cargar = [&]() -> velarta::resultado_o<velarta::firmante> {
    ++llamadas;
    if (llamadas == 1) return velarta::falla("cancelado a la primera");
    velarta::firmante cargado;
    cargado.clave = clave;
    cargado.cadena = {cert(pki.firma.cert.get()), cert(pki.intermedia.cert.get())};
    return cargado;
  };
  const auto primero = f.asegurar();
  ASSERT_FALSE(primero.has_value());
  EXPECT_EQ(primero.error().texto(), "cancelado a la primera");
  // A failed load must leave the identity as it was, still empty, or the next call could take it
  // for loaded.
  EXPECT_FALSE(f.clave);
  EXPECT_TRUE(f.cadena.empty());
  ASSERT_TRUE(f.asegurar().has_value());
  EXPECT_EQ(f.clave, clave);
  EXPECT_EQ(nombres(f.cadena), (std::vector<std::string>{"Ciudadana de Pruebas", "Autoridad intermedia de pruebas"}));
  // With the key present the loader is not called again, so the count stays at 2: one failure and
  // one success.
  ASSERT_TRUE(f.asegurar().has_value());
  EXPECT_EQ(llamadas, 2);
  // The loader survives the load. The loaded identity has none of its own, so assigning it whole
  // over f would have erased this one.
  EXPECT_TRUE(f.cargar);

  // With neither key nor loader the call still succeeds, so success alone does not promise a key;
  // the caller has to look.
  velarta::firmante sinCargador;
  EXPECT_TRUE(sinCargador.asegurar().has_value());
  EXPECT_FALSE(sinCargador.clave);
}

// ---------- choosing the identity ----------

struct entorno {
  prueba::carpetaTemporal t;
  // Kept as text and not written to the folder, so that each test decides whether there is a
  // cadena.pem and what it holds.
  std::string cadenaPEM;
  entorno() {
    const auto& pki = pkiDePrueba();
    cadenaPEM = prueba::pemDe(pki.intermedia.cert.get()) + prueba::pemDe(pki.raiz.cert.get());
    // The first file holds the leaf without its authorities, so its chain can only be completed
    // from cadena.pem. The second is self-signed, complete by itself, and has an empty password.
    prueba::escribir(t / "solo.p12", prueba::p12ConOpenssl(pki.firma, {}, "secreto"));
    prueba::escribir(t / "vacia.p12", prueba::p12ConOpenssl(pki.autofirmado, {}, ""));
  }
};

// An origin naming the PKCS#12 file `archivo` (nullptr: no password given).
velarta::origenDeIdentidad delArchivo(const std::string& archivo, const char* contrasena) {
  velarta::origenDeIdentidad o;
  o.p12 = archivo;
  // No password and an empty one become the same empty string, so the code that opens the file
  // cannot tell them apart.
  o.contrasena = contrasena == nullptr ? "" : contrasena;
  return o;
}

TEST(ElCertificado, SinArchivoVaAlAlmacenConLaCadenaYElPermisoDeDialogo) {
  entorno e;
  prueba::escribir(e.t / "cadena.pem", e.cadenaPEM);
  for (const bool dialogo : {false, true}) {
    SCOPED_TRACE(dialogo);
    std::size_t extra = 0;
    // Optional so that a store that was never called (no value) differs from one called with
    // false; the final comparison fails in the first case for both values of dialogo.
    std::optional<bool> interactivo;
    velarta::origenDeIdentidad o;
    o.almacen = [&](const std::vector<velarta::certificado>& pool, bool i) -> velarta::resultado_o<velarta::firmante> {
      extra = pool.size();
      interactivo = i;
      return velarta::falla("no hay en Windows ningún certificado de firma en vigor");
    };
    const auto r = velarta::elCertificado(o, e.t.ruta(), dialogo);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texto(), "no hay en Windows ningún certificado de firma en vigor");
    EXPECT_EQ(extra, 2u) << "las autoridades de cadena.pem";
    EXPECT_EQ(interactivo, dialogo);
  }
}

TEST(ElCertificado, ElArchivoDeVELARTA_P12ConSuContrasena) {
  entorno e;
  const std::string falta = (e.t / "no-existe.p12").string();
  const std::string mensajeFalta =
      "falta el certificado de la autoridad «Autoridad intermedia de pruebas»: hay que añadirlo a " +
      (e.t / "cadena.pem").string();
  struct caso {
    const char* nombre;
    std::string archivo;
    const char* clave;  // nullptr: unset
    std::string cadenaPEM;
    bool dialogo;
    std::string error;
    std::size_t largo = 0;
  };
  // Without a dialog an incomplete chain is an error naming the first authority not found; with
  // one, the same chain is accepted as it is, with length 1 or 2. In the last case both files are
  // bad and the complaint is about cadena.pem, which shows that it is read before the PKCS#12
  // file. Its block is valid Base64 ("hola"), so it is not skipped as text.
  const caso casos[] = {
      {"sin cadena.pem y sin diálogo", (e.t / "solo.p12").string(), "secreto", "", false, mensajeFalta},
      {"sin cadena.pem con diálogo", (e.t / "solo.p12").string(), "secreto", "", true, "", 1},
      {"con cadena.pem", (e.t / "solo.p12").string(), "secreto", e.cadenaPEM, false, "", 3},
      {"cadena.pem sin la raíz: nombra al emisor del último", (e.t / "solo.p12").string(), "secreto",
       prueba::pemDe(pkiDePrueba().intermedia.cert.get()), false,
       "falta el certificado de la autoridad «Raíz de pruebas»: hay que añadirlo a " + (e.t / "cadena.pem").string()},
      {"cadena.pem sin la raíz con diálogo", (e.t / "solo.p12").string(), "secreto",
       prueba::pemDe(pkiDePrueba().intermedia.cert.get()), true, "", 2},
      {"archivo que no existe", falta, "secreto", "", false,
       "VELARTA_P12: open " + falta + ": no existe ese archivo ni esa carpeta"},
      {"sin VELARTA_CLAVE la contraseña es vacía", (e.t / "vacia.p12").string(), nullptr, "", false, "", 1},
      {"contraseña equivocada", (e.t / "solo.p12").string(), "otra", e.cadenaPEM, false,
       "no se puede abrir el certificado: el código de integridad no coincide: la contraseña no es correcta o el "
       "archivo está alterado"},
      {"cadena.pem dañado antes que nada", falta, "secreto", "-----BEGIN X-----\naG9sYQ==\n-----END X-----\n", false,
       "cadena.pem: no es un certificado X.509 válido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // All the cases share one folder, so the file of the previous one is removed first; removing a
    // file that is not there is not an error.
    fs::remove(e.t / "cadena.pem");
    if (!c.cadenaPEM.empty()) prueba::escribir(e.t / "cadena.pem", c.cadenaPEM);
    const auto r = velarta::elCertificado(delArchivo(c.archivo, c.clave), e.t.ruta(), c.dialogo);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().texto();
      EXPECT_EQ(r->cadena.size(), c.largo);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().texto(), c.error);
    }
  }
}

// The data folder is given as the relative path "datos", and the message must still show where the
// file goes in full, since the reader may not know the working directory.
TEST(ElCertificado, ElMensajeDaLaRutaCompletaDeCadenaPem) {
  entorno e;
  const fs::path antes = fs::current_path();
  fs::current_path(e.t.ruta());
  fs::create_directory("datos");
  const auto r = velarta::elCertificado(delArchivo(e.t / "solo.p12", "secreto"), "datos", false);
  // The working directory belongs to the whole process, so it is restored before any assertion: a
  // failed ASSERT returns at once and would leave the later tests inside a temporary folder.
  fs::current_path(antes);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texto(),
            "falta el certificado de la autoridad «Autoridad intermedia de pruebas»: hay que añadirlo a " +
                (e.t / "datos" / "cadena.pem").string());
}

// ---------- the `certificado` command ----------

TEST(LineasDelCertificado, CuatroLineasConLaFechaEnUTC) {
  const auto& pki = pkiDePrueba();
  velarta::firmante f;
  f.cadena = {cert(pki.firma.cert.get()), cert(pki.intermedia.cert.get()), cert(pki.raiz.cert.get())};
  // 23:30 UTC on the 31st is already the 1st of January east of Greenwich.
  variable zona("TZ", "Pacific/Kiritimati");
  // Makes the C library read TZ again, so that a conversion to local time by mistake would give
  // 01-01-2038 instead of the expected 31-12-2037.
  tzset();
  EXPECT_EQ(velarta::lineasDelCertificado(f),
            "Ciudadana de Pruebas\nemitido por Autoridad intermedia de pruebas\ncaduca el 31-12-2037\n"
            "certificados en la cadena: 3\n");
  // The issuer's name is still printed although the chain holds only the leaf, so it comes from
  // the leaf itself and not from the next certificate.
  f.cadena = {cert(pki.caducado.cert.get())};
  EXPECT_EQ(velarta::lineasDelCertificado(f),
            "Certificado caducado\nemitido por Autoridad intermedia de pruebas\ncaduca el 01-01-2020\n"
            "certificados en la cadena: 1\n");
  EXPECT_EQ(velarta::lineasDelCertificado(velarta::firmante{}), "");
}

TEST(MostrarCertificado, ImprimeAntesDeComprobarLaVigencia) {
  prueba::carpetaTemporal t;
  const auto& pki = pkiDePrueba();
  // The file carries its own authorities, so the chain reaches three certificates without a
  // cadena.pem in the folder.
  prueba::escribir(t / "caducado.p12",
                   prueba::p12ConOpenssl(pki.caducado, {pki.intermedia.cert.get(), pki.raiz.cert.get()}, "secreto"));
  const auto origen = delArchivo(t / "caducado.p12", "secreto");
  std::ostringstream salida;
  // The certificate ended in January 2020, so with the present time the call must fail; the lines
  // below are expected all the same, because they tell the user which certificate has expired.
  const auto r = velarta::mostrarCertificado(origen, t.ruta(), std::chrono::system_clock::now(), salida);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texto(), "el certificado está caducado");
  EXPECT_EQ(salida.str(),
            "Certificado caducado\nemitido por Autoridad intermedia de pruebas\ncaduca el 01-01-2020\n"
            "certificados en la cadena: 3\norigen: archivo " +
                (t / "caducado.p12").string() + "\n");
  // In its own time it passes the validity test; its key (the test PKI
  // gives it an EC key) is what then refuses it, after the same lines.
  std::ostringstream enFecha;
  const auto enSuTiempo = velarta::mostrarCertificado(
      origen, t.ruta(), std::chrono::system_clock::from_time_t(prueba::enUTC(2019, 6, 1)), enFecha);
  ASSERT_FALSE(enSuTiempo.has_value());
  EXPECT_EQ(enSuTiempo.error().texto(), "solo se admiten certificados RSA");
  // The time given changes the error and nothing in the printed text.
  EXPECT_EQ(enFecha.str(), salida.str());
}

}  // namespace
