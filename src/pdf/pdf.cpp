/*
 * Turns the error texts of the qpdf side into result values: the two openers pass the text on
 * unchanged, while estado() adds the prefix because fallo() holds the bare description.
 */
#include "pdf/pdf.hpp"

namespace velarta::pdf {

resultado_o<documento> abrir(std::string_view datos) {
  std::string error;
  auto d = documento::abrirQpdf(datos, error);
  if (!d) return falla(error);
  return std::move(*d);
}

resultado_o<documento> abrirPorPartes(lectorDeBloques leer, unsigned long long largo) {
  std::string error;
  auto d = documento::abrirQpdfPorBloques(std::move(leer), largo, error);
  if (!d) return falla(error);
  return std::move(*d);
}

resultado_o<void> estado(const documento& d) {
  if (auto f = d.fallo()) return falla("PDF ilegible: " + *f);
  return {};
}

}  // namespace velarta::pdf
