// The tool `verificar`: reading only, so no confirmation is asked; the
// files are named under the assistant road's path rule like any document,
// and the report leaves out the holders' identity numbers.
#include <system_error>

#include "base/archivo.hpp"
#include "base/causas.hpp"
#include "base/fuente.hpp"
#include "base/leerjson.hpp"
#include "mcp/mcp.hpp"
#include "verificar/verificar.hpp"

namespace velarta {

namespace fs = std::filesystem;

namespace {

constexpr const char* kArgumentosVerificar = "argumentos no válidos: solo documento y datos";

// `dada` through the path rule, links resolved, the rule again, and a
// regular file; opened to be read in pieces (no size limit: nothing is held whole).
resultado_o<fuente> abrirPermitido(const reglaDeRutas& regla, std::string_view dada) {
  auto limpia = regla.local(dada);
  if (!limpia) return std::unexpected(limpia.error());
  std::error_code ec;
  const fs::path resuelta = fs::canonical(rutaDeTexto(*limpia), ec);
  if (ec)
    return fallaCon("no se ha podido leer el documento: %w",
                    error(utf8DeRuta(rutaDeTexto(*limpia)) + ": " + causa(ec)));
  auto ruta = regla.local(utf8DeRuta(resuelta));
  if (!ruta) return std::unexpected(ruta.error());
  if (!fs::is_regular_file(fs::symlink_status(rutaDeTexto(*ruta), ec)))
    return falla("el documento tiene que ser un archivo normal");
  // The kernel's own files (/proc, /sys) pass for regular files of no size
  // and some never end: nothing there is a signed document.
  const std::string texto = utf8DeRuta(resuelta);
  for (const char* propia : {"/proc/", "/sys/", "/dev/"}) {
    if (texto.starts_with(propia)) return falla("el documento tiene que ser un archivo normal");
  }
  auto f = fuente::abrir(rutaDeTexto(*ruta));
  if (!f) return fallaCon("no se ha podido leer el documento: %w", f.error());
  return std::move(*f);
}

}  // namespace

resultado_o<json::valor> conector::verificarDocumento(const valorJSON* argumentos) {
  if (argumentos == nullptr) return falla(kArgumentosVerificar);
  const auto a = lectorJSON::leer(*argumentos, {{"documento", tipoJSON::texto}, {"datos", tipoJSON::texto}}, true);
  if (!a) return falla(kArgumentosVerificar);
  auto documento = abrirPermitido(ajustes.rutas, a->texto("documento"));
  if (!documento) return std::unexpected(documento.error());
  std::optional<fuente> datos;
  if (!a->texto("datos").empty()) {
    auto d = abrirPermitido(ajustes.rutas, a->texto("datos"));
    if (!d) return std::unexpected(d.error());
    datos = std::move(*d);
  }
  auto c = confianzaDeLaCarpeta(ajustes.archivos, ajustes.dir,
                                ajustes.raices ? ajustes.raices() : std::vector<std::string>(), ajustes.ahora());
  if (!c) return std::unexpected(c.error());
  auto informe = verificarFirmas(*documento, datos ? &*datos : nullptr, *c);
  if (!informe) return std::unexpected(informe.error());
  return datosMCP(jsonDelInforme(*informe, enmascarar));
}

}  // namespace velarta
