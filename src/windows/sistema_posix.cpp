/*
 * Gives the rest of the program its POSIX file steps, configuration path, environment values and
 * arguments. The three file steps reach callers only through the table that discoDelSistema
 * returns. Each makes its system calls directly and turns a failure into an error naming the
 * operation, the path and the errno text. Nothing is kept between calls, and the environment is
 * read anew each time.
 */
#include "windows/sistema.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/texto.hpp"

namespace velarta::sistema {

namespace {

// Takes the errno value as `numero` because later calls, even those building this message, may
// change errno.
error errorDe(const char* operacion, const std::filesystem::path& ruta, int numero) {
  return error(formato("%s %s: %s", operacion, ruta.string().c_str(), std::strerror(numero)));
}

// Writes all of `datos`, retrying short writes and interruptions.
bool escribirTodo(int fd, std::string_view datos) {
  while (!datos.empty()) {
    const ssize_t n = ::write(fd, datos.data(), datos.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write leaves the tail for the next turn: after 4 of 10 bytes, 6 remain.
    datos.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

namespace {

// O_EXCL makes an existing path fail with EEXIST, so nothing is overwritten and the unlink after a
// failed write removes only the file made here.
resultado_o<void> crearArchivoPrivado(const std::filesystem::path& ruta, std::string_view datos) {
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return falla(errorDe("open", ruta, errno));
  const bool escrito = escribirTodo(fd, datos);
  // Saved before close, which may set errno itself.
  const int numero = errno;
  const bool cerrado = ::close(fd) == 0;
  if (!escrito || !cerrado) {
    ::unlink(ruta.c_str());
    return falla(errorDe("write", ruta, escrito ? errno : numero));
  }
  return {};
}

// The 0600 mode applies only when this call creates the file; an existing one keeps its
// permissions.
resultado_o<void> anadirAArchivoPrivado(const std::filesystem::path& ruta, std::string_view datos) {
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return falla(errorDe("open", ruta, errno));
  // One write call: the record lands whole or the append fails.
  const ssize_t n = ::write(fd, datos.data(), datos.size());
  const int numero = errno;
  ::close(fd);
  // A short count, say 3 of 10 bytes, sets no errno, hence EIO.
  if (n != static_cast<ssize_t>(datos.size())) return falla(errorDe("write", ruta, n < 0 ? numero : EIO));
  return {};
}

// Makes only the last component: a missing parent is an error.
resultado_o<void> crearCarpetaPrivada(const std::filesystem::path& ruta) {
  if (::mkdir(ruta.c_str(), 0700) == 0) return {};
  const int numero = errno;
  struct stat st {};
  // An existing folder counts as success with its mode untouched; stat follows links, so a link to
  // a folder passes too.
  if (numero == EEXIST && ::stat(ruta.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return falla(errorDe("mkdir", ruta, numero));
}

}  // namespace

disco discoDelSistema() { return disco{crearArchivoPrivado, anadirAArchivoPrivado, crearCarpetaPrivada}; }

resultado_o<std::filesystem::path> carpetaDeConfiguracion() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    // A relative value is an error, with no fallback to HOME.
    if (!std::filesystem::path(xdg).is_absolute()) return falla("path in $XDG_CONFIG_HOME is relative");
    return std::filesystem::path(xdg);
  }
  const char* casa = std::getenv("HOME");
  if (casa == nullptr || *casa == '\0') return falla("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return std::filesystem::path(casa) / ".config";
}

std::string variable(const char* nombre) {
  const char* valor = std::getenv(nombre);
  return valor == nullptr ? std::string() : std::string(valor);
}

void flujosBinarios() {}

std::vector<std::string> argumentos(int argc, char** argv) {
  // With argc 3 this copies argv[1] and argv[2]; with argc 0 the range is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string_view avisosDeLaPlataforma() {
  // Debian's qpdf does its cryptography with GnuTLS.
  return "GnuTLS (https://www.gnutls.org/) and the libraries it uses, through qpdf\n"
         "  Nettle, GMP, libtasn1, p11-kit, libidn2, libunistring and libffi.\n"
         "  Copyright (c) 2000-2023 Free Software Foundation, Inc., Niels Möller, Simon Josefsson,\n"
         "  Red Hat, Inc., Anthony Green and the other authors of each.\n"
         "  GnuTLS and libtasn1: GNU Lesser General Public License 2.1 or later; Nettle, GMP, libidn2\n"
         "  and libunistring: GNU Lesser General Public License 3 or later, or GNU General Public\n"
         "  License 2 or later; p11-kit: BSD 3-Clause License; libffi: MIT License.\n";
}

}  // namespace velarta::sistema
