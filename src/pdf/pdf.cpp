#include "pdf/pdf.hpp"

namespace velarta::pdf {

resultado_o<documento> abrir(std::string_view datos) {
  std::string error;
  auto d = documento::abrirQpdf(datos, error);
  if (!d) return falla(error);
  return std::move(*d);
}

resultado_o<documento> abrirArchivo(const std::filesystem::path& ruta) {
  std::string error;
  const auto u8 = ruta.u8string();
  auto d = documento::abrirQpdfArchivo(std::string(u8.begin(), u8.end()), error);
  if (!d) return falla(error);
  return std::move(*d);
}

resultado_o<void> estado(const documento& d) {
  if (auto f = d.fallo()) return falla("PDF ilegible: " + *f);
  return {};
}

}  // namespace velarta::pdf
