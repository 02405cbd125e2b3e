// Reading and writing whole files. Everything the program writes is
// owner-only (0600 files, 0700 folders) and is either written whole or not
// left behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace velarta {

// The whole content of `ruta`. Errors carry the file system's text with the
// path ("open /tmp/x: No such file or directory").
resultado_o<std::string> leerArchivo(const std::filesystem::path& ruta);

// Creates `ruta` or replaces its whole content with `datos`. The bytes go to
// a new owner-only file beside it that then takes its name, so a reader never
// sees half a file and a failure leaves the old content (or nothing) in place.
resultado_o<void> escribirArchivo(const std::filesystem::path& ruta, std::string_view datos);

// Creates `ruta` and every missing parent, each owner-only; existing folders
// are left untouched.
resultado_o<void> crearCarpetas(const std::filesystem::path& ruta);

}  // namespace velarta
