// A substitute for the user's store and the system's key, for the tests of
// the store choice (tests/p12) and of a signature made through it
// (tests/general): lists of DER certificates with keys that the tests fill,
// a chooser that answers one of them or cancels, and a signer that answers
// signatures or a status.
#pragma once

#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <map>
#include <optional>

#include "der/resumen.hpp"
#include "p12/almacen.hpp"
#include "p12/apoyo_pki.hpp"

namespace prueba::almacen {

using namespace velarta;
using prueba::pki;

// A substitute for the system's key: signs with a key in memory (which may
// not be the certificate's), or answers a status.
class claveFalsa final : public claveDelSistema {
 public:
  claveFalsa(std::shared_ptr<EVP_PKEY> k, std::optional<std::string> estado)
      : k_(std::move(k)), estado_(std::move(estado)) {}
  resultado_o<std::string> firmarHash(std::string_view hash, std::string_view resumen,
                                      std::size_t largo) const override {
    pedidos.push_back({std::string(hash), largo});
    if (estado_) return falla(*estado_);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k_.get(), nullptr);
    std::string firma(largo, '\0');
    std::size_t n = largo;
    const bool ok = EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_signature_md(ctx, EVP_get_digestbyname(std::string(hash).c_str())) == 1 &&
                    EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(firma.data()), &n,
                                  reinterpret_cast<const unsigned char*>(resumen.data()), resumen.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return falla("la clave falsa no firma");
    firma.resize(n);
    return firma;
  }
  struct pedido {
    std::string hash;
    std::size_t largo;
  };
  mutable std::vector<pedido> pedidos;

 private:
  std::shared_ptr<EVP_PKEY> k_;
  std::optional<std::string> estado_;
};

// A substitute store. A context is the address of a DER string in `almacenes`.
class almacenFalso final : public operacionesDeAlmacen {
 public:
  std::map<std::string, std::vector<std::string>> almacenes = {{"MY", {}}, {"CA", {}}, {"ROOT", {}}};
  std::map<std::string, std::shared_ptr<EVP_PKEY>> claves;  // by DER: the key the system holds for it
  std::optional<std::string> errorDeClave;                  // what acquiring a key answers
  std::optional<std::string> estadoDeFirma;                 // what signing answers
  // The chooser's answer: a DER, or none (cancelled).
  std::optional<std::string> respuesta;
  struct dialogo {
    std::vector<std::string> ders;
    std::string titulo, texto;
  };
  mutable std::vector<dialogo> dialogos;
  mutable int duplicados = 0;

  resultado_o<void> enumerar(std::string_view nombre,
                             const std::function<void(contextoDeAlmacen, std::string_view)>& visitar) const override {
    const auto a = almacenes.find(std::string(nombre));
    if (a == almacenes.end()) return falla("El sistema no puede encontrar el archivo especificado.");
    for (const auto& der : a->second) visitar(&der, der);
    return {};
  }
  contextoDeAlmacen duplicar(contextoDeAlmacen c) const override {
    ++duplicados;
    return c;
  }
  resultado_o<std::optional<std::string>> seleccionar(const std::vector<contextoDeAlmacen>& contextos,
                                                      std::string_view titulo, std::string_view texto) const override {
    dialogo d{{}, std::string(titulo), std::string(texto)};
    for (const contextoDeAlmacen c : contextos) d.ders.push_back(*static_cast<const std::string*>(c));
    dialogos.push_back(d);
    return respuesta;
  }
  resultado_o<std::shared_ptr<const claveDelSistema>> clavePrivada(contextoDeAlmacen c) const override {
    if (errorDeClave) return falla(*errorDeClave);
    const auto k = claves.find(*static_cast<const std::string*>(c));
    if (k == claves.end()) return falla("No se encuentra el conjunto de claves.");
    return std::make_shared<const claveFalsa>(k->second, estadoDeFirma);
  }
};

