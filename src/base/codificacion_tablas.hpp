// The tables behind codificacion (generated from the WHATWG index files).
#pragma once

#include <cstddef>
#include <string_view>

namespace velarta {

struct tablaCodificacion {
  const char* nombre;
  const char16_t* altos;  // code points of the bytes 0x80…0xFF; 0 = no character
};

struct etiquetaCodificacion {
  const char* etiqueta;
  std::size_t tabla;  // index into tablasCodificacion
};

extern const tablaCodificacion tablasCodificacion[];
extern const std::size_t numeroTablasCodificacion;
extern const etiquetaCodificacion etiquetasCodificacion[];  // sorted by label
extern const std::size_t numeroEtiquetasCodificacion;

}  // namespace velarta
