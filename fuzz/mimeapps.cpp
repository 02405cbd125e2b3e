// sinAsociacion on arbitrary bytes: a user's mimeapps.list is outside input.
// Whatever it holds, the result names velarta.desktop for the afirma scheme
// nowhere, keeps every other line, and a second pass changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sistema/instalar_interno.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view texto(reinterpret_cast<const char*>(datos), largo);
  const std::string una = velarta::sinAsociacion(texto);
  if (velarta::sinAsociacion(una) != una) std::abort();
  if (una.size() > texto.size() + 1) std::abort();  // at most a line break added
  for (std::size_t p = 0; p < una.size();) {
    std::size_t fin = una.find('\n', p);
    if (fin == std::string::npos) fin = una.size();
    const std::string_view linea = std::string_view(una).substr(p, fin - p);
    if (linea.starts_with("x-scheme-handler/afirma=")) {
      const std::string_view valores = linea.substr(24);
      for (std::size_t i = 0; i <= valores.size();) {
        std::size_t j = valores.find(';', i);
        if (j == std::string_view::npos) j = valores.size();
        std::string_view app = valores.substr(i, j - i);
        while (!app.empty() && (app.front() == ' ' || app.front() == '\t' || app.front() == '\r')) app.remove_prefix(1);
        while (!app.empty() && (app.back() == ' ' || app.back() == '\t' || app.back() == '\r')) app.remove_suffix(1);
        if (app == "velarta.desktop") std::abort();
        i = j + 1;
      }
    } else if (texto.find(linea) == std::string_view::npos) {
      std::abort();  // a line that was not in the input
    }
    p = fin + 1;
  }
  return 0;
}
