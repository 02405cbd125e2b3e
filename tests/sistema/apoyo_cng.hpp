// Keys of the test PKI inside CNG, for the Windows units run for real: the
// PEM private key turned into a BCRYPT_RSAPRIVATE_BLOB and imported into the
// software provider (MS_KEY_STORAGE_PROVIDER), as a smart card's or the
// store's key would be reached. Windows only.
#pragma once

#include <windows.h>
#include <ncrypt.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <string>

namespace prueba {

// BCRYPT_RSAPRIVATE_BLOB of the RSA key in `pem`: the header, then exponent,
// modulus and the two primes, big-endian. Empty when `pem` holds no RSA key.
inline std::string blobRSA(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  if (k == nullptr) return {};
  BIGNUM *n = nullptr, *e = nullptr, *p = nullptr, *q = nullptr;
  std::string blob;
  if (EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
      EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_E, &e) == 1 &&
      EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_FACTOR1, &p) == 1 &&
      EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_FACTOR2, &q) == 1) {
    const auto bytes = [](const BIGNUM* x) {
      std::string s(static_cast<std::size_t>(BN_num_bytes(x)), '\0');
      BN_bn2bin(x, reinterpret_cast<unsigned char*>(s.data()));
      return s;
    };
    const std::string be = bytes(e), bn = bytes(n), bp = bytes(p), bq = bytes(q);
    BCRYPT_RSAKEY_BLOB cabecera{BCRYPT_RSAPRIVATE_MAGIC,       static_cast<ULONG>(BN_num_bits(n)),
                                static_cast<ULONG>(be.size()), static_cast<ULONG>(bn.size()),
                                static_cast<ULONG>(bp.size()), static_cast<ULONG>(bq.size())};
    blob.assign(reinterpret_cast<const char*>(&cabecera), sizeof cabecera);
    blob += be + bn + bp + bq;
  }
  BN_free(n);
  BN_free(e);
  BN_free(p);
  BN_free(q);
  EVP_PKEY_free(k);
  return blob;
}

// The key of `pem` imported into the software provider, not persisted: a
// handle of the process, or 0 with `estado` set.
inline NCRYPT_KEY_HANDLE importarEnCNG(const std::string& pem, SECURITY_STATUS& estado) {
  NCRYPT_PROV_HANDLE prov = 0;
  estado = NCryptOpenStorageProvider(&prov, MS_KEY_STORAGE_PROVIDER, 0);
  if (estado != 0) return 0;
  std::string blob = blobRSA(pem);
  NCRYPT_KEY_HANDLE h = 0;
  estado = NCryptImportKey(prov, 0, BCRYPT_RSAPRIVATE_BLOB, nullptr, &h, reinterpret_cast<PBYTE>(blob.data()),
                           static_cast<DWORD>(blob.size()), 0);
  NCryptFreeObject(prov);
  return estado == 0 ? h : 0;
}

// The key of `pem` as a persisted key named `nombre` of the software
// provider (made, given the blob, finalised): what a certificate's
// CERT_KEY_PROV_INFO_PROP_ID can name. 0 with `estado` set when the provider
// refuses a step.
inline NCRYPT_KEY_HANDLE persistirEnCNG(const std::string& pem, const wchar_t* nombre, SECURITY_STATUS& estado) {
  NCRYPT_PROV_HANDLE prov = 0;
  estado = NCryptOpenStorageProvider(&prov, MS_KEY_STORAGE_PROVIDER, 0);
  if (estado != 0) return 0;
  std::string blob = blobRSA(pem);
  NCRYPT_KEY_HANDLE h = 0;
  estado = NCryptCreatePersistedKey(prov, &h, BCRYPT_RSA_ALGORITHM, nombre, 0, NCRYPT_OVERWRITE_KEY_FLAG);
  if (estado == 0) {
    estado = NCryptSetProperty(h, BCRYPT_RSAPRIVATE_BLOB, reinterpret_cast<PBYTE>(blob.data()),
                               static_cast<DWORD>(blob.size()), 0);
  }
  if (estado == 0) estado = NCryptFinalizeKey(h, 0);
  NCryptFreeObject(prov);
  if (estado != 0 && h != 0) {
    NCryptFreeObject(h);
    h = 0;
  }
  return h;
}

}  // namespace prueba