// A leaf issued by the test PKI's intermediate authority.
inline std::string hoja(const std::string& cn, const char* uso, std::time_t desde, std::time_t hasta, EVP_PKEY* clave) {
  static const auto claveEmisor = prueba::leerClavePEM(pki() / "intermedia.key");
  FILE* f = std::fopen((pki() / "intermedia.pem").c_str(), "rb");
  X509* emisor = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  X509* x = X509_new();
  X509_set_version(x, X509_VERSION_3);
  static long serie = 5000;
  ASN1_INTEGER_set(X509_get_serialNumber(x), ++serie);
  X509_NAME* n = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(emisor));
  ASN1_TIME_set(X509_getm_notBefore(x), desde);
  ASN1_TIME_set(X509_getm_notAfter(x), hasta);
  X509_set_pubkey(x, clave);
  if (uso != nullptr) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, emisor, x, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage, uso);
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  }
  X509_sign(x, claveEmisor.get(), EVP_sha256());
  std::string der = prueba::derDe(x);
  X509_free(x);
  X509_free(emisor);
  return der;
}

// The present: the PKI of tests/pki.sh is valid from the second it is made,
// which may be after this process started.
inline const reloj kAhora = [] { return std::chrono::system_clock::now(); };
inline const std::time_t kHoy = std::time(nullptr);
constexpr std::time_t kDia = 86400;

// The certificates of the cases, each with its key in the PKI.
struct material {
  std::string firma, caducado, cifrado, sinuso, ecdsa, autofirmado, raiz, intermedia;
  std::string soloFirmaDigital, otraConNoRepudio, futuro;
  std::map<std::string, std::shared_ptr<EVP_PKEY>> claves;
};

inline const material& m() {
  static const material x = [] {
    material r;
    const auto cargar = [&](const std::string& nombre, std::string& der) {
      der = prueba::leerCertificadoPEM(pki() / (nombre + ".pem"));
      if (std::filesystem::exists(pki() / (nombre + ".key")))
        r.claves[der] = prueba::leerClavePEM(pki() / (nombre + ".key"));
    };
    cargar("firma", r.firma);
    cargar("caducado", r.caducado);
    cargar("cifrado", r.cifrado);
    cargar("sinuso", r.sinuso);
    cargar("ecdsa", r.ecdsa);
    cargar("autofirmado", r.autofirmado);
    cargar("raiz", r.raiz);
    cargar("intermedia", r.intermedia);
    const auto clave = [&](const std::string& de) { return r.claves.at(de); };
    r.soloFirmaDigital =
        hoja("Solo firma digital", "critical,digitalSignature", kHoy - kDia, kHoy + 300 * kDia, clave(r.sinuso).get());
    r.otraConNoRepudio =
        hoja("Otra ciudadana", "critical,nonRepudiation", kHoy - kDia, kHoy + 300 * kDia, clave(r.cifrado).get());
    r.futuro = hoja("Aún no vale", "critical,digitalSignature,nonRepudiation", kHoy + kDia, kHoy + 300 * kDia,
                    clave(r.caducado).get());
    r.claves[r.soloFirmaDigital] = clave(r.sinuso);
    r.claves[r.otraConNoRepudio] = clave(r.cifrado);
    r.claves[r.futuro] = clave(r.caducado);
    return r;
  }();
  return x;
}

inline almacenFalso almacenCon(std::vector<std::string> personal) {
  almacenFalso a;
  a.almacenes["MY"] = std::move(personal);
  a.almacenes["CA"] = {m().intermedia};
  a.almacenes["ROOT"] = {m().raiz};
  a.claves = m().claves;
  return a;
}

// SHA-1 of the DER in lower-case hex, by OpenSSL alone.
inline std::string huellaDe(const std::string& der) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(der.data()), der.size(), d);
  std::string h;
  for (const unsigned char b : d) {
    h += "0123456789abcdef"[b >> 4];
    h += "0123456789abcdef"[b & 15];
  }
  return h;
}

inline std::vector<std::string> dersDe(const std::vector<candidato>& lista) {
  std::vector<std::string> ders;
  for (const auto& c : lista) ders.push_back(c.x.der());
  return ders;
}

inline firmante delAlmacenDe(const almacenFalso& a) {
  auto f = delAlmacen(a, "", kAhora, {}, false);
  if (!f) throw std::runtime_error(f.error().texto());
  return *f;
}

}  // namespace prueba::almacen
