// anota, apart from the log writer: it needs the signing order's
// normalisation, which the writer does not.
#include "registro.hpp"

#include "resumen.hpp"

namespace velarta {

namespace {

std::string hexadecimal(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string salida;
  salida.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    salida += kHex[b >> 4];
    salida += kHex[b & 15];
  }
  return salida;
}

}  // namespace

resultado anota(std::string_view firmado, const orden& o) {
  orden normal = o;
  normal.normalizar();
  return resultado{
      normal.formato,
      hexadecimal(resumir(funcionHash::sha256, o.datos)),
      hexadecimal(resumir(funcionHash::sha256, firmado)),
      static_cast<std::int64_t>(o.datos.size()),
  };
}

}  // namespace velarta
