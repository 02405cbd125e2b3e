// `velarta ampliar FIRMA SALIDA nivel=T|LT|LTA [tsa=URL,…] [DATOS]`: a
// signature that verifies is given a higher level; every byte it had stays
// (only unsigned parts are added), and the output is written whole or not at
// all.
#include <iostream>

#include "base/archivo.hpp"
#include "base/fuente.hpp"
#include "base/texto.hpp"
#include "cades/cades.hpp"
#include "cades/cades_sello.hpp"
#include "general/opciones_firma.hpp"
#include "general/peticion.hpp"
#include "general/sellos.hpp"
#include "main/main.hpp"
#include "verificar/verificar.hpp"

namespace velarta {

namespace fs = std::filesystem;

namespace {

// The first signature that is not valid, in the verifier's words.
resultado_o<void> soloSiEsValida(const informeVerificacion& i) {
  for (std::size_t n = 0; n < i.firmas.size(); ++n) {
    const auto& f = i.firmas[n];
    if (f.resultado == veredicto::valida) continue;
    return falla(formato("no se amplía una firma que no es válida: firma %zu de %zu: %s %s", n + 1, i.firmas.size(),
                         std::string(textoDe(f.resultado)).c_str(), f.causa.c_str()));
  }
  return {};
}

}  // namespace

resultado_o<void> ampliarArchivo(const entorno& e, const fs::path& datos, const std::vector<std::string>& argumentos) {
  if (argumentos.size() < 4) return std::unexpected(errorDeUso());
  std::string lineas;
  std::optional<std::string> documento;
  for (std::size_t i = 3; i < argumentos.size(); ++i) {
    if (argumentos[i].find('=') == std::string::npos) {
      if (documento) return std::unexpected(errorDeUso());
      documento = argumentos[i];
      continue;
    }
    lineas += argumentos[i] + "\n";
  }
  orden o;
  o.op = "sign";
  o.p = propiedades(lineas);
  if (auto conocidas = soloConocidas(o.p, kOpcionesAmpliar); !conocidas) return conocidas;
  const opcionesFirma op = opcionesFirmaDe(o.p);
  if (op.nivel != "T" && op.nivel != "LT" && op.nivel != "LTA")
    return falla("velarta ampliar necesita nivel=T, nivel=LT o nivel=LTA");
  const instante ahora = e.ahora();

  // Checked first: a signature that is not valid is not extended.
  auto c = confianzaDeLaCarpeta(e.archivos, datos, e.raices ? e.raices() : std::vector<std::string>(), ahora);
  if (!c) return std::unexpected(c.error());
  auto archivo = fuente::abrir(rutaDeTexto(argumentos[1]));
  if (!archivo) return std::unexpected(archivo.error());
  std::optional<fuente> firmado;
  if (documento) {
    auto f = fuente::abrir(rutaDeTexto(*documento));
    if (!f) return std::unexpected(f.error());
    firmado = std::move(*f);
  }
  auto informe = verificarFirmas(*archivo, firmado ? &*firmado : nullptr, *c);
  if (!informe) return std::unexpected(informe.error());
  if (auto valida = soloSiEsValida(*informe); !valida) return valida;

  if (op.nivel != "T")
    return falla("el nivel " + op.nivel + " todavía no está disponible en velarta ampliar: por ahora solo el nivel T");
  if (informe->formato != "CAdES")
    return falla("ampliar una firma " + informe->formato + " todavía no está disponible: por ahora solo CAdES");
  if (auto n = prepararNivel(o, medioDeSellosDe(e, datos), ahora); !n) return n;
  std::string bytes;
  {
    // Closed at the end of this block, before the output takes its name (a
    // signature may be extended onto itself).
    const fuente leida = std::move(*archivo);
    auto todo = leida.todo();
    if (!todo) return std::unexpected(todo.error());
    bytes = std::move(*todo);
  }
  auto ampliada = sellarFirmantes(bytes, o.sellar);
  if (!ampliada) return std::unexpected(ampliada.error());
  auto salida = sumidero::haciaArchivo(e.archivos, rutaDeTexto(argumentos[2]));
  if (!salida) return std::unexpected(salida.error());
  if (auto escrito = salida->escribir(*ampliada); !escrito) return escrito;
  return salida->terminar();
}

}  // namespace velarta
