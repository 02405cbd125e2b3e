#include "p12/clave_memoria.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "der/openssl.hpp"

namespace velarta {

namespace {
std::string errorOpenSSL() {
  char texto[256] = "error de OpenSSL";
  if (const unsigned long e = ERR_get_error(); e != 0) ERR_error_string_n(e, texto, sizeof texto);
  ERR_clear_error();
  return texto;
}
}  // namespace

claveEnMemoria::claveEnMemoria(EVP_PKEY* clave) : clave_(clave) { EVP_PKEY_up_ref(clave_); }

claveEnMemoria::~claveEnMemoria() { EVP_PKEY_free(clave_); }

std::string claveEnMemoria::clavePublica() const {
  return openssl::aDER(clave_, i2d_PUBKEY);
}

resultado_o<std::string> claveEnMemoria::firmarResumen(funcionHash h, std::string_view resumen) const {
  const openssl::contextoClave ctx(EVP_PKEY_CTX_new(clave_, nullptr));
  if (!ctx) return falla(errorOpenSSL());
  std::string firma;
  std::size_t largo = 0;
  const auto* md = EVP_get_digestbyname(nombreOpenSSL(h));
  const auto* r = reinterpret_cast<const unsigned char*>(resumen.data());
  const bool ok = md != nullptr && EVP_PKEY_sign_init(ctx.get()) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 &&
                  EVP_PKEY_sign(ctx.get(), nullptr, &largo, r, resumen.size()) == 1;
  if (!ok) return falla(errorOpenSSL());
  firma.resize(largo);
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(firma.data()), &largo, r, resumen.size()) != 1) {
    return falla(errorOpenSSL());
  }
  firma.resize(largo);
  return firma;
}

}  // namespace velarta
