#include "base/causas.hpp"

#include <cstring>

#include "base/texto.hpp"

namespace velarta {

namespace {

// One row per cause: the errno value and the Windows codes that mean it (0:
// none). The Windows numbers are those of winerror.h, named in the comments.
struct filaCausa {
  int numeroErrno;
  unsigned long windows[3];
  const char* texto;
};

constexpr int e(std::errc c) { return static_cast<int>(c); }

constexpr filaCausa kCausas[] = {
    {e(std::errc::no_such_file_or_directory),
     {2, 0, 0},
     "no existe ese archivo ni esa carpeta"},            // ERROR_FILE_NOT_FOUND
    {0, {3, 161, 0}, "no existe la carpeta"},            // ERROR_PATH_NOT_FOUND, ERROR_BAD_PATHNAME
    {0, {15, 0, 0}, "no existe esa unidad"},             // ERROR_INVALID_DRIVE
    {0, {53, 67, 0}, "no se encuentra la ruta de red"},  // ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME
    {e(std::errc::permission_denied), {5, 0, 0}, "no tiene permiso para acceder"},  // ERROR_ACCESS_DENIED
    {e(std::errc::operation_not_permitted), {0, 0, 0}, "la operación no está permitida"},
    {e(std::errc::device_or_resource_busy),
     {32, 33, 0},
     "el archivo está en uso por otro programa"},  // SHARING_, LOCK_VIOLATION
    {e(std::errc::text_file_busy), {0, 0, 0}, "el archivo está en uso por otro programa"},
    {e(std::errc::no_space_on_device),
     {112, 39, 0},
     "no queda espacio en el disco"},                      // ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL
    {0, {1295, 0, 0}, "se ha agotado su cuota de disco"},  // ERROR_DISK_QUOTA_EXCEEDED
    {e(std::errc::read_only_file_system), {19, 0, 0}, "el disco es de solo lectura"},    // ERROR_WRITE_PROTECT
    {e(std::errc::filename_too_long), {206, 0, 0}, "el nombre es demasiado largo"},      // ERROR_FILENAME_EXCED_RANGE
    {e(std::errc::too_many_files_open), {4, 0, 0}, "hay demasiados archivos abiertos"},  // ERROR_TOO_MANY_OPEN_FILES
    {e(std::errc::too_many_files_open_in_system), {0, 0, 0}, "hay demasiados archivos abiertos"},
    {e(std::errc::file_exists), {80, 183, 0}, "ya existe"},  // ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS
    {e(std::errc::is_a_directory), {0, 0, 0}, "es una carpeta"},
    {e(std::errc::not_a_directory), {267, 0, 0}, "una parte de la ruta no es una carpeta"},  // ERROR_DIRECTORY
    {e(std::errc::directory_not_empty), {145, 0, 0}, "la carpeta no está vacía"},            // ERROR_DIR_NOT_EMPTY
    {e(std::errc::invalid_argument),
     {123, 87, 0},
     "el nombre o el valor no es válido"},                              // ERROR_INVALID_NAME, _PARAMETER
    {e(std::errc::not_enough_memory), {8, 14, 0}, "no queda memoria"},  // ERROR_NOT_ENOUGH_MEMORY, OUTOFMEMORY
    {e(std::errc::io_error), {23, 1117, 0}, "error de lectura o escritura del disco"},  // ERROR_CRC, ERROR_IO_DEVICE
    {e(std::errc::cross_device_link), {17, 0, 0}, "no se puede mover a otro disco"},    // ERROR_NOT_SAME_DEVICE
    {e(std::errc::too_many_symbolic_link_levels),
     {1921, 0, 0},
     "hay demasiados enlaces encadenados"},                                         // ERROR_CANT_RESOLVE_FILENAME
    {e(std::errc::no_such_device), {21, 0, 0}, "el dispositivo no está listo"},     // ERROR_NOT_READY
    {e(std::errc::file_too_large), {223, 0, 0}, "el archivo es demasiado grande"},  // ERROR_FILE_TOO_LARGE
    {e(std::errc::bad_file_descriptor), {6, 0, 0}, "el archivo no está abierto"},   // ERROR_INVALID_HANDLE
    {e(std::errc::broken_pipe), {109, 232, 0}, "el otro extremo ha cerrado la conexión"},  // ERROR_BROKEN_PIPE, NO_DATA
    {e(std::errc::address_in_use), {10048, 0, 0}, "la dirección ya está en uso"},          // WSAEADDRINUSE
    {e(std::errc::connection_refused), {10061, 0, 0}, "la conexión ha sido rechazada"},    // WSAECONNREFUSED
    {e(std::errc::operation_canceled), {1223, 0, 0}, "la operación se ha cancelado"},      // ERROR_CANCELLED
};

const filaCausa* filaDeErrno(int numero) {
  if (numero == 0) return nullptr;
  for (const auto& f : kCausas)
    if (f.numeroErrno == numero) return &f;
  return nullptr;
}

const filaCausa* filaDeWindows(unsigned long codigo) {
  if (codigo == 0) return nullptr;
  for (const auto& f : kCausas)
    for (unsigned long w : f.windows)
      if (w == codigo) return &f;
  return nullptr;
}

// The system's own text, kept with its number so that it can be looked up.
std::string textoDelSistema(const std::string& texto, long long numero) {
  std::string limpio = texto;
  while (!limpio.empty() &&
         (limpio.back() == '\n' || limpio.back() == '\r' || limpio.back() == '.' || limpio.back() == ' '))
    limpio.pop_back();
  if (limpio.empty()) return formato("error del sistema (código %lld)", numero);
  return formato("%s (código %lld)", limpio.c_str(), numero);
}

}  // namespace

std::string causa(int numeroErrno) {
  if (const auto* f = filaDeErrno(numeroErrno)) return f->texto;
  return textoDelSistema(std::strerror(numeroErrno), numeroErrno);
}

const char* causaConocidaDeWindows(unsigned long codigo) {
  // An HRESULT of the Win32 facility (0x8007xxxx) carries the code itself.
  if ((codigo & 0xFFFF0000ul) == 0x80070000ul) codigo &= 0xFFFFul;
  const auto* f = filaDeWindows(codigo);
  return f == nullptr ? nullptr : f->texto;
}

std::string causaDeWindows(unsigned long codigo) {
  if (const char* conocida = causaConocidaDeWindows(codigo)) return conocida;
  return textoDelSistema(std::system_category().message(static_cast<int>(codigo)), static_cast<long long>(codigo));
}

std::string causa(const std::error_code& ec) {
  const std::error_condition condicion = ec.default_error_condition();
  // On POSIX a system code is errno itself, mapped onto the same value; one
  // that maps elsewhere, or nowhere, is a Windows code.
  const bool esErrno = condicion.category() == std::generic_category() &&
                       (ec.category() != std::system_category() || condicion.value() == ec.value());
  if (!esErrno && ec.category() == std::system_category()) {
    if (const auto* f = filaDeWindows(static_cast<unsigned long>(ec.value()))) return f->texto;
  }
  if (condicion.category() == std::generic_category()) {
    if (const auto* f = filaDeErrno(condicion.value())) return f->texto;
  }
  return textoDelSistema(ec.message(), ec.value());
}

}  // namespace velarta
