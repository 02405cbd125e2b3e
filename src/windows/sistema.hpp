// File-system operations whose owner-only permissions differ by system.
//
// POSIX (sistema_posix.cpp): files are created 0600 and folders 0700 at the
// moment they are made, so no other user ever sees them with wider rights.
// Windows (sistema_windows.cpp): files and folders under the user's profile
// already inherit an owner-only ACL; they are created with the defaults.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace velarta::sistema {

// Creates `ruta`, which must not exist, owner-only, and writes `datos` into
// it whole. On any failure nothing is left at `ruta`.
resultado_o<void> crearArchivoPrivado(const std::filesystem::path& ruta, std::string_view datos);

// Appends `datos` to `ruta` in a single write, creating the file owner-only
// when it is missing. Used by logs that must keep one record per write.
resultado_o<void> anadirAArchivoPrivado(const std::filesystem::path& ruta, std::string_view datos);

// Creates the folder `ruta` owner-only. An existing folder is not an error
// and is left as it is.
resultado_o<void> crearCarpetaPrivada(const std::filesystem::path& ruta);

// The system's per-user configuration folder: %AppData% on Windows
// ("%AppData% is not defined" when it is empty); elsewhere $XDG_CONFIG_HOME,
// or ~/.config.
resultado_o<std::filesystem::path> carpetaDeConfiguracion();

// The value of an environment variable as UTF-8, "" when it is not set.
// (Windows keeps the environment in UTF-16; the narrow C functions would give
// the ANSI code page and lose what it cannot hold.)
std::string variable(const char* nombre);

// The path that the UTF-8 text `texto` names.
std::filesystem::path ruta(std::string_view texto);

// The process arguments, without the program name, as UTF-8.
std::vector<std::string> argumentos(int argc, char** argv);

}  // namespace velarta::sistema
