// The data folder and the files the program reads or writes, under hostile
// conditions, through the built program: a folder or file another user could
// have planted, FIFOs where regular files belong, an interrupted write, long
// output names, PKCS#12 counts that do not fit a machine integer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/apoyo.hpp"
#include "cades/apoyo_cades.hpp"
#include "general/apoyo_preguntar.hpp"
#include "der/der.hpp"
#include "p12/apoyo_pki.hpp"

namespace {

using prueba::carpetaTemporal;
namespace der = velarta::der;
namespace fs = std::filesystem;

std::map<std::string, std::string> entornoDe(const fs::path& carpetaDatos,
                                             const fs::path& p12 = prueba::pki() / "firma.p12") {
  return {{"VELARTA_DIR", carpetaDatos.string()}, {"VELARTA_P12", p12.string()}, {"VELARTA_CLAVE", prueba::kClavePki}};
}

// The program under `timeout`, so that a hang fails the test instead of holding it.
prueba::salida conPlazo(const std::vector<std::string>& args, const std::map<std::string, std::string>& entorno) {
  std::vector<std::string> todo = {"20", prueba::binario()};
  todo.insert(todo.end(), args.begin(), args.end());
  return prueba::ejecutarPrograma("timeout", todo, entorno);
}

std::vector<std::string> firmarCAdES(const carpetaTemporal& t) {
  prueba::escribir(t / "doc.txt", "acta\n");
  return {"firmar", "CAdES", (t / "doc.txt").string(), (t / "salida").string()};
}

void esRechazo(const carpetaTemporal& t, const prueba::salida& s, const std::string& error) {
  EXPECT_EQ(s.codigo, 1);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, "velarta: " + error + "\n");
  EXPECT_FALSE(fs::exists(t / "salida"));
}

// ---- 2. No trust in what another user can write ----------------------------

TEST(HostilSistema, UnaCarpetaDeDatosQueOtrosPuedenEscribirSeRechaza) {
  const struct {
    const char* nombre;
    mode_t modo;
  } casos[] = {{"el grupo escribe", 0770}, {"todos escriben", 0707}, {"todos con el bit pegajoso", 01777}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    carpetaTemporal t;
    fs::create_directory(t / "datos");
    ::chmod((t / "datos").c_str(), c.modo);
    // What was planted there is never read: the stamp settings that would
    // put another reason into the PDF.
    prueba::escribir(t / "datos" / "sello.properties", "signReason=lo que diga otro\n");
    auto args = firmarCAdES(t);
    args.push_back("sello=no");
    esRechazo(t, conPlazo(args, entornoDe(t / "datos")),
              "no se usa la carpeta de datos " + (t / "datos").string() + ": otros usuarios pueden escribir en ella");
    esRechazo(t, conPlazo({"version"}, entornoDe(t / "datos")),
              "no se usa la carpeta de datos " + (t / "datos").string() + ": otros usuarios pueden escribir en ella");
  }
}

TEST(HostilSistema, UnaCarpetaOUnArchivoDeOtroUsuarioSeRechaza) {
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta root para dar una carpeta a otro usuario";
  carpetaTemporal t;
  fs::create_directory(t / "datos");
  ASSERT_EQ(::chown((t / "datos").c_str(), 65534, 65534), 0);
  esRechazo(t, conPlazo(firmarCAdES(t), entornoDe(t / "datos")),
            "no se usa la carpeta de datos " + (t / "datos").string() + ": es de otro usuario");

  carpetaTemporal u;
  fs::create_directory(u / "datos");
  prueba::escribir(u / "datos" / "cadena.pem", prueba::leer(prueba::pki() / "intermedia.pem"));
  ASSERT_EQ(::chown((u / "datos" / "cadena.pem").c_str(), 65534, 65534), 0);
  esRechazo(u, conPlazo(firmarCAdES(u), entornoDe(u / "datos")),
            "no se lee " + (u / "datos" / "cadena.pem").string() + ": es de otro usuario");
}

