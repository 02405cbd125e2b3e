// The Linux identity through the built program, with no VELARTA_P12: a
// SoftHSM2 token reached through p11-kit's proxy (as OpenSC's cards are) and
// the user's NSS database in a scratch HOME. Each format signed and checked
// with openssl, xmlsec1 and pdfsig; `certificado` and the assistant's
// `certificado` tool say where the certificate is; the PIN asked in a
// scripted dialog never shows up in the output, the log, the dialogs' texts
// or the environment the dialogs were started with.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/apoyo.hpp"
#include "p12/almacen.hpp"
#include "pades/apoyo_pades.hpp"
#include "sistema/apoyo_pkcs11.hpp"
#include "xades/apoyo_xades.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::carpetaTemporal;
using prueba::pki;

constexpr const char* kPin = "PIN-secreto-8731";
constexpr const char* kClaveNSS = "clave-de-nss-5519";

// A user's session: a scratch HOME, a data folder, a private SoftHSM2 store,
// and a zenity that answers every PIN box with the contents of
// guion/pin, every question with yes after 0.6 s and every list with its
// second row, recording each call's
// environment. The standard scripted zenity does the rest.
struct sesionDeUsuario {
  carpetaTemporal t;
  prueba::almacenSoftHSM hsm;
  std::map<std::string, std::string> mas;

  sesionDeUsuario() {
    fs::create_directories(t / "casa");
    fs::create_directories(t / "datos");
    fs::create_directories(t / "bin");
    fs::create_directories(t / "guion");
    fs::copy_file(prueba::fuentes() / "tests" / "datos_zenity" / "zenity", t / "bin" / "zenity-guion");
    prueba::escribir(
        t / "bin" / "zenity",
        "#!/bin/bash\n"
        "n=1; while [ -e \"$ZENITY_GUION/llamada.$n\" ]; do n=$((n + 1)); done\n"
        "env >\"$ZENITY_GUION/entorno.$n\"\n"
        "case \" $* \" in\n"
        "  *' --entry '*) [ -e \"$ZENITY_GUION/pin\" ] && { printf '0\\n0\\n'; cat \"$ZENITY_GUION/pin\"; } "
        ">\"$ZENITY_GUION/respuesta.$n\" ;;\n"
        "  *' --question '*) printf '0\\n0.6\\n' >\"$ZENITY_GUION/respuesta.$n\" ;;\n"
        "  *' --list '*) printf '0\\n0\\n1\\n' >\"$ZENITY_GUION/respuesta.$n\" ;;\n"
        "esac\n"
        "exec \"$(dirname \"$0\")/zenity-guion\" \"$@\"\n");
    for (const auto* n : {"zenity", "zenity-guion"}) fs::permissions(t / "bin" / n, fs::perms::owner_all);
  }

  void responderPin(const std::string& pin) const { prueba::escribir(t / "guion" / "pin", pin + "\n"); }

  std::map<std::string, std::string> entorno() const {
    std::map<std::string, std::string> e = {
        {"HOME", (t / "casa").string()},
        {"VELARTA_DIR", (t / "datos").string()},
        {"VELARTA_P12", ""},
        {"VELARTA_CLAVE", ""},
        {"VELARTA_CERT", ""},
        {"VELARTA_PKCS11", ""},
        {"SOFTHSM2_CONF", hsm.conf()},
        {"DISPLAY", ":99"},
        {"WAYLAND_DISPLAY", ""},
        {"PATH", (t / "bin").string() + ":" + std::string(std::getenv("PATH"))},
        {"ZENITY_GUION", (t / "guion").string()},
    };
    for (const auto& [k, v] : mas) e[k] = v;
    return e;
  }

  prueba::salida velarta(const std::vector<std::string>& args, const std::string& entrada = "") const {
    return prueba::ejecutar(args, entorno(), entrada);
  }

