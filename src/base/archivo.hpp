// Reading and writing whole files. Everything the program writes is
// owner-only (0600 files, 0700 folders) and is either written whole or not
// left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velarta {

// A file being written, opened by `disco::abrirNuevo`.
class escritor {
 public:
  virtual ~escritor() = default;
  // Writes all of `datos` at the end. Errors: "write %s: …".
  virtual resultado_o<void> escribir(std::string_view datos) = 0;
  // Flushes and closes; later writes fail. Errors: "write %s: …".
  virtual resultado_o<void> cerrar() = 0;
};

// A document read for someone who is not trusted to name it (an assistant):
// opened once, and what was opened is what these say.
struct documentoLeido {
  std::filesystem::path ruta;  // the file actually opened (its final path)
  std::string bytes;           // its content, read up to the size checked
};

// The text when what was opened is not an ordinary file (a folder, a
// device, a pipe, a link, a file of /proc or another pseudo file system) or
// is larger than allowed.
inline constexpr const char* kNoEsDocumento = "el documento tiene que ser un archivo de 100 MB como máximo";

// The text when an output's name is longer than the file system admits.
inline constexpr const char* kNombreLargo = "el nombre del archivo firmado es demasiado largo para este sistema";

// A folder opened once, so that the files made in it land in that folder
// whatever is later put under its path (a link to another folder). Names
// are single path elements.
class carpetaAbierta {
 public:
  virtual ~carpetaAbierta() = default;
  // The folder's full path as it was opened.
  virtual const std::filesystem::path& ruta() const = 0;
  // Whether anything (a link included, not followed) has the name `nombre`.
  // Errors: kNombreLargo, "stat %s: …".
  virtual resultado_o<bool> ocupado(const std::filesystem::path& nombre) const = 0;
  // Creates `temporal` in the folder, owner-only, refusing a name that is
  // taken (a link included), and gives a writer for it. Errors name `nombre`
  // (the file asked for): "open %s: …".
  virtual resultado_o<std::unique_ptr<escritor>> crear(const std::filesystem::path& temporal,
                                                       const std::filesystem::path& nombre) = 0;
  // Gives `temporal` the name `nombre` only when no file has it, in one step;
  // otherwise leaves both as they are. Errors: "link %s: ya existe" and the
  // system's other causes.
  virtual resultado_o<void> nombrar(const std::filesystem::path& temporal, const std::filesystem::path& nombre) = 0;
  // Removes `temporal`; failures are ignored.
  virtual void borrar(const std::filesystem::path& temporal) = 0;
};

// A file kept open for appending (the log), opened by `disco::abrirAnexo`.
// Closed when the last owner lets it go.
class anexo {
 public:
  virtual ~anexo() = default;
  // Appends `datos` with one write at the end of the file, so that records
  // from several writers never interleave. Errors: "write %s: …".
  virtual resultado_o<void> anadir(std::string_view datos) = 0;
};

// A lock on a file, held while the value lives. The system lets it go when
// the process ends, however it ends, so a process that died holds nothing.
class cerrojo {
 public:
  virtual ~cerrojo() = default;
};

// The file-system steps whose owner-only rights depend on the system.
// The platform fills them (sistema/sistema.hpp); tests may put their own.
struct disco {
  // Creates `ruta`, which must not exist, owner-only, and writes `datos` into
  // it whole. On any failure nothing is left at `ruta`.
  std::function<resultado_o<void>(const std::filesystem::path& ruta, std::string_view datos)> crear;
  // Appends `datos` to `ruta` in a single write, creating the file owner-only
  // when it is missing, so that a log keeps one record per write. Where the
  // system checks it (POSIX), the file must be as `leer` with `privado`
  // wants it: "no se escribe en %s: es de otro usuario", "…: otros usuarios
  // pueden escribir en él", "…: no es un archivo normal".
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
  // Creates `ruta`, which must not exist, owner-only, and gives a writer for
  // it, so that a large output goes out in pieces; the system removes it if
  // the process is interrupted before it is renamed. Errors name `nombre`
  // (the file the user asked for, not the temporary one): "open %s: …".
  // May be absent (a stand-in of the tests): writers then keep the bytes and
  // hand them to `crear` at the end.
  std::function<resultado_o<std::unique_ptr<escritor>>(const std::filesystem::path& ruta,
                                                       const std::filesystem::path& nombre)>
      abrirNuevo;

