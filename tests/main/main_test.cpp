/*
 * Runs the built program as a child process and compares its exit code, standard output and
 * standard error, then calls two of its parts directly: ordenDeArgumentos, which turns words into
 * a signing order, and informar, which turns a result into an exit code and a notice. The licence
 * and help tests also read the program's sources or option lists, so that the texts shown keep up
 * with the code. Runs are pointed at scratch data folders through environment variables. Tests
 * that depend on POSIX permissions, ldd or notices on standard error are skipped under Wine.
 */
#include "main/main.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "base/apoyo.hpp"
#include "base/apoyo_wine.hpp"
#include "general/opciones_firma.hpp"
#include "main/ayuda.hpp"

namespace {

using prueba::carpetaTemporal;
using prueba::ejecutar;

// The whole usage text, with the program's prefix and the final line break. It is compared byte
// for byte, so a new order or option in the program's usage has to be copied here.
const std::string kUso =
    "velarta: uso: velarta preparar | instalar | desinstalar | certificado | mcp | automatico CARPETA|todo|no | "
    "afirma://websocket?… | firmar FORMATO ENTRADA SALIDA [opción=valor …] | verificar ARCHIVO [DATOS] [--json] | "
    "ampliar FIRMA SALIDA nivel=T|LT|LTA [tsa=URL] [DATOS]\n";

TEST(LineaDeOrdenes, VersionImprimeElNombreYLaVersion) {
  carpetaTemporal t;
  const auto s = ejecutar({"version"}, {{"VELARTA_DIR", (t / "datos").string()}});
  EXPECT_EQ(s.codigo, 0);
  // The version number is written out in three tests of this file, which have to change together:
  // this one, the licences one and the one for --version.
  EXPECT_EQ(s.out, "Velarta 0.9.5\n");
  EXPECT_EQ(s.err, "");
}

TEST(LineaDeOrdenes, PalabrasQueNoFormanUnaOrdenDanElUso) {
  carpetaTemporal t;
  // Near misses: known orders with too many or too few words, a capital letter, "firma" for
  // "firmar", a link followed by a second word, and "afirma:/", one slash short of a link.
  const std::vector<std::vector<std::string>> casos = {
      {"version", "x"}, {"firmar", "CAdES", "a"}, {"afirma://x", "y"},      {"Version"},  {"licencias", "y"},
      {"cofirmar"},     {"automatico", "a", "b"}, {"firma", "a", "b", "c"}, {"afirma:/"},
  };
  for (const auto& argumentos : casos) {
    SCOPED_TRACE(argumentos[0] + " con " + std::to_string(argumentos.size()) + " palabras");
    const auto s = ejecutar(argumentos, {{"VELARTA_DIR", (t / "datos").string()}});
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, kUso);
  }
}

TEST(LineaDeOrdenes, LaCarpetaDeDatosSeCreaSoloParaElUsuario) {
  PRUEBA_NO_BAJO_WINE("sin permisos POSIX; la carpeta de datos de Windows la prueba sistema_windows_test");
  carpetaTemporal t;
  // None of the three levels exists yet, so the program has to create the parents too.
  const auto datos = t / "a" / "b" / "velarta";
  const auto s = ejecutar({"version"}, {{"VELARTA_DIR", datos.string()}});
  ASSERT_EQ(s.codigo, 0);
  // The parents are checked as well as the last folder: each one the program creates must be
  // closed to the group and others.
  for (const auto& ruta : {t / "a", t / "a" / "b", datos}) {
    struct stat st {};
    ASSERT_EQ(stat(ruta.c_str(), &st), 0) << ruta;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << ruta;
  }
}