  // The token of a DNIe: certificate and key labels that differ, the
  // intermediate authority on the card; the root in cadena.pem.
  void tarjeta() {
    hsm.crear("DNI electrónico (PIN1)", kPin);
    hsm.certificado(pki() / "firma.pem", "46", "CertFirmaDigital");
    hsm.clave(pki() / "firma.key", "46", "KprivFirmaDigital");
    hsm.certificado(pki() / "intermedia.pem", "49", "CertCAIntermediaDGP");
    prueba::escribir(t / "datos" / "cadena.pem", prueba::leer(pki() / "raiz.pem"));
  }

  // Chromium's database with its password, holding the signer's PKCS#12.
  void baseDeDatos() { prueba::baseNSS(t / "casa" / ".pki" / "nssdb", kClaveNSS, {pki() / "firma.p12"}); }

  // The --text= of every call of the dialogs, in order.
  std::vector<std::string> textos() const {
    std::vector<std::string> r;
    for (int n = 1; fs::exists(t / "guion" / ("llamada." + std::to_string(n))); ++n) {
      const std::string crudo = prueba::leer(t / "guion" / ("llamada." + std::to_string(n)));
      const auto p = crudo.find(std::string("\0--text=", 8));
      r.push_back(p == std::string::npos ? "" : crudo.substr(p + 8, crudo.find('\0', p + 1) - p - 8));
    }
    return r;
  }

  // Every file of the dialogs' calls, their environments and the data folder
  // (the log) holds nothing of `secreto`.
  void sinRastroDe(const std::string& secreto) const {
    std::size_t entornos = 0;
    for (const auto& carpeta : {t / "guion", t / "datos"}) {
      for (const auto& e : fs::recursive_directory_iterator(carpeta)) {
        // The test's own answers hold it, as the user's keyboard would.
        const std::string nombre = e.path().filename().string();
        if (!e.is_regular_file() || nombre == "pin" || nombre.starts_with("respuesta.")) continue;
        if (e.path().filename().string().starts_with("entorno.")) ++entornos;
        EXPECT_EQ(prueba::leer(e.path()).find(secreto), std::string::npos) << e.path();
      }
    }
    EXPECT_GT(entornos, 0u);  // the dialogs were there to look at
  }
};

void verificarCAdES(const fs::path& firma, const fs::path& documento) {
  const auto s =
      prueba::ejecutarPrograma("openssl",
                               {"cms", "-verify", "-binary", "-inform", "DER", "-in", firma.string(), "-content",
                                documento.string(), "-CAfile", (pki() / "raiz.pem").string(), "-out", "/dev/null"},
                               {{"OPENSSL_CONF", "/dev/null"}});
  EXPECT_EQ(s.codigo, 0) << s.err;
  EXPECT_NE(s.err.find("Verification successful"), std::string::npos) << s.err;
}

void verificarXAdES(const fs::path& firma) {
  const auto ids = prueba::idsDeFirmas(prueba::leer(firma));
  ASSERT_EQ(ids.size(), 1u);
  const auto s = prueba::verificarConXmlsec(firma, ids[0]);
  EXPECT_EQ(s.codigo, 0) << s.err;
  EXPECT_NE(s.err.find("OK\n"), std::string::npos) << s.err;
}

