// The two rules for full local paths that an assistant gives (and for the
// folder of automatic signing), both written as plain text functions so that
// each can be tested on any system; the platform layer hands the program the
// one of the system it runs on (sistema/sistema.hpp, rutasDelSistema).
//
// Windows: a drive-letter path ("C:\docs\a.pdf"). Network shares, device
// paths ("\\.\", "\\?\") and alternate data streams ("a.pdf:zona") are
// refused; coverage compares elements without regard to letter case and a
// reserved device name (CON, NUL, COM1 …) below the folder is never covered.
//
// Other systems: an absolute path of the system ("/home/ana/a.pdf"); the
// drive-letter rule would refuse every one of them. Coverage compares whole
// elements exactly, as the file system does.
//
// Both rules refuse, with the same text, a path that is not absolute, is not
// valid UTF-8, holds a character of the Unicode category Other (control,
// format, surrogate, private use, unassigned) or U+2028/U+2029, or is longer
// than 400 characters; both clean the path lexically ("." and ".." resolved,
// repeated separators collapsed).
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "general/entorno.hpp"

namespace velarta {

inline constexpr const char* kRutaInvisible = "hace falta la ruta completa del archivo, sin caracteres invisibles";
inline constexpr const char* kRutaDeRed = "solo se admiten archivos de una unidad de este equipo, no rutas de red";

// Longest path accepted, in characters (code points).
inline constexpr std::size_t kRutaMaxima = 400;

// The Windows rule: the cleaned path with backslashes ("C:\a\b"). Errors:
// kRutaInvisible, kRutaDeRed.
resultado_o<std::string> rutaLocalWindows(std::string_view ruta);

// Whether `ruta` is `carpeta` or lies below it by Windows rules: both pass
// rutaLocalWindows, their drives match, the folder's elements begin the
// path's ignoring case (simple case folding), and no element below the
// folder names a reserved device.
bool dentroWindows(std::string_view carpeta, std::string_view ruta);

// The rule of other systems: the cleaned absolute path ("/a/b"). Errors:
// kRutaInvisible.
resultado_o<std::string> rutaLocalPosix(std::string_view ruta);

// Whether `ruta` is `carpeta` or lies below it, comparing the cleaned paths
// by whole elements.
bool dentroPosix(std::string_view carpeta, std::string_view ruta);

reglaDeRutas reglaWindows();
reglaDeRutas reglaPosix();

}  // namespace velarta
