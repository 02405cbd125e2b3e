#include "servidor/certificado_local.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/apoyo.hpp"
#include "base/texto.hpp"
#include "p12/apoyo_pki.hpp"
#include "p12/identidad.hpp"
#include "servidor/certificado_local_interno.hpp"

namespace {

using namespace velarta;
using namespace std::chrono;
using prueba::carpetaTemporal;
using prueba::ejecutarPrograma;
namespace fs = std::filesystem;

// 29 February 2028, 12:00:00 UTC: five calendar years later is 1 March 2033.
instante bisiesto() { return sys_days{year{2028} / February / 29} + hours{12}; }

// The DER that Chromium and openssl were measured to accept and enforce:
// permitted IP 127.0.0.1/255.255.255.255; excluded DNS "", e-mail "", URI "".
const char* const kRestriccionesDER = "301ca00c300a87087f000001ffffffffa10c300282003002810030028600";

struct x509Libre {
  void operator()(X509* x) const { X509_free(x); }
};
using certX509 = std::unique_ptr<X509, x509Libre>;

certX509 leerPEM(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  certX509 x(PEM_read_bio_X509(b, nullptr, nullptr, nullptr));
  BIO_free(b);
  if (!x) throw std::runtime_error("no es un certificado PEM");
  return x;
}

certificado certificadoDePEM(const std::string& pem) {
  const auto bloques = bloquesPEM(pem);
  if (bloques.empty()) throw std::runtime_error("sin bloque PEM");
  auto c = certificado::deDER(bloques.front());
  if (!c) throw std::runtime_error(c.error().texto());
  return *c;
}

std::string valorDeExtension(X509* x, int nid, int* critica) {
  const int i = X509_get_ext_by_NID(x, nid, -1);
  if (i < 0) return "";
  X509_EXTENSION* e = X509_get_ext(x, i);
  *critica = X509_EXTENSION_get_critical(e);
  const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(e);
  return enHex(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)), ASN1_STRING_length(v)));
}

std::string nombreComun(X509_NAME* n) {
  char texto[256] = {};
  X509_NAME_get_text_by_NID(n, NID_commonName, texto, sizeof texto);
  return texto;
}

instante tiempoDe(const ASN1_TIME* t) {
  struct tm partes = {};
  ASN1_TIME_to_tm(t, &partes);
  return system_clock::from_time_t(timegm(&partes));
}

// A clock that moves one second each time it is read.
reloj relojQueAvanza(instante desde) {
  auto t = std::make_shared<instante>(desde);
  return [t] {
    const instante ahora = *t;
    *t += seconds{1};
    return ahora;
  };
}

struct parEscrito {
  carpetaTemporal t;
  instante cuando;
  parLocal par;
  std::string claveCA;
};

// A pair made at `cuando` (by default the leap day), written to a folder
// with the authority's key beside it.
std::unique_ptr<parEscrito> parEnCarpeta(instante cuando = bisiesto()) {
  auto p = std::make_unique<parEscrito>();
  p->cuando = cuando;
  auto par = crearCertificadoLocal(relojQueAvanza(cuando), &p->claveCA);
  if (!par) throw std::runtime_error(par.error().texto());
  p->par = *par;
  prueba::escribir(p->t / "ca.pem", par->autoridad);
  prueba::escribir(p->t / "cert.pem", par->servidor);
  prueba::escribir(p->t / "clave.pem", par->clave);
  prueba::escribir(p->t / "ca.key", p->claveCA);
  return p;
}