  // Opens the document `ruta` (a full path whose links were resolved) once,
  // following no link at all, checks through the open file that it is an
  // ordinary file of an ordinary file system of at most `maximo` bytes
  // (kNoEsDocumento otherwise), and reads it, no further than the size
  // checked. Errors: kNoEsDocumento, "open %s: …", "read %s: …".
  std::function<resultado_o<documentoLeido>(const std::filesystem::path& ruta, std::uint64_t maximo)> leerDocumento;
  // Opens the folder `ruta` (a full path whose links were resolved) once,
  // following no link. Errors: "open %s: …".
  std::function<resultado_o<std::shared_ptr<carpetaAbierta>>(const std::filesystem::path& ruta)> abrirCarpeta;
  // Opens `ruta` once for appending, as `anadir` does (created owner-only when
  // missing, the same checks), and keeps it open: a log renamed while the
  // service runs keeps receiving its records. May be absent (a stand-in):
  // the log then appends by name through `anadir`.
  std::function<resultado_o<std::shared_ptr<anexo>>(const std::filesystem::path& ruta)> abrirAnexo;
  // Takes the lock of `ruta` without waiting, creating the file owner-only
  // when missing: null when another holder has it (another process, or
  // another call of this one). The file goes when the lock is let go; one
  // left by a process that died is taken by the next call and removed when
  // that lock goes. May be absent (a stand-in): nothing is locked then.
  std::function<resultado_o<std::unique_ptr<cerrojo>>(const std::filesystem::path& ruta)> tomarCerrojo;
};

// The path that the UTF-8 text `texto` names. (A narrow string would be read
// in the system's code page on Windows.)
std::filesystem::path rutaDeTexto(std::string_view texto);
// The other way: the UTF-8 text of `ruta`, as messages and pages show it.
std::string utf8DeRuta(const std::filesystem::path& ruta);

// The whole content of `ruta`. Errors carry the file system's text with the
// path ("open /tmp/x: No such file or directory").
resultado_o<std::string> leerArchivo(const std::filesystem::path& ruta);

// A file the program chose to read (d.leer without `privado`), and a file of
// the data folder (with it); leerArchivo when `d` has no such step.
resultado_o<std::string> leerPropio(const disco& d, const std::filesystem::path& ruta);
resultado_o<std::string> leerDeDatos(const disco& d, const std::filesystem::path& ruta);

// d.leerDocumento and d.abrirCarpeta, or, for a stand-in without them,
// portable forms that check by path (a swap between the check and the use
// is not seen: the system's own steps are the ones to trust).
resultado_o<documentoLeido> leerDocumento(const disco& d, const std::filesystem::path& ruta, std::uint64_t maximo);
resultado_o<std::shared_ptr<carpetaAbierta>> abrirCarpeta(const disco& d, const std::filesystem::path& ruta);

// Creates `ruta` or replaces its whole content with `datos`. The bytes go to
// a new owner-only file beside it that then takes its name, so a reader never
// sees half a file and a failure leaves the old content (or nothing) in place.
// Errors name `ruta`, never the temporary file.
resultado_o<void> escribirArchivo(const disco& d, const std::filesystem::path& ruta, std::string_view datos);

// Creates `ruta` and every missing parent, each owner-only; existing folders
// are left untouched.
resultado_o<void> crearCarpetas(const disco& d, const std::filesystem::path& ruta);

}  // namespace velarta
