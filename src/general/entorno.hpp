// What a run of the program takes from the system it runs on. The process
// entry builds it once, from the platform's own units, and hands it down:
// nothing below the command line reads a variable, the clock or a
// process-wide table by itself, so tests give each road an entorno of their own.
#pragma once

#include <filesystem>
#include <string>

#include "base/archivo.hpp"
#include "base/error.hpp"
#include "base/hora.hpp"
#include "general/instalacion.hpp"
#include "general/ventanas.hpp"
#include "p12/identidad.hpp"

namespace velarta {

struct entorno {
  std::string carpeta;  // VELARTA_DIR as given; empty: the per-user configuration folder
  // The system's per-user configuration folder, or why there is none.
  resultado_o<std::filesystem::path> configuracion = std::filesystem::path();
  std::string solo;              // VELARTA_SOLO: the single-origin mode of the web service
  origenDeIdentidad identidad;   // VELARTA_P12, VELARTA_CLAVE, the store
  ventanas pantalla;             // dialogs
  disco archivos;                // owner-only writes
  reloj ahora;                   // the present
  instalador instalacion;        // installing and removing for this user
};

}  // namespace velarta
