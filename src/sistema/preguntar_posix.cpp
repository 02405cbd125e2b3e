// The desktop table on systems other than Windows: zenity, found on PATH, when
// a display is present. Texts reach zenity as separate arguments of a process
// started directly (fork and execve), never through a shell, and zenity's own
// output is read from a pipe, so nothing it prints reaches our standard
// output (which carries the assistant protocol under `mcp`).
#include "sistema/preguntar.hpp"
#include "sistema/preguntar_posix.hpp"
#include "sistema/sistema.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <random>
#include <set>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "base/texto.hpp"
#include "sistema/alfrente_posix.hpp"

extern char** environ;

namespace velarta {

namespace {

constexpr const char* kTitulo = "--title=Velarta";

std::string variable(const char* nombre) {
  const char* valor = std::getenv(nombre);
  return valor == nullptr ? std::string() : std::string(valor);
}

// zenity in the first PATH folder that holds an executable file of that name.
std::string buscarZenity() {
  // With PATH unset, execvp searches its default folders, not the current
  // one (which may be wherever the browser started us).
  const char* valor = std::getenv("PATH");
  const std::string camino = valor == nullptr ? std::string("/bin:/usr/bin") : std::string(valor);
  std::size_t i = 0;
  while (i <= camino.size()) {
    std::size_t fin = camino.find(':', i);
    if (fin == std::string::npos) fin = camino.size();
    // An empty entry stands for the current folder, as for execvp.
    const std::string carpeta = fin == i ? std::string(".") : camino.substr(i, fin - i);
    const std::string ruta = carpeta + "/zenity";
    struct stat st {};
    if (::stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(ruta.c_str(), X_OK) == 0) return ruta;
    i = fin + 1;
  }
  return {};
}

bool hayDisplay() { return !variable("DISPLAY").empty() || !variable("WAYLAND_DISPLAY").empty(); }

// argv cannot carry a zero character: it is dropped, as the Windows message
// box drops it.
std::string sinCeros(std::string_view texto) {
  std::string limpio;
  limpio.reserve(texto.size());
  for (const char c : texto) {
    if (c != '\0') limpio += c;
  }
  return limpio;
}

struct salidaZenity {
  bool lanzado = false;   // the process could be started
  bool retirado = false;  // taken away (or never shown) by retirarDialogos
  int codigo = -1;        // its exit status; -1 when it did not exit normally
  std::string out;        // what it wrote on standard output
  // When its window was seen on screen; the start when it cannot be seen
  // (no X display).
  std::chrono::steady_clock::time_point aparecio;
};

// The dialogs on screen, so that they can be taken away; once taken away,
// none is shown again in this process (the one who asked has gone).
struct dialogosVivos {
  std::mutex cerrojo;
  std::set<pid_t> procesos;
  bool retirados = false;
};

dialogosVivos& vivos() {
  static dialogosVivos d;
  return d;
}

void retirarDialogos() {
  dialogosVivos& d = vivos();
  const std::lock_guard<std::mutex> cerrado(d.cerrojo);
  d.retirados = true;
  for (const pid_t p : d.procesos) ::kill(p, SIGTERM);
}

// Starts `zenity` with `argumentos`: standard input and error on /dev/null,
// standard output into `salida`, no other descriptor of this process (the
// service's sockets and the log stay ours), and ended with SIGTERM when the
// thread that started it goes (this process killed, or told to stop).
// Returns the process, or -1 with errno.
pid_t lanzarZenity(const std::string& zenity, const std::vector<std::string>& argumentos, int salida) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(zenity.c_str()));
  for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The child's exec failure comes back through a pipe that exec closes.
  int fallo[2];
  if (::pipe2(fallo, O_CLOEXEC) != 0) return -1;
  const pid_t padre = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec: the other threads' locks are
    // not ours in the child.
    sigset_t nada;
    sigemptyset(&nada);
    ::sigprocmask(SIG_SETMASK, &nada, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != padre) ::_exit(127);
    const int nulo = ::open("/dev/null", O_RDWR);
    if (nulo < 0 || ::dup2(nulo, 0) < 0 || ::dup2(salida, 1) < 0 || ::dup2(nulo, 2) < 0) ::_exit(127);
    const int aviso = ::dup(fallo[1]);
    if (aviso < 3 || ::dup2(aviso, 3) < 0 || ::fcntl(3, F_SETFD, FD_CLOEXEC) != 0) ::_exit(127);
    ::close_range(4, ~0U, 0);
    ::execve(zenity.c_str(), argv.data(), environ);
    const int numero = errno;
    (void)!::write(3, &numero, sizeof numero);
    ::_exit(127);
  }
  const int numeroFork = errno;
  ::close(fallo[1]);
  if (pid < 0) {
    ::close(fallo[0]);
    errno = numeroFork;
    return -1;
  }
  int numero = 0;
  ssize_t n;
  while ((n = ::read(fallo[0], &numero, sizeof numero)) < 0 && errno == EINTR) {
  }
  ::close(fallo[0]);
  if (n > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = numero;
    return -1;
  }
  return pid;
}

