// What a run of the program takes from the system it runs on. The process
// entry builds it once, from the platform's own units, and hands it down:
// nothing below the command line reads a variable, the clock or a
// process-wide table by itself, so tests give each road an entorno of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/archivo.hpp"
#include "base/error.hpp"
#include "base/hora.hpp"
#include "der/servicios.hpp"
#include "general/instalacion.hpp"
#include "general/ventanas.hpp"
#include "p12/identidad.hpp"

namespace velarta {

// The rule for the full local paths an assistant names (and the folder of
// automatic signing), as the system the program runs on has them: Windows
// drive-letter paths there, the system's own absolute paths elsewhere.
struct reglaDeRutas {
  // The cleaned form of `ruta`, or the refusal the assistant reads.
  std::function<resultado_o<std::string>(std::string_view ruta)> local;
  // Whether `ruta` is `carpeta` or lies below it (both full paths).
  std::function<bool(std::string_view carpeta, std::string_view ruta)> dentro;
};

// Whether the local process at the client end of a loopback TCP connection
// runs as this program's user: `par` is the peer's address and `local` the
// service's end, each "address:port". Any failure answers no.
using comprobadorDePar = std::function<bool(std::string_view par, std::string_view local)>;

struct entorno {
  std::string carpeta;  // VELARTA_DIR as given; empty: the per-user configuration folder
  // The system's per-user configuration folder, or why there is none.
  resultado_o<std::filesystem::path> configuracion = std::filesystem::path();
  std::string solo;                   // VELARTA_SOLO: the single-origin mode of the web service
  origenDeIdentidad identidad;        // VELARTA_P12, VELARTA_CLAVE, the store
  ventanas pantalla;                  // dialogs
  disco archivos;                     // owner-only writes
  reloj ahora;                        // the present
  std::function<bool()> hayPantalla;  // whether a dialog can be shown to someone
  reglaDeRutas rutas;                 // local paths of this system

  // The system's trusted root authorities (DER or PEM texts), for checking signatures.
  std::function<std::vector<std::string>()> raices;
  comprobadorDePar mismaPersona;                   // the web road's legacy peer check
  std::function<void(std::intptr_t)> sinHerencia;  // a socket kept from the programs this one starts
  instalador instalacion;                          // installing and removing for this user
  // The HTTP client of timestamp authorities (servidor's); only used for an
  // authority the user named.
  consultaHTTP red;
};

}  // namespace velarta
