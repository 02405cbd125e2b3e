// What instalar.cpp takes from each system's file, and the text steps of
// installing on Linux, for instalar_posix.cpp and its tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "general/instalacion.hpp"

namespace velarta {

// The installed copy's path, as a notice writes it, when this process runs
// from it (the installed copy started again); none otherwise.
std::optional<std::string> copiaInstaladaEnUso();

// This system's words in the self-install dialog.
extern const palabrasDeInstalacion kPalabrasDeInstalacion;

// `ruta` as the program of a desktop entry's Exec key: bare when it holds
// none of the Desktop Entry Specification's reserved characters (nor "="),
// otherwise quoted, with `"`, `` ` ``, `$` and `\` escaped inside the quotes;
// then the value's own escape (`\` doubled) and `%` doubled so that it is
// no field code. Error: a path
// with a control character, which no entry can hold.
resultado_o<std::string> programaDeExec(const std::filesystem::path& ruta);

// `mimeapps` (a mimeapps.list) without velarta.desktop among the
// applications of x-scheme-handler/afirma; a line left with none goes, and
// every other line stays as it was.
std::string sinAsociacion(std::string_view mimeapps);

}  // namespace velarta
