// verificarFirmas on arbitrary bytes: the file to check is outside input
// for every reader the verifier has (CMS, XML signatures, PDF signature
// dictionaries and their later updates). Whatever it is, the call gives a
// verdict for each signature or a Spanish error, and the report writes.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/fuente.hpp"
#include "verificar/apoyo_confianza.hpp"
#include "verificar/verificar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view bytes(reinterpret_cast<const char*>(datos), largo);
  // Half of the input as a detached signature's data, so that path runs too.
  const velarta::fuente archivo = velarta::fuente::deBytes(bytes);
  const velarta::fuente firmado = velarta::fuente::deBytes(bytes.substr(largo / 2));
  auto informe = velarta::verificarFirmas(archivo, &firmado, confianzaDePrueba());
  if (!informe) {
    if (informe.error().texto().empty()) __builtin_trap();
    return 0;
  }
  if (informe->firmas.empty()) __builtin_trap();
  (void)velarta::textoDelInforme(*informe);
  (void)velarta::jsonDelInforme(*informe).compacto();
  return 0;
}
