// `velarta verificar ARCHIVO [DATOS] [--json]`: every signature of the file
// checked, the report on standard output, the verdict in the exit status.
#include <iostream>

#include "base/archivo.hpp"
#include "base/fuente.hpp"
#include "base/texto.hpp"
#include "main/main.hpp"
#include "verificar/verificar.hpp"

namespace velarta {

namespace fs = std::filesystem;

// Trust settings are loaded before either file is opened, so an error there is reported ahead of a
// missing document.
resultado_o<void> verificarArchivo(const entorno& e, const fs::path& carpetaDatos,
                                   const std::vector<std::string>& argumentos) {
  std::vector<std::string> rutas;
  bool json = false;
  // Index 0 holds the command's own name. The flag counts in any position, and every other word is
  // taken as a path, so a mistyped option becomes a file name.
  for (std::size_t i = 1; i < argumentos.size(); ++i) {
    if (argumentos[i] == "--json") {
      json = true;
    } else {
      rutas.push_back(argumentos[i]);
    }
  }
  if (rutas.empty() || rutas.size() > 2) return std::unexpected(errorDeUso());
  auto c =
      confianzaDeLaCarpeta(e.archivos, carpetaDatos, e.raices ? e.raices() : std::vector<std::string>(), e.ahora());
  if (!c) return std::unexpected(c.error());
  auto archivo = fuente::abrir(rutaDeTexto(rutas[0]));
  if (!archivo) return std::unexpected(archivo.error());
  // Declared outside the block because verificarFirmas receives a pointer to it; with a single
  // path that pointer is null.
  std::optional<fuente> firmado;
  if (rutas.size() == 2) {
    auto f = fuente::abrir(rutaDeTexto(rutas[1]));
    if (!f) return std::unexpected(f.error());
    firmado = std::move(*f);
  }
  auto informe = verificarFirmas(*archivo, firmado ? &*firmado : nullptr, *c);
  if (!informe) return std::unexpected(informe.error());
  // Printed and flushed before the verdict becomes an error, so a signature that fails still
  // leaves its full report on standard output.
  std::cout << (json ? jsonDelInforme(*informe).sangrado() + "\n" : textoDelInforme(*informe)) << std::flush;
  switch (peor(*informe)) {
    case veredicto::valida: return {};
    case veredicto::noValida: return std::unexpected(firmaNoValida());
    case veredicto::indeterminada: break;
  }
  return std::unexpected(firmaIndeterminada());
}

}  // namespace velarta
