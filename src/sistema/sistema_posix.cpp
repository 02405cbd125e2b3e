#include "sistema/sistema.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/texto.hpp"

namespace velarta::sistema {

namespace {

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
    datos.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

namespace {

resultado_o<void> crearArchivoPrivado(const std::filesystem::path& ruta, std::string_view datos) {
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return falla(errorDe("open", ruta, errno));
  const bool escrito = escribirTodo(fd, datos);
  const int numero = errno;
  const bool cerrado = ::close(fd) == 0;
  if (!escrito || !cerrado) {
    ::unlink(ruta.c_str());
    return falla(errorDe("write", ruta, escrito ? errno : numero));
  }
  return {};
}

resultado_o<void> anadirAArchivoPrivado(const std::filesystem::path& ruta, std::string_view datos) {
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return falla(errorDe("open", ruta, errno));
  // One write call: the record lands whole or the append fails.
  const ssize_t n = ::write(fd, datos.data(), datos.size());
  const int numero = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(datos.size())) return falla(errorDe("write", ruta, n < 0 ? numero : EIO));
  return {};
}

// Temporary files being written, so that SIGINT and SIGTERM can remove them
// before the process ends (the handler may only read what is already there:
// each slot holds a path that lives until its write is done).
constexpr int kHuecos = 16;
std::atomic<const char*> pendientes[kHuecos];

extern "C" void alInterrumpir(int senal) {
  for (auto& p : pendientes)
    if (const char* ruta = p.exchange(nullptr)) ::unlink(ruta);
  ::signal(senal, SIG_DFL);
  ::raise(senal);
}

// Installed once, and only where the process still has the default action
// (a caller that ignores or handles these signals keeps its choice).
void instalarLimpieza() {
  static std::once_flag una;
  std::call_once(una, [] {
    for (const int senal : {SIGINT, SIGTERM}) {
      struct sigaction previa {};
      if (::sigaction(senal, nullptr, &previa) != 0 || previa.sa_handler != SIG_DFL) continue;
      struct sigaction nueva {};
      nueva.sa_handler = alInterrumpir;
      sigemptyset(&nueva.sa_mask);
      ::sigaction(senal, &nueva, nullptr);
    }
  });
}

// Holds a temporary path in a slot for as long as the file may exist. The
// path is registered before the file is created, and its bytes never move.
class temporalAnotado final {
 public:
  explicit temporalAnotado(std::string ruta) : ruta_(std::move(ruta)) {
    for (auto& p : pendientes) {
      const char* libre = nullptr;
      if (p.compare_exchange_strong(libre, ruta_.c_str())) {
        hueco_ = &p;
        break;
      }
    }
  }
  ~temporalAnotado() {
    if (hueco_) hueco_->store(nullptr);
  }
  temporalAnotado(const temporalAnotado&) = delete;
  temporalAnotado& operator=(const temporalAnotado&) = delete;
  const char* c_str() const { return ruta_.c_str(); }

 private:
  const std::string ruta_;
  std::atomic<const char*>* hueco_ = nullptr;
};

// A new owner-only file written in pieces, for outputs too large to hold.
class escritorPosix final : public escritor {
 public:
  escritorPosix(int fd, std::unique_ptr<temporalAnotado> temporal, std::filesystem::path nombre)
      : fd_(fd), temporal_(std::move(temporal)), ruta_(std::move(nombre)) {}
  ~escritorPosix() override {
    if (fd_ >= 0) ::close(fd_);
  }
  resultado_o<void> escribir(std::string_view datos) override {
    if (fd_ < 0 || !escribirTodo(fd_, datos)) return falla(errorDe("write", ruta_, fd_ < 0 ? EBADF : errno));
    return {};
  }
  resultado_o<void> cerrar() override {
    const int fd = std::exchange(fd_, -1);
    if (fd < 0 || ::close(fd) != 0) return falla(errorDe("write", ruta_, fd < 0 ? EBADF : errno));
    return {};
  }

