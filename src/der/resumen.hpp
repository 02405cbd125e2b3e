// The hash functions the signatures use, and digests made with them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velarta {

enum class funcionHash { sha1, sha256, sha384, sha512 };

// The digest of `datos` (20, 32, 48 or 64 bytes).
std::string resumir(funcionHash h, std::string_view datos);

// Output size in bytes.
std::size_t largoResumen(funcionHash h);

// OpenSSL's name of the function ("SHA256"), for EVP look-ups.
const char* nombreOpenSSL(funcionHash h);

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
