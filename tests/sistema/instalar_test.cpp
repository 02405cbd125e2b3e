// Installing for the user on Linux, through the built program in a scratch
// HOME, read back by the tools the desktop itself uses: xdg-mime for the
// `afirma` scheme, certutil for the NSS database Chromium reads,
// desktop-file-validate for the entry, openssl for the authority's thumbprint.
#include "sistema/instalar.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <thread>

#include "base/apoyo.hpp"
#include "base/apoyo_puerto.hpp"
#include "general/apoyo_preguntar.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using prueba::salida;

// A scratch HOME, with nothing of the real user's environment reaching the program.
struct casa {
  prueba::carpetaTemporal t;
  fs::path carpetaDatos = t / ".config" / "velarta";
  std::map<std::string, std::string> entorno() const {
    return {{"HOME", t.ruta().string()}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""},
            {"VELARTA_DIR", ""},         {"DISPLAY", ""},         {"WAYLAND_DISPLAY", ""},
            {"XDG_CURRENT_DESKTOP", ""}};
  }
  salida velarta(const std::vector<std::string>& args) const { return prueba::ejecutar(args, entorno()); }
  salida instalado(const std::vector<std::string>& args) const {
    return prueba::ejecutarPrograma(programa().string(), args, entorno());
  }
  salida herramienta(const std::string& programa, const std::vector<std::string>& args) const {
    return prueba::ejecutarPrograma(programa, args, entorno());
  }
  fs::path programa() const { return t / ".local" / "bin" / "velarta"; }
  fs::path entrada() const { return t / ".local" / "share" / "applications" / "velarta.desktop"; }
  std::string nssdb() const { return "sql:" + (t / ".pki" / "nssdb").string(); }

  std::string asociacion() const {
    return herramienta("xdg-mime", {"query", "default", "x-scheme-handler/afirma"}).out;
  }
  std::string autoridades() const { return herramienta("certutil", {"-L", "-d", nssdb()}).out; }
  // The nickname of the data folder's authority, its SHA-1 thumbprint by openssl.
  std::string apodo() const {
    const auto s = herramienta(
        "openssl", {"x509", "-in", (carpetaDatos / "local-ca.pem").string(), "-noout", "-fingerprint", "-sha1"});
    std::string huella;
    for (const char c : s.out.substr(s.out.find('=') + 1)) {
      if (std::isxdigit(static_cast<unsigned char>(c))) huella += static_cast<char>(std::tolower(c));
    }
    EXPECT_EQ(huella.size(), 40u) << s.out << s.err;
    return "Velarta, solo para este equipo (" + huella + ")";
  }
  // Every file under HOME, with its content.
  std::map<std::string, std::string> foto() const {
    std::map<std::string, std::string> archivos;
    for (const auto& e : fs::recursive_directory_iterator(t.ruta())) {
      if (e.is_regular_file()) archivos[fs::relative(e.path(), t.ruta()).string()] = prueba::leer(e.path());
    }
    return archivos;
  }
  std::map<std::string, std::string> fotoDeDatos() const {
    std::map<std::string, std::string> archivos;
    for (const auto& e : fs::directory_iterator(carpetaDatos))
      archivos[e.path().filename().string()] = prueba::leer(e.path());
    return archivos;
  }
};

unsigned modo(const fs::path& ruta) {
  struct stat st {};
  EXPECT_EQ(::stat(ruta.c_str(), &st), 0) << ruta;
  return st.st_mode & 07777;
}

bool lista(const std::string& autoridades, const std::string& apodo) {
  std::size_t p = autoridades.find(apodo);
  if (p == std::string::npos) return false;
  const std::size_t fin = autoridades.find('\n', p);
  // The trust: an authority for TLS servers, nothing else.
  return autoridades.substr(p + apodo.size(), fin - p - apodo.size()).find("C,,") != std::string::npos;
}