TEST(LineaDeOrdenes, SinVelartaDirLaCarpetaVaALaConfiguracionDelUsuario) {
  PRUEBA_NO_BAJO_WINE("en Windows la carpeta es la de %AppData% (windows_test y sistema_windows_test)");
  carpetaTemporal t;
  // An empty VELARTA_DIR counts as not set, and in the second run so does an empty
  // XDG_CONFIG_HOME. The first folder is then velarta under XDG_CONFIG_HOME, the second
  // .config/velarta under HOME, whose own folder does not exist beforehand either.
  const auto s = ejecutar({"version"}, {{"VELARTA_DIR", ""}, {"XDG_CONFIG_HOME", (t / "conf").string()}});
  ASSERT_EQ(s.codigo, 0);
  EXPECT_TRUE(std::filesystem::is_directory(t / "conf" / "velarta"));
  const auto h = ejecutar({"version"}, {{"VELARTA_DIR", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", (t / "casa").string()}});
  ASSERT_EQ(h.codigo, 0);
  EXPECT_TRUE(std::filesystem::is_directory(t / "casa" / ".config" / "velarta"));
}

TEST(LineaDeOrdenes, LicenciasEmpiezaPorLosTerminosDeUso) {
  carpetaTemporal t;
  const auto s = ejecutar({"licencias"}, {{"VELARTA_DIR", t.ruta().string()}});
  EXPECT_EQ(s.codigo, 0);
  EXPECT_TRUE(s.out.starts_with("Velarta 0.9.5"));
  EXPECT_NE(s.out.find("OpenSSL"), std::string::npos);
  EXPECT_NE(s.out.find("qpdf"), std::string::npos);
}

// Every shared library the built program loads has its notice, and so has
// every header-only library the sources include; none that is not used.
TEST(LineaDeOrdenes, LicenciasNombraCadaBibliotecaQueLlevaElPrograma) {
  PRUEBA_NO_BAJO_WINE("velarta.exe es estático: ldd no tiene nada que listar (windows_test mira sus DLL)");
  carpetaTemporal t;
  const auto s = ejecutar({"licencias"}, {{"VELARTA_DIR", t.ruta().string()}});
  ASSERT_EQ(s.codigo, 0) << s.err;
  // ldd also lists the libraries that other libraries bring in, so indirect dependencies need
  // their notice too.
  const auto enlazadas = prueba::ejecutarPrograma("ldd", {prueba::binario()});
  ASSERT_EQ(enlazadas.codigo, 0) << enlazadas.err;

  // Prefix of the library's file name → the name its notice carries.
  const std::vector<std::pair<std::string, std::string>> avisos = {
      {"libcrypto.", "OpenSSL"}, {"libssl.", "OpenSSL"},
      {"libqpdf.", "qpdf"},      {"libutf8proc.", "utf8proc"},
      {"libz.", "zlib"},         {"libjpeg.", "libjpeg"},
      {"libgnutls.", "GnuTLS"},  {"libnettle.", "Nettle"},
      {"libhogweed.", "Nettle"}, {"libgmp.", "GMP"},
      {"libtasn1.", "libtasn1"}, {"libp11-kit.", "p11-kit"},
      {"libidn2.", "libidn2"},   {"libunistring.", "libunistring"},
      {"libffi.", "libffi"},
  };
  // The C and C++ runtimes of the system, and the sanitizers' own.
  const std::vector<std::string> delSistema = {"linux-vdso.", "ld-linux",  "libc.",       "libm.",
                                               "libstdc++.",  "libgcc_s.", "libpthread.", "libdl.",
                                               "librt.",      "libasan.",  "libubsan."};
  std::istringstream lineas(enlazadas.out);
  for (std::string linea; std::getline(lineas, linea);) {
    std::istringstream campos(linea);
    std::string archivo;
    // The first field of a line is a bare name such as libz.so.1, but the loader's is a full path.
    // Taking the file name below makes both comparable with the prefixes.
    campos >> archivo;
    if (archivo.empty()) continue;
    archivo = std::filesystem::path(archivo).filename().string();
    SCOPED_TRACE(archivo);
    const auto esDe = [&](const std::string& prefijo) { return archivo.starts_with(prefijo); };
    if (std::any_of(delSistema.begin(), delSistema.end(), esDe)) continue;
    const auto aviso = std::find_if(avisos.begin(), avisos.end(), [&](const auto& a) { return esDe(a.first); });
    if (aviso == avisos.end()) {
      // Records the failure and goes on, so that one run reports all the libraries without a
      // notice.
      ADD_FAILURE() << "una biblioteca enlazada sin su aviso en licencias";
      continue;
    }
    EXPECT_NE(s.out.find(aviso->second), std::string::npos) << aviso->second;
  }

  // Header-only libraries leave no trace in ldd: their includes tell.
  const std::vector<std::pair<std::string, std::string>> deCabeceras = {
      {"#include <nlohmann/", "JSON for Modern C++"},
      {"#include <boost/", "Boost"},
  };
  for (const auto& [inclusion, nombre] : deCabeceras) {
    SCOPED_TRACE(nombre);
    // The notice must be there exactly when some file under src includes the library, so removing
    // the last include makes a leftover notice fail.
    bool usada = false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(prueba::fuentes() / "src")) {
      if (e.is_regular_file() && prueba::leer(e.path()).find(inclusion) != std::string::npos) usada = true;
    }
    EXPECT_EQ(s.out.find(nombre) != std::string::npos, usada);
  }
}

// A link starts the web service ("afirma://" alone, nine bytes, is one): the
// single-origin check comes first, and without the TLS identity there is
// nothing to serve; nothing is written.
TEST(LineaDeOrdenes, UnEnlaceArrancaElServicioDePaginas) {
  // The single-origin value must match exactly: the accepted origin with a slash at its end is
  // refused like "x". The third case passes that check and stops at the certificate.
  const struct {
    std::vector<std::string> argumentos;
    std::string solo;
    std::string err;
  } casos[] = {
      {{"afirma://"}, "x", "velarta: VELARTA_SOLO solo admite https://lexnet.justicia.es\n"},
      {{"afirma://websocket?v=4&idsession=x"},
       "https://lexnet.justicia.es/",
       "velarta: VELARTA_SOLO solo admite https://lexnet.justicia.es\n"},
      // Single-origin mode loads the identity before anything else, without
      // dialogs (velarta.exe from the Windows store, empty in a scratch Wine prefix).
      {{"afirma://websocket?v=4&idsession=x"},
       "https://lexnet.justicia.es",
       prueba::bajoWine() ? "velarta: no hay en Windows ningún certificado de firma en vigor\n"
                          : "velarta: no hay ningún certificado de firma: indique en VELARTA_P12 la ruta de un archivo "
                            "PKCS#12 (.p12 o .pfx) con su certificado y su clave, y en VELARTA_CLAVE su contraseña\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.argumentos[0]);
    carpetaTemporal t;
    // VELARTA_P12 is emptied so that a certificate set in the environment of whoever runs the
    // tests cannot change the result.
    const auto s = ejecutar(c.argumentos,
                            {{"VELARTA_DIR", (t / "datos").string()}, {"VELARTA_SOLO", c.solo}, {"VELARTA_P12", ""}});
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, c.err);
    // is_empty throws if the folder does not exist, so this line also proves that the data folder
    // was created before the run failed.
    EXPECT_TRUE(std::filesystem::is_empty(t / "datos"));
  }
  // The rest reads the notice on standard error, where a Linux build without a
  // screen puts it; velarta.exe shows it in a message box.
  PRUEBA_NO_BAJO_WINE("velarta.exe da el aviso en un cuadro de mensaje, no en la salida de errores");
  carpetaTemporal t;
  // Single-origin mode is off and both display variables are empty, so no box can be shown. The
  // first thing found missing is the local certificate in the new data folder.
  const auto s = ejecutar(
      {"afirma://websocket?v=4&ports=2000&idsession=12345678"},
      {{"VELARTA_DIR", (t / "datos").string()}, {"VELARTA_SOLO", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(s.codigo, 1);
  // Without a screen the notice of a browser start goes to standard error too.
  const std::string texto = "falta «velarta preparar»: open " + (t / "datos" / "local-cert.pem").string() +
                            ": no existe ese archivo ni esa carpeta";
  // The same cause comes out twice: first as the notice, with its own opening words, then as the
  // error line with the program's prefix.
  EXPECT_EQ(s.err, "No se ha podido firmar: " + texto + "\nvelarta: " + texto + "\n");
  EXPECT_TRUE(std::filesystem::is_empty(t / "datos"));
}

// The data folder is resolved before the words are looked at: its error
// comes even where the words would give the usage error.
TEST(LineaDeOrdenes, ElErrorDeLaCarpetaDeDatosVaPrimero) {
  PRUEBA_NO_BAJO_WINE("los textos de error son los de POSIX y XDG; los de Windows los prueba sistema_windows_test");
  carpetaTemporal t;
  // A plain file where a folder is needed. The error names that file, the level that failed, and
  // not the folder asked for below it.
  prueba::escribir(t / "archivo", "x");
  // A relative XDG_CONFIG_HOME is refused, not resolved against the current folder. Without it and
  // with HOME empty there is nowhere to put the data, and the run ends there.
  const struct {
    const char* nombre;
    std::map<std::string, std::string> entorno;
    std::string err;
  } casos[] = {
      {"VELARTA_DIR bajo un archivo",
       {{"VELARTA_DIR", (t / "archivo" / "datos").string()}},
       "velarta: mkdir " + (t / "archivo").string() + ": ya existe\n"},
      {"XDG_CONFIG_HOME relativo",
       {{"VELARTA_DIR", ""}, {"XDG_CONFIG_HOME", "conf"}},
       "velarta: la ruta de $XDG_CONFIG_HOME no es absoluta\n"},
      {"ni XDG_CONFIG_HOME ni HOME",
       {{"VELARTA_DIR", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", ""}},
       "velarta: no está definida ni $XDG_CONFIG_HOME ni $HOME\n"},
  };
  for (const auto& c : casos) {
    for (const std::vector<std::string>& argumentos :
         {std::vector<std::string>{"version"}, std::vector<std::string>{"version", "x"}}) {
      SCOPED_TRACE(std::string(c.nombre) + " con " + std::to_string(argumentos.size()) + " palabras");
      const auto s = ejecutar(argumentos, c.entorno);
      EXPECT_EQ(s.codigo, 1);
      EXPECT_EQ(s.out, "");
      EXPECT_EQ(s.err, c.err);
    }
  }
}

}  // namespace

namespace {

using velarta::ordenDeArgumentos;

TEST(OrdenDeLaLinea, OperacionFormatoYAlgoritmo) {
  carpetaTemporal t;
  struct caso {
    std::vector<std::string> argumentos;
    std::string op, formato, algoritmo;
    velarta::opciones p;
  };
  // The format passes as written. A non-empty algorithm moves to its own field and leaves the
  // options, with SHA256withRSA as the default. The options follow the rules of a properties file:
  // spaces around key and value are dropped, and a backslash followed by n becomes a line break.
  // sello=no and an empty sello add nothing and do not stay among the options.
  const caso casos[] = {
      {{"firmar", "xades detached", "e", "s"}, "sign", "xades detached", "SHA256withRSA", {}},
      {{"cofirmar", "CAdES", "e", "s", "algorithm=SHA512withRSA", "mode=implicit"},
       "cosign",
       "CAdES",
       "SHA512withRSA",
       {{"mode", "implicit"}}},
      // An empty algorithm stays as an option, for the engine to refuse by name.
      {{"firmar", "CAdES", "e", "s", "algorithm="}, "sign", "CAdES", "SHA256withRSA", {{"algorithm", ""}}},
      // One argument with a line break is two properties; the last repeated key wins.
      {{"firmar", "PAdES", "e", "s", "signReason=a\nsignerContact = b ", "signReason=c"},
       "sign",
       "PAdES",
       "SHA256withRSA",
       {{"signReason", "c"}, {"signerContact", "b"}}},
      {{"firmar", "PAdES", "e", "s", "sello=no", "layer2Text=x\\ny"},
       "sign",
       "PAdES",
       "SHA256withRSA",
       {{"layer2Text", "x\ny"}}},
      {{"firmar", "PAdES", "e", "s", "sello="}, "sign", "PAdES", "SHA256withRSA", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.argumentos[1]);
    const auto o = ordenDeArgumentos(t.ruta(), c.argumentos);
    ASSERT_TRUE(o.has_value()) << o.error().texto();
    EXPECT_EQ(o->op, c.op);
    EXPECT_EQ(o->formato, c.formato);
    EXPECT_EQ(o->algoritmo, c.algoritmo);
    EXPECT_EQ(o->p, c.p);
  }
}

TEST(OrdenDeLaLinea, SelloSiAnadeLosAjustesDeSelloPropertiesSinPisarLaLinea) {
  carpetaTemporal t;
  // The file and the command line disagree on signaturePage: the line's -1 must win over the
  // file's 1, while layer2Text, which the line does not give, comes from the file.
  prueba::escribir(t / "sello.properties", "# ajustes\nlayer2Text = Firmado por $$SUBJECTCN$$\nsignaturePage=1\n");
  // "SÍ" in capitals needs case folding beyond ASCII, because the accented letter takes two bytes
  // in UTF-8.
  for (const char* valor : {"sí", "SÍ", "Si", "si"}) {
    SCOPED_TRACE(valor);
    const auto o =
        ordenDeArgumentos(t.ruta(), {"firmar", "PAdES", "e", "s", std::string("sello=") + valor, "signaturePage=-1"});
    ASSERT_TRUE(o.has_value()) << o.error().texto();
    // sello itself is missing here: it is used up when the file is read and must not reach the
    // signing engine as an option.
    const velarta::opciones esperadas = {{"layer2Text", "Firmado por $$SUBJECTCN$$"}, {"signaturePage", "-1"}};
    EXPECT_EQ(o->p, esperadas);
  }
}

TEST(OrdenDeLaLinea, ValoresDeSelloQueNoSeAdmiten) {
  carpetaTemporal t;
  // The folder has no sello.properties here either, so an error about the value shows that the
  // value is judged before the file is looked for.
  const auto si = ordenDeArgumentos(t.ruta(), {"firmar", "PAdES", "e", "s", "sello=yes"});
  ASSERT_FALSE(si.has_value());
  EXPECT_EQ(si.error().texto(), "la opción sello admite «sí» o «no»");
  // sí without sello.properties: the file system's error, and no order.
  const auto sinArchivo = ordenDeArgumentos(t.ruta(), {"firmar", "PAdES", "e", "s", "sello=sí"});
  ASSERT_FALSE(sinArchivo.has_value());
  EXPECT_NE(sinArchivo.error().texto().find((t / "sello.properties").string()), std::string::npos)
      << sinArchivo.error().texto();
}

}  // namespace

namespace {

// What `informar` shows and writes for a failed run.
struct informe {
  int codigo;
  std::vector<std::string> avisos;
  std::string err;
};

// Calls informar in this process with a default environment in which only the notice function and
// the single origin are set. The lambda holds a reference to the local i, which is enough because
// it is used only during the call.
informe informarCon(const std::vector<std::string>& argumentos, const velarta::resultado_o<void>& r,
                    const std::string& solo = "") {
  informe i{};
  velarta::entorno e;
  e.solo = solo;
  e.pantalla.avisar = [&](std::string_view texto) { i.avisos.emplace_back(texto); };
  std::ostringstream err;
  i.codigo = velarta::informar(e, argumentos, r, err);
  i.err = err.str();
  return i;
}

TEST(Informar, LaVentanaDeErrorSoloCuandoLoArrancaElNavegador) {
  const velarta::resultado_o<void> fallo = velarta::falla("no hay certificado");
  struct caso {
    std::vector<std::string> argumentos;
    bool ventana;
  };
  const caso casos[] = {
      {{"afirma://"}, true},       {{"afirma://websocket?v=4"}, true},     {{"afirma:/"}, false},
      {{"afirma://", "y"}, false}, {{"firmar", "CAdES", "a", "b"}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.argumentos[0] + " (" + std::to_string(c.argumentos.size()) + ")");
    const auto i = informarCon(c.argumentos, fallo);
    EXPECT_EQ(i.codigo, 1);
    EXPECT_EQ(i.err, "velarta: no hay certificado\n");
    if (c.ventana) {
      EXPECT_EQ(i.avisos, std::vector<std::string>{"No se ha podido firmar: no hay certificado"});
    } else {
      EXPECT_TRUE(i.avisos.empty());
    }
  }
  // With a single origin set, the same browser start gives no box.
  EXPECT_TRUE(informarCon({"afirma://websocket?v=4"}, fallo, "https://sede.example").avisos.empty())
      << "en modo de un solo origen";

  // Control characters that came from outside are shown escaped, on standard
  // error and in the box alike: a NUL, an escape sequence that would retitle
  // and clear the terminal, a C1 control introducer.
  const velarta::resultado_o<void> hostil =
      velarta::falla(std::string("opciones de firma desconocidas: a\0b\x1b]0;hola\x07\x1b[2J\xc2\x9b", 50));
  const auto h = informarCon({"afirma://"}, hostil);
  const std::string visto = "opciones de firma desconocidas: a\\x00b\\x1b]0;hola\\a\\x1b[2J\\u009b";
  EXPECT_EQ(h.err, "velarta: " + visto + "\n");
  EXPECT_EQ(h.avisos, std::vector<std::string>{"No se ha podido firmar: " + visto});

  // An empty result is success: code 0, no box and nothing on standard error, even for a browser
  // start.
  const auto bien = informarCon({"afirma://"}, {});
  EXPECT_EQ(bien.codigo, 0);
  EXPECT_TRUE(bien.avisos.empty());
  EXPECT_EQ(bien.err, "");
}

}  // namespace

namespace {

// The command words main.cpp dispatches on, read from its source: the help's
// table must name each of them and nothing else.
std::set<std::string> palabrasDelDespacho() {
  const std::string fuente = prueba::leer(prueba::fuentes() / "src" / "main" / "main.cpp");
  // Only comparisons written exactly as orden == "word", with lower-case letters and hyphens, are
  // found. An order dispatched in any other form is not seen here, and its help entry would then
  // look like one too many.
  const std::regex comparacion(R"(orden == \"([a-z-]+)\")");
  std::set<std::string> palabras;
  for (std::sregex_iterator i(fuente.begin(), fuente.end(), comparacion), fin; i != fin; ++i) {
    palabras.insert((*i)[1]);
  }
  return palabras;
}

TEST(Ayuda, NombraCadaOrdenQueElProgramaAtiende) {
  // These two are dispatched but come from outside the table, so they are added by hand. Entries
  // without a word are skipped, as there is nothing to compare them with.
  std::set<std::string> enLaAyuda = {"--help", "--version"};
  for (const auto& o : velarta::ordenesDeLaLinea()) {
    if (!o.palabra.empty()) enLaAyuda.insert(std::string(o.palabra));
  }
  // Comparing the sets fails in both directions: for an order without help and for help about an
  // order that is not dispatched.
  EXPECT_EQ(palabrasDelDespacho(), enLaAyuda);

  carpetaTemporal t;
  for (const char* palabra : {"ayuda", "--help"}) {
    SCOPED_TRACE(palabra);
    const auto s = ejecutar({palabra}, {{"VELARTA_DIR", (t / "datos").string()}});
    EXPECT_EQ(s.codigo, 0);
    EXPECT_EQ(s.err, "");
    for (const auto& o : velarta::ordenesDeLaLinea())
      EXPECT_NE(s.out.find(std::string(o.uso)), std::string::npos) << o.uso;
  }
  const auto v = ejecutar({"--version"}, {{"VELARTA_DIR", (t / "datos").string()}});
  EXPECT_EQ(v.codigo, 0);
  EXPECT_EQ(v.out, "Velarta 0.9.5\n");
}

TEST(Ayuda, LaDeFirmarEnumeraLasOpcionesDeCadaFormato) {
  carpetaTemporal t;
  const auto s = ejecutar({"ayuda", "firmar"}, {{"VELARTA_DIR", (t / "datos").string()}});
  ASSERT_EQ(s.codigo, 0) << s.err;
  // Both orders share one help text, so the options are looked for only once.
  EXPECT_EQ(ejecutar({"ayuda", "cofirmar"}, {{"VELARTA_DIR", (t / "datos").string()}}).out, s.out);
  for (std::string_view claves : {velarta::kOpcionesCAdES, velarta::kOpcionesXAdES, velarta::kOpcionesPAdES}) {
    // Each list is one string of keys separated by white space, and the stream gives them one by
    // one.
    std::istringstream lista{std::string(claves)};
    for (std::string clave; lista >> clave;) {
      // The key must stand as a whole word, so finding it inside a longer key does not count. It
      // goes into the expression unescaped, so a key with special characters would need escaping
      // here.
      const std::regex palabra("(^|\\s)" + clave + "(\\s|$)");
      EXPECT_TRUE(std::regex_search(s.out, palabra)) << clave;
    }
  }
  // "XAdES Enveloping" is looked for with its quotes, because on a command line the space would
  // split it into two words.
  for (const char* formato : {"CAdES", "\"XAdES Enveloping\"", "FacturaE", "PAdES", "AUTO"}) {
    EXPECT_NE(s.out.find(formato), std::string::npos) << formato;
  }
}

TEST(Ayuda, UnaOrdenQueNoExiste) {
  carpetaTemporal t;
  const auto s = ejecutar({"ayuda", "firmarr"}, {{"VELARTA_DIR", (t / "datos").string()}});
  EXPECT_EQ(s.codigo, 1);
  EXPECT_EQ(s.out, "");
  // The error repeats the word as typed and goes to standard error, leaving standard output empty.
  EXPECT_EQ(s.err, "velarta: no hay ninguna orden \"firmarr\": velarta ayuda las enumera todas\n");
  const auto una = ejecutar({"ayuda", "certificado"}, {{"VELARTA_DIR", (t / "datos").string()}});
  EXPECT_EQ(una.codigo, 0);
  // rfind with position 0 can match only at the start, so this checks that the help opens with the
  // order's usage line.
  EXPECT_EQ(una.out.rfind("uso: velarta certificado\n", 0), 0u) << una.out;
}

}  // namespace
