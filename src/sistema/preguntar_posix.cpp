// The desktop table on systems other than Windows: zenity, found on PATH, when
// a display is present. Texts reach zenity as separate arguments of a process
// started directly (posix_spawn), never through a shell, and zenity's own
// output is read from a pipe, so nothing it prints reaches our standard
// output (which carries the assistant protocol under `mcp`).
#include "sistema/preguntar.hpp"
#include "sistema/sistema.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/texto.hpp"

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
  bool lanzado = false;  // the process could be started
  int codigo = -1;       // its exit status; -1 when it did not exit normally
  std::string out;       // what it wrote on standard output
};

// Runs zenity with `argumentos`, standard input and error on /dev/null and
// standard output into a pipe, and waits for it.
salidaZenity ejecutarZenity(const std::string& zenity, const std::vector<std::string>& argumentos) {
  salidaZenity s;
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return s;
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acciones, tubo[1], 1);
  posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(zenity.c_str()));
  for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int r = posix_spawn(&pid, zenity.c_str(), &acciones, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  ::close(tubo[1]);
  if (r != 0) {
    ::close(tubo[0]);
    return s;
  }
  s.lanzado = true;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(tubo[0], buf, sizeof buf);
    if (n > 0) {
      s.out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(tubo[0]);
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
      "--question", kTitulo, "--text=" + sinCeros(texto), "--no-markup",
      "--ok-label=Aceptar", "--cancel-label=Cancelar", "--default-cancel",
  };
  return preguntarSinPrisa([&] {
    const salidaZenity s = ejecutarZenity(zenity, argumentos);
    return s.lanzado && s.codigo == 0;
  });
}

void avisarConZenity(std::string_view texto) {
  const std::string zenity = zenityConPantalla();
  if (!zenity.empty()) {
    const salidaZenity s = ejecutarZenity(zenity, {"--error", kTitulo, "--text=" + sinCeros(texto), "--no-markup"});
    if (s.lanzado) return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(texto.size()), texto.data());
  std::fflush(stderr);
}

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
  if (!s.lanzado || s.codigo != 0) return {};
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
  if (!s.lanzado || s.codigo != 0) return {};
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
      preguntarConZenity, guardarConZenity, abrirConZenity, avisarConZenity, [](std::string_view) {},
      sistema::discoDelSistema(),
  };
  return tabla;
}

}  // namespace velarta