void verificarPAdES(const fs::path& firma) {
  const auto s = prueba::pdfsig(prueba::leer(firma));
  EXPECT_EQ(s.codigo, 0) << s.err;
  EXPECT_NE(s.out.find("  - Signature Validation: Signature is Valid.\n"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("  - Certificate Validation: Certificate is Trusted.\n"), std::string::npos) << s.out;
}

TEST(IdentidadDeLinux, LasTresFirmasDesdeLaTarjetaYDesdeLaBaseDelNavegador) {
  struct caso {
    const char* nombre;
    bool tarjeta;
    std::string secreto, pedido, origen;
  };
  const caso casos[] = {
      {"tarjeta por el proxy de p11-kit", true, kPin, "Introduzca el PIN de la tarjeta «DNI electrónico (PIN1)».",
       "origen: tarjeta «DNI electrónico (PIN1)»\n"},
      {"base de datos NSS con contraseña", false, kClaveNSS,
       "Introduzca la contraseña de la base de datos de certificados del usuario (~/.pki/nssdb).",
       "origen: base de datos de certificados del usuario ("},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    sesionDeUsuario u;
    if (k.tarjeta)
      u.tarjeta();
    else
      u.baseDeDatos();
    u.responderPin(k.secreto);
    prueba::escribir(u.t / "acta.txt", "Acta de la reunión\n");
    prueba::escribir(u.t / "acta.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<acta xmlns=\"urn:actas\">Aprobada</acta>\n");
    prueba::escribir(u.t / "acta.pdf", prueba::generarPDF({}));
    const struct {
      const char* formato;
      const char* entrada;
      const char* salida;
    } firmas[] = {
        {"CAdES", "acta.txt", "acta.csig"}, {"XAdES", "acta.xml", "acta.xsig"}, {"PAdES", "acta.pdf", "firmado.pdf"}};
    for (const auto& f : firmas) {
      const auto s = u.velarta({"firmar", f.formato, (u.t / f.entrada).string(), (u.t / f.salida).string()});
      ASSERT_EQ(s.codigo, 0) << f.formato << ": " << s.err;
      EXPECT_EQ(s.out.find(k.secreto), std::string::npos);
      EXPECT_EQ(s.err.find(k.secreto), std::string::npos);
    }
    verificarCAdES(u.t / "acta.csig", u.t / "acta.txt");
    verificarXAdES(u.t / "acta.xsig");
    verificarPAdES(u.t / "firmado.pdf");

    const auto c = u.velarta({"certificado"});
    EXPECT_EQ(c.codigo, 0) << c.err;
    EXPECT_TRUE(c.out.starts_with("Ciudadana de Pruebas\nemitido por Autoridad intermedia de pruebas\n")) << c.out;
    EXPECT_NE(c.out.find("certificados en la cadena: 3\n" + k.origen), std::string::npos) << c.out;
    // One box per process, each asking for the secret and nothing else.
    EXPECT_EQ(u.textos(), std::vector<std::string>(4, k.pedido));
    u.sinRastroDe(k.secreto);
  }
}

TEST(IdentidadDeLinux, ElModuloNombradoEnVelartaPkcs11) {
  sesionDeUsuario u;
  u.tarjeta();
  u.responderPin(kPin);
  u.mas["VELARTA_PKCS11"] = prueba::kSoftHSM;
  prueba::escribir(u.t / "a.txt", "a");
  const auto s = u.velarta({"firmar", "CAdES", (u.t / "a.txt").string(), (u.t / "a.csig").string()});
  ASSERT_EQ(s.codigo, 0) << s.err;
  verificarCAdES(u.t / "a.csig", u.t / "a.txt");
}

TEST(IdentidadDeLinux, LoQueLeeElUsuarioEnLaLineaDeOrdenes) {
  struct caso {
    const char* nombre;
    std::function<void(sesionDeUsuario&)> preparar;
    std::string err;
  };
  const std::string clave = "velarta: no se puede utilizar la clave de Ciudadana de Pruebas: ";
  const caso casos[] = {
      {"PIN equivocado",
       [](sesionDeUsuario& u) {
         u.tarjeta();
         u.responderPin("0000");
       },
       clave +
           "el PIN de la tarjeta «DNI electrónico (PIN1)» no es correcto; quedan pocos intentos antes de que el PIN "
           "se bloquee\n"},
      {"diálogo cancelado", [](sesionDeUsuario& u) { u.tarjeta(); }, "velarta: cancelado por el usuario\n"},
      {"sin pantalla ni terminal",
       [](sesionDeUsuario& u) {
         u.tarjeta();
         u.mas["DISPLAY"] = "";
       },
       clave + "no hay pantalla ni terminal en los que pedir el PIN\n"},
      {"ninguna tarjeta ni base de datos", [](sesionDeUsuario&) {},
       "velarta: no hay ningún certificado de firma: indique en VELARTA_P12 la ruta de un archivo PKCS#12 (.p12 o "
       ".pfx) con su certificado y su clave, y en VELARTA_CLAVE su contraseña\n"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    sesionDeUsuario u;
    k.preparar(u);
    prueba::escribir(u.t / "a.txt", "a");
    const auto s = u.velarta({"firmar", "CAdES", (u.t / "a.txt").string(), (u.t / "a.csig").string()});
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(s.err, k.err);
    EXPECT_FALSE(fs::exists(u.t / "a.csig"));
  }

  // Two certificates that may sign, on the card and in the database: the
  // command line lists them with their thumbprints, and one of them is then named.
  sesionDeUsuario u;
  u.tarjeta();
  u.hsm.certificado(pki() / "dni.pem", "47", "CertFirmaDigital2");
  u.hsm.clave(pki() / "dni.key", "47", "KprivFirmaDigital2");
  const auto varios = u.velarta({"certificado"});
  EXPECT_EQ(varios.codigo, 1);
  EXPECT_TRUE(varios.err.starts_with("velarta: hay varios certificados de firma; indique en VELARTA_CERT la huella"))
      << varios.err;
  const auto huellaDni = velarta::huella(*velarta::certificado::deDER(prueba::derDePem(pki() / "dni.pem", false)));
  EXPECT_NE(varios.err.find(huellaDni), std::string::npos) << varios.err;
  EXPECT_TRUE(u.textos().empty());  // no PIN before the choice
  u.responderPin(kPin);
  u.mas["VELARTA_CERT"] = huellaDni;
  const auto elegido = u.velarta({"certificado"});
  EXPECT_EQ(elegido.codigo, 0) << elegido.err;
  EXPECT_TRUE(elegido.out.ends_with("origen: tarjeta «DNI electrónico (PIN1)»\n")) << elegido.out;
}

// `velarta mcp` fed `peticiones` (one JSON-RPC line each), its input kept
// open until the answer with id `ultima` is out: what it wrote.
std::string conversacion(const sesionDeUsuario& u, const std::string& peticiones, int ultima) {
  prueba::escribir(u.t / "peticion", peticiones);
  const std::string guion =
      "cat \"$1\"; while ! grep -q '\"id\":" + std::to_string(ultima) + "' \"$2\" 2>/dev/null; do sleep 0.05; done";
  const auto s = prueba::ejecutarPrograma("bash",
                                          {"-c", "( " + guion + " ) | \"$3\" mcp > \"$2\"", "-",
                                           (u.t / "peticion").string(), (u.t / "salida").string(), prueba::binario()},
                                          u.entorno());
  EXPECT_EQ(s.codigo, 0) << s.err;
  return prueba::leer(u.t / "salida");
}

const std::string kCertificado =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"certificado","arguments":{}}})"
    "\n";

