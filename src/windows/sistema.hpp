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

#include "base/archivo.hpp"
#include "base/error.hpp"

namespace velarta::sistema {

// The owner-only file steps of this system (see `disco`).
disco discoDelSistema();

// The system's per-user configuration folder: %AppData% on Windows
// ("%AppData% is not defined" when it is empty); elsewhere $XDG_CONFIG_HOME,
// or ~/.config.
resultado_o<std::filesystem::path> carpetaDeConfiguracion();

// The value of an environment variable as UTF-8, "" when it is not set.
// (Windows keeps the environment in UTF-16; the narrow C functions would give
// the ANSI code page and lose what it cannot hold.)
std::string variable(const char* nombre);

// Makes the standard streams carry bytes as written: on Windows the C runtime
// opens them in text mode, which would turn each line break into CR LF on the
// way out (and the reverse on the way in). Nothing to do elsewhere.
void flujosBinarios();

// The notices of what this system's build links in besides the libraries
// every build has (the end of the `licencias` text).
std::string_view avisosDeLaPlataforma();

// The process arguments, without the program name, as UTF-8.
std::vector<std::string> argumentos(int argc, char** argv);

}  // namespace velarta::sistema