TEST(CrearCertificadoLocal, LaAutoridadTieneElPerfilDeLaTabla) {
  const auto p = parEnCarpeta();
  certX509 ca = leerPEM(p->par.autoridad);
  EXPECT_EQ(X509_get_version(ca.get()), X509_VERSION_3);
  EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(ca.get())), 1);
  EXPECT_EQ(nombreComun(X509_get_subject_name(ca.get())), "Velarta, solo para este equipo");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(ca.get()), X509_get_issuer_name(ca.get())), 0);
  EXPECT_EQ(tiempoDe(X509_get0_notBefore(ca.get())), bisiesto() - hours{1});
  EXPECT_EQ(tiempoDe(X509_get0_notAfter(ca.get())), sys_days{year{2033} / March / 1} + hours{12});
  EXPECT_EQ(X509_get_signature_nid(ca.get()), NID_ecdsa_with_SHA256);
  EVP_PKEY* k = X509_get0_pubkey(ca.get());
  char curva[64] = {};
  size_t largo = 0;
  EVP_PKEY_get_utf8_string_param(k, "group", curva, sizeof curva, &largo);
  EXPECT_STREQ(curva, "prime256v1");
  EXPECT_EQ(X509_verify(ca.get(), k), 1);

  int critica = -1;
  EXPECT_EQ(valorDeExtension(ca.get(), NID_basic_constraints, &critica), "30060101ff020100");
  EXPECT_EQ(critica, 1);
  EXPECT_EQ(valorDeExtension(ca.get(), NID_key_usage, &critica), "03020204");  // keyCertSign alone
  EXPECT_EQ(critica, 1);
  EXPECT_EQ(valorDeExtension(ca.get(), NID_name_constraints, &critica), kRestriccionesDER);
  EXPECT_EQ(critica, 1);
  EXPECT_EQ(X509_get_ext_by_NID(ca.get(), NID_ext_key_usage, -1), -1);
  EXPECT_EQ(X509_get_ext_by_NID(ca.get(), NID_subject_alt_name, -1), -1);
  EXPECT_TRUE(soloDeAqui(certificadoDePEM(p->par.autoridad)));
}