TEST(HostilSistema, UnArchivoDeLaCarpetaQueOtrosPuedenEscribirSeRechaza) {
  const struct {
    const char* nombre;
    const char* archivo;
    std::string contenido;
    std::vector<std::string> opciones;
  } casos[] = {
      {"sello.properties", "sello.properties", "signReason=lo que diga otro\n", {"sello=sí"}},
      {"cadena.pem", "cadena.pem", prueba::leer(prueba::pki() / "intermedia.pem"), {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    carpetaTemporal t;
    fs::create_directory(t / "datos");
    ::chmod((t / "datos").c_str(), 0700);
    prueba::escribir(t / "datos" / c.archivo, c.contenido);
    ::chmod((t / "datos" / c.archivo).c_str(), 0666);
    prueba::escribir(t / "doc.pdf", "%PDF-1.4\n");
    std::vector<std::string> args = {"firmar", "PAdES", (t / "doc.pdf").string(), (t / "salida").string()};
    args.insert(args.end(), c.opciones.begin(), c.opciones.end());
    esRechazo(t, conPlazo(args, entornoDe(t / "datos")),
              "no se lee " + (t / "datos" / c.archivo).string() + ": otros usuarios pueden escribir en él");
    // Made the user's own again, it is used.
    ::chmod((t / "datos" / c.archivo).c_str(), 0600);
    const auto s = conPlazo(args, entornoDe(t / "datos"));
    EXPECT_EQ(s.err.find("no se lee"), std::string::npos) << s.err;
  }
}

// What another user (or anyone) could have put in the data folder's place of
// a file the program reads or appends to.
enum class plantado { escribibles, deOtro, enlaceAOtro, fifo };

const char* nombreDe(plantado p) {
  switch (p) {
    case plantado::escribibles: return "modo 0666";
    case plantado::deOtro: return "de nobody";
    case plantado::enlaceAOtro: return "enlace a un archivo de nobody";
    case plantado::fifo: return "una FIFO";
  }
  return "";
}

// Replaces `ruta` by what `p` says, with `contenido` as its bytes (a FIFO has none).
void plantar(const fs::path& ruta, plantado p, const std::string& contenido) {
  fs::remove(ruta);
  switch (p) {
    case plantado::escribibles:
      prueba::escribir(ruta, contenido);
      ASSERT_EQ(::chmod(ruta.c_str(), 0666), 0);
      break;
    case plantado::deOtro:
      prueba::escribir(ruta, contenido);
      ASSERT_EQ(::chown(ruta.c_str(), 65534, 65534), 0);
      break;
    case plantado::enlaceAOtro: {
      const fs::path ajeno = ruta.parent_path().parent_path() / ("ajeno-" + ruta.filename().string());
      prueba::escribir(ajeno, contenido);
      ASSERT_EQ(::chown(ajeno.c_str(), 65534, 65534), 0);
      fs::create_symlink(ajeno, ruta);
      break;
    }
    case plantado::fifo: ASSERT_EQ(::mkfifo(ruta.c_str(), 0600), 0); break;
  }
}

std::string motivoDe(plantado p) {
  switch (p) {
    case plantado::escribibles: return "otros usuarios pueden escribir en él";
    case plantado::deOtro:
    case plantado::enlaceAOtro: return "es de otro usuario";
    case plantado::fifo: return "no es un archivo normal";
  }
  return "";
}

TEST(HostilSistema, LosArchivosPlantadosEnLaCarpetaDeDatosSeRechazanPorSuNombre) {
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta root para dar un archivo a otro usuario";
  const std::string web = "afirma://websocket?v=4&ports=1&idsession=12345678";
  const struct {
    const char* archivo;
    std::vector<std::string> orden;
    const char* antes;  // what the refusal begins with
    const char* verbo;  // "no se lee" or "no se escribe en"
  } casos[] = {
      {"local-ca.pem", {"preparar"}, "", "no se lee"},
      {"local-cert.pem", {web}, "falta «velarta preparar»: ", "no se lee"},
      {"local-clave.pem", {web}, "falta «velarta preparar»: ", "no se lee"},
      {"registro.jsonl", {web}, "", "no se escribe en"},
      {"registro.jsonl", {"mcp"}, "", "no se escribe en"},
  };
  for (const auto& c : casos) {
    for (const plantado p : {plantado::escribibles, plantado::deOtro, plantado::enlaceAOtro, plantado::fifo}) {
      SCOPED_TRACE(std::string(c.archivo) + " " + c.orden.front() + ", " + nombreDe(p));
      carpetaTemporal t;
      fs::create_directory(t / "datos");
      auto entorno = entornoDe(t / "datos");
      entorno["VELARTA_SOLO"] = "";
      entorno["DISPLAY"] = "";
      entorno["WAYLAND_DISPLAY"] = "";
      ASSERT_EQ(conPlazo({"preparar"}, entorno).codigo, 0);
      const fs::path ruta = t / "datos" / c.archivo;
      const std::string contenido = fs::exists(ruta) ? prueba::leer(ruta) : "";
      plantar(ruta, p, contenido);
      const auto inicio = std::chrono::steady_clock::now();
      const auto s = conPlazo(c.orden, entorno);
      EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(10)) << "no espera a nadie";
      EXPECT_EQ(s.codigo, 1);
      const std::string esperado =
          std::string("velarta: ") + c.antes + c.verbo + " " + ruta.string() + ": " + motivoDe(p) + "\n";
      EXPECT_TRUE(s.err.ends_with(esperado)) << s.err;
      if (p == plantado::enlaceAOtro) {
        // The other user's file is left as it was.
        EXPECT_EQ(prueba::leer(t / ("ajeno-" + std::string(c.archivo))), contenido);
      }
    }
  }
}

TEST(HostilSistema, UnaFirmaAutomaticaPlantadaNoSeObedece) {
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta root para dar un archivo a otro usuario";
  const std::string todo = R"({"carpeta":"*","desde":"2026-01-01T00:00:00Z"})";
  for (const plantado p : {plantado::escribibles, plantado::deOtro, plantado::enlaceAOtro, plantado::fifo}) {
    SCOPED_TRACE(nombreDe(p));
    carpetaTemporal t;
    fs::create_directory(t / "datos");
    plantar(t / "datos" / "automatico.json", p, todo);
    const auto s = conPlazo({"automatico"}, entornoDe(t / "datos"));
    EXPECT_EQ(s.codigo, 0) << s.err;
    EXPECT_EQ(s.out, "Firma automática para asistentes: desactivada\n");
  }
  // The user's own file is obeyed.
  carpetaTemporal t;
  fs::create_directory(t / "datos");
  prueba::escribir(t / "datos" / "automatico.json", todo);
  ::chmod((t / "datos" / "automatico.json").c_str(), 0600);
  EXPECT_EQ(conPlazo({"automatico"}, entornoDe(t / "datos")).out,
            "Firma automática para asistentes: activada para cualquier documento\n");
}

// ---- 2b. No secret reaches a child ------------------------------------------

TEST(HostilSistema, LaContrasenaNoLlegaANingunHijo) {
  // The password is read at the start and gone from the environment: the
  // dialog program (a scripted zenity that records its environment and its
  // parent's, as /proc shows them) never sees it, not even in the program's
  // own start-up environment.
  const std::string clave = "contraseña-muy-secreta-7391";
  const struct {
    const char* nombre;
    std::vector<std::string> argumentos;
  } casos[] = {
      {"la caja de error del navegador", {"afirma://websocket?v=4&idsession=x&ports=1"}},
      {"la pregunta de la firma automática", {"automatico", "todo"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::zenityFalso z;
    z.responder(1, 1, "0");
    carpetaTemporal t;
    const auto s = conPlazo(c.argumentos, {{"VELARTA_DIR", (t / "datos").string()},
                                           {"VELARTA_P12", (t / "no.p12").string()},
                                           {"VELARTA_CLAVE", clave},
                                           {"VELARTA_SOLO", ""},
                                           {"VELARTA_TESTIGO", "visible"}});
    EXPECT_EQ(s.codigo, 1) << s.err;
    const auto llamadas = z.llamadas();
    ASSERT_EQ(llamadas.size(), 1u) << s.err;
    for (const char* archivo : {"entorno.1", "padre.1"}) {
      SCOPED_TRACE(archivo);
      const std::string entorno = prueba::leer(z.guion() / archivo);
      // What was recorded is the environment: the other variables are there.
      EXPECT_NE(entorno.find(std::string("VELARTA_TESTIGO=visible\0", 24)), std::string::npos);
      EXPECT_EQ(entorno.find(clave), std::string::npos);
      EXPECT_EQ(entorno.find(std::string("\0VELARTA_CLAVE=", 15) + clave.substr(0, 4)), std::string::npos);
    }
    const std::string entorno = prueba::leer(z.guion() / "entorno.1");
    EXPECT_EQ(entorno.find("VELARTA_CLAVE"), std::string::npos);
    for (const auto& a : llamadas[0]) EXPECT_EQ(a.find(clave), std::string::npos) << a;
  }
}

// ---- 3. No hang -------------------------------------------------------------

TEST(HostilSistema, UnaFIFOEnLugarDeUnArchivoSeRechazaEnSeguida) {
  carpetaTemporal t;
  fs::create_directory(t / "datos");
  ASSERT_EQ(::mkfifo((t / "fifo.p12").c_str(), 0600), 0);
  esRechazo(t, conPlazo(firmarCAdES(t), entornoDe(t / "datos", t / "fifo.p12")),
            "VELARTA_P12: no se lee " + (t / "fifo.p12").string() + ": no es un archivo normal");
  ASSERT_EQ(::mkfifo((t / "datos" / "cadena.pem").c_str(), 0600), 0);
  esRechazo(t, conPlazo(firmarCAdES(t), entornoDe(t / "datos")),
            "no se lee " + (t / "datos" / "cadena.pem").string() + ": no es un archivo normal");
  esRechazo(t, conPlazo({"certificado"}, entornoDe(t / "datos")),
            "no se lee " + (t / "datos" / "cadena.pem").string() + ": no es un archivo normal");
  // A folder as VELARTA_P12 is not a regular file either.
  esRechazo(t, conPlazo(firmarCAdES(t), entornoDe(t / "otros", t / "datos")),
            "VELARTA_P12: no se lee " + (t / "datos").string() + ": no es un archivo normal");
}

// ---- 4. Clear, safe messages --------------------------------------------------

// `der` (a PFX) with its MacData replaced: SHA-256, a dummy value, and
// `iteraciones` as the count.
std::string conIteraciones(const std::string& pfx, std::uint64_t iteraciones) {
  der::lector l(pfx);
  auto todo = l.entrar(0x30).value();
  const auto version = todo.leerElemento().value();
  const auto auth = todo.leerElemento().value();
  const std::string alg =
      der::elementoDER(0x30, der::oid("2.16.840.1.101.3.4.2.1").value() + std::string("\x05\x00", 2));
  const std::string mac =
      der::elementoDER(0x30, der::elementoDER(0x30, alg + der::elementoDER(0x04, std::string(32, 'm'))) +
                                 der::elementoDER(0x04, "salsalsa") + der::entero(iteraciones));
  return der::elementoDER(0x30, std::string(version.completo) + std::string(auth.completo) + mac);
}

TEST(HostilSistema, UnaCuentaDeIteracionesEnormeSeMuestraComoEs) {
  const std::string pfx = prueba::leer(prueba::pki() / "firma.p12");
  const struct {
    std::uint64_t cuenta;
    const char* texto;
  } casos[] = {{1ULL << 63, "9223372036854775808"}, {~0ULL, "18446744073709551615"}, {20'000'000, "20000000"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    carpetaTemporal t;
    prueba::escribir(t / "raro.p12", conIteraciones(pfx, c.cuenta));
    esRechazo(t, conPlazo(firmarCAdES(t), entornoDe(t / "datos", t / "raro.p12")),
              std::string("no se puede abrir el certificado: número de iteraciones fuera de los límites: ") + c.texto);
  }
}

TEST(HostilSistema, CualquierNombreQueAdmiteLaCarpetaSePuedeEscribir) {
  carpetaTemporal t;
  prueba::escribir(t / "doc.txt", "acta\n");
  const std::string nombre = std::string(250, 'n') + ".csig";  // 255 bytes, the most ext4 admits
  const auto s =
      prueba::ejecutar({"firmar", "CAdES", (t / "doc.txt").string(), (t / nombre).string()}, entornoDe(t / "datos"));
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_TRUE(prueba::verificarCMS(prueba::leer(t / nombre), std::string("acta\n")).correcta());
  // An error names the file asked for, not a temporary one.
  const auto f = prueba::ejecutar({"firmar", "CAdES", (t / "doc.txt").string(), (t / "falta" / "salida").string()},
                                  entornoDe(t / "datos"));
  EXPECT_EQ(f.codigo, 1);
  EXPECT_EQ(f.err, "velarta: open " + (t / "falta" / "salida").string() + ": no existe ese archivo ni esa carpeta\n");
  for (const auto& e : fs::directory_iterator(t.ruta())) EXPECT_FALSE(e.path().filename().string().starts_with("."));
}

// Files in `carpeta` whose names begin with ".velarta.": the temporary ones.
std::vector<fs::path> temporales(const fs::path& carpeta) {
  std::vector<fs::path> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(carpeta, ec))
    if (e.path().filename().string().starts_with(".velarta.")) r.push_back(e.path());
  return r;
}

// Starts the program with `args` and the entorno; gives its process id.
pid_t lanzar(const std::vector<std::string>& args, const std::map<std::string, std::string>& entorno) {
  const std::string programa = prueba::binario();
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [k, v] : entorno) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(programa.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(programa.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

TEST(HostilSistema, UnaInterrupcionMientrasSeEscribeNoDejaElTemporal) {
  // The signal must arrive while the temporary file exists: the program is
  // stopped as soon as the file shows, and the signal is sent only if the
  // file is still there; a larger input gives a longer write to catch.
  for (const int senal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(senal == SIGTERM ? "SIGTERM" : "SIGINT");
    bool cogida = false;
    for (std::size_t megas = 32; megas <= 512 && !cogida; megas *= 2) {
      carpetaTemporal t;
      prueba::escribir(t / "doc.bin", std::string(megas << 20, 'a'));
      const pid_t pid = lanzar({"firmar", "CAdES", (t / "doc.bin").string(), (t / "salida").string(), "mode=implicit"},
                               entornoDe(t / "datos"));
      ASSERT_GT(pid, 0);
      int estado = 0;
      bool terminado = false;
      while (!terminado) {
        if (!temporales(t.ruta()).empty()) {
          ::kill(pid, SIGSTOP);
          const bool sigue = !temporales(t.ruta()).empty();
          if (sigue) ::kill(pid, senal);
          ::kill(pid, SIGCONT);
          ::waitpid(pid, &estado, 0);
          terminado = true;
          cogida = sigue;
          break;
        }
        terminado = ::waitpid(pid, &estado, WNOHANG) == pid;
      }
      if (!cogida) continue;
      EXPECT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == senal) << estado;
      EXPECT_TRUE(temporales(t.ruta()).empty());
      EXPECT_FALSE(fs::exists(t / "salida"));
    }
    EXPECT_TRUE(cogida) << "la escritura fue siempre demasiado rápida para interrumpirla";
  }
}

}  // namespace
