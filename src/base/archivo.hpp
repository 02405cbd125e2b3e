// Reading and writing whole files. Everything the program writes is
// owner-only (0600 files, 0700 folders) and is either written whole or not
// left behind.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velarta {

// The three file-system steps whose owner-only rights depend on the system.
// The platform fills them (windows/sistema.hpp); tests may put their own.
struct disco {
  // Creates `ruta`, which must not exist, owner-only, and writes `datos` into
  // it whole. On any failure nothing is left at `ruta`.
  std::function<resultado_o<void>(const std::filesystem::path& ruta, std::string_view datos)> crear;
  // Appends `datos` to `ruta` in a single write, creating the file owner-only
  // when it is missing, so that a log keeps one record per write.
  std::function<resultado_o<void>(const std::filesystem::path& ruta, std::string_view datos)> anadir;
  // Creates the folder `ruta` owner-only; an existing folder is left as it is.
  std::function<resultado_o<void>(const std::filesystem::path& ruta)> crearCarpeta;

  // The steps below may be absent (a stand-in, a system that needs none);
  // the helpers further down then fall back to the portable ones.

  // Reads the whole of a file the program reads by its own choice (the
  // PKCS#12 file, the files of the data folder): a regular file only,
  // opened so that nothing else (a FIFO without a writer, a device) can hold
  // the program. With `privado`, the file must also be the user's own and
  // writable by no one else, as the data folder is (below).
  std::function<resultado_o<std::string>(const std::filesystem::path& ruta, bool privado)> leer;
  // Refuses a data folder that belongs to another user or that other users
  // may write (they could plant what it holds), before anything in it is read.
  std::function<resultado_o<void>(const std::filesystem::path& ruta)> comprobarCarpeta;
  // escribirArchivo's whole-or-nothing replacement, done by the system:
  // a temporary file that is removed when the process is interrupted.
  std::function<resultado_o<void>(const std::filesystem::path& ruta, std::string_view datos)> reemplazar;
};

// The path that the UTF-8 text `texto` names. (A narrow string would be read
// in the system's code page on Windows.)
std::filesystem::path rutaDeTexto(std::string_view texto);

// The whole content of `ruta`. Errors carry the file system's text with the
// path ("open /tmp/x: No such file or directory").
resultado_o<std::string> leerArchivo(const std::filesystem::path& ruta);

// A file the program chose to read (d.leer without `privado`), and a file of
// the data folder (with it); leerArchivo when `d` has no such step.
resultado_o<std::string> leerPropio(const disco& d, const std::filesystem::path& ruta);
resultado_o<std::string> leerDeDatos(const disco& d, const std::filesystem::path& ruta);

// Creates `ruta` or replaces its whole content with `datos`. The bytes go to
// a new owner-only file beside it that then takes its name, so a reader never
// sees half a file and a failure leaves the old content (or nothing) in place.
// Errors name `ruta`, never the temporary file; d.reemplazar does it all
// when present.
resultado_o<void> escribirArchivo(const disco& d, const std::filesystem::path& ruta, std::string_view datos);

// Creates `ruta` and every missing parent, each owner-only; existing folders
// are left untouched.
resultado_o<void> crearCarpetas(const disco& d, const std::filesystem::path& ruta);

}  // namespace velarta
