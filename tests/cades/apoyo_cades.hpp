// Test support for the CMS builder and the signing dispatch: the throwaway
// PKI loaded as an identity, openssl cms -verify on the bytes written, and a
// small DER walker that takes a CMS apart so tests can look at its fields.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/apoyo.hpp"
#include "p12/apoyo_pki.hpp"
#include "der/certificado.hpp"
#include "p12/clave_memoria.hpp"
#include "der/der.hpp"
#include "p12/firmante.hpp"

namespace prueba {

// 15 January 2025, 10:30:00 UTC.
inline velarta::instante momentoDePrueba() {
  using namespace std::chrono;
  return sys_days{year{2025} / January / 15} + hours{10} + minutes{30};
}

// ---- openssl cms -verify -------------------------------------------------

struct verificacion {
  salida s;
  std::string contenido;  // what openssl wrote as the verified content
  bool correcta() const { return s.codigo == 0 && s.err.find("Verification successful") != std::string::npos; }
};

// Verifies `firma` (DER) with the PKI root as the trust anchor; `separado`
// is the content of a detached signature; `conIntermedia` hands openssl the
// intermediate authority too (for signatures that carry only the signer's
// certificate). OpenSSL 3.0's cms -verify builds the chain only from the
// certificates inside the CMS and the trust store (-certfile just finds the
// signer), so the intermediate goes into the store beside the root; without
// partial-chain verification the chain must still end at the root.
inline verificacion verificarCMS(const std::string& firma, const std::optional<std::string>& separado = std::nullopt,
                                 bool conIntermedia = false) {
  const carpetaTemporal t;
  escribir(t / "firma.der", firma);
  std::vector<std::string> args = {"cms",
                                   "-verify",
                                   "-binary",
                                   "-inform",
                                   "DER",
                                   "-in",
                                   (t / "firma.der").string(),
                                   "-CAfile",
                                   (conIntermedia ? pki() / "cadena.pem" : laIdentidad().raiz).string(),
                                   "-out",
                                   (t / "salida").string()};
  if (separado) {
    escribir(t / "contenido", *separado);
    args.insert(args.end(), {"-content", (t / "contenido").string()});
  }
  verificacion v;
  v.s = ejecutarPrograma("openssl", args, {{"OPENSSL_CONF", "/dev/null"}});
  v.contenido = leer(t / "salida");
  return v;
}

// ---- Taking a CMS apart ----------------------------------------------------

inline velarta::der::elemento leerDer(velarta::der::lector& l, std::uint8_t etiqueta) {
  auto e = l.leer(etiqueta);
  if (!e) throw std::runtime_error("DER de la prueba: " + e.error().texto());
  return *e;
}

inline velarta::der::lector entrarDer(velarta::der::lector& l, std::uint8_t etiqueta) {
  auto e = l.entrar(etiqueta);
  if (!e) throw std::runtime_error("DER de la prueba: " + e.error().texto());
  return *e;
}

struct firmanteLeido {
  std::string completo;
  std::string sid;                          // IssuerAndSerialNumber, whole
  std::string algoritmoResumen;             // whole AlgorithmIdentifier
  std::string atributos;                    // content of signedAttrs [0]
  std::vector<std::string> listaAtributos;  // each Attribute, whole, in order
  std::string algoritmoFirma;
  std::string firma;      // the signature value
  std::string sinFirmar;  // content of unsignedAttrs [1], "" when absent
};

struct cmsLeido {
  std::string version;       // whole INTEGER
  std::string algoritmos;    // content of digestAlgorithms
  std::string encapsulado;   // whole encapContentInfo
  std::string certificados;  // content of certificates [0]
  std::string crls;          // content of crls [1], "" when absent (long-term data)
  std::string firmantesContenido;
  std::vector<firmanteLeido> firmantes;
};

inline firmanteLeido leerFirmante(std::string_view completo) {
  using namespace velarta::der;
  firmanteLeido f;
  f.completo = completo;
  lector r(completo);
  lector s = entrarDer(r, kSecuencia);
  leerDer(s, kEntero);
  f.sid = leerDer(s, kSecuencia).completo;
  f.algoritmoResumen = leerDer(s, kSecuencia).completo;
  if (s.mira(contexto(0))) f.atributos = leerDer(s, contexto(0)).contenido;  // absent in plain CMS
  lector a(f.atributos);
  while (!a.vacio()) f.listaAtributos.emplace_back(leerDer(a, kSecuencia).completo);
  f.algoritmoFirma = leerDer(s, kSecuencia).completo;
  f.firma = leerDer(s, kCadenaDeOctetos).contenido;
  if (s.mira(contexto(1))) f.sinFirmar = leerDer(s, contexto(1)).contenido;
  if (!s.vacio() || !r.vacio()) throw std::runtime_error("SignerInfo con datos de más");
  return f;
}

inline cmsLeido desmontar(std::string_view ci) {
  using namespace velarta::der;
  cmsLeido c;
  lector r(ci);
  lector info = entrarDer(r, kSecuencia);
  leerDer(info, kOid);
  lector explicito = entrarDer(info, contexto(0));
  lector sd = entrarDer(explicito, kSecuencia);
  c.version = leerDer(sd, kEntero).completo;
  c.algoritmos = leerDer(sd, kConjunto).contenido;
  c.encapsulado = leerDer(sd, kSecuencia).completo;
  c.certificados = leerDer(sd, contexto(0)).contenido;
  if (sd.mira(contexto(1))) c.crls = leerDer(sd, contexto(1)).contenido;
  c.firmantesContenido = leerDer(sd, kConjunto).contenido;
  lector fs(c.firmantesContenido);
  while (!fs.vacio()) c.firmantes.push_back(leerFirmante(leerDer(fs, kSecuencia).completo));
  if (!sd.vacio() || !explicito.vacio() || !info.vacio() || !r.vacio())
    throw std::runtime_error("CMS con datos de más");
  return c;
}

// The value (first element of the SET) of the attribute whose type is `tipo`
// (a whole OID element), or nullopt.
inline std::optional<std::string> valorAtributo(const firmanteLeido& f, std::string_view tipo) {
  using namespace velarta::der;
  for (const auto& a : f.listaAtributos) {
    lector r(a);
    lector s = entrarDer(r, kSecuencia);
    if (leerDer(s, kOid).completo != tipo) continue;
    lector valores = entrarDer(s, kConjunto);
    auto v = valores.leerElemento();
    if (!v) throw std::runtime_error("atributo vacío");
    return std::string(v->completo);
  }
  return std::nullopt;
}

inline std::string hex(std::string_view s) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  for (const unsigned char c : s) {
    if (!h.empty()) h += ' ';
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (const int x : b) s += static_cast<char>(x);
  return s;
}

// The DER of the identifiers a CMS signature carries, written out here so
// the tests do not take them from the code under test.
namespace oidCMS {
inline const std::string kIdData = bytes({0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});
inline const std::string kIdSignedData = bytes({0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02});
inline const std::string kSha1 = bytes({0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A});
inline const std::string kSha256 = bytes({0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01});
inline const std::string kSha384 = bytes({0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02});
inline const std::string kSha512 = bytes({0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03});
inline const std::string kNulo = bytes({0x05, 0x00});
inline const std::string kTipoContenido = bytes({0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03});
inline const std::string kResumenMensaje = bytes({0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04});
inline const std::string kHoraFirma = bytes({0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05});
inline const std::string kPista = bytes({0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x04});
inline const std::string kPolitica =
    bytes({0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x0F});
inline const std::string kCertV2 =
    bytes({0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x2F});
}  // namespace oidCMS

// The signingTime of the one signer of the CMS `der`, as openssl prints it
// ("Jan  2 22:43:10 2027 GMT"); "" when it has none.
inline std::string horaDeFirmaCMS(const std::string& der) {
  const auto s = ejecutarPrograma("openssl", {"cms", "-cmsout", "-print", "-inform", "DER"}, {}, der);
  const std::size_t atributo = s.out.find("signingTime (1.2.840.113549.1.9.5)");
  if (atributo == std::string::npos) return {};
  const std::size_t hora = s.out.find("UTCTIME:", atributo);
  if (hora == std::string::npos) return {};
  const std::size_t inicio = hora + 8;
  return s.out.substr(inicio, s.out.find('\n', inicio) - inicio);
}

// `t` as openssl prints a UTCTime ("Jan  2 22:43:10 2027 GMT"), written
// out by hand: the Windows runtime has neither gmtime_r nor strftime's %e.
inline std::string comoOpenSSL(std::chrono::system_clock::time_point t) {
  static constexpr const char* kMeses[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto dias = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day fecha{dias};
  const std::chrono::hh_mm_ss hora{std::chrono::floor<std::chrono::seconds>(t - dias)};
  char texto[64];
  std::snprintf(texto, sizeof texto, "%s %2u %02d:%02d:%02d %d GMT", kMeses[unsigned(fecha.month()) - 1],
                unsigned(fecha.day()), int(hora.hours().count()), int(hora.minutes().count()),
                int(hora.seconds().count()), int(fecha.year()));
  return texto;
}

}  // namespace prueba