TEST(CrearCertificadoLocal, ElServidorTieneElPerfilDeLaTablaYSuClave) {
  const auto p = parEnCarpeta();
  certX509 ca = leerPEM(p->par.autoridad);
  certX509 s = leerPEM(p->par.servidor);
  EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(s.get())), 1);
  EXPECT_EQ(nombreComun(X509_get_subject_name(s.get())), "Velarta en este equipo");
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(s.get()), X509_get_subject_name(ca.get())), 0);
  // The clock is read again for the server: one second later here.
  EXPECT_EQ(tiempoDe(X509_get0_notBefore(s.get())), bisiesto() - hours{1} + seconds{1});
  EXPECT_EQ(tiempoDe(X509_get0_notAfter(s.get())), sys_days{year{2033} / March / 1} + hours{12} + seconds{1});
  EXPECT_EQ(X509_verify(s.get(), X509_get0_pubkey(ca.get())), 1);
  int critica = -1;
  EXPECT_EQ(valorDeExtension(s.get(), NID_basic_constraints, &critica), "3000");
  EXPECT_EQ(critica, 1);
  EXPECT_EQ(valorDeExtension(s.get(), NID_key_usage, &critica), "03020780");  // digitalSignature alone
  EXPECT_EQ(critica, 1);
  EXPECT_EQ(valorDeExtension(s.get(), NID_ext_key_usage, &critica), "300a06082b06010505070301");
  EXPECT_EQ(valorDeExtension(s.get(), NID_subject_alt_name, &critica), "300687047f000001");
  EXPECT_EQ(X509_get_ext_by_NID(s.get(), NID_name_constraints, -1), -1);
  EXPECT_FALSE(soloDeAqui(certificadoDePEM(p->par.servidor)));

  ASSERT_TRUE(p->par.clave.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  BIO* b = BIO_new_mem_buf(p->par.clave.data(), static_cast<int>(p->par.clave.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(X509_check_private_key(s.get(), k), 1);
  EXPECT_NE(X509_check_private_key(ca.get(), k), 1);
  EVP_PKEY_free(k);
}

TEST(CrearCertificadoLocal, CadaParEsNuevoConSeriesDeMenosDe120Bits) {
  std::vector<std::string> series;
  std::vector<std::string> claves;
  for (int i = 0; i < 4; ++i) {
    auto par = crearCertificadoLocal([] { return system_clock::now(); });
    ASSERT_TRUE(par) << par.error().texto();
    for (const std::string* pem : {&par->autoridad, &par->servidor}) {
      certX509 x = leerPEM(*pem);
      BIGNUM* n = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr);
      EXPECT_LE(BN_num_bits(n), 120);
      EXPECT_FALSE(BN_is_negative(n));
      char* hex = BN_bn2hex(n);
      series.emplace_back(hex);
      OPENSSL_free(hex);
      BN_free(n);
    }
    claves.push_back(par->clave);
  }
  std::sort(series.begin(), series.end());
  EXPECT_EQ(std::adjacent_find(series.begin(), series.end()), series.end());
  std::sort(claves.begin(), claves.end());
  EXPECT_EQ(std::adjacent_find(claves.begin(), claves.end()), claves.end());
}

// openssl verify, as a browser would check the server certificate.
prueba::salida verificar(const parEscrito& p, const fs::path& hoja, const std::vector<std::string>& mas) {
  std::vector<std::string> args = {"verify", "-CAfile", (p.t / "ca.pem").string(), "-attime",
                                   std::to_string(system_clock::to_time_t(p.cuando + hours{24}))};
  args.insert(args.end(), mas.begin(), mas.end());
  args.push_back(hoja.string());
  return ejecutarPrograma("openssl", args, {{"OPENSSL_CONF", "/dev/null"}});
}

// A leaf issued under the authority itself, for the names in `san`.
fs::path emitirBajoLaAutoridad(const parEscrito& p, const std::string& nombre, const std::string& san) {
  const fs::path cnf = p.t / (nombre + ".cnf");
  prueba::escribir(cnf,
                   "[ext]\nbasicConstraints = critical, CA:FALSE\nkeyUsage = critical, digitalSignature\n"
                   "extendedKeyUsage = serverAuth\nsubjectAltName = " +
                       san + "\n");
  const std::string clave = (p.t / (nombre + ".key")).string();
  const std::string csr = (p.t / (nombre + ".csr")).string();
  const fs::path pem = p.t / (nombre + ".pem");
  const std::map<std::string, std::string> sinConf = {{"OPENSSL_CONF", "/dev/null"}};
  auto r = ejecutarPrograma("openssl",
                            {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                             clave, "-subj", "/CN=" + nombre, "-out", csr},
                            sinConf);
  if (r.codigo != 0) throw std::runtime_error(r.err);
  r = ejecutarPrograma(
      "openssl",
      {"x509", "-req", "-in", csr, "-CA", (p.t / "ca.pem").string(), "-CAkey", (p.t / "ca.key").string(), "-set_serial",
       "7", "-days", "30", "-extfile", cnf.string(), "-extensions", "ext", "-out", pem.string()},
      sinConf);
  if (r.codigo != 0) throw std::runtime_error(r.err);
  return pem;
}

TEST(CrearCertificadoLocal, OpensslVerificaElServidorPara127001) {
  const auto p = parEnCarpeta();
  const auto r = verificar(*p, p->t / "cert.pem", {"-purpose", "sslserver", "-verify_ip", "127.0.0.1"});
  EXPECT_EQ(r.codigo, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(": OK"), std::string::npos) << r.out;
  // The same certificate is not good for another address.
  const auto otra = verificar(*p, p->t / "cert.pem", {"-verify_ip", "127.0.0.2"});
  EXPECT_NE(otra.codigo, 0);
}

// (OpenSSL 3.0 reads an empty excluded DNS name as every name, as RFC 5280
// §4.2.1.10 has it, but compares an empty e-mail or URI constraint as a host
// name, so those two kinds are not tried with it here.)
TEST(CrearCertificadoLocal, BajoLaAutoridadNoValeNingunNombreDNSNiOtraIP) {
  // Made now: the leaves below are issued by openssl from today.
  const auto p = parEnCarpeta(floor<seconds>(system_clock::now()));
  const struct {
    const char* nombre;
    const char* san;
    const char* error;  // openssl verify's text for the violation
  } casos[] = {
      {"localhost", "DNS:localhost", "excluded subtree violation"},
      {"sede", "DNS:sede.example.es", "excluded subtree violation"},
      {"mixto", "IP:127.0.0.1, DNS:localhost", "excluded subtree violation"},
      {"dns con comodín", "DNS:*.example.es", "excluded subtree violation"},
      {"otraip", "IP:127.0.0.2", "permitted subtree violation"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const fs::path hoja = emitirBajoLaAutoridad(*p, c.nombre, c.san);
    const auto r = verificar(*p, hoja, {});
    EXPECT_NE(r.codigo, 0) << r.out;
    EXPECT_NE((r.out + r.err).find(c.error), std::string::npos) << r.out << r.err;
  }
  // A control: the same road with 127.0.0.1 alone is accepted.
  const auto bien = verificar(*p, emitirBajoLaAutoridad(*p, "control", "IP:127.0.0.1"), {"-verify_ip", "127.0.0.1"});
  EXPECT_EQ(bien.codigo, 0) << bien.out << bien.err;
}

// A self-signed P-256 authority made by openssl from the section `ext` of `extensiones`.
certificado autoridadConExtensiones(const carpetaTemporal& t, const std::string& nombre,
                                    const std::string& extensiones) {
  const fs::path cnf = t / (nombre + ".cnf");
  prueba::escribir(cnf, "[req]\ndistinguished_name = dn\n[dn]\n[ext]\n" + extensiones);
  const fs::path pem = t / (nombre + ".pem");
  const auto r = ejecutarPrograma("openssl",
                                  {"req",
                                   "-x509",
                                   "-new",
                                   "-newkey",
                                   "ec",
                                   "-pkeyopt",
                                   "ec_paramgen_curve:P-256",
                                   "-nodes",
                                   "-keyout",
                                   (t / (nombre + ".key")).string(),
                                   "-subj",
                                   "/CN=" + nombre,
                                   "-days",
                                   "30",
                                   "-config",
                                   cnf.string(),
                                   "-extensions",
                                   "ext",
                                   "-out",
                                   pem.string()},
                                  {{"OPENSSL_CONF", "/dev/null"}});
  if (r.codigo != 0) throw std::runtime_error(nombre + ": " + r.err);
  return certificadoDePEM(prueba::leer(pem));
}

TEST(SoloDeAqui, SoloAceptaLaAutoridadTalComoSeHace) {
  const carpetaTemporal t;
  const std::string bc = "basicConstraints = critical, CA:TRUE, pathlen:0\n";
  const std::string ku = "keyUsage = critical, keyCertSign\n";
  const std::string excl = "excluded;DNS.1 = \nexcluded;email.1 = \nexcluded;URI.1 = \n";
  const std::string nc = "nameConstraints = critical, @nc\n";
  const std::string ip = "permitted;IP.1 = 127.0.0.1/255.255.255.255\n";
  const struct {
    const char* nombre;
    std::string extensiones;
    bool acepta;
  } casos[] = {
      {"igual", bc + ku + nc + "[nc]\n" + ip + excl, true},
      {"con una IP excluida de más",
       bc + ku + nc + "[nc]\n" + ip + excl + "excluded;IP.1 = 127.0.0.2/255.255.255.255\n", true},
      {"sin restricciones", bc + ku, false},
      {"restricciones no críticas", bc + ku + "nameConstraints = @nc\n[nc]\n" + ip + excl, false},
      {"sin ruta de longitud", "basicConstraints = critical, CA:TRUE\n" + ku + nc + "[nc]\n" + ip + excl, false},
      {"ruta de longitud 1", "basicConstraints = critical, CA:TRUE, pathlen:1\n" + ku + nc + "[nc]\n" + ip + excl,
       false},
      {"no es autoridad", "basicConstraints = critical, CA:FALSE\n" + ku + nc + "[nc]\n" + ip + excl, false},
      {"también firma CRL", bc + "keyUsage = critical, keyCertSign, cRLSign\n" + nc + "[nc]\n" + ip + excl, false},
      {"sin uso de clave", bc + nc + "[nc]\n" + ip + excl, false},
      {"toda la red 127", bc + ku + nc + "[nc]\npermitted;IP.1 = 127.0.0.0/255.0.0.0\n" + excl, false},
      {"dos IP permitidas", bc + ku + nc + "[nc]\n" + ip + "permitted;IP.2 = 127.0.0.2/255.255.255.255\n" + excl,
       false},
      {"un DNS permitido", bc + ku + nc + "[nc]\n" + ip + "permitted;DNS.1 = localhost\n" + excl, false},
      {"un DNS excluido con nombre",
       bc + ku + nc + "[nc]\n" + ip + "excluded;DNS.1 = example.es\nexcluded;email.1 = \nexcluded;URI.1 = \n", false},
      {"dos DNS excluidos", bc + ku + nc + "[nc]\n" + ip + excl + "excluded;DNS.2 = \n", false},
      {"sin correo excluido", bc + ku + nc + "[nc]\n" + ip + "excluded;DNS.1 = \nexcluded;URI.1 = \n", false},
      {"sin URI excluida", bc + ku + nc + "[nc]\n" + ip + "excluded;DNS.1 = \nexcluded;email.1 = \n", false},
      {"un nombre de directorio excluido",
       bc + ku + nc + "[nc]\n" + ip + excl + "excluded;dirName.1 = dir\n[dir]\nCN = x\n", false},
      // What OpenSSL reads but a browser refuses: permittedSubtrees as a primitive [0].
      {"restricciones que no están en DER",
       bc + ku + "nameConstraints = critical, DER:301C800C300A87087F000001FFFFFFFFA10C300282003002810030028600\n",
       false},
      {"otra extensión crítica desconocida",
       bc + ku + nc + "1.3.6.1.4.1.99999.1 = critical, DER:0500\n[nc]\n" + ip + excl, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(soloDeAqui(autoridadConExtensiones(t, "ca", c.extensiones)), c.acepta);
  }
  // The test PKI's ordinary root, and its signing leaf.
  EXPECT_FALSE(soloDeAqui(certificadoDePEM(prueba::leer(prueba::pki() / "raiz.pem"))));
  EXPECT_FALSE(soloDeAqui(certificadoDePEM(prueba::leer(prueba::pki() / "firma.pem"))));
}

// The system's owner-only steps, recording the final names written.
struct discoQueAnota {
  disco d = prueba::disco();
  std::shared_ptr<std::vector<std::string>> escritos = std::make_shared<std::vector<std::string>>();
  std::string fallaEn;  // a final name whose write fails

  disco comoDisco() const {
    disco r = d;
    // escribirArchivo opens a temporary file for each name, then renames it.
    r.abrirNuevo = [base = d.abrirNuevo, escritos = escritos, fallaEn = fallaEn](
                       const fs::path& ruta, const fs::path& nombre) -> resultado_o<std::unique_ptr<escritor>> {
      const std::string final = nombre.filename().string();
      if (final == fallaEn) return falla("disco lleno");
      escritos->push_back(final);
      return base(ruta, nombre);
    };
    return r;
  }
};

reloj ahoraMismo() {
  return [] { return system_clock::now(); };
}

TEST(Preparar, LaPrimeraVezEscribeLosTresArchivosConLaAutoridadLaUltima) {
  const carpetaTemporal t;
  const discoQueAnota d;
  auto a = preparar(t.ruta(), d.comoDisco(), ahoraMismo());
  ASSERT_TRUE(a) << a.error().texto();
  EXPECT_EQ(*d.escritos, (std::vector<std::string>{"local-clave.pem", "local-cert.pem", "local-ca.pem"}));
  EXPECT_EQ(a->ruta, fs::absolute(t / "local-ca.pem"));
  EXPECT_TRUE(a->ruta.is_absolute());
  EXPECT_EQ(a->ca.der(), certificadoDePEM(prueba::leer(t / "local-ca.pem")).der());
  for (const char* nombre : {"local-clave.pem", "local-cert.pem", "local-ca.pem"}) {
    SCOPED_TRACE(nombre);
    struct stat st {};
    ASSERT_EQ(::stat((t / nombre).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(t.ruta()), fs::directory_iterator()), 3);
  auto tls = cargarIdentidadTLS(t.ruta(), prueba::disco());
  ASSERT_TRUE(tls) << tls.error().texto();
  EXPECT_EQ(tls->certificadoPEM, prueba::leer(t / "local-cert.pem"));
  EXPECT_EQ(tls->clavePEM, prueba::leer(t / "local-clave.pem"));
}

TEST(Preparar, LaSegundaVezNoReescribeNada) {
  const carpetaTemporal t;
  auto primera = preparar(t.ruta(), prueba::disco(), ahoraMismo());
  ASSERT_TRUE(primera) << primera.error().texto();
  const std::string cert = prueba::leer(t / "local-cert.pem");
  const discoQueAnota d;
  auto segunda = preparar(t.ruta(), d.comoDisco(), ahoraMismo());
  ASSERT_TRUE(segunda) << segunda.error().texto();
  EXPECT_TRUE(d.escritos->empty());
  EXPECT_EQ(segunda->ca.der(), primera->ca.der());
  EXPECT_EQ(prueba::leer(t / "local-cert.pem"), cert);
}

TEST(Preparar, ConLaAutoridadPeroSinCertificadoDelServidor) {
  const carpetaTemporal t;
  ASSERT_TRUE(preparar(t.ruta(), prueba::disco(), ahoraMismo()));
  fs::remove(t / "local-cert.pem");
  const discoQueAnota d;
  EXPECT_TRUE(preparar(t.ruta(), d.comoDisco(), ahoraMismo()));
  EXPECT_TRUE(d.escritos->empty());
  EXPECT_FALSE(fs::exists(t / "local-cert.pem"));
  auto tls = cargarIdentidadTLS(t.ruta(), prueba::disco());
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error().texto(), "falta «velarta preparar»: open " + (t / "local-cert.pem").string() +
                                     ": no existe ese archivo ni esa carpeta");
}

TEST(Preparar, BorrarLaAutoridadHaceUnParNuevo) {
  const carpetaTemporal t;
  auto primera = preparar(t.ruta(), prueba::disco(), ahoraMismo());
  ASSERT_TRUE(primera);
  const std::string clave = prueba::leer(t / "local-clave.pem");
  fs::remove(t / "local-ca.pem");
  auto segunda = preparar(t.ruta(), prueba::disco(), ahoraMismo());
  ASSERT_TRUE(segunda);
  EXPECT_NE(segunda->ca.der(), primera->ca.der());
  EXPECT_NE(prueba::leer(t / "local-clave.pem"), clave);
  EXPECT_TRUE(cargarIdentidadTLS(t.ruta(), prueba::disco()));
}

TEST(Preparar, AutoridadesEnDiscoQueNoSeAceptan) {
  const carpetaTemporal t;
  const std::string ruta = fs::absolute(t / "local-ca.pem").string();
  const std::string basura = "-----BEGIN CERTIFICATE-----\nAAECAwQF\n-----END CERTIFICATE-----\n";
  const std::string error = certificado::deDER(std::string("\x00\x01\x02\x03\x04\x05", 6)).error().texto();
  const struct {
    const char* nombre;
    std::string contenido;
    std::string error;
  } casos[] = {
      {"una autoridad corriente", prueba::leer(prueba::pki() / "raiz.pem"),
       "el certificado local no es de Velarta: borre " + ruta + " y vuelva a instalar"},
      {"texto sin bloque PEM", "no hay nada aquí\n", "local-ca.pem está dañado"},
      {"vacío", "", "local-ca.pem está dañado"},
      {"un bloque que no es un certificado", basura, error},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::escribir(t / "local-ca.pem", c.contenido);
    const discoQueAnota d;
    auto a = preparar(t.ruta(), d.comoDisco(), ahoraMismo());
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().texto(), c.error);
    EXPECT_TRUE(d.escritos->empty());
    EXPECT_EQ(prueba::leer(t / "local-ca.pem"), c.contenido);
  }
}

TEST(Preparar, UnFalloAlEscribirDejaSinAutoridad) {
  for (const char* nombre : {"local-clave.pem", "local-cert.pem", "local-ca.pem"}) {
    SCOPED_TRACE(nombre);
    const carpetaTemporal t;
    discoQueAnota d;
    d.fallaEn = nombre;
    auto a = preparar(t.ruta(), d.comoDisco(), ahoraMismo());
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().texto(), "disco lleno");
    EXPECT_FALSE(fs::exists(t / "local-ca.pem"));
  }
}

TEST(Preparar, UnaAutoridadQueNoSePuedeLeer) {
  const carpetaTemporal t;
  fs::create_directory(t / "local-ca.pem");
  auto a = preparar(t.ruta(), prueba::disco(), ahoraMismo());
  ASSERT_FALSE(a);
  // Read as the data folder's file it is: a folder there is no ordinary file
  // (Windows leaves that check to the profile's ACL and reads it plainly).
  const std::string ruta = fs::absolute(t / "local-ca.pem").string();
  EXPECT_EQ(a.error().texto(), prueba::kPruebasDeWindows ? "read " + ruta + ": es una carpeta"
                                                         : "no se lee " + ruta + ": no es un archivo normal");
  EXPECT_FALSE(fs::exists(t / "local-cert.pem"));
}

TEST(CargarIdentidadTLS, ArchivosQueNoSirven) {
  const carpetaTemporal t;
  ASSERT_TRUE(preparar(t.ruta(), prueba::disco(), ahoraMismo()));
  const std::string cert = prueba::leer(t / "local-cert.pem");
  const std::string clave = prueba::leer(t / "local-clave.pem");
  auto otro = crearCertificadoLocal(ahoraMismo());
  ASSERT_TRUE(otro);
  const struct {
    const char* nombre;
    std::string cert, clave, error;
  } casos[] = {
      {"certificado sin PEM", "nada", clave, "falta «velarta preparar»: local-cert.pem no trae ningún certificado"},
      {"clave sin PEM", cert, "nada", "falta «velarta preparar»: local-clave.pem no trae ninguna clave"},
      {"clave de otro par", cert, otro->clave,
       "falta «velarta preparar»: la clave de local-clave.pem no es la de local-cert.pem"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::escribir(t / "local-cert.pem", c.cert);
    prueba::escribir(t / "local-clave.pem", c.clave);
    auto r = cargarIdentidadTLS(t.ruta(), prueba::disco());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), c.error);
  }
}

