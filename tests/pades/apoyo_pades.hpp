// Test support for the PAdES unit: the small PDFs of tests/pdf/apoyo_pdf.hpp,
// the test identity of tests/pki.sh, a CMS made by OpenSSL, and pdfsig with
// the test root trusted in an NSS database.
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/apoyo.hpp"
#include "pdf/apoyo_pdf.hpp"
#include "p12/apoyo_pki.hpp"
#include "der/certificado.hpp"
#include "p12/clave_memoria.hpp"

namespace prueba {

// The signing identity of the test PKI: the RSA leaf "firma", with the
// intermediate and the root after it.
inline identidadPrueba identidadDePruebas(const std::string& nombre = "firma") { return identidadDe(nombre); }

// A detached CMS made by OpenSSL over `datos`, with the identity's whole chain.
inline std::string cmsOpenSSL(const identidadPrueba& id, std::string_view datos, const EVP_MD* md = EVP_sha256()) {
  BIO* entrada = BIO_new_mem_buf(datos.data(), static_cast<int>(datos.size()));
  STACK_OF(X509)* otros = sk_X509_new_null();
  for (std::size_t i = 1; i < id.cadena.size(); ++i) sk_X509_push(otros, id.cadena[i].x509());
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, otros, nullptr, CMS_DETACHED | CMS_BINARY | CMS_PARTIAL);
  CMS_add1_signer(cms, id.cadena[0].x509(), id.evp.get(), md, CMS_BINARY);
  CMS_final(cms, entrada, nullptr, CMS_DETACHED | CMS_BINARY);
  unsigned char* der = nullptr;
  const int n = i2d_CMS_ContentInfo(cms, &der);
  std::string r(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  CMS_ContentInfo_free(cms);
  sk_X509_free(otros);
  BIO_free(entrada);
  return r;
}

// A detached CMS made by OpenSSL for content whose digest is `resumen`: the
// message-digest attribute is put in by hand before the signer signs.
inline std::string cmsDeResumen(const identidadPrueba& id, std::string_view resumen, const EVP_MD* md) {
  STACK_OF(X509)* otros = sk_X509_new_null();
  for (std::size_t i = 1; i < id.cadena.size(); ++i) sk_X509_push(otros, id.cadena[i].x509());
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, otros, nullptr, CMS_DETACHED | CMS_BINARY | CMS_PARTIAL);
  CMS_SignerInfo* si = CMS_add1_signer(cms, id.cadena[0].x509(), id.evp.get(), md, CMS_BINARY | CMS_NOSMIMECAP);
  CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, resumen.data(),
                              static_cast<int>(resumen.size()));
  CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1);
  CMS_SignerInfo_sign(si);
  unsigned char* der = nullptr;
  const int n = i2d_CMS_ContentInfo(cms, &der);
  std::string r(reinterpret_cast<char*>(der), static_cast<std::size_t>(n > 0 ? n : 0));
  OPENSSL_free(der);
  CMS_ContentInfo_free(cms);
  sk_X509_free(otros);
  return r;
}

// pdfsig's report of `pdf`, with the test root trusted in a fresh NSS database.
inline salida pdfsig(const std::string& pdf) {
  static carpetaTemporal nss;
  static const bool lista = [] {
    ejecutarPrograma("certutil", {"-N", "--empty-password", "-d", nss.ruta().string()});
    const auto s = ejecutarPrograma("certutil", {"-A", "-n", "raiz", "-t", "CT,C,C", "-i",
                                                 (pki() / "raiz.pem").string(), "-d", nss.ruta().string()});
    return s.codigo == 0;
  }();
  if (!lista) throw std::runtime_error("certutil no prepara la base NSS");
  carpetaTemporal t;
  escribir(t / "f.pdf", pdf);
  return ejecutarPrograma("pdfsig", {"-nssdir", nss.ruta().string(), (t / "f.pdf").string()});
}

// qpdf --check of `pdf`: exit status and report.
inline salida qpdfCheck(const std::string& pdf) {
  carpetaTemporal t;
  escribir(t / "f.pdf", pdf);
  return ejecutarPrograma("qpdf", {"--check", (t / "f.pdf").string()});
}

}  // namespace prueba
