#include "base/archivo.hpp"

#include <system_error>

#include "base/fuente.hpp"

namespace velarta {

namespace fs = std::filesystem;

fs::path rutaDeTexto(std::string_view texto) { return fs::path(std::u8string(texto.begin(), texto.end())); }

std::string utf8DeRuta(const fs::path& ruta) {
  const std::u8string u = ruta.u8string();
  return std::string(u.begin(), u.end());
}

resultado_o<std::string> leerArchivo(const fs::path& ruta) {
  auto f = fuente::abrir(ruta);
  if (!f) return std::unexpected(f.error());
  return f->todo();
}

resultado_o<std::string> leerPropio(const disco& d, const fs::path& ruta) {
  return d.leer ? d.leer(ruta, false) : leerArchivo(ruta);
}

resultado_o<std::string> leerDeDatos(const disco& d, const fs::path& ruta) {
  return d.leer ? d.leer(ruta, true) : leerArchivo(ruta);
}

resultado_o<void> escribirArchivo(const disco& d, const fs::path& ruta, std::string_view datos) {
  auto s = sumidero::haciaArchivo(d, ruta);
  if (!s) return std::unexpected(s.error());
  if (auto r = s->escribir(datos); !r) return r;
  return s->terminar();
}

resultado_o<void> crearCarpetas(const disco& d, const fs::path& ruta) {
  fs::path hecho;
  for (const auto& parte : ruta) {
    hecho /= parte;
    if (!hecho.has_relative_path()) continue;  // the root itself
    std::error_code ec;
    if (fs::is_directory(hecho, ec)) continue;
    auto creada = d.crearCarpeta(hecho);
    if (!creada) return creada;
  }
  return {};
}

}  // namespace velarta
