// Installing for the current user on Linux, with the user's own equivalents
// of what Windows keeps: ~/.local/bin for the program, a desktop entry and
// xdg-mime for the `afirma` scheme (freedesktop.org Desktop Entry and MIME
// Applications Associations specifications), and the user's NSS database,
// which Chromium reads, for the local authority. The tools run as processes
// started directly with their arguments (posix_spawnp), never through a shell.
#include "sistema/instalar.hpp"
#include "sistema/instalar_interno.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/causas.hpp"
#include "base/texto.hpp"
#include "p12/almacen.hpp"
#include "p12/identidad.hpp"
#include "servidor/certificado_local.hpp"
#include "sistema/sistema.hpp"

extern char** environ;

namespace velarta {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEntrada = "velarta.desktop";
constexpr const char* kEsquema = "x-scheme-handler/afirma";

// A folder named by an environment variable: absolute, or not given.
fs::path carpetaDe(const char* variable) {
  const std::string valor = sistema::variable(variable);
  const fs::path ruta(valor);
  return !valor.empty() && ruta.is_absolute() ? ruta : fs::path();
}

resultado_o<fs::path> casa() {
  const fs::path h = carpetaDe("HOME");
  if (h.empty()) return falla("$HOME is not defined");
  return h;
}

// $XDG_DATA_HOME, or ~/.local/share.
resultado_o<fs::path> datosDelUsuario() {
  if (fs::path d = carpetaDe("XDG_DATA_HOME"); !d.empty()) return d;
  auto h = casa();
  if (!h) return h;
  return *h / ".local" / "share";
}

struct salidaDe {
  int codigo = -1;  // exit status; -1 when it did not exit normally
  std::string out, err;
};

// Runs `argv` (found on PATH) with `entrada` on its standard input and both
// outputs read back. Errors: the program cannot be started.
resultado_o<salidaDe> lanzar(const std::vector<std::string>& argv, std::string_view entrada = {}) {
  int tubos[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};  // in, out, err
  for (auto& t : tubos) {
    if (::pipe2(t, O_CLOEXEC) != 0) {
      const int numero = errno;
      for (auto& u : tubos) {
        for (const int fd : u) {
          if (fd >= 0) ::close(fd);
        }
      }
      return falla(formato("pipe: %s", causa(numero).c_str()));
    }
  }
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, tubos[0][0], 0);
  posix_spawn_file_actions_adddup2(&acciones, tubos[1][1], 1);
  posix_spawn_file_actions_adddup2(&acciones, tubos[2][1], 2);
  // Nothing else of this process reaches the tool (a socket of the service
  // would outlive us in it).
  posix_spawn_file_actions_addclosefrom_np(&acciones, 3);
  std::vector<char*> punteros;
  for (const auto& a : argv) punteros.push_back(const_cast<char*>(a.c_str()));
  punteros.push_back(nullptr);
  pid_t pid = -1;
  const int lanzado = posix_spawnp(&pid, argv[0].c_str(), &acciones, nullptr, punteros.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  ::close(tubos[0][0]);
  ::close(tubos[1][1]);
  ::close(tubos[2][1]);
  if (lanzado != 0) {
    for (int fd : {tubos[0][1], tubos[1][0], tubos[2][0]}) ::close(fd);
    return falla(formato("no se encuentra el programa %s: %s", argv[0].c_str(), causa(lanzado).c_str()));
  }
  // The input is a certificate, far below a pipe's buffer: written whole
  // first. A tool that exits without reading it must not end this process
  // with SIGPIPE: the signal is held back for this thread, then dropped.
  sigset_t tubo, previo;
  sigemptyset(&tubo);
  sigaddset(&tubo, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &tubo, &previo);
  for (std::string_view resto = entrada; !resto.empty();) {
    const ssize_t n = ::write(tubos[0][1], resto.data(), resto.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    resto.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(tubos[0][1]);
  const timespec nada{0, 0};
  while (sigtimedwait(&tubo, nullptr, &nada) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &previo, nullptr);
  salidaDe s;
  pollfd fds[2] = {{tubos[1][0], POLLIN, 0}, {tubos[2][0], POLLIN, 0}};
  std::string* destinos[2] = {&s.out, &s.err};
  int abiertos = 2;
  while (abiertos > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char trozo[4096];
      const ssize_t n = ::read(fds[i].fd, trozo, sizeof trozo);
      if (n > 0) {
        destinos[i]->append(trozo, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --abiertos;
      }
    }
  }
  int estado = 0;
  while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
  }
  s.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  return s;
}

// The tool's own complaint: its standard error, trimmed, or its exit status.
error errorDe(const std::vector<std::string>& argv, const salidaDe& s) {
  std::string texto = s.err;
  while (!texto.empty() && (texto.back() == '\n' || texto.back() == ' ')) texto.pop_back();
  if (texto.empty()) texto = formato("%s terminó con el código %d", argv[0].c_str(), s.codigo);
  return error(std::move(texto));
}

// Runs `argv` and wants exit status 0.
resultado_o<salidaDe> lanzarBien(const std::vector<std::string>& argv, std::string_view entrada = {}) {
  auto s = lanzar(argv, entrada);
  if (!s) return s;
  if (s->codigo != 0) return falla(errorDe(argv, *s));
  return s;
}

std::string rutaEnTexto(const fs::path& ruta) {
  const auto u = ruta.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

// ---- The program's own copy -----------------------------------------------

namespace {

resultado_o<fs::path> ejecutable() {
  std::error_code ec;
  const fs::path propio = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return falla(formato("readlink /proc/self/exe: %s", causa(ec).c_str()));
  return propio;
}

// Writes `bytes` to `dest` as an owner-only executable (0700): into a new
// file beside it that then takes its name, so a running copy at `dest` keeps
// its own bytes and a failure leaves what was there.
resultado_o<void> copiarEjecutable(const fs::path& dest, std::string_view bytes) {
  const fs::path aparte = dest.string() + formato(".%d.nuevo", static_cast<int>(::getpid()));
  const int fd = ::open(aparte.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return falla(formato("open %s: %s", aparte.c_str(), causa(errno).c_str()));
  bool bien = true;
  for (std::string_view resto = bytes; bien && !resto.empty();) {
    const ssize_t n = ::write(fd, resto.data(), resto.size());
    if (n < 0 && errno == EINTR) continue;
    bien = n > 0;
    if (bien) resto.remove_prefix(static_cast<std::size_t>(n));
  }
  const int numero = errno;
  bien = ::close(fd) == 0 && bien;
  if (bien && ::rename(aparte.c_str(), dest.c_str()) == 0) return {};
  const int fallo = bien ? errno : numero;
  ::unlink(aparte.c_str());
  return falla(formato("write %s: %s", dest.c_str(), causa(fallo).c_str()));
}

}  // namespace

resultado_o<fs::path> destino() {
  auto h = casa();
  if (!h) return h;
  return *h / ".local" / "bin" / "velarta";
}

// ---- The `afirma` scheme: a desktop entry and its association ---------------

resultado_o<std::string> programaDeExec(const fs::path& ruta) {
  const std::string texto = rutaEnTexto(ruta);
  // The Desktop Entry Specification's reserved characters; "=" too, which
  // some launchers read as an environment assignment in the first word.
  constexpr std::string_view kReservados = " \t\n\"'\\><~|&;$*?#()`=";
  bool comillas = false;
  for (const char c : texto) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return falla(formato("la ruta %s no cabe en una entrada de escritorio", citar(texto).c_str()));
    }
    if (kReservados.find(c) != std::string_view::npos) comillas = true;
  }
  // A plain path goes bare: xdg-open's generic branch takes the first word
  // as it is, quotes and all, and so cannot start a quoted program.
  std::string argumento;
  if (comillas) argumento += '"';
  for (const char c : texto) {
    if (comillas && (c == '"' || c == '`' || c == '$' || c == '\\')) argumento += '\\';
    argumento += c;
  }
  if (comillas) argumento += '"';
  std::string valor;
  for (const char c : argumento) {
    if (c == '\\')
      valor += "\\\\";
    else if (c == '%')
      valor += "%%";
    else
      valor += c;
  }
  return valor;
}

namespace {
// Without the blanks and carriage returns around it.
std::string_view sinBlancos(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}
}  // namespace

std::string sinAsociacion(std::string_view mimeapps) {
  std::string salida;
  std::size_t p = 0;
  const std::string clave = std::string(kEsquema) + "=";
  while (p < mimeapps.size()) {
    std::size_t fin = mimeapps.find('\n', p);
    fin = fin == std::string_view::npos ? mimeapps.size() : fin + 1;
    std::string_view linea = mimeapps.substr(p, fin - p);
    p = fin;
    if (!linea.starts_with(clave)) {
      salida.append(linea);
      continue;
    }
    std::string_view valores = linea.substr(clave.size());
    while (!valores.empty() && (valores.back() == '\n' || valores.back() == '\r')) valores.remove_suffix(1);
    std::string quedan;
    bool estaba = false;
    for (std::size_t i = 0; i <= valores.size();) {
      std::size_t j = valores.find(';', i);
      if (j == std::string_view::npos) j = valores.size();
      const std::string_view app = valores.substr(i, j - i);
      if (sinBlancos(app) == kEntrada)
        estaba = true;
      else if (!app.empty())
        quedan.append(app).append(";");
      i = j + 1;
    }
    if (!estaba)
      salida.append(linea);
    else if (!quedan.empty())
      salida.append(clave).append(quedan).append("\n");
  }
  return salida;
}

namespace {

resultado_o<std::string> entradaDeEscritorio(const fs::path& dest) {
  auto exec = programaDeExec(dest);
  if (!exec) return exec;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velarta\n"
         "Comment=Firma con su certificado digital los documentos que le pidan las sedes electrónicas\n"
         "Exec=" +
         *exec +
         " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" +
         std::string(kEsquema) + ";\n";
}

// The mime cache of the desktop entries' folder, for the desktops that read
// it: a cache they also rebuild themselves, so neither its absence nor its
// complaints about other entries stop the installation.
void actualizarCache(const fs::path& aplicaciones) {
  (void)lanzar({"update-desktop-database", "-q", aplicaciones.string()});
}

// Takes the association out of each mimeapps.list xdg-mime may have written
// (the configuration folder's, and the older one beside the entries).
resultado_o<void> quitarAsociacion(const fs::path& aplicaciones) {
  std::vector<fs::path> listas = {aplicaciones / "mimeapps.list"};
  if (auto conf = sistema::carpetaDeConfiguracion()) listas.insert(listas.begin(), *conf / "mimeapps.list");
  for (const auto& lista : listas) {
    std::error_code ec;
    if (!fs::exists(lista, ec)) continue;
    auto texto = leerArchivo(lista);
    if (!texto) return std::unexpected(texto.error());
    const std::string nuevo = sinAsociacion(*texto);
    if (nuevo == *texto) continue;
    if (auto r = escribirArchivo(sistema::discoDelSistema(), lista, nuevo); !r) return r;
  }
  return {};
}

}  // namespace

// ---- The local authority in the user's NSS database --------------------------

namespace {

// The database Chromium (and other NSS programs of the user) read.
resultado_o<fs::path> baseNSS() {
  auto h = casa();
  if (!h) return h;
  return *h / ".pki" / "nssdb";
}

// One nickname per authority, so that only this one is ever found or removed.
std::string apodo(const certificado& c) { return "Velarta, solo para este equipo (" + huella(c) + ")"; }

std::string enPEM(const certificado& c) {
  const std::string b64 = aBase64(c.der());
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t i = 0; i < b64.size(); i += 64) pem.append(b64.substr(i, 64)).append("\n");
  return pem + "-----END CERTIFICATE-----\n";
}

// Whether the database `db` holds `c` under its nickname, byte for byte.
bool presente(const std::string& db, const certificado& c) {
  auto s = lanzar({"certutil", "-L", "-d", db, "-n", apodo(c), "-a"});
  if (!s || s->codigo != 0) return false;
  for (const auto& bloque : bloquesPEM(s->out)) {
    if (bloque == c.der()) return true;
  }
  return false;
}

// Makes the database, without password, when it is missing.
resultado_o<void> crearBaseNSS(const fs::path& carpeta) {
  std::error_code ec;
  if (fs::exists(carpeta / "cert9.db", ec)) return {};
  if (auto r = crearCarpetas(sistema::discoDelSistema(), carpeta); !r) return r;
  auto s = lanzarBien({"certutil", "-N", "-d", "sql:" + carpeta.string(), "--empty-password"});
  if (!s) return std::unexpected(s.error());
  return {};
}

}  // namespace

resultado_o<void> confiar(const certificado& autoridad, bool confiarla) {
  auto carpeta = baseNSS();
  if (!carpeta) return std::unexpected(carpeta.error());
  const std::string db = "sql:" + carpeta->string();
  std::error_code ec;
  if (!confiarla) {
    if (!fs::exists(*carpeta / "cert9.db", ec) || !presente(db, autoridad)) return {};
    auto s = lanzarBien({"certutil", "-D", "-d", db, "-n", apodo(autoridad)});
    if (!s) return std::unexpected(s.error());
    return {};
  }
  auto fallo = [](const error& e) {
    return fallaCon("el certificado local no se ha añadido a los certificados de confianza del usuario: %w", e);
  };
  if (auto r = crearBaseNSS(*carpeta); !r) return fallo(r.error());
  if (presente(db, autoridad)) return {};
  // "C,,": an authority trusted to issue TLS server certificates, and nothing else.
  auto s = lanzarBien({"certutil", "-A", "-d", db, "-n", apodo(autoridad), "-t", "C,,", "-a"}, enPEM(autoridad));
  if (!s) return fallo(s.error());
  return {};
}

resultado_o<void> instalar(const certificado& autoridad) {
  auto propio = ejecutable();
  if (!propio) return std::unexpected(propio.error());
  auto dest = destino();
  if (!dest) return std::unexpected(dest.error());
  auto datos = datosDelUsuario();
  if (!datos) return std::unexpected(datos.error());
  auto bytes = leerArchivo(*propio);
  if (!bytes) return std::unexpected(bytes.error());
  const disco d = sistema::discoDelSistema();
  if (propio->native() != dest->native()) {
    if (auto r = crearCarpetas(d, dest->parent_path()); !r) return r;
    if (auto r = copiarEjecutable(*dest, *bytes); !r) return r;
  }
  if (auto r = confiar(autoridad, true); !r) return r;
  const fs::path aplicaciones = *datos / "applications";
  auto entrada = entradaDeEscritorio(*dest);
  if (!entrada) return std::unexpected(entrada.error());
  if (auto r = crearCarpetas(d, aplicaciones); !r) return r;
  if (auto r = escribirArchivo(d, aplicaciones / kEntrada, *entrada); !r) return r;
  actualizarCache(aplicaciones);
  auto s = lanzarBien({"xdg-mime", "default", kEntrada, kEsquema});
  if (!s) return std::unexpected(s.error());
  return {};
}

resultado_o<void> desinstalar(const certificado& autoridad) {
  auto datos = datosDelUsuario();
  if (!datos) return std::unexpected(datos.error());
  const fs::path aplicaciones = *datos / "applications";
  std::error_code ec;
  if (!fs::remove(aplicaciones / kEntrada, ec) && ec) {
    return falla(formato("unlink %s: %s", (aplicaciones / kEntrada).c_str(), causa(ec).c_str()));
  }
  if (auto r = quitarAsociacion(aplicaciones); !r) return r;
  if (fs::is_directory(aplicaciones, ec)) actualizarCache(aplicaciones);
  if (auto r = confiar(autoridad, false); !r) return r;
  auto propio = ejecutable();
  if (!propio) return std::unexpected(propio.error());
  auto dest = destino();
  if (!dest) return std::unexpected(dest.error());
  // A running program's file can go at once here; a copy run from elsewhere
  // leaves the installed one in place, as on Windows.
  if (propio->native() != dest->native()) return {};
  if (::unlink(dest->c_str()) != 0 && errno != ENOENT) {
    return falla(formato("unlink %s: %s", dest->c_str(), causa(errno).c_str()));
  }
  return {};
}

std::optional<std::string> copiaInstaladaEnUso() {
  auto propio = ejecutable();
  auto dest = destino();
  if (propio && dest && propio->native() == dest->native()) return dest->string();
  return std::nullopt;
}

// mensaje
const palabrasDeInstalacion kPalabrasDeInstalacion{
    "Se instalará solo para este usuario y, desde ahora, atenderá a las páginas web que abran enlaces de firma. "
    "Añadirá a los certificados en los que confía su navegador uno que solo sirve dentro de este equipo.",
    "Para quitarlo, escriba en una terminal: velarta desinstalar"};

}  // namespace velarta
