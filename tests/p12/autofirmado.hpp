// A throwaway RSA key and a certificate it signs itself, made in memory for
// the fuzzers and the in-process benchmarks; nothing here protects anything.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "der/certificado.hpp"
#include "der/openssl.hpp"
#include "p12/clave_memoria.hpp"

namespace prueba {

struct autofirmado {
  velarta::openssl::clave clave;
  velarta::certificado certificado;
};

struct plantillaAutofirmada {
  // The subject's attributes in order, as (short name, UTF-8 text).
  std::initializer_list<std::pair<const char*, const char*>> nombre;
  int bits = 1024;  // signing speed matters here, not strength
  long serie = 1;
  long desde = 0;  // seconds from now
  long durante = 86400;
};

inline autofirmado hacerAutofirmado(const plantillaAutofirmada& p) {
  velarta::openssl::clave k(EVP_RSA_gen(static_cast<unsigned>(p.bits)));
  velarta::openssl::x509 x(X509_new());
  bool hecho = k && x && X509_set_version(x.get(), X509_VERSION_3) == 1 &&
               ASN1_INTEGER_set(X509_get_serialNumber(x.get()), p.serie) == 1 &&
               X509_gmtime_adj(X509_getm_notBefore(x.get()), p.desde) != nullptr &&
               X509_gmtime_adj(X509_getm_notAfter(x.get()), p.desde + p.durante) != nullptr;
  X509_NAME* n = hecho ? X509_get_subject_name(x.get()) : nullptr;
  for (const auto& [campo, texto] : p.nombre) {
    hecho = hecho && X509_NAME_add_entry_by_txt(n, campo, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(texto),
                                                -1, -1, 0) == 1;
  }
  hecho = hecho && X509_set_issuer_name(x.get(), n) == 1 && X509_set_pubkey(x.get(), k.get()) == 1 &&
          X509_sign(x.get(), k.get(), EVP_sha256()) > 0;
  auto c = hecho ? velarta::certificado::deDER(velarta::openssl::aDER(x.get(), i2d_X509))
                 : velarta::resultado_o<velarta::certificado>(velarta::falla("sin certificado"));
  if (!c) throw std::runtime_error("no se ha podido hacer el certificado de prueba");
  return {std::move(k), std::move(*c)};
}

// The RSA public key of a real key, but a "signature" that is the digest
// itself: where what is checked is the document around the signature, the
// private-key operation (under the sanitizers) would take most of the time.
class firmadorRapido final : public velarta::firmador {
 public:
  explicit firmadorRapido(EVP_PKEY* k) : real_(k) {}
  std::string clavePublica() const override { return real_.clavePublica(); }
  velarta::resultado_o<std::string> firmarResumen(velarta::funcionHash, std::string_view resumen) const override {
    return std::string(resumen);
  }

 private:
  velarta::claveEnMemoria real_;
};

}  // namespace prueba
