#include "pades/pades_texto.hpp"

#include <cstdlib>

#include "pades/sello.hpp"
#include "base/texto.hpp"

namespace velarta {

std::string textoPDF(std::string_view utf8) {
  bool ascii = true;
  for (const char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string r = "(";
    for (const char c : utf8) {
      if (c == '\\' || c == '(' || c == ')') r += '\\';
      if (c == '\r')
        r += "\\r";
      else
        r += c;
    }
    return r + ")";
  }
  std::string r = "<FEFF";
  const auto unidad = [&r](unsigned u) { r += formato("%04X", u); };
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t largo = 0;
    const char32_t c = leerRuna(utf8, i, largo);
    i += largo;
    if (c >= 0x10000) {
      const unsigned v = static_cast<unsigned>(c) - 0x10000;
      unidad(0xD800 + (v >> 10));
      unidad(0xDC00 + (v & 0x3FF));
    } else {
      unidad(static_cast<unsigned>(c));
    }
  }
  return r + ">";
}

std::string fechaPDF(instante t) {
  const auto h = enHoraLocal(t);
  const int d = std::abs(h.desplazamiento);
  return formato("D:%04d%02d%02d%02d%02d%02d%c%02d'%02d'", h.anio, h.mes, h.dia, h.hora, h.minuto, h.segundo,
                 h.desplazamiento < 0 ? '-' : '+', d / 60, d % 60);
}

}  // namespace velarta
