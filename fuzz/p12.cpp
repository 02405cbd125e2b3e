// Fuzzes the reading of PKCS#12 files before they reach OpenSSL: BER to DER,
// the PFX fields, the normalisation (with small iteration counts only, so
// one input never hashes for seconds), and the PEM blocks of cadena.pem.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "p12/identidad.hpp"
#include "p12/p12.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view entrada(reinterpret_cast<const char*>(datos), largo);
  if (auto r = velarta::aDER(entrada, 0)) {
    // DER converts to itself.
    const auto otra = velarta::aDER(r->der, 0);
    if (!otra || otra->der != r->der || !otra->resto.empty()) std::abort();
    const auto campos = velarta::leerPFX(r->der);
    if (campos && campos->iteraciones <= 64) (void)velarta::p12EnDER(entrada, "x");
  }
  (void)velarta::der::juntar({std::string(entrada)});
  (void)velarta::bloquesPEM(entrada);
  return 0;
}
