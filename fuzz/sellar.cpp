// The timestamp adders on arbitrary bytes: a signed XML document (first
// byte even) or a CMS signature (odd) is outside input for `ampliar`.
// Whatever it is, the call must refuse it or give a result that reads again
// (a CMS that OpenSSL reads stays readable: what it copies, it copies as it
// stands) and that a second call finds already stamped.

#include <cstdint>
#include <cstdlib>

#include "cades/cms_entero.hpp"
#include "cades/cades_sello.hpp"
#include "xades/xades.hpp"

namespace {

// A token is opaque to the adders: any one DER element stands for it.
velarta::resultado_o<std::string> sellar(velarta::funcionHash, std::string_view) {
  return std::string("\x30\x03\x02\x01\x07", 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  if (largo == 0) return 0;
  const std::string_view entrada(reinterpret_cast<const char*>(datos) + 1, largo - 1);
  if (datos[0] % 2 == 0) {
    const auto r = velarta::conSelloDeTiempoXML(entrada, sellar);
    if (!r) return 0;
    if (!velarta::leerXML(*r)) std::abort();
    const auto otra = velarta::conSelloDeTiempoXML(*r, sellar);
    if (otra || otra.error().texto() != "todas las firmas del XML tienen ya sello de tiempo") std::abort();
  } else {
    const auto r = velarta::conSelloDeTiempo(entrada, sellar, velarta::funcionHash::sha256);
    if (!r) return 0;
    if (prueba::esCMS(entrada) && !prueba::esCMS(*r)) std::abort();
    const auto otra = velarta::conSelloDeTiempo(*r, sellar, velarta::funcionHash::sha256);
    if (!otra || *otra != *r) std::abort();
  }
  return 0;
}