// The assistant road: the `certificado` tool says where the certificate is,
// and `firmar` signs from the card after the PIN and the confirmation.
TEST(IdentidadDeLinux, ElAsistenteFirmaDesdeLaTarjeta) {
  sesionDeUsuario u;
  u.tarjeta();
  u.responderPin(kPin);
  prueba::escribir(u.t / "a.txt", "para el asistente");
  const std::string salida = conversacion(
      u,
      kCertificado +
          R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"firmar","arguments":{"documento":")" +
          (u.t / "a.txt").string() +
          R"(","formato":"CAdES"}}})"
          "\n",
      2);
  EXPECT_NE(salida.find(R"("origen":"tarjeta «DNI electrónico (PIN1)»")"), std::string::npos) << salida;
  EXPECT_NE(salida.find(R"("id":2)"), std::string::npos) << salida;
  EXPECT_EQ(salida.find(R"("isError":true)"), std::string::npos) << salida;
  ASSERT_TRUE(fs::exists(u.t / "a-firmado.csig")) << salida;
  verificarCAdES(u.t / "a-firmado.csig", u.t / "a.txt");
  EXPECT_EQ(salida.find(kPin), std::string::npos);
  u.sinRastroDe(kPin);
  const auto textos = u.textos();
  ASSERT_FALSE(textos.empty());
  EXPECT_EQ(textos[0], "Introduzca el PIN de la tarjeta «DNI electrónico (PIN1)».");
}

