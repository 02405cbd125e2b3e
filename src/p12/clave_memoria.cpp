/*
 * Exports the public half of an OpenSSL key as DER and signs ready-made digests with it. The
 * constructor adds a reference that the destructor drops, so the caller's handle and this one are
 * released independently.
 */
#include "p12/clave_memoria.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "der/openssl.hpp"

namespace velarta {

claveEnMemoria::claveEnMemoria(EVP_PKEY* clave) : clave_(clave) { EVP_PKEY_up_ref(clave_); }

claveEnMemoria::~claveEnMemoria() { EVP_PKEY_free(clave_); }

std::string claveEnMemoria::clavePublica() const { return openssl::aDER(clave_, i2d_PUBKEY); }

resultado_o<std::string> claveEnMemoria::firmarResumen(funcionHash h, std::string_view resumen) const {
  const openssl::contextoClave ctx(EVP_PKEY_CTX_new(clave_, nullptr));
  if (!ctx) return falla(openssl::ultimoError());
  std::string firma;
  std::size_t largo = 0;
  const auto* md = EVP_get_digestbyname(nombreOpenSSL(h));
  const auto* r = reinterpret_cast<const unsigned char*>(resumen.data());
  // PKCS#1 padding with a named digest makes EVP_PKEY_sign wrap `resumen` in a DigestInfo and
  // refuse one of the wrong length. The null output buffer only asks for the size.
  const bool ok = md != nullptr && EVP_PKEY_sign_init(ctx.get()) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 &&
                  EVP_PKEY_sign(ctx.get(), nullptr, &largo, r, resumen.size()) == 1;
  if (!ok) return falla(openssl::ultimoError());
  firma.resize(largo);
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(firma.data()), &largo, r, resumen.size()) != 1) {
    return falla(openssl::ultimoError());
  }
  // The sizing call reports a maximum; the second call leaves the length really written in
  // `largo`.
  firma.resize(largo);
  return firma;
}

}  // namespace velarta
