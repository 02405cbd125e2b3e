/*
 * Stores, reads and applies the setting that lets signatures go ahead without asking. A change
 * resolves the folder, asks for confirmation and only then writes the JSON that leerAutomatico
 * later turns back into an automatico, whose permite judges the paths of a signature. The empty
 * Carpeta ties these together: it means off, and every failed read yields it, so damage to the
 * file never widens what is allowed.
 */
#include "mcp/automatico.hpp"

#include <chrono>
#include <system_error>

#include "base/archivo.hpp"
#include "base/causas.hpp"
#include "base/hora.hpp"
#include "base/json.hpp"
#include "base/leerjson.hpp"
#include "base/texto.hpp"

namespace velarta {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsoAutomatico = "uso: velarta automatico CARPETA | todo | no";

error errorDeArchivo(const char* operacion, const fs::path& ruta, const std::error_code& ec) {
  return error(formato("%s %s: %s", operacion, utf8DeRuta(ruta).c_str(), causa(ec).c_str()));
}

// The folder `valor` names, absolute, links resolved, through the path rule.
resultado_o<std::string> carpetaDe(std::string_view valor, const reglaDeRutas& regla) {
  std::error_code ec;
  // The order matters: canonical follows links and fails on a missing path, and the rule then sees
  // the real location rather than the name typed.
  const fs::path absoluta = fs::absolute(rutaDeTexto(valor), ec);
  if (ec) return falla(errorDeArchivo("abs", rutaDeTexto(valor), ec));
  const fs::path resuelta = fs::canonical(absoluta, ec);
  if (ec) return falla(errorDeArchivo("lstat", absoluta, ec));
  auto limpia = regla.local(utf8DeRuta(resuelta));
  if (!limpia) return limpia;
  if (!fs::is_directory(rutaDeTexto(*limpia), ec) || ec) return falla(kUsoAutomatico);
  return limpia;
}

}  // namespace

std::string automatico::String() const {
  if (Carpeta.empty()) return "desactivada";
  if (Carpeta == "*") return "activada para cualquier documento";
  return "activada para " + Carpeta;
}

// One path outside is enough to refuse: with Carpeta "/a", the pair "/a/x.pdf" and "/b/x.pdf"
// gives false.
bool automatico::permite(const reglaDeRutas& regla, const std::vector<std::string>& rutas) const {
  if (Carpeta.empty()) return false;
  if (Carpeta == "*") return true;
  for (const auto& r : rutas) {
    if (!regla.dentro(Carpeta, r)) return false;
  }
  return true;
}

automatico leerAutomatico(const fs::path& carpetaDatos, const disco& d) {
  const auto texto = leerDeDatos(d, carpetaDatos / kArchivoAutomatico);
  if (!texto) return {};
  const auto v = leerJSON(*texto);
  if (!v) return {};
  const auto l = lectorJSON::leer(*v, {{"carpeta", tipoJSON::texto}, {"desde", tipoJSON::texto}});
  if (!l) return {};
  return automatico{l->texto("carpeta"), l->texto("desde")};
}

std::string textoDeActivacion(std::string_view alcance) {
  return "Va a activar la firma automática.\n\nLos asistentes de IA podrán firmar con su certificado, SIN "  // mensaje
         "PREGUNTARLE, " +
         std::string(alcance) +
         "\n\nCada firma tendrá los mismos efectos que si la hiciera usted. Quedarán anotadas en el registro."
         "\n\nPara desactivarla: velarta automatico no\n\n¿Activar?";
}

std::string jsonDeAutomatico(const automatico& a) {
  return json::valor::registro().con("carpeta", a.Carpeta).con("desde", a.Desde).compacto();
}

resultado_o<void> cambiarAutomatico(const fs::path& carpetaDatos, std::string_view valor,
                                    const std::function<bool(std::string_view)>& confirmar,
                                    const ajustesAutomatico& a) {
  const fs::path archivo = carpetaDatos / kArchivoAutomatico;
  if (valor == "no") {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so turning the setting off twice
    // succeeds.
    fs::remove(archivo, ec);
    if (ec) return falla(errorDeArchivo("remove", archivo, ec));
    return {};
  }
  automatico nuevo;
  std::string alcance;
  if (valor == "todo") {
    nuevo.Carpeta = "*";
    alcance = "CUALQUIER DOCUMENTO de este equipo";  // mensaje
  } else {
    auto carpeta = carpetaDe(valor, a.rutas);
    if (!carpeta) return std::unexpected(carpeta.error());
    nuevo.Carpeta = *carpeta;
    // The text shows the resolved folder, the same string that is saved, so the user agrees to
    // exactly what permite will compare.
    alcance = "cualquier documento de esta carpeta y sus subcarpetas:\n" + *carpeta;  // mensaje
  }
  // A missing confirmar counts as a no. Nothing has been written yet, so the earlier setting stays
  // in force.
  if (!confirmar || !confirmar(textoDeActivacion(alcance))) return falla(cancelado());
  // Taken after the answer, so the time spent in the dialog is not counted.
  nuevo.Desde = horaConFraccion(a.ahora());
  return escribirArchivo(a.archivos, archivo, jsonDeAutomatico(nuevo));
}

}  // namespace velarta
