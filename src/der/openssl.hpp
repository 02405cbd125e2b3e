// Owners of OpenSSL objects: each handle is freed once, by the function
// OpenSSL gives for its type, on every path out of the scope that holds it.
// For the .cpp files that call OpenSSL (this header pulls in its headers).
#pragma once

#include <memory>
#include <string>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace velarta::openssl {

template <auto liberar>
struct liberador {
  template <typename T>
  void operator()(T* p) const {
    liberar(p);
  }
};

template <typename T, auto liberar>
using propio = std::unique_ptr<T, liberador<liberar>>;

using clave = propio<EVP_PKEY, EVP_PKEY_free>;
using x509 = propio<X509, X509_free>;
using nombre = propio<X509_NAME, X509_NAME_free>;
using contextoClave = propio<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using contextoResumen = propio<EVP_MD_CTX, EVP_MD_CTX_free>;
using metodoResumen = propio<EVP_MD, EVP_MD_free>;
using numero = propio<BIGNUM, BN_free>;
using entero = propio<ASN1_INTEGER, ASN1_INTEGER_free>;
using tipoASN1 = propio<ASN1_TYPE, ASN1_TYPE_free>;
using pkcs12 = propio<PKCS12, PKCS12_free>;
using pkcs8 = propio<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using parametrosPBE = propio<PBEPARAM, PBEPARAM_free>;
using parametrosPBES2 = propio<PBE2PARAM, PBE2PARAM_free>;
using parametrosPBKDF2 = propio<PBKDF2PARAM, PBKDF2PARAM_free>;
using listaCRL = propio<X509_CRL, X509_CRL_free>;
using peticionOCSP = propio<OCSP_REQUEST, OCSP_REQUEST_free>;
using respuestaOCSP = propio<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using basicaOCSP = propio<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using idOCSP = propio<OCSP_CERTID, OCSP_CERTID_free>;

// Stacks of certificates: one that only lends them (their owners free
// them), and one that holds and frees them.
inline void soltarPila(STACK_OF(X509) * s) { sk_X509_free(s); }
inline void liberarPila(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using pilaPrestada = propio<STACK_OF(X509), soltarPila>;
using pilaPropia = propio<STACK_OF(X509), liberarPila>;

// Memory OpenSSL allocated for the caller (i2d_* output, BN_bn2dec,
// ASN1_STRING_to_UTF8): OPENSSL_free is a macro, so it is wrapped.
struct liberadorMemoria {
  void operator()(void* p) const { OPENSSL_free(p); }
};
using bytes = std::unique_ptr<unsigned char, liberadorMemoria>;
using texto = std::unique_ptr<char, liberadorMemoria>;

// The stacks, freed with what they hold.
struct liberadorBolsas {
  void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
};
using bolsas = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), liberadorBolsas>;
struct liberadorPKCS7 {
  void operator()(STACK_OF(PKCS7) * s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};
using contenidosPKCS7 = std::unique_ptr<STACK_OF(PKCS7), liberadorPKCS7>;

// The text of the oldest error OpenSSL queued on this thread, and the queue
// emptied, so that a later step does not report this one.
inline std::string ultimoError() {
  char texto[256] = "error de OpenSSL";
  if (const unsigned long e = ERR_get_error(); e != 0) ERR_error_string_n(e, texto, sizeof texto);
  ERR_clear_error();
  return texto;
}

// The DER that an i2d_* call writes for `objeto`, or "" when it fails.
template <typename T, typename F>
std::string aDER(const T* objeto, F i2d) {
  unsigned char* der = nullptr;
  const int largo = i2d(objeto, &der);
  const bytes propio(der);
  if (largo <= 0 || der == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(largo));
}

}  // namespace velarta::openssl
