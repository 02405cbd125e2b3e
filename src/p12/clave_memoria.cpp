#include "p12/clave_memoria.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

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
  unsigned char* der = nullptr;
  const int largo = i2d_PUBKEY(clave_, &der);
  if (largo <= 0) return {};
  std::string salida(reinterpret_cast<const char*>(der), static_cast<std::size_t>(largo));
  OPENSSL_free(der);
  return salida;
}

resultado_o<std::string> claveEnMemoria::firmarResumen(funcionHash h, std::string_view resumen) const {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(clave_, nullptr);
  if (ctx == nullptr) return falla(errorOpenSSL());
  std::string firma;
  std::size_t largo = 0;
  const auto* md = EVP_get_digestbyname(nombreOpenSSL(h));
  const bool ok = EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
                  EVP_PKEY_sign(ctx, nullptr, &largo, reinterpret_cast<const unsigned char*>(resumen.data()),
                                resumen.size()) == 1;
  if (ok) {
    firma.resize(largo);
    if (EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(firma.data()), &largo,
                      reinterpret_cast<const unsigned char*>(resumen.data()), resumen.size()) == 1) {
      firma.resize(largo);
      EVP_PKEY_CTX_free(ctx);
      return firma;
    }
  }
  EVP_PKEY_CTX_free(ctx);
  return falla(errorOpenSSL());
}

}  // namespace velarta
