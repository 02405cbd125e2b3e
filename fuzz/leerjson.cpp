// leerJSON on any text, and the member rules of lectorJSON on what it reads:
// no crash, the library's exceptions kept inside, and a parsed value
// written out reads back as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/leerjson.hpp"

namespace {

void exigir(bool condicion) {
  if (!condicion) std::abort();
}

using velarta::tipoJSON;

const std::vector<velarta::campoJSON> kCampos = {
    {"id", tipoJSON::cualquiera}, {"texto", tipoJSON::texto}, {"si", tipoJSON::booleano}, {"n", tipoJSON::entero},
    {"x", tipoJSON::numero},      {"o", tipoJSON::objeto},    {"l", tipoJSON::lista},     {"m", tipoJSON::mapa},
};

void recorrer(const velarta::lectorJSON& l, int nivel) {
  (void)l.esta("id");
  (void)l.crudo("id");
  (void)l.texto("texto");
  (void)l.booleano("si");
  (void)l.entero("n");
  (void)l.numero("x");
  (void)l.lista("l");
  (void)l.mapa("m");
  if (nivel < 3) {
    const auto o = l.objeto("o", kCampos);
    if (o)
      recorrer(*o, nivel + 1);
    else
      exigir(o.error().texto().starts_with("el miembro "));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view texto(reinterpret_cast<const char*>(datos), largo);
  const auto v = velarta::leerJSON(texto);
  if (!v) {
    exigir(v.error().texto().starts_with("JSON no válido: "));
    return 0;
  }
  const std::string escrito = v->dump();
  const auto otra = velarta::leerJSON(escrito);
  exigir(otra && *otra == *v && otra->dump() == escrito);
  for (const bool estricto : {false, true}) {
    const auto l = velarta::lectorJSON::leer(*v, kCampos, estricto);
    if (l)
      recorrer(*l, 0);
    else
      exigir(!l.error().texto().empty());
  }
  return 0;
}