TEST(Instalar, InstalarYDesinstalarEnUnaCasaNueva) {
  casa c;
  const auto s = c.velarta({"instalar"});
  ASSERT_EQ(s.codigo, 0) << s.err;
  // One line of what was done, naming the copy.
  EXPECT_EQ(s.out, "Velarta está instalado para este usuario en " + c.programa().string() + ".\n");
  EXPECT_EQ(s.err, "");
  // The copy, owner-only and executable.
  EXPECT_EQ(prueba::leer(c.programa()), prueba::leer(prueba::binario()));
  EXPECT_EQ(modo(c.programa()), 0700u);
  EXPECT_EQ(modo(c.t / ".local" / "bin"), 0700u);
  EXPECT_EQ(modo(c.t / ".pki" / "nssdb"), 0700u);
  // The scheme.
  EXPECT_EQ(c.asociacion(), "velarta.desktop\n");
  const auto v = c.herramienta("desktop-file-validate", {c.entrada().string()});
  EXPECT_EQ(v.codigo, 0) << v.out << v.err;
  EXPECT_EQ(v.out, "");
  const std::string entrada = prueba::leer(c.entrada());
  EXPECT_NE(entrada.find("\nExec=" + c.programa().string() + " %u\n"), std::string::npos) << entrada;
  EXPECT_NE(entrada.find("\nMimeType=x-scheme-handler/afirma;\n"), std::string::npos) << entrada;
  // The authority, byte for byte the data folder's.
  const std::string apodo = c.apodo();
  EXPECT_TRUE(lista(c.autoridades(), apodo)) << c.autoridades();
  const auto pem = c.herramienta("certutil", {"-L", "-d", c.nssdb(), "-n", apodo, "-a"});
  const auto nuestro = prueba::ejecutarPrograma("openssl", {"x509", "-outform", "PEM"}, {},
                                                prueba::leer(c.carpetaDatos / "local-ca.pem"));
  const auto suyo = prueba::ejecutarPrograma("openssl", {"x509", "-outform", "PEM"}, {}, pem.out);
  EXPECT_EQ(suyo.out, nuestro.out);
  ASSERT_FALSE(nuestro.out.empty());

  // Twice changes nothing more, from the build or from the installed copy.
  const auto antes = c.foto();
  ASSERT_EQ(c.velarta({"instalar"}).codigo, 0);
  EXPECT_EQ(c.foto(), antes);
  ASSERT_EQ(c.instalado({"instalar"}).codigo, 0);
  EXPECT_EQ(c.foto(), antes);

  // Removal, run from another copy: the entry, the association and the
  // authority go; the data folder and the installed copy stay.
  const auto datos = c.fotoDeDatos();
  ASSERT_EQ(datos.size(), 3u);
  const auto d = c.velarta({"desinstalar"});
  ASSERT_EQ(d.codigo, 0) << d.err;
  EXPECT_EQ(d.out, "Velarta se ha desinstalado para este usuario.\n");
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(c.asociacion(), "");
  EXPECT_FALSE(fs::exists(c.entrada()));
  EXPECT_FALSE(lista(c.autoridades(), apodo));
  EXPECT_EQ(c.autoridades().find("Velarta"), std::string::npos);
  EXPECT_EQ(c.fotoDeDatos(), datos);
  EXPECT_TRUE(fs::exists(c.programa()));
  // Run from the installed copy, removal takes that copy too.
  const auto otra = c.instalado({"desinstalar"});
  ASSERT_EQ(otra.codigo, 0) << otra.err;
  EXPECT_FALSE(fs::exists(c.programa()));
  EXPECT_EQ(c.fotoDeDatos(), datos);
  // Nothing installed: removal again is no error.
  EXPECT_EQ(c.velarta({"desinstalar"}).codigo, 0);
}

