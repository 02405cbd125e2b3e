// `velarta verificar ARCHIVO [DATOS] [--json]`: every signature of the file
// checked, the report on standard output, the verdict in the exit status.
#include <iostream>

#include "base/archivo.hpp"
#include "base/fuente.hpp"
#include "base/texto.hpp"
#include "main/main.hpp"
#include "sistema/raices.hpp"
#include "verificar/verificar.hpp"

namespace velarta {

namespace fs = std::filesystem;

namespace {

// A file of the data folder, "" when it is not there.
resultado_o<std::string> opcional(const entorno& e, const fs::path& ruta) {
  std::error_code ec;
  if (!fs::exists(ruta, ec)) return std::string();
  return leerDeDatos(e.archivos, ruta);
}

}  // namespace

resultado_o<confianza> confianzaDe(const entorno& e, const fs::path& datos) {
  confianza c;
  c.raices = sistema::raicesDelSistema();
  auto anclas = opcional(e, datos / "confianza.pem");
  if (!anclas) return std::unexpected(anclas.error());
  auto cadena = opcional(e, datos / "cadena.pem");
  if (!cadena) return std::unexpected(cadena.error());
  if (!anclas->empty()) c.anclas.push_back(std::move(*anclas));
  if (!cadena->empty()) c.intermedias.push_back(std::move(*cadena));
  c.ahora = e.ahora();
  return c;
}

resultado_o<void> verificarArchivo(const entorno& e, const fs::path& datos, const std::vector<std::string>& argumentos) {
  std::vector<std::string> rutas;
  bool json = false;
  for (std::size_t i = 1; i < argumentos.size(); ++i) {
    if (argumentos[i] == "--json") {
      json = true;
    } else {
      rutas.push_back(argumentos[i]);
    }
  }
  if (rutas.empty() || rutas.size() > 2) return std::unexpected(errorDeUso());
  auto c = confianzaDe(e, datos);
  if (!c) return std::unexpected(c.error());
  auto archivo = fuente::abrir(rutaDeTexto(rutas[0]));
  if (!archivo) return std::unexpected(archivo.error());
  std::optional<fuente> firmado;
  if (rutas.size() == 2) {
    auto f = fuente::abrir(rutaDeTexto(rutas[1]));
    if (!f) return std::unexpected(f.error());
    firmado = std::move(*f);
  }
  auto informe = verificarFirmas(*archivo, firmado ? &*firmado : nullptr, *c);
  if (!informe) return std::unexpected(informe.error());
  std::cout << (json ? jsonDelInforme(*informe).sangrado() + "\n" : textoDelInforme(*informe)) << std::flush;
  switch (peor(*informe)) {
    case veredicto::valida:
      return {};
    case veredicto::noValida:
      return std::unexpected(firmaNoValida());
    case veredicto::indeterminada:
      break;
  }
  return std::unexpected(firmaIndeterminada());
}

}  // namespace velarta