 private:
  int fd_;
  // Known to the interruption handler until the writer goes away, which is
  // after the sink has renamed or removed the file.
  std::unique_ptr<temporalAnotado> temporal_;
  std::filesystem::path ruta_;  // the name errors give
};

resultado_o<std::unique_ptr<escritor>> abrirArchivoPrivado(const std::filesystem::path& ruta,
                                                           const std::filesystem::path& nombre) {
  instalarLimpieza();
  // Registered before the file exists, so no moment of its life escapes the handler.
  auto temporal = std::make_unique<temporalAnotado>(ruta.string());
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return falla(errorDe("open", nombre, errno));
  return std::make_unique<escritorPosix>(fd, std::move(temporal), nombre);
}

resultado_o<void> nombrarArchivoNuevo(const std::filesystem::path& temporal, const std::filesystem::path& destino) {
  // link() fails when the name is taken, where rename() would replace it.
  if (::link(temporal.c_str(), destino.c_str()) != 0) return falla(errorDe("link", destino, errno));
  ::unlink(temporal.c_str());
  return {};
}

resultado_o<void> crearCarpetaPrivada(const std::filesystem::path& ruta) {
  if (::mkdir(ruta.c_str(), 0700) == 0) return {};
  const int numero = errno;
  struct stat st {};
  if (numero == EEXIST && ::stat(ruta.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return falla(errorDe("mkdir", ruta, numero));
}

}  // namespace

namespace {

// Whether `st` is the user's own (or the system's) and no one else may write it.
const char* ajeno(const struct stat& st) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return "es de otro usuario";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "otros usuarios pueden escribir en él";
  return nullptr;
}

resultado_o<std::string> leerArchivoNormal(const std::filesystem::path& ruta, bool privado) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once, and the
  // check below refuses it; it changes nothing for a regular file.
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return falla(errorDe("open", ruta, errno));
  struct stat st {};
  const char* falta = nullptr;
  if (::fstat(fd, &st) != 0) {
    const int numero = errno;
    ::close(fd);
    return falla(errorDe("stat", ruta, numero));
  }
  if (!S_ISREG(st.st_mode)) falta = "no es un archivo normal";
  if (!falta && privado) falta = ajeno(st);
  if (falta) {
    ::close(fd);
    return falla(formato("no se lee %s: %s", mostrar(ruta.string(), std::string::npos).c_str(), falta));
  }
  std::string datos;
  datos.reserve(static_cast<std::size_t>(st.st_size));
  char bloque[65536];
  for (;;) {
    const ssize_t n = ::read(fd, bloque, sizeof bloque);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int numero = errno;
      ::close(fd);
      return falla(errorDe("read", ruta, numero));
    }
    datos.append(bloque, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return datos;
}

resultado_o<void> comprobarCarpetaDeDatos(const std::filesystem::path& ruta) {
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0) return falla(errorDe("stat", ruta, errno));
  const char* falta = ajeno(st);
  if (falta == nullptr) return {};
  if (std::strcmp(falta, "es de otro usuario") != 0) falta = "otros usuarios pueden escribir en ella";
  return falla(formato("no se usa la carpeta de datos %s: %s", mostrar(ruta.string(), std::string::npos).c_str(), falta));
}

}  // namespace

disco discoDelSistema() {
  disco d;
  d.crear = crearArchivoPrivado;
  d.anadir = anadirAArchivoPrivado;
  d.crearCarpeta = crearCarpetaPrivada;
  d.leer = leerArchivoNormal;
  d.comprobarCarpeta = comprobarCarpetaDeDatos;
  d.abrirNuevo = abrirArchivoPrivado;
  d.nombrarNuevo = nombrarArchivoNuevo;
  return d;
}

resultado_o<std::filesystem::path> carpetaDeConfiguracion() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    if (!std::filesystem::path(xdg).is_absolute()) return falla("la ruta de $XDG_CONFIG_HOME no es absoluta");
    return std::filesystem::path(xdg);
  }
  const char* casa = std::getenv("HOME");
  if (casa == nullptr || *casa == '\0') return falla("no está definida ni $XDG_CONFIG_HOME ni $HOME");
  return std::filesystem::path(casa) / ".config";
}

void sinHerencia(std::intptr_t descriptor) {
  const int fd = static_cast<int>(descriptor);
  const int banderas = ::fcntl(fd, F_GETFD);
  if (banderas >= 0) (void)::fcntl(fd, F_SETFD, banderas | FD_CLOEXEC);
}

std::string variable(const char* nombre) {
  const char* valor = std::getenv(nombre);
  return valor == nullptr ? std::string() : std::string(valor);
}

void flujosBinarios() {}

std::vector<std::string> argumentos(int argc, char** argv) {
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