// What the user had before stays: other associations, other authorities of
// the NSS database, and an authority of an earlier installation.
TEST(Instalar, LaDesinstalacionSoloQuitaLoSuyo) {
  casa c;
  fs::create_directories(c.t / ".config");
  prueba::escribir(c.t / ".config" / "mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/https=navegador.desktop\n"
                   "x-scheme-handler/afirma=otro.desktop\n");
  fs::create_directories(c.t / ".pki" / "nssdb");
  ASSERT_EQ(c.herramienta("certutil", {"-N", "-d", c.nssdb(), "--empty-password"}).codigo, 0);
  const auto ajena =
      c.herramienta("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                "-keyout", (c.t / "ajena.key").string(), "-subj", "/CN=Autoridad ajena", "-days", "30",
                                "-out", (c.t / "ajena.pem").string()});
  ASSERT_EQ(ajena.codigo, 0) << ajena.err;
  ASSERT_EQ(
      c.herramienta("certutil", {"-A", "-d", c.nssdb(), "-n", "Ajena", "-t", "C,,", "-i", (c.t / "ajena.pem").string()})
          .codigo,
      0);

  ASSERT_EQ(c.velarta({"instalar"}).codigo, 0);
  EXPECT_EQ(c.asociacion(), "velarta.desktop\n");
  const std::string primera = c.apodo();
  // An earlier authority: its file gone, a new one is made on removal, and
  // the earlier one is neither found nor removed.
  fs::remove(c.carpetaDatos / "local-ca.pem");
  ASSERT_EQ(c.velarta({"desinstalar"}).codigo, 0);
  EXPECT_NE(c.apodo(), primera);
  EXPECT_TRUE(lista(c.autoridades(), primera));
  EXPECT_TRUE(lista(c.autoridades(), "Ajena"));
  const std::string mime = prueba::leer(c.t / ".config" / "mimeapps.list");
  EXPECT_NE(mime.find("x-scheme-handler/https=navegador.desktop\n"), std::string::npos) << mime;
  EXPECT_EQ(mime.find("velarta.desktop"), std::string::npos) << mime;
}

// Without NSS's certutil the authority cannot be trusted: installing stops
// there, before the scheme is handed to Velarta.
TEST(Instalar, SinCertutilSeDetieneAntesDelEsquema) {
  casa c;
  auto e = c.entorno();
  e["PATH"] = (c.t / "sin-programas").string();
  const auto s = prueba::ejecutar({"instalar"}, e);
  EXPECT_EQ(s.codigo, 1);
  EXPECT_EQ(s.err,
            "velarta: el certificado local no se ha añadido a los certificados de confianza del usuario: no se "
            "encuentra el programa certutil: no existe ese archivo ni esa carpeta\n");
  EXPECT_FALSE(fs::exists(c.entrada()));
  EXPECT_EQ(c.asociacion(), "");
}

// openssl s_server on a free loopback port with the data folder's TLS
// identity, for as long as the value lives.
class servidorLocal {
 public:
  explicit servidorLocal(const fs::path& carpetaDatos, const fs::path& registro) {
    const std::vector<std::string> args = {"openssl",
                                           "s_server",
                                           "-accept",
                                           "127.0.0.1:0",
                                           "-www",
                                           "-cert",
                                           (carpetaDatos / "local-cert.pem").string(),
                                           "-key",
                                           (carpetaDatos / "local-clave.pem").string()};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acciones, 1, registro.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "openssl", &acciones, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&acciones);
    // "ACCEPT 127.0.0.1:PORT" once it listens; at most ten seconds.
    for (int i = 0; i < 200 && pid_ > 0 && puerto_.empty(); ++i) {
      const std::string texto = std::filesystem::exists(registro) ? prueba::leer(registro) : "";
      const std::size_t p = texto.find("ACCEPT 127.0.0.1:");
      const std::size_t fin = p == std::string::npos ? p : texto.find('\n', p);
      if (fin != std::string::npos)
        puerto_ = texto.substr(p + 17, fin - p - 17);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~servidorLocal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  servidorLocal(const servidorLocal&) = delete;
  servidorLocal& operator=(const servidorLocal&) = delete;
  const std::string& puerto() const { return puerto_; }

 private:
  pid_t pid_ = -1;
  std::string puerto_;
};

// The installed entry as the desktop's launchers read it: xdg-open in its
// generic branch (no desktop named: a bare window manager, LXQt, sway…),
// which runs the Exec line itself, and GLib's `gio open`. Each must start
// the installed copy with the link: the copy is found listening on the
// link's port, its command line read, and it is stopped.
TEST(Instalar, XdgOpenYGioOpenArrancanLaCopiaConElEnlace) {
  casa c;
  ASSERT_EQ(c.velarta({"instalar"}).codigo, 0);
  // Waits at most ten seconds for the installed copy ($PROGRAMA) to run
  // with the port of the link and listen on it.
  const std::string guion = R"guion(
"$@" >/dev/null 2>&1 &
for i in $(seq 100); do
  for pid in $(pgrep -f -- "ports=$PUERTO&"); do
    [ "$(readlink "/proc/$pid/exe")" = "$PROGRAMA" ] || continue
    (exec 3<>"/dev/tcp/127.0.0.1/$PUERTO") 2>/dev/null || continue
    tr '\0' '\n' <"/proc/$pid/cmdline"
    kill "$pid"
    exit 0
  done
  sleep 0.1
done
exit 9)guion";
  for (const auto& orden : {std::vector<std::string>{"xdg-open"}, {"gio", "open"}}) {
    SCOPED_TRACE(orden[0]);
    const std::string puerto = std::to_string(prueba::puertoLibre());
    const std::string enlace = "afirma://websocket?v=4&ports=" + puerto + "&idsession=sesion-de-prueba";
    std::vector<std::string> args = {"-c", guion, "lanzador"};
    args.insert(args.end(), orden.begin(), orden.end());
    args.push_back(enlace);
    auto entorno = c.entorno();
    entorno["PROGRAMA"] = c.programa().string();
    entorno["PUERTO"] = puerto;
    entorno["PATH"] = "/usr/bin:/bin";
    // xdg-open's generic branch wants a display named; nothing is shown.
    entorno["DISPLAY"] = ":velarta-sin-pantalla";
    const auto s = prueba::ejecutarPrograma("/bin/bash", args, entorno);
    EXPECT_EQ(s.codigo, 0) << "la copia instalada no escucha con el enlace: " << s.err;
    EXPECT_EQ(s.out, c.programa().string() + "\n" + enlace + "\n");
  }
}

