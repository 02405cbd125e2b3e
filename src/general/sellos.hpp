// Signatures at level T: which timestamp authorities to ask, and the sealer
// that asks them in turn and checks every reply before it is used. Nothing
// is ever sent unless the user named an authority.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/archivo.hpp"
#include "base/error.hpp"
#include "base/hora.hpp"
#include "der/servicios.hpp"
#include "general/entorno.hpp"
#include "general/opciones_firma.hpp"
#include "general/orden.hpp"
#include "verificar/verificar.hpp"

namespace velarta {

// The file of the data folder that names the authorities when the signing
// options do not: "autoridades=URL[,URL…]" (tried in that order; a repeated
// line, as in every properties file, is the last one) and, optionally,
// "politica=OID", the policy asked of them.
inline constexpr const char* kArchivoDeSellos = "sellos.properties";

struct autoridadesDeSello {
  std::vector<std::string> urls;  // in the order they are tried
  std::string politica;           // dotted, "" for the authority's own
};

// The authorities of `o`: its tsa option (addresses separated by commas,
// blanks around them ignored), or else sellos.properties in `carpeta` read
// through `archivos`; none when neither names one. Errors: the file's read
// error.
resultado_o<autoridadesDeSello> autoridadesDe(const opcionesFirma& o, const std::filesystem::path& carpeta,
                                              const disco& archivos);

// A sealer that asks each of `a.urls` in turn through `red` (a POST of
// application/timestamp-query) with a fresh positive nonce from `azar` (8
// random bytes from OpenSSL when empty), and takes the first reply that
// comprobarRespuestaDeSello accepts against the trust `c`. When none does:
// "ninguna autoridad de sellado ha dado un sello válido: URL: motivo; URL:
// motivo".
sellador selladorDe(autoridadesDeSello a, consultaHTTP red, confianza c, std::function<std::uint64_t()> azar = {});

// What a road hands over for level T: the HTTP client, the data folder and
// its files, the system's roots.
struct medioDeSellos {
  consultaHTTP red;
  std::filesystem::path carpeta;
  disco archivos;
  std::function<std::vector<std::string>()> raices;
};

// The medium of a run: its entorno's client and roots, `carpeta` its data folder.
inline medioDeSellos medioDeSellosDe(const entorno& e, const std::filesystem::path& carpeta) {
  return {e.red, carpeta, e.archivos, e.raices};
}

// A level with a timestamp asked without an authority to ask it of.
inline constexpr const char* kNivelSinAutoridad =
    "el nivel %s necesita una autoridad de sellado de tiempo: indíquela con tsa=URL o en sellos.properties de la "
    "carpeta de datos";

// Reads the level `o` asks for and, for T, gives it its sealer (o.sellar).
// Errors: "nivel de firma no admitido: %s" (B and T are; LT and LTA come
// from «velarta ampliar»), "el nivel %s necesita una autoridad de sellado de
// tiempo: indíquela con tsa=URL o en sellos.properties de la carpeta de
// datos" (the level `pedido` names, T when none: «velarta ampliar» asks T
// on the way to LT and LTA), the trust's and the file's read errors.
resultado_o<void> prepararNivel(orden& o, const medioDeSellos& m, instante ahora, std::string_view pedido = {});

}  // namespace velarta
