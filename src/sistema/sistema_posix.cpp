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
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#endif

#include <utility>

#include "base/causas.hpp"
#include "base/fuente.hpp"
#include "base/texto.hpp"
#include "sistema/cerrojo.hpp"

namespace velarta::sistema {

namespace {

error errorDe(const char* operacion, const std::filesystem::path& ruta, int numero) {
  return error(formato("%s %s: %s", operacion, ruta.string().c_str(), causa(numero).c_str()));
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

// The open file `fd` of `ruta` against what the data folder's files must be:
// a regular file and, with `privado`, one that is not ajeno. `falta` says
// what it is not, nullptr when it passes. Error: "stat %s: …".
struct estadoAbierto {
  struct stat st;
  const char* falta;
};
resultado_o<estadoAbierto> mirarAbierto(int fd, const std::filesystem::path& ruta, bool privado) {
  estadoAbierto e{};
  if (::fstat(fd, &e.st) != 0) return falla(errorDe("stat", ruta, errno));
  e.falta = !S_ISREG(e.st.st_mode) ? "no es un archivo normal" : privado ? ajeno(e.st) : nullptr;
  return e;
}

resultado_o<std::string> leerArchivoNormal(const std::filesystem::path& ruta, bool privado) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once, and the
  // check below refuses it; it changes nothing for a regular file.
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return falla(errorDe("open", ruta, errno));
  const auto estado = mirarAbierto(fd, ruta, privado);
  if (!estado || estado->falta) {
    ::close(fd);
    if (!estado) return std::unexpected(estado.error());
    return falla(formato("no se lee %s: %s", mostrar(ruta.string(), std::string::npos).c_str(), estado->falta));
  }
  std::string datos;
  datos.reserve(static_cast<std::size_t>(estado->st.st_size));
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

// The data folder's file `ruta` opened for appending, or why not: an
// ordinary file of this user that no one else may write, reached without
// blocking (a FIFO without a reader fails at once instead of waiting) and
// created owner-only when missing, never through a link (O_EXCL does not
// follow one, so a dangling link names no file to make).
resultado_o<int> abrirParaAnadir(const std::filesystem::path& ruta) {
  const auto rechazo = [&](const char* falta) {
    return falla(formato("no se escribe en %s: %s", mostrar(ruta.string(), std::string::npos).c_str(), falta));
  };
  constexpr int kModo = O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = -1;
  // Twice at most: another process may create the file between the two opens.
  for (int intento = 0; intento < 2 && fd < 0; ++intento) {
    fd = ::open(ruta.c_str(), kModo);
    if (fd < 0 && errno == ENOENT) fd = ::open(ruta.c_str(), kModo | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    // A FIFO or socket without a reader (ENXIO) and a dangling link (EEXIST)
    // are refused by what they are; the rest keep the system's text.
    const int numero = errno;
    struct stat st {};
    if ((numero == ENXIO || numero == EEXIST) && ::lstat(ruta.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return rechazo("no es un archivo normal");
    return falla(errorDe("open", ruta, numero));
  }
  const auto estado = mirarAbierto(fd, ruta, true);
  if (!estado || estado->falta) {
    ::close(fd);
    if (!estado) return std::unexpected(estado.error());
    return rechazo(estado->falta);
  }
  return fd;
}

// One write call: the record lands whole or the append fails.
resultado_o<void> anadirUnaVez(int fd, const std::filesystem::path& ruta, std::string_view datos) {
  if (datos.empty()) return {};
  ssize_t n;
  do n = ::write(fd, datos.data(), datos.size());
  while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(datos.size())) return falla(errorDe("write", ruta, n < 0 ? errno : EIO));
  return {};
}

resultado_o<void> anadirAArchivoPrivado(const std::filesystem::path& ruta, std::string_view datos) {
  auto fd = abrirParaAnadir(ruta);
  if (!fd) return std::unexpected(fd.error());
  auto r = anadirUnaVez(*fd, ruta, datos);
  ::close(*fd);
  return r;
}

class anexoPosix final : public anexo {
 public:
  anexoPosix(int fd, std::filesystem::path ruta) : fd_(fd), ruta_(std::move(ruta)) {}
  ~anexoPosix() override { ::close(fd_); }
  anexoPosix(const anexoPosix&) = delete;
  anexoPosix& operator=(const anexoPosix&) = delete;
  resultado_o<void> anadir(std::string_view datos) override { return anadirUnaVez(fd_, ruta_, datos); }

 private:
  const int fd_;
  const std::filesystem::path ruta_;  // the name errors give
};

resultado_o<std::shared_ptr<anexo>> abrirAnexoPrivado(const std::filesystem::path& ruta) {
  auto fd = abrirParaAnadir(ruta);
  if (!fd) return std::unexpected(fd.error());
  return std::make_shared<anexoPosix>(*fd, ruta);
}

resultado_o<void> comprobarCarpetaDeDatos(const std::filesystem::path& ruta) {
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0) return falla(errorDe("stat", ruta, errno));
  const char* falta = ajeno(st);
  if (falta == nullptr) return {};
  if (std::strcmp(falta, "es de otro usuario") != 0) falta = "otros usuarios pueden escribir en ella";
  return falla(
      formato("no se usa la carpeta de datos %s: %s", mostrar(ruta.string(), std::string::npos).c_str(), falta));
}

}  // namespace

namespace {

// A descriptor closed when it goes out of scope.
class descriptor final {
 public:
  explicit descriptor(int fd = -1) : fd_(fd) {}
  ~descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  descriptor(descriptor&& otro) noexcept : fd_(std::exchange(otro.fd_, -1)) {}
  descriptor& operator=(descriptor&& otro) noexcept {
    std::swap(fd_, otro.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int soltar() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens the full path `ruta` with `marcas` following no link on the way (a
// link anywhere fails with ELOOP): with openat2's RESOLVE_NO_SYMLINKS where
// the kernel has it, otherwise element by element with O_NOFOLLOW, which
// reaches the same file. The path is already cleaned: "." and ".." are not
// in it (an element ".." is refused, as it could climb over a link).
int abrirSinEnlaces(const std::filesystem::path& ruta, int marcas) {
#if defined(__linux__) && defined(SYS_openat2)
  open_how como{};
  como.flags = static_cast<std::uint64_t>(marcas | O_CLOEXEC | O_NOFOLLOW);
  como.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, ruta.c_str(), &como, sizeof como);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;
    // ENOSYS: an older kernel; EPERM: a filter that forbids the call.
    if (errno != ENOSYS && errno != EPERM) return -1;
    break;
  }
#endif
#ifdef O_PATH
  constexpr int kPaso = O_PATH | O_DIRECTORY;
#else
  constexpr int kPaso = O_RDONLY | O_DIRECTORY;
#endif
  if (!ruta.is_absolute()) {
    errno = EINVAL;
    return -1;
  }
  descriptor actual(::open("/", kPaso | O_CLOEXEC));
  if (actual.get() < 0) return -1;
  std::vector<std::filesystem::path> partes;
  for (const auto& p : ruta.relative_path()) {
    if (!p.empty()) partes.push_back(p);
  }
  if (partes.empty()) return ::open("/", marcas | O_CLOEXEC);
  for (std::size_t i = 0; i < partes.size(); ++i) {
    if (partes[i] == "..") {
      errno = ELOOP;
      return -1;
    }
    const bool ultima = i + 1 == partes.size();
    const int fd = ::openat(actual.get(), partes[i].c_str(), (ultima ? marcas : kPaso) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    actual = descriptor(fd);
  }
  return actual.soltar();
}

// Whether the file system of `fd` is an ordinary one: not /proc, /sys, a
// device or kernel interface, whose "files" announce sizes they do not hold
// (or none) and give what no one meant to sign (the environment of a process).
bool sistemaDeArchivosNormal(int fd) {
#ifdef __linux__
  struct statfs sf {};
  if (::fstatfs(fd, &sf) != 0) return false;
  static constexpr unsigned long kPseudo[] = {PROC_SUPER_MAGIC,
                                              SYSFS_MAGIC,
                                              DEBUGFS_MAGIC,
                                              SECURITYFS_MAGIC,
                                              CGROUP_SUPER_MAGIC,
                                              CGROUP2_SUPER_MAGIC,
                                              TRACEFS_MAGIC,
                                              BPF_FS_MAGIC,
                                              PSTOREFS_MAGIC,
                                              EFIVARFS_MAGIC,
                                              SELINUX_MAGIC,
                                              SMACK_MAGIC,
                                              DEVPTS_SUPER_MAGIC,
                                              BINFMTFS_MAGIC,
                                              NSFS_MAGIC,
                                              0x19800202 /* mqueue */,
                                              0x62656570 /* configfs */,
                                              0x65735543 /* fusectl */,
                                              PIPEFS_MAGIC,
                                              SOCKFS_MAGIC,
                                              ANON_INODE_FS_MAGIC};
  const auto tipo = static_cast<unsigned long>(sf.f_type) & 0xffffffffu;
  for (const unsigned long m : kPseudo) {
    if (tipo == m) return false;
  }
#else
  (void)fd;
#endif
  return true;
}

resultado_o<documentoLeido> leerDocumentoSinEnlaces(const std::filesystem::path& ruta, std::uint64_t maximo) {
  // O_NONBLOCK: a FIFO opens at once (and is refused below); O_NOCTTY: a
  // terminal never becomes ours.
  descriptor fd(abrirSinEnlaces(ruta, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return falla(errorDe("open", ruta, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return falla(errorDe("stat", ruta, errno));
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maximo ||
      !sistemaDeArchivosNormal(fd.get())) {
    return falla(kNoEsDocumento);
  }
  // The size checked is the size read: a file that grows meanwhile is read
  // no further, one that shrinks has changed under the signature.
  const auto tamano = static_cast<std::size_t>(st.st_size);
  std::string datos(tamano, '\0');
  std::size_t hecho = 0;
  while (hecho < tamano) {
    const ssize_t n = ::read(fd.get(), datos.data() + hecho, tamano - hecho);
    if (n == 0) return falla(kArchivoCambiado);
    if (n < 0) {
      if (errno == EINTR) continue;
      return falla(errorDe("read", ruta, errno));
    }
    hecho += static_cast<std::size_t>(n);
  }
  return documentoLeido{ruta, std::move(datos)};
}

// The output folder, held open: files are made in it by name (openat), so
// they land in this folder whatever is put under its path later.
class carpetaPosix final : public carpetaAbierta {
 public:
  carpetaPosix(descriptor fd, std::filesystem::path ruta) : fd_(std::move(fd)), ruta_(std::move(ruta)) {}
  const std::filesystem::path& ruta() const override { return ruta_; }
  resultado_o<bool> ocupado(const std::filesystem::path& nombre) const override {
    struct stat st {};
    if (::fstatat(fd_.get(), nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    if (errno == ENAMETOOLONG) return falla(kNombreLargo);
    return falla(errorDe("stat", ruta_ / nombre, errno));
  }
  resultado_o<std::unique_ptr<escritor>> crear(const std::filesystem::path& temporal,
                                               const std::filesystem::path& nombre) override {
    instalarLimpieza();
    auto anotado = std::make_unique<temporalAnotado>((ruta_ / temporal).string());
    const int fd = ::openat(fd_.get(), temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return falla(errorDe("open", nombre, errno));
    return std::unique_ptr<escritor>(std::make_unique<escritorPosix>(fd, std::move(anotado), nombre));
  }
  resultado_o<void> nombrar(const std::filesystem::path& temporal, const std::filesystem::path& nombre) override {
    // linkat() fails when the name is taken, where renameat() would replace it.
    if (::linkat(fd_.get(), temporal.c_str(), fd_.get(), nombre.c_str(), 0) != 0) {
      if (errno == ENAMETOOLONG) return falla(kNombreLargo);
      return falla(errorDe("link", ruta_ / nombre, errno));
    }
    borrar(temporal);
    return {};
  }
  void borrar(const std::filesystem::path& temporal) override { ::unlinkat(fd_.get(), temporal.c_str(), 0); }

 private:
  descriptor fd_;
  std::filesystem::path ruta_;
};

resultado_o<std::shared_ptr<carpetaAbierta>> abrirCarpetaSinEnlaces(const std::filesystem::path& ruta) {
  descriptor fd(abrirSinEnlaces(ruta, O_RDONLY | O_DIRECTORY));
  if (fd.get() < 0) return falla(errorDe("open", ruta, errno));
  return std::shared_ptr<carpetaAbierta>(std::make_shared<carpetaPosix>(std::move(fd), ruta));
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
  d.leerDocumento = leerDocumentoSinEnlaces;
  d.abrirCarpeta = abrirCarpetaSinEnlaces;
  d.abrirAnexo = abrirAnexoPrivado;
  d.tomarCerrojo = tomarCerrojo;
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

void conectarConsola() {}

std::string tomarVariable(const char* nombre) {
  char* valor = std::getenv(nombre);
  if (valor == nullptr) return {};
  std::string copia(valor);
  std::memset(valor, 0, copia.size());
  ::unsetenv(nombre);
  return copia;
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
