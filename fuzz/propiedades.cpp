// propiedades on any text: the names it gives obey the line rules, and the
// options written back as a properties text read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "general/peticion.hpp"
#include "base/unicode.hpp"

namespace {

void exigir(bool condicion) {
  if (!condicion) std::abort();
}

// The value as a properties line holds it: the two escapes put back.
std::string escapar(std::string_view valor) {
  std::string s;
  for (const char c : valor) {
    if (c == '\\')
      s += "\\\\";
    else if (c == '\n')
      s += "\\n";
    else
      s += c;
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view texto(reinterpret_cast<const char*>(datos), largo);
  const velarta::opciones p = velarta::propiedades(texto);
  std::string escrito;
  for (const auto& [nombre, valor] : p) {
    exigir(nombre.find_first_of("\r\n=") == std::string::npos);
    exigir(velarta::recortarBlancos(nombre) == nombre);
    exigir(!nombre.starts_with('#') && !nombre.starts_with('!'));
    exigir(valor.find('\r') == std::string::npos);
    escrito += nombre + "=" + escapar(valor) + "\r\n";
  }
  exigir(velarta::propiedades(escrito) == p);
  return 0;
}
