#include "base/archivo.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#include "base/texto.hpp"

namespace velarta {

namespace fs = std::filesystem;

fs::path rutaDeTexto(std::string_view texto) { return fs::path(std::u8string(texto.begin(), texto.end())); }

resultado_o<std::string> leerArchivo(const fs::path& ruta) {
  std::error_code ec;
  if (fs::is_directory(ruta, ec)) {
    return falla(formato("read %s: is a directory", ruta.string().c_str()));
  }
  std::ifstream entrada(ruta, std::ios::binary);
  if (!entrada) return falla(formato("open %s: %s", ruta.string().c_str(), std::strerror(errno)));
  std::string datos;
  entrada.seekg(0, std::ios::end);
  const auto largo = entrada.tellg();
  if (largo > 0) {
    datos.resize(static_cast<std::size_t>(largo));
    entrada.seekg(0);
    entrada.read(datos.data(), static_cast<std::streamsize>(datos.size()));
    datos.resize(static_cast<std::size_t>(entrada.gcount()));
  }
  if (entrada.bad()) return falla(formato("read %s: %s", ruta.string().c_str(), std::strerror(errno)));
  return datos;
}

resultado_o<std::string> leerPropio(const disco& d, const fs::path& ruta) {
  return d.leer ? d.leer(ruta, false) : leerArchivo(ruta);
}

resultado_o<std::string> leerDeDatos(const disco& d, const fs::path& ruta) {
  return d.leer ? d.leer(ruta, true) : leerArchivo(ruta);
}

resultado_o<void> escribirArchivo(const disco& d, const fs::path& ruta, std::string_view datos) {
  if (d.reemplazar) return d.reemplazar(ruta, datos);
  // A temporary name in the same folder, so the final rename cannot cross
  // file systems; short, so that any name the folder admits can be written.
  static std::atomic<unsigned> contador{0};
  std::random_device azar;
  const fs::path carpeta = ruta.has_parent_path() ? ruta.parent_path() : fs::path(".");
  const fs::path temporal = carpeta / formato(".velarta.%08x%04x.tmp", azar(), contador++ & 0xffff);
  auto creado = d.crear(temporal, datos);
  if (!creado) return creado;
  std::error_code ec;
  fs::rename(temporal, ruta, ec);
  if (ec) {
    fs::remove(temporal);
    return falla(formato("rename %s: %s", ruta.string().c_str(), ec.message().c_str()));
  }
  return {};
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
