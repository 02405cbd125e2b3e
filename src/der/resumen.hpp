// The hash functions the signatures use, and digests made with them. The
// table below is the one place that says how each function is named and
// identified in CMS, XML-DSig, PKCS#12 and PBKDF2.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "der/oid.hpp"

namespace velarta {

enum class funcionHash { sha1, sha224, sha256, sha384, sha512 };

// One hash function. An empty URI is a form Velarta neither writes nor reads.
struct filaResumen {
  funcionHash hash;
  const char* nombre;            // OpenSSL's name ("SHA256"), for EVP look-ups
  std::string_view oidDER;       // AlgorithmIdentifier OID, whole DER element (RFC 3370, RFC 5754)
  std::string_view oidTexto;     // the same, dotted
  std::string_view oidHmac;      // HMAC with it, dotted (RFC 8018 appendix B.1.1-B.1.2)
  std::string_view uri;          // XML-DSig digest method (RFC 3275, XML Encryption §5.7)
  std::string_view uriFirmaRsa;  // XML-DSig RSA signature method (RFC 6931 §2.3.2-§2.3.3)
  std::size_t largo;             // output size in bytes
  std::size_t bloque;            // input block size in bytes (RFC 7292 appendix B.2's v)
};

inline constexpr filaResumen kResumenes[] = {
    {funcionHash::sha1, "SHA1", oid::kSha1, "1.3.14.3.2.26", "1.2.840.113549.2.7",
     "http://www.w3.org/2000/09/xmldsig#sha1", "", 20, 64},
    {funcionHash::sha224, "SHA224", oid::kSha224, "2.16.840.1.101.3.4.2.4", "1.2.840.113549.2.8", "", "", 28, 64},
    {funcionHash::sha256, "SHA256", oid::kSha256, "2.16.840.1.101.3.4.2.1", "1.2.840.113549.2.9",
     "http://www.w3.org/2001/04/xmlenc#sha256", "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", 32, 64},
    {funcionHash::sha384, "SHA384", oid::kSha384, "2.16.840.1.101.3.4.2.2", "1.2.840.113549.2.10", "",
     "http://www.w3.org/2001/04/xmldsig-more#rsa-sha384", 48, 128},
    {funcionHash::sha512, "SHA512", oid::kSha512, "2.16.840.1.101.3.4.2.3", "1.2.840.113549.2.11",
     "http://www.w3.org/2001/04/xmlenc#sha512", "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", 64, 128},
};

// The row of `h`.
constexpr const filaResumen& filaDe(funcionHash h) {
  for (const auto& f : kResumenes) {
    if (f.hash == h) return f;
  }
  return kResumenes[2];
}

// The row whose `campo` equals `valor` (compared as given), if any.
template <typename Campo>
const filaResumen* filaPor(Campo filaResumen::*campo, std::string_view valor) {
  for (const auto& f : kResumenes) {
    if (!std::string_view(f.*campo).empty() && std::string_view(f.*campo) == valor) return &f;
  }
  return nullptr;
}

// The digest of `datos` (largo of its row).
std::string resumir(funcionHash h, std::string_view datos);

// Output size in bytes.
constexpr std::size_t largoResumen(funcionHash h) { return filaDe(h).largo; }

// OpenSSL's name of the function ("SHA256"), for EVP look-ups.
constexpr const char* nombreOpenSSL(funcionHash h) { return filaDe(h).nombre; }

// The whole DER OBJECT IDENTIFIER of the function, for AlgorithmIdentifiers.
constexpr std::string_view oidDeResumen(funcionHash h) { return filaDe(h).oidDER; }

// The function of an XML digest URI, or of its short name ("sha1", "sha-1",
// "sha256", "sha-256" …), in any letter case; only functions with a URI.
std::optional<funcionHash> hashDeURI(std::string_view texto);

// The hash function an algorithm name stands for ("SHA256withRSA", "SHA-384",
// any case); "algoritmo no admitido: %s".
resultado_o<funcionHash> hashDe(std::string_view algoritmo);

// An incremental digest, for content that arrives in pieces (the two byte
// ranges of a PDF, a large file).
class resumidor final {
 public:
  explicit resumidor(funcionHash h);
  ~resumidor();
  // A copy carries the state on: one prefix digested once, several endings.
  resumidor(const resumidor& otro);
  resumidor& operator=(const resumidor&) = delete;
  void anadir(std::string_view datos);
  std::string terminar();

 private:
  void* ctx_;  // EVP_MD_CTX, kept out of this header
};

}  // namespace velarta
