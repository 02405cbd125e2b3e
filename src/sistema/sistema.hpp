// File-system operations whose owner-only permissions differ by system.
//
// POSIX (sistema_posix.cpp): files are created 0600 and folders 0700 at the
// moment they are made, so no other user ever sees them with wider rights.
// Windows (sistema_windows.cpp): files and folders under the user's profile
// already inherit an owner-only ACL; they are created with the defaults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/archivo.hpp"
#include "base/error.hpp"
#include "general/entorno.hpp"

namespace velarta::sistema {

// The owner-only file steps of this system (see `disco`). On POSIX also the
// reading checks (regular files only; in the data folder, the user's own and
// writable by no one else), the data folder's check, and the replacement of
// a file through a temporary one that SIGINT and SIGTERM remove. Windows
// leaves these to the portable fallbacks: the profile's folders carry an
// owner-only ACL.
disco discoDelSistema();

// The system's per-user configuration folder: %AppData% on Windows
// ("%AppData% is not defined" when it is empty); elsewhere $XDG_CONFIG_HOME,
// or ~/.config ("no está definida ni $XDG_CONFIG_HOME ni $HOME" when neither
// is set, "la ruta de $XDG_CONFIG_HOME no es absoluta").
resultado_o<std::filesystem::path> carpetaDeConfiguracion();

// The value of an environment variable as UTF-8, "" when it is not set.
// (Windows keeps the environment in UTF-16; the narrow C functions would give
// the ANSI code page and lose what it cannot hold.)
std::string variable(const char* nombre);

// The same, and the variable is then removed from the process environment,
// for a secret (VELARTA_CLAVE): no child the program starts (zenity,
// certutil, xdg-mime) inherits it. On POSIX the value's bytes are also
// overwritten where they lie, since /proc/PID/environ shows the environment
// the process started with; on Windows both the C runtime's copy and the
// process block that CreateProcess hands on are cleared.
std::string tomarVariable(const char* nombre);

// Keeps the socket or file `descriptor` (a native handle) from being
// inherited by the programs this process starts (close-on-exec).
void sinHerencia(std::intptr_t descriptor);

// The rule for the full local paths an assistant gives: the drive-letter rule
// on Windows, the system's own absolute paths elsewhere (mcp/rutas.hpp).
reglaDeRutas rutasDelSistema();

// Makes the standard streams carry bytes as written: on Windows the C runtime
// opens them in text mode, which would turn each line break into CR LF on the
// way out (and the reverse on the way in), and end the input at a Ctrl-Z, so
// the assistant protocol would not travel byte for byte. Nothing to do elsewhere.
void flujosBinarios();

// On Windows, when started from a console (cmd.exe, PowerShell) with the
// standard output or error not redirected, attaches to that console and
// makes std::cout and std::cerr write to it as UTF-16; redirected streams
// keep carrying UTF-8 bytes, and with no console (a browser, a double click)
// nothing opens. Nothing to do elsewhere.
void conectarConsola();

// The notices of what this system's build links in besides the libraries
// every build has (the end of the `licencias` text).
std::string_view avisosDeLaPlataforma();

// The process arguments, without the program name, as UTF-8.
std::vector<std::string> argumentos(int argc, char** argv);

}  // namespace velarta::sistema