// Two certificates that may sign and a screen: the assistant's `certificado`
// shows the choice (name, issuer, expiry, origin) and answers with the one chosen.
TEST(IdentidadDeLinux, ElAsistenteEligeEntreDosCertificados) {
  sesionDeUsuario u;
  u.tarjeta();
  u.hsm.certificado(pki() / "dni.pem", "47", "CertFirmaDigital2");
  u.hsm.clave(pki() / "dni.key", "47", "KprivFirmaDigital2");
  u.responderPin(kPin);
  const std::string salida = conversacion(u, kCertificado, 1);
  const std::string dni = velarta::certificado::deDER(prueba::derDePem(pki() / "dni.pem", false))->nombreComunSujeto();
  // The second row, the identity-number certificate, is the one shown (its name masked).
  EXPECT_NE(salida.find("\"titular\":\"" + dni.substr(0, 5)), std::string::npos) << salida;
  EXPECT_NE(salida.find(R"("origen":"tarjeta «DNI electrónico (PIN1)»")"), std::string::npos) << salida;
  const auto llamadas = u.textos();
  ASSERT_EQ(llamadas.size(), 2u);
  EXPECT_EQ(llamadas[0], "Elija el certificado con el que desea firmar.");
  EXPECT_EQ(llamadas[1], "Introduzca el PIN de la tarjeta «DNI electrónico (PIN1)».");
  const std::string lista = prueba::leer(u.t / "guion" / "llamada.1");
  using namespace std::string_literals;
  EXPECT_NE(lista.find("\0"s + "1\0"s + dni + "\0Autoridad intermedia de pruebas\0"s), std::string::npos);
  EXPECT_NE(lista.find("\0tarjeta «DNI electrónico (PIN1)»\0"s), std::string::npos);
  u.sinRastroDe(kPin);
}

// No screen, a terminal: the PIN is read there with echo off. Python's pty
// stands in for the terminal, types the PIN once the question is on it, and
// keeps everything the terminal showed.
TEST(IdentidadDeLinux, SinPantallaElPinSePideEnElTerminalSinEco) {
  sesionDeUsuario u;
  u.tarjeta();
  u.mas["DISPLAY"] = "";
  prueba::escribir(u.t / "a.txt", "desde el terminal");
  const std::string terminal = R"(
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
visto = b""
def leer():
    global visto
    try:
        trozo = os.read(fd, 4096)
    except OSError:
        return False
    visto += trozo
    return bool(trozo)
while "Introduzca el PIN".encode() not in visto and leer():
    pass
os.write(fd, sys.stdin.readline().encode())
while leer():
    pass
_, estado = os.waitpid(pid, 0)
sys.stdout.write(visto.decode("utf-8", "replace"))
sys.exit(os.waitstatus_to_exitcode(estado))
)";
  prueba::escribir(u.t / "terminal.py", terminal);
  const auto s = prueba::ejecutarPrograma("python3",
                                          {(u.t / "terminal.py").string(), prueba::binario(), "firmar", "CAdES",
                                           (u.t / "a.txt").string(), (u.t / "a.csig").string()},
                                          u.entorno(), std::string(kPin) + "\n");
  EXPECT_EQ(s.codigo, 0) << s.out << s.err;
  EXPECT_NE(s.out.find("Introduzca el PIN de la tarjeta «DNI electrónico (PIN1)»."), std::string::npos) << s.out;
  EXPECT_EQ(s.out.find(kPin), std::string::npos) << s.out;
  ASSERT_TRUE(fs::exists(u.t / "a.csig"));
  verificarCAdES(u.t / "a.csig", u.t / "a.txt");
  EXPECT_TRUE(u.textos().empty());  // no dialog without a screen
}

}  // namespace
