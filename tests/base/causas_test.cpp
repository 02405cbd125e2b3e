/*
 * Checks the Spanish phrases that causa and causaDeWindows give for system error numbers. Two
 * tables pin exact phrases, one for errno values, which go in as a bare number and as error codes,
 * and one for Windows codes. A third case pins the fallback for a code outside the tables: the
 * system's own text, then the number in parentheses. The last case walks a range of errno values
 * and relies on that closing parenthesis to tell a fallback from a translated phrase.
 */
#include "base/causas.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <system_error>

#include "base/apoyo.hpp"

namespace {

using velarta::causa;
using velarta::causaDeWindows;

// What a user must never read after a path: the English of the C library,
// std::filesystem and FormatMessage.
void sinIngles(const std::string& texto) {
  // The search respects case and looks for fragments, so "denied" also catches "Permission denied"
  // and "Access is denied".
  for (const char* palabra : {"No such", "not found", "denied", "can't", "file or directory", "Permission"})
    EXPECT_EQ(texto.find(palabra), std::string::npos) << texto;
}

TEST(Causas, LosErroresComunesEnCastellano) {
  struct caso {
    const char* nombre;
    std::errc numero;
    const char* texto;
  };
  // The rows use std::errc names because errno numbers differ between platforms; each enumerator
  // has the value of the local errno constant.
  const caso casos[] = {
      {"no existe", std::errc::no_such_file_or_directory, "no existe ese archivo ni esa carpeta"},
      {"sin permiso", std::errc::permission_denied, "no tiene permiso para acceder"},
      {"disco lleno", std::errc::no_space_on_device, "no queda espacio en el disco"},
      {"solo lectura", std::errc::read_only_file_system, "el disco es de solo lectura"},
      {"nombre largo", std::errc::filename_too_long, "el nombre es demasiado largo"},
      {"demasiados abiertos", std::errc::too_many_files_open, "hay demasiados archivos abiertos"},
      {"ocupado", std::errc::device_or_resource_busy, "el archivo está en uso por otro programa"},
      {"ya existe", std::errc::file_exists, "ya existe"},
      {"carpeta", std::errc::is_a_directory, "es una carpeta"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(causa(static_cast<int>(c.numero)), c.texto);
    // The same through std::filesystem's generic error codes, and on POSIX
    // its system ones (errno itself; on Windows they are Windows codes).
    EXPECT_EQ(causa(std::make_error_code(c.numero)), c.texto);
    if (!prueba::kPruebasDeWindows) {
      EXPECT_EQ(causa(std::error_code(static_cast<int>(c.numero), std::system_category())), c.texto);
    }
  }
}

// causaDeWindows takes a bare number, so this table is checked in the Linux build too.
TEST(Causas, LosCodigosDeWindows) {
  struct caso {
    const char* nombre;
    unsigned long codigo;
    const char* texto;
  };
  // The last row is a Windows code wrapped in an HRESULT: 0x80070005 carries 5 in its low 16 bits,
  // so it must give the same phrase as code 5.
  const caso casos[] = {
      {"ERROR_FILE_NOT_FOUND", 2, "no existe ese archivo ni esa carpeta"},
      {"ERROR_PATH_NOT_FOUND", 3, "no existe la carpeta"},
      {"ERROR_ACCESS_DENIED", 5, "no tiene permiso para acceder"},
      {"ERROR_SHARING_VIOLATION", 32, "el archivo está en uso por otro programa"},
      {"ERROR_DISK_FULL", 112, "no queda espacio en el disco"},
      {"ERROR_WRITE_PROTECT", 19, "el disco es de solo lectura"},
      {"ERROR_FILENAME_EXCED_RANGE", 206, "el nombre es demasiado largo"},
      {"ERROR_TOO_MANY_OPEN_FILES", 4, "hay demasiados archivos abiertos"},
      {"ERROR_ALREADY_EXISTS", 183, "ya existe"},
      {"HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)", 0x80070005ul, "no tiene permiso para acceder"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(causaDeWindows(c.codigo), c.texto);
    // What std::filesystem gives on Windows: the code in the system category.
    if (prueba::kPruebasDeWindows && c.codigo < 0x10000) {
      // The limit of 0x10000 keeps the HRESULT row out of here: it does not fit a 32-bit int and
      // is not a plain system code.
      EXPECT_EQ(causa(std::error_code(static_cast<int>(c.codigo), std::system_category())), c.texto);
    }
  }
}

TEST(Causas, UnaDesconocidaLlevaElTextoDelSistemaYSuNumero) {
  // EDOM: a value no file operation gives, so the table leaves it out.
  const int numero = static_cast<int>(std::errc::argument_out_of_domain);
  const std::string texto = causa(numero);
  EXPECT_EQ(texto, std::string(std::strerror(numero)) + " (código " + std::to_string(numero) + ")");
  // 0x12345 is 74565 in decimal, the form the message must use. Only the ending is compared, since
  // the text before it depends on the platform.
  const std::string windows = causaDeWindows(0x12345);
  EXPECT_TRUE(windows.ends_with(" (código 74565)")) << windows;
}

TEST(Causas, NingunaFilaEnIngles) {
  // Zero means no error and is left out; Linux's own errno values end well below 200.
  for (int n = 1; n < 200; ++n) {
    const std::string texto = causa(n);
    // A phrase added to the table must not end in ")", or this loop would take it for the fallback
    // and skip it.
    if (texto.ends_with(")")) continue;  // the system's own fallback
    SCOPED_TRACE(n);
    sinIngles(texto);
  }
}

}  // namespace