// The one place a dialog runs: zenity with `argumentos`, its window kept in
// front and timed from when it is on screen, waited for unless taken away.
salidaZenity ejecutarZenity(const std::string& zenity, const std::vector<std::string>& argumentos) {
  salidaZenity s;
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return s;
  dialogosVivos& d = vivos();
  pid_t pid = -1;
  {
    const std::lock_guard<std::mutex> cerrado(d.cerrojo);
    if (d.retirados) {
      s.retirado = true;
    } else {
      pid = lanzarZenity(zenity, argumentos, tubo[1]);
      if (pid > 0) d.procesos.insert(pid);
    }
  }
  ::close(tubo[1]);
  if (pid <= 0) {
    ::close(tubo[0]);
    return s;
  }
  s.lanzado = true;
  s.aparecio = std::chrono::steady_clock::now();
  // Until its window is seen, the display is looked at every few
  // milliseconds; then only its answer is waited for.
  std::unique_ptr<sistema::pantallaX> x = sistema::pantallaX::abrir();
  constexpr int kMirarCada = 15;  // ms
  char buf[4096];
  for (;;) {
    pollfd p{tubo[0], POLLIN, 0};
    const int listo = ::poll(&p, 1, x ? kMirarCada : -1);
    if (listo < 0 && errno != EINTR) break;
    if (listo > 0) {
      const ssize_t n = ::read(tubo[0], buf, sizeof buf);
      if (n > 0) {
        s.out.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    if (x) {
      if (const unsigned long w = x->ventanaVisible(pid); w != 0) {
        s.aparecio = std::chrono::steady_clock::now();
        x->apartar(w);
        x->alFrente(w);
        x.reset();
      }
    }
  }
  ::close(tubo[0]);
  {
    const std::lock_guard<std::mutex> cerrado(d.cerrojo);
    d.procesos.erase(pid);
    if (d.retirados) s.retirado = true;
  }
  int estado = 0;
  while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(estado)) s.codigo = WEXITSTATUS(estado);
  return s;
}

// The zenity to use, or "" when nobody can be asked.
std::string zenityConPantalla() { return hayDisplay() ? buscarZenity() : std::string(); }

bool preguntarConZenity(std::string_view texto) {
  const std::string zenity = zenityConPantalla();
  if (zenity.empty()) return false;
  // OK and Cancel, Cancel the default, the text shown as it is (no Pango
  // markup: a "<" or "&" in a file name must not change what is shown).
  const std::vector<std::string> argumentos = {
      "--question",
      kTitulo,
      "--text=" + sinCeros(texto),
      "--no-markup",
      "--ok-label=Aceptar",
      "--cancel-label=Cancelar",
      "--default-cancel",
  };
  // The half second counts from the moment the window is on screen, which
  // comes some 100 ms after zenity starts.
  const std::function<respuestaCronometrada()> mostrar = [&] {
    const salidaZenity s = ejecutarZenity(zenity, argumentos);
    return respuestaCronometrada{s.lanzado && !s.retirado && s.codigo == 0, s.aparecio};
  };
  return preguntarSinPrisa(mostrar, [] { return std::chrono::steady_clock::now(); });
}

// A notice: `clase` is zenity's "--error" or "--info".
void noticiaConZenity(const char* clase, std::string_view texto) {
  const std::string zenity = zenityConPantalla();
  if (!zenity.empty()) {
    const salidaZenity s = ejecutarZenity(zenity, {clase, kTitulo, "--text=" + sinCeros(texto), "--no-markup"});
    if (s.lanzado || s.retirado) return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(texto.size()), texto.data());
  std::fflush(stderr);
}

void avisarConZenity(std::string_view texto) { noticiaConZenity("--error", texto); }
void informarConZenity(std::string_view texto) { noticiaConZenity("--info", texto); }

// zenity ends its answer with one line feed.
std::string sinFinDeLinea(std::string out) {
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string guardarConZenity(std::string_view nombre) {
  const std::string zenity = zenityConPantalla();
  if (zenity.empty() || !nombreAdmitido(nombre)) return {};
  const salidaZenity s = ejecutarZenity(zenity, {"--file-selection", "--save", "--confirm-overwrite",
                                                 "--title=Velarta: guardar", "--filename=" + std::string(nombre)});
  if (!s.lanzado || s.retirado || s.codigo != 0) return {};
  return sinFinDeLinea(s.out);
}

// A separator no file name will hold: zenity writes the chosen paths joined
// by it, and a path may hold any character but the zero.
std::string separadorAlAzar() {
  std::random_device azar;
  return formato("|velarta-%08x%08x%08x%08x|", azar(), azar(), azar(), azar());
}

std::vector<std::string> abrirConZenity(bool varios) {
  const std::string zenity = zenityConPantalla();
  if (zenity.empty()) return {};
  const std::string separador = separadorAlAzar();
  std::vector<std::string> argumentos = {"--file-selection", "--title=Velarta: elegir archivo"};
  if (varios) {
    argumentos.push_back("--multiple");
    argumentos.push_back("--separator=" + separador);
  }
  const salidaZenity s = ejecutarZenity(zenity, argumentos);
  if (!s.lanzado || s.retirado || s.codigo != 0) return {};
  const std::string out = sinFinDeLinea(s.out);
  if (out.empty()) return {};
  if (!varios) return {out};
  std::vector<std::string> elegidas;
  std::size_t i = 0;
  for (;;) {
    const std::size_t fin = out.find(separador, i);
    elegidas.push_back(out.substr(i, fin == std::string::npos ? std::string::npos : fin - i));
    if (fin == std::string::npos) break;
    i = fin + separador.size();
  }
  return elegidas;
}

}  // namespace

bool hayPantalla() { return !zenityConPantalla().empty(); }

// There is no Internet-zone mark on these systems: marcar does nothing.
const ventanas& escritorio() {
  static const ventanas tabla{
      preguntarConZenity,      guardarConZenity,           abrirConZenity,    avisarConZenity,
      [](std::string_view) {}, sistema::discoDelSistema(), informarConZenity, retirarDialogos,
  };
  return tabla;
}

// ---- the dialogs of the user's certificates (sistema/preguntar_posix.hpp) ----

namespace {

// Wipes `n` bytes at `p` in a way the compiler may not drop.
void borrar(void* p, std::size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *v++ = 0;
}

// Runs zenity like ejecutarZenity, for a secret: its answer goes into a fixed
// buffer that is wiped, and only the secret itself (without its line feed)
// comes back. Exit status -1 when it could not be started.
int secretoDeZenity(const std::string& zenity, const std::vector<std::string>& argumentos, std::string& secreto) {
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return -1;
  // The one runner of the dialogs: no descriptor of ours, ended with us.
  const pid_t pid = lanzarZenity(zenity, argumentos, tubo[1]);
  ::close(tubo[1]);
  if (pid <= 0) {
    ::close(tubo[0]);
    return -1;
  }
  char buf[1024];
  std::size_t n = 0;
  for (;;) {
    const ssize_t leidos = ::read(tubo[0], buf + n, sizeof buf - n);
    if (leidos > 0) {
      n += static_cast<std::size_t>(leidos);
      if (n == sizeof buf) break;  // longer than any PIN: refused below
    } else if (leidos == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(tubo[0]);
  int estado = 0;
  while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
  }
  const int codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  if (codigo == 0 && n < sizeof buf) {
    const std::size_t largo = n > 0 && buf[n - 1] == '\n' ? n - 1 : n;
    secreto.reserve(largo + 1);  // reserved first, so the secret is never copied into a growing buffer
    secreto.assign(buf, largo);
  }
  borrar(buf, sizeof buf);
  return codigo == 0 && n >= sizeof buf ? 1 : codigo;
}

// The secret typed on the controlling terminal with echo off.
std::optional<std::string> secretoDeTerminal(std::string_view texto) {
  if (::isatty(0) != 1) return std::nullopt;
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return std::nullopt;
  termios antes{};
  if (::tcgetattr(tty, &antes) != 0) {
    ::close(tty);
    return std::nullopt;
  }
  termios sinEco = antes;
  sinEco.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  sinEco.c_lflag |= ICANON;
  const std::string pregunta = std::string(texto) + " ";
  (void)!::write(tty, pregunta.data(), pregunta.size());
  ::tcsetattr(tty, TCSAFLUSH, &sinEco);
  char buf[1024];
  std::size_t n = 0;
  bool completo = false;
  while (n < sizeof buf) {
    char c;
    const ssize_t r = ::read(tty, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (c == '\n' || c == '\r') {
      completo = true;
      break;
    }
    buf[n++] = c;
  }
  ::tcsetattr(tty, TCSAFLUSH, &antes);
  (void)!::write(tty, "\n", 1);
  ::close(tty);
  std::optional<std::string> secreto;
  if (completo) {
    secreto.emplace();
    secreto->reserve(n + 1);
    secreto->assign(buf, n);
  }
  borrar(buf, sizeof buf);
  return secreto;
}

// zenity's entry shows its text with mnemonics: a "_" would be taken for one.
std::string sinMnemonicos(std::string_view texto) {
  std::string limpio;
  for (const char c : sinCeros(texto)) {
    limpio += c;
    if (c == '_') limpio += '_';
  }
  return limpio;
}

}  // namespace

resultado_o<std::string> pedirSecreto(std::string_view texto) {
  const std::string zenity = zenityConPantalla();
  if (!zenity.empty()) {
    std::string secreto;
    const int codigo =
        secretoDeZenity(zenity,
                        {"--entry", "--hide-text", "--title=Velarta: PIN", "--text=" + sinMnemonicos(texto),
                         "--ok-label=Aceptar", "--cancel-label=Cancelar"},
                        secreto);
    if (codigo == 0) return secreto;
    if (codigo != -1) return falla(cancelado());
  }
  if (auto secreto = secretoDeTerminal(texto)) return std::move(*secreto);
  if (::isatty(0) == 1) return falla(cancelado());
  return falla("no hay pantalla ni terminal en los que pedir el PIN");
}

std::optional<std::size_t> elegirCertificado(const std::vector<filaDeEleccion>& filas) {
  const std::string zenity = zenityConPantalla();
  if (zenity.empty() || filas.empty()) return std::nullopt;
  std::vector<std::string> argumentos = {
      "--list",
      "--title=Velarta: elegir certificado",
      "--text=Elija el certificado con el que desea firmar.",
      "--width=720",
      "--height=320",
      "--column=n",
      "--column=Titular",
      "--column=Emisor",
      "--column=Caduca",
      "--column=Origen",
      "--hide-column=1",
      "--print-column=1",
      "--ok-label=Aceptar",
      "--cancel-label=Cancelar",
  };
  // A cell starting with "-" would be read as an option.
  const auto celda = [](const std::string& t) { return t.starts_with('-') ? " " + sinCeros(t) : sinCeros(t); };
  for (std::size_t i = 0; i < filas.size(); ++i) {
    argumentos.push_back(std::to_string(i));
    argumentos.push_back(celda(filas[i].titular));
    argumentos.push_back(celda(filas[i].emisor));
    argumentos.push_back(celda(filas[i].caduca));
    argumentos.push_back(celda(filas[i].origen));
  }
  const salidaZenity s = ejecutarZenity(zenity, argumentos);
  if (!s.lanzado || s.codigo != 0) return std::nullopt;
  const std::string elegido = sinFinDeLinea(s.out);
  if (elegido.empty() || elegido.size() > 6 || elegido.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const std::size_t i = std::stoul(elegido);
  if (i >= filas.size()) return std::nullopt;
  return i;
}

}  // namespace velarta
