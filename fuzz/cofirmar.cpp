// cofirmarCAdES on arbitrary bytes: the existing signature is outside input.
// Whatever it is, the call must either refuse it or give a signature that
// OpenSSL's CMS reader takes and that can itself be co-signed again.
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "cades/cades.hpp"
#include "p12/clave_memoria.hpp"

namespace {

struct identidad {
  std::unique_ptr<velarta::claveEnMemoria> clave;
  std::vector<velarta::certificado> cadena;
};

// A small RSA key (signing speed matters here, not strength) and a
// self-signed certificate for it.
identidad crear() {
  EVP_PKEY* k = EVP_RSA_gen(1024);
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_NAME* n = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("fuzz"), -1, -1, 0);
  X509_set_issuer_name(x, n);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, k);
  X509_sign(x, k, EVP_sha256());
  unsigned char* p = nullptr;
  const int largo = i2d_X509(x, &p);
  const std::string der(reinterpret_cast<char*>(p), static_cast<std::size_t>(largo));
  OPENSSL_free(p);
  X509_free(x);
  identidad id;
  id.clave = std::make_unique<velarta::claveEnMemoria>(k);
  EVP_PKEY_free(k);
  id.cadena.push_back(*velarta::certificado::deDER(der));
  return id;
}

// Whether OpenSSL reads `der` whole as a CMS ContentInfo.
bool esCMS(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  const bool entero = cms != nullptr && p == reinterpret_cast<const unsigned char*>(der.data() + der.size());
  CMS_ContentInfo_free(cms);
  ERR_clear_error();
  return entero;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  static const identidad id = crear();
  const std::string_view firma(reinterpret_cast<const char*>(datos), largo);
  const auto cuando = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  velarta::opcionesCMS o;
  o.hash = largo % 2 == 0 ? velarta::funcionHash::sha256 : velarta::funcionHash::sha512;
  const auto r = velarta::cofirmarCAdES(firma, *id.clave, id.cadena, o, cuando);
  if (r) {
    if (!esCMS(*r)) std::abort();
    const auto otra = velarta::cofirmarCAdES(*r, *id.clave, id.cadena, o, cuando);
    if (!otra) std::abort();
  }
  return 0;
}