// A headless Chromium started with the scratch HOME accepts the loopback
// server's certificate while Velarta is installed, and refuses it after
// removal (the same TLS the web service's wss:// endpoint speaks).
TEST(Instalar, ChromiumConfiaEnElServidorLocalSoloMientrasEstaInstalado) {
  casa c;
  ASSERT_EQ(c.velarta({"instalar"}).codigo, 0);
  const servidorLocal s(c.carpetaDatos, c.t / "s_server.log");
  ASSERT_FALSE(s.puerto().empty());
  const std::string url = "https://127.0.0.1:" + s.puerto() + "/";
  const auto abrir = [&] {
    return c.herramienta("timeout", {"60", "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                     "--dump-dom", url});
  };
  const auto dentro = abrir();
  EXPECT_NE(dentro.out.find("s_server -accept 127.0.0.1:0"), std::string::npos) << dentro.out << dentro.err;
  EXPECT_EQ(dentro.err.find("ERR_CERT"), std::string::npos) << dentro.err;
  ASSERT_EQ(c.velarta({"desinstalar"}).codigo, 0);
  const auto fuera = abrir();
  EXPECT_EQ(fuera.out.find("s_server"), std::string::npos) << fuera.out;
  EXPECT_NE(fuera.err.find("net::ERR_CERT_AUTHORITY_INVALID"), std::string::npos) << fuera.err;
}

TEST(Instalar, SinHomeNoSeInstala) {
  casa c;
  auto e = c.entorno();
  e["HOME"] = "";
  e["VELARTA_DIR"] = (c.t / "datos").string();
  const auto s = prueba::ejecutar({"instalar"}, e);
  EXPECT_EQ(s.codigo, 1);
  EXPECT_EQ(s.err, "velarta: $HOME is not defined\n");
}

const std::string kPregunta =
    "Velarta 0.9.5\n\nFirma con su certificado digital los documentos que le pidan las sedes electrónicas.\n\n"
    "Se instalará solo para este usuario y, desde ahora, atenderá a las páginas web que abran enlaces de firma. "
    "Añadirá a los certificados en los que confía su navegador uno que solo sirve dentro de este equipo.\n\n"
    "¿Desea instalar Velarta?";

std::vector<std::string> preguntaZenity(const std::string& texto) {
  return {"--question",         "--title=Velarta",         "--text=" + texto, "--no-markup",
          "--ok-label=Aceptar", "--cancel-label=Cancelar", "--default-cancel"};
}

std::vector<std::string> avisoZenity(const std::string& texto) {
  return {"--error", "--title=Velarta", "--text=" + texto, "--no-markup"};
}

// Good news comes as an information notice, not with the error icon.
std::vector<std::string> informeZenity(const std::string& texto) {
  return {"--info", "--title=Velarta", "--text=" + texto, "--no-markup"};
}

// `velarta` with no arguments: the self-install dialog through the desktop table.
// The installed copy started with no arguments asks nothing: it says where
// it is installed and how to remove it, and changes nothing.
TEST(Instalar, LaCopiaInstaladaSinArgumentosDiceDondeEsta) {
  prueba::zenityFalso z;
  z.responder(1, 0, "0.6");
  z.responder(2, 0, "0");
  z.responder(3, 0, "0");
  casa h;
  auto e = h.entorno();
  e.erase("DISPLAY");
  ASSERT_EQ(prueba::ejecutar({}, e).codigo, 0);
  ASSERT_TRUE(fs::exists(h.programa()));
  const std::string antes = prueba::leer(h.programa());
  const auto s = prueba::ejecutarPrograma(h.programa().string(), {}, e);
  EXPECT_EQ(s.codigo, 0) << s.err;
  EXPECT_EQ(s.err, "");
  const auto llamadas = z.llamadas();
  ASSERT_EQ(llamadas.size(), 3u);
  EXPECT_EQ(llamadas[2], informeZenity("Velarta ya está instalado en " + h.programa().string() +
                                       ".\n\nSe abrirá cuando una web le pida firmar.\n\nPara quitarlo, escriba en una "
                                       "terminal: velarta desinstalar"));
  EXPECT_EQ(prueba::leer(h.programa()), antes);
}

TEST(Instalar, SinArgumentosPreguntaUnaVezEInstala) {
  const struct {
    const char* nombre;
    int respuesta;  // zenity's exit status for the question
    bool estorbo;   // ~/.local/bin is a file, so the copy fails
    int codigo;
    std::vector<std::vector<std::string>> llamadas;
    std::string err;
  } casos[] = {
      {"no acepta", 1, false, 0, {preguntaZenity(kPregunta)}, ""},
      {"acepta",
       0,
       false,
       0,
       {preguntaZenity(kPregunta),
        informeZenity(
            "Velarta está instalado.\n\nSe abrirá cuando una web le pida firmar. La primera vez, el navegador "
            "puede pedirle permiso y hay que concederlo.\n\nPara quitarlo, escriba en una terminal: velarta "
            "desinstalar")},
       ""},
      {"acepta y falla", 0, true, 1, {}, "mkdir "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::zenityFalso z;
    z.responder(1, c.respuesta, "0.6");
    z.responder(2, 0, "0");
    casa h;
    if (c.estorbo) {
      fs::create_directories(h.t / ".local");
      prueba::escribir(h.t / ".local" / "bin", "");
    }
    auto e = h.entorno();
    e.erase("DISPLAY");  // the stand-in's
    const auto s = prueba::ejecutar({}, e);
    EXPECT_EQ(s.codigo, c.codigo) << s.err;
    if (c.estorbo) {
      const std::string causa = "mkdir " + (h.t / ".local" / "bin").string() + ": ya existe";
      EXPECT_EQ(s.err, "velarta: " + causa + "\n");
      EXPECT_EQ(z.llamadas(), (std::vector<std::vector<std::string>>{
                                  preguntaZenity(kPregunta), avisoZenity("No se ha podido instalar: " + causa)}));
      EXPECT_EQ(h.asociacion(), "");
      continue;
    }
    EXPECT_EQ(s.err, c.err);
    EXPECT_EQ(z.llamadas(), c.llamadas);
    EXPECT_EQ(fs::exists(h.programa()), c.respuesta == 0);
    EXPECT_EQ(h.asociacion(), c.respuesta == 0 ? "velarta.desktop\n" : "");
    // Declined, nothing was made, not even the local authority.
    if (c.respuesta != 0) {
      EXPECT_TRUE(fs::is_empty(h.carpetaDatos));
    }
  }
}

}  // namespace
