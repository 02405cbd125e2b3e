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

std::map<std::string, std::string> entornoDe(const fs::path& datos, const fs::path& p12 = prueba::pki() / "firma.p12") {
  return {{"VELARTA_DIR", datos.string()}, {"VELARTA_P12", p12.string()}, {"VELARTA_CLAVE", prueba::kClavePki}};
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
  const std::string alg = der::elementoDER(0x30, der::oid("2.16.840.1.101.3.4.2.1").value() + std::string("\x05\x00", 2));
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
  const auto s = prueba::ejecutar({"firmar", "CAdES", (t / "doc.txt").string(), (t / nombre).string()},
                                  entornoDe(t / "datos"));
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_TRUE(prueba::verificarCMS(prueba::leer(t / nombre), std::string("acta\n")).correcta());
  // An error names the file asked for, not a temporary one.
  const auto f = prueba::ejecutar({"firmar", "CAdES", (t / "doc.txt").string(), (t / "falta" / "salida").string()},
                                  entornoDe(t / "datos"));
  EXPECT_EQ(f.codigo, 1);
  EXPECT_EQ(f.err, "velarta: open " + (t / "falta" / "salida").string() + ": No such file or directory\n");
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