// The command through the real program, checked with openssl verify.
TEST(OrdenPreparar, ImprimeLaRutaYElServidorVerificaBajoLaAutoridad) {
  const carpetaTemporal t;
  const fs::path carpetaDatos = t / "datos";
  auto r = prueba::ejecutar({"preparar"}, {{"VELARTA_DIR", carpetaDatos.string()}});
  ASSERT_EQ(r.codigo, 0) << r.err;
  EXPECT_EQ(r.out, (carpetaDatos / "local-ca.pem").string() + "\n");
  EXPECT_EQ(r.err, "");
  const auto v = ejecutarPrograma("openssl",
                                  {"verify", "-CAfile", (carpetaDatos / "local-ca.pem").string(), "-purpose",
                                   "sslserver", "-verify_ip", "127.0.0.1", (carpetaDatos / "local-cert.pem").string()},
                                  {{"OPENSSL_CONF", "/dev/null"}});
  EXPECT_EQ(v.codigo, 0) << v.out << v.err;
  const std::string ca = prueba::leer(carpetaDatos / "local-ca.pem");
  r = prueba::ejecutar({"preparar"}, {{"VELARTA_DIR", carpetaDatos.string()}});
  ASSERT_EQ(r.codigo, 0) << r.err;
  EXPECT_EQ(r.out, (carpetaDatos / "local-ca.pem").string() + "\n");
  EXPECT_EQ(prueba::leer(carpetaDatos / "local-ca.pem"), ca);

  prueba::escribir(carpetaDatos / "local-ca.pem", prueba::leer(prueba::pki() / "raiz.pem"));
  r = prueba::ejecutar({"preparar"}, {{"VELARTA_DIR", carpetaDatos.string()}});
  EXPECT_EQ(r.codigo, 1);
  EXPECT_EQ(r.err, "velarta: el certificado local no es de Velarta: borre " + (carpetaDatos / "local-ca.pem").string() +
                       " y vuelva a instalar\n");
}

}  // namespace
