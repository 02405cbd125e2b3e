// velarta.exe and the Windows units, driven from Linux in the Windows pass of
// scripts/test.sh (VELARTA_WINE=1, VELARTA_EXE and VELARTA_PRUEBA_WINDOWS
// name the executables): the PE header, a CAdES signature byte for byte
// against the Linux build's, the Internet mark, and the message boxes under
// Xvfb answered with xdotool key presses. Outside that pass each case says
// it was not run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/apoyo.hpp"
#include "base/apoyo_wine.hpp"
#include "cades/apoyo_cades.hpp"
#include "general/apoyo_sede.hpp"
#include "p12/apoyo_pki.hpp"
#include "pades/apoyo_pades.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::carpetaTemporal;

std::string variable(const char* nombre) {
  const char* v = std::getenv(nombre);
  return v == nullptr ? "" : v;
}

#define SOLO_EN_LA_PASADA_DE_WINDOWS()                                                               \
  do {                                                                                               \
    if (!prueba::bajoWine() || variable("VELARTA_EXE").empty())                                      \
      GTEST_SKIP() << "solo en la pasada de Windows de scripts/test.sh (VELARTA_WINE, VELARTA_EXE)"; \
  } while (0)

#define CON_PANTALLA()                                                                                         \
  do {                                                                                                         \
    SOLO_EN_LA_PASADA_DE_WINDOWS();                                                                            \
    if (variable("DISPLAY").empty() || variable("VELARTA_PRUEBA_WINDOWS").empty())                             \
      GTEST_SKIP() << "sin pantalla: las ventanas se prueban bajo xvfb-run (DISPLAY, VELARTA_PRUEBA_WINDOWS)"; \
  } while (0)

std::map<std::string, std::string> entornoDeWine() { return {{"LC_ALL", "C.UTF-8"}, {"WINEDEBUG", "-all"}}; }

// Wine with the address layout fixed, as the rest of the Windows pass starts it.
std::string enWine() { return (prueba::fuentes() / "tests/sistema/wine.sh").string(); }

TEST(VelartaExe, EsUnProgramaDeVentanasSinDllPropias) {
  SOLO_EN_LA_PASADA_DE_WINDOWS();
  const auto s = prueba::ejecutarPrograma("x86_64-w64-mingw32-objdump", {"-p", variable("VELARTA_EXE")});
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_NE(s.out.find("Subsystem\t\t00000002\t(Windows GUI)"), std::string::npos);
  // Only the system's own libraries: the C++ runtime, winpthreads and every
  // library of the program are inside the executable.
  const std::vector<std::string> delSistema = {"ADVAPI32.dll", "CRYPT32.dll", "CRYPTUI.dll", "KERNEL32.dll",
                                               "MSWSOCK.dll",  "msvcrt.dll",  "ncrypt.dll",  "SHELL32.dll",
                                               "USER32.dll",   "WS2_32.dll"};
  std::istringstream lineas(s.out);
  int dlls = 0;
  for (std::string l; std::getline(lineas, l);) {
    const auto p = l.find("DLL Name: ");
    if (p == std::string::npos) continue;
    const std::string dll = l.substr(p + 10);
    SCOPED_TRACE(dll);
    ++dlls;
    EXPECT_NE(std::find(delSistema.begin(), delSistema.end(), dll), delSistema.end());
  }
  EXPECT_GT(dlls, 0);
}

// `texto` as the UTF-16LE bytes of the version resource's strings.
std::string utf16(const std::string& texto) {
  std::string salida;
  for (unsigned char c : texto) {
    if (c >= 0x80) break;  // only ASCII here; accents are checked through the manifest's UTF-8
    salida += static_cast<char>(c);
    salida += '\0';
  }
  return salida;
}

// What Explorer shows of velarta.exe and what Windows reads before it runs:
// the icon in the sizes Windows uses, the version information, the manifest;
// and no symbols in what is installed.
TEST(VelartaExe, LlevaIconoVersionYManifiestoYNingunSimbolo) {
  SOLO_EN_LA_PASADA_DE_WINDOWS();
  const fs::path exe = variable("VELARTA_EXE");
  // Stripped it is some 12 MB (with the timestamp and revocation clients);
  // with its symbols, over 18 MB.
  EXPECT_LE(fs::file_size(exe), 16u * 1024 * 1024);
  const auto p = prueba::ejecutarPrograma("x86_64-w64-mingw32-objdump", {"-p", exe.string()});
  ASSERT_EQ(p.codigo, 0) << p.err;
  // The first level of the resource tree: its types (objdump writes them at
  // an offset of three hexadecimal digits and three spaces).
  std::set<int> tipos;
  std::istringstream lineas(p.out);
  for (std::string l; std::getline(lineas, l);) {
    if (l.size() > 20 && l.substr(3, 15) == "   Entry: ID: 0") tipos.insert(std::stoi(l.substr(17, 8), nullptr, 16));
  }
  for (const auto& [tipo, nombre] :
       std::map<int, const char*>{{3, "RT_ICON"}, {14, "RT_GROUP_ICON"}, {16, "RT_VERSION"}, {24, "RT_MANIFEST"}}) {
    SCOPED_TRACE(nombre);
    EXPECT_TRUE(tipos.contains(tipo));
  }
  carpetaTemporal t;
  const auto c = prueba::ejecutarPrograma(
      "x86_64-w64-mingw32-objcopy", {"-O", "binary", "--only-section=.rsrc", exe.string(), (t / "rsrc").string()});
  ASSERT_EQ(c.codigo, 0) << c.err;
  const std::string rsrc = prueba::leer(t / "rsrc");
  for (const char* texto : {"ProductName", "Velarta", "ProductVersion", "0.9.5", "FileDescription"}) {
    SCOPED_TRACE(texto);
    EXPECT_NE(rsrc.find(utf16(texto)), std::string::npos);
  }
  // The description is Spanish: "firma electrónica" in UTF-16LE.
  EXPECT_NE(rsrc.find(std::string("f\0i\0r\0m\0a\0 \0e\0l\0e\0c\0t\0r\0\xf3\0n\0i\0c\0a\0", 34)), std::string::npos);
  for (const char* marca :
       {"Microsoft.Windows.Common-Controls", "version=\"6.0.0.0\"", "PerMonitorV2", "<activeCodePage",
        ">UTF-8</activeCodePage>", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "asInvoker"}) {
    SCOPED_TRACE(marca);
    EXPECT_NE(rsrc.find(marca), std::string::npos);
  }
  // Stripped: no symbol table and no debug section.
  const auto h = prueba::ejecutarPrograma("x86_64-w64-mingw32-objdump", {"-h", "-t", exe.string()});
  ASSERT_EQ(h.codigo, 0) << h.err;
  EXPECT_EQ(h.out.find(".debug_"), std::string::npos);
  EXPECT_NE(h.out.find("no symbols"), std::string::npos) << h.out.substr(0, 2000);
}

// Typed in a console: velarta.exe's output reaches it through the console's
// wide interface (WriteConsoleW), so accents show whatever its code page
// (850 here, where the UTF-8 bytes would read "nÃºmero"); redirected, the
// same text comes as UTF-8 bytes. The console is Wine's own host on a
// pseudo-terminal, started by cmd.exe as a user's would be.
TEST(VelartaExe, EnLaConsolaLosAcentosYRedirigidoUTF8) {
  SOLO_EN_LA_PASADA_DE_WINDOWS();
  carpetaTemporal t;
  fs::copy_file(variable("VELARTA_EXE"), t / "velarta.exe");
  const std::string falta = "C:\\no-existe-ni\u00f1o.txt";
  const std::string orden = "chcp 850 >nul & velarta.exe firmar CAdES " + falta + " salida.csig";
  // script(1) gives cmd.exe a terminal; WINEDEBUG shows which call wrote.
  const auto s = prueba::ejecutarPrograma(
      "script", {"-qec", "cd '" + t.ruta().string() + "' && " + enWine() + " cmd /c '" + orden + "'", "/dev/null"},
      {{"LC_ALL", "C.UTF-8"},
       {"WINEDEBUG", "trace+console"},
       {"VELARTA_DIR", (t / "datos").string()},
       {"VELARTA_P12", (prueba::pki() / "firma.p12").string()},
       {"VELARTA_CLAVE", prueba::kClavePki}});
  EXPECT_EQ(s.codigo, 1) << s.out << s.err;
  const std::string todo = s.out + s.err;
  EXPECT_NE(todo.find(",L\"velarta: open C:"), std::string::npos) << todo.substr(0, 3000);  // WriteConsoleW's trace
  EXPECT_NE(todo.find("no-existe-ni\u00f1o.txt: no existe"), std::string::npos) << todo.substr(0, 3000);
  EXPECT_EQ(todo.find("\u251c"), std::string::npos);  // "├", what cp850 makes of the first byte of "ñ"

  // Redirected: the bytes as written, UTF-8 and a bare line break.
  const auto r = prueba::ejecutar({"firmar", "CAdES", falta, (t / "salida.csig").string()},
                                  {{"VELARTA_DIR", (t / "datos").string()},
                                   {"VELARTA_P12", (prueba::pki() / "firma.p12").string()},
                                   {"VELARTA_CLAVE", prueba::kClavePki}});
  EXPECT_EQ(r.codigo, 1);
  EXPECT_EQ(r.err, "velarta: open " + falta + ": no existe ese archivo ni esa carpeta\n");
}

// As cmd.exe starts a windowed program on Windows: no standard handles at
// all. velarta.exe then attaches to its parent's console (here
// ventanas_prueba.exe's, Wine's console host on a pseudo-terminal) and
// writes there; its exit status is the same.
TEST(VelartaExe, SinFlujosSeUneALaConsolaDeQuienLoArranca) {
  SOLO_EN_LA_PASADA_DE_WINDOWS();
  if (variable("VELARTA_PRUEBA_WINDOWS").empty()) GTEST_FAIL() << "falta VELARTA_PRUEBA_WINDOWS";
  carpetaTemporal t;
  const struct {
    const char* nombre;
    std::string args;
    std::string escrito;  // what WriteConsoleW's trace shows
    int estado;
  } casos[] = {
      {"version", "version", ",L\"Velarta 0.9.5\\n\"", 0},
      // Wine's trace writes a backslash doubled and the "ñ" as \00f1.
      {"un error con acentos", "firmar CAdES 'C:\\nada-ni\u00f1o.txt' 'C:\\x.csig'",
       ",L\"velarta: open C:\\\\nada-ni\\00f1o.txt: no existe ese archivo ni esa carpeta\\n\"", 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string orden = "cd '" + t.ruta().string() + "' && " + enWine() + " '" +
                              variable("VELARTA_PRUEBA_WINDOWS") + "' sinFlujos '" + variable("VELARTA_EXE") + "' " +
                              c.args;
    const auto s = prueba::ejecutarPrograma("script", {"-qec", orden, "/dev/null"},
                                            {{"LC_ALL", "C.UTF-8"},
                                             {"WINEDEBUG", "trace+console"},
                                             {"VELARTA_DIR", (t / "datos").string()},
                                             {"VELARTA_P12", (prueba::pki() / "firma.p12").string()},
                                             {"VELARTA_CLAVE", prueba::kClavePki}});
    const std::string todo = s.out + s.err;
    EXPECT_NE(todo.find(c.escrito), std::string::npos) << todo.substr(0, 4000);
    EXPECT_EQ(s.codigo, c.estado);  // ventanas_prueba.exe ends with velarta.exe's status, script with its
  }
}

// Signatures whose signing step is NCryptSignHash: the test PKI's key
// imported into CNG's software provider behind a claveWindows, the document
// signed by ventanas_prueba.exe under Wine, then verified here by openssl,
// xmlsec1 and pdfsig.
TEST(ClaveDeCNG, FirmasCAdESXAdESYPAdESVerificadasEnLinux) {
  SOLO_EN_LA_PASADA_DE_WINDOWS();
  if (variable("VELARTA_PRUEBA_WINDOWS").empty()) GTEST_FAIL() << "falta VELARTA_PRUEBA_WINDOWS";
  carpetaTemporal t;
  const auto& d = prueba::pki();
  prueba::escribir(t / "cadena.pem",
                   prueba::leer(d / "firma.pem") + prueba::leer(d / "intermedia.pem") + prueba::leer(d / "raiz.pem"));
  const std::string texto = "Expediente 2025/117: solicitud de subvención.\n";
  prueba::escribir(t / "doc.txt", texto);
  prueba::escribir(t / "doc.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<acta><punto>Aprobado</punto></acta>\n");
  prueba::escribir(t / "doc.pdf", prueba::generarPDF({}));
  const auto firmar = [&](const char* formato, const char* entrada, const char* salida) {
    const auto s =
        prueba::ejecutarPrograma(enWine(),
                                 {variable("VELARTA_PRUEBA_WINDOWS"), "firmarConCNG", (d / "firma.key").string(),
                                  (t / "cadena.pem").string(), formato, (t / entrada).string(), (t / salida).string()},
                                 entornoDeWine());
    EXPECT_EQ(s.codigo, 0) << s.out << s.err;
    EXPECT_EQ(s.out, "firmado\n");
    return prueba::leer(t / salida);
  };
  {
    SCOPED_TRACE("CAdES");
    const auto v = prueba::verificarCMS(firmar("CAdES", "doc.txt", "doc.csig"), texto, true);
    EXPECT_EQ(v.s.codigo, 0) << v.s.err;
  }
  {
    SCOPED_TRACE("XAdES");
    const auto v = prueba::verificarXML(firmar("XAdES", "doc.xml", "doc.xsig"));
    EXPECT_EQ(v.codigo, 0) << v.out << v.err;
    EXPECT_NE((v.out + v.err).find("OK"), std::string::npos) << v.out << v.err;
  }
  {
    SCOPED_TRACE("PAdES");
    const auto v = prueba::pdfsig(firmar("PAdES", "doc.pdf", "firmado.pdf"));
    EXPECT_EQ(v.codigo, 0) << v.err;
    EXPECT_NE(v.out.find("Signature Validation: Signature is Valid."), std::string::npos) << v.out;
  }
}

// velarta.exe carries its libraries and the MinGW-w64 runtime inside it:
// each has its notice, and the GnuTLS of Debian's qpdf is not among them.
TEST(VelartaExe, LicenciasNombraLoQueLlevaDentro) {
  SOLO_EN_LA_PASADA_DE_WINDOWS();
  carpetaTemporal t;
  const auto s = prueba::ejecutar({"licencias"}, {{"VELARTA_DIR", (t / "datos").string()}});
  ASSERT_EQ(s.codigo, 0) << s.err;
  for (const char* nombre : {"OpenSSL 3", "qpdf", "utf8proc", "JSON for Modern C++", "zlib and libjpeg",
                             "MinGW-w64 runtime", "winpthreads"}) {
    SCOPED_TRACE(nombre);
    EXPECT_NE(s.out.find(nombre), std::string::npos);
  }
  EXPECT_EQ(s.out.find("GnuTLS"), std::string::npos);
}

// What `openssl cms -cmsout -print` shows of a signature, with the signing
// time and the signature value masked: the two things that differ between
// two runs with the same input and key.
std::string sinHoraNiValor(const std::string& impreso) {
  std::istringstream lineas(impreso);
  std::string salida;
  bool hora = false, valor = false, firmantes = false;
  for (std::string l; std::getline(lineas, l);) {
    if (l.find("signerInfos:") != std::string::npos) firmantes = true;
    if (valor && l.find(" - ") != std::string::npos) continue;
    valor = false;
    if (l.find("signingTime (1.2.840.113549.1.9.5)") != std::string::npos) hora = true;
    if (hora && (l.find("UTCTIME:") != std::string::npos || l.find("GENERALIZEDTIME:") != std::string::npos)) {
      l = "(hora de la firma)";
      hora = false;
    }
    if (firmantes && l == "        signature: ") valor = true;
    salida += l + "\n";
  }
  return salida;
}

TEST(VelartaExe, LaFirmaCAdESEsLaDeLinuxSalvoHoraYValor) {
  SOLO_EN_LA_PASADA_DE_WINDOWS();
  const struct {
    const char* nombre;
    std::vector<std::string> opciones;
  } casos[] = {
      {"separada", {}},
      {"implícita con SHA-512", {"mode=implicit", "algorithm=SHA512withRSA"}},
      {"política FirmaAGE", {"expPolicy=FirmaAGE"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    carpetaTemporal t;
    prueba::escribir(t / "doc.txt", "Expediente 2025/117: solicitud de subvención.\n");
    const std::map<std::string, std::string> entorno = {{"VELARTA_DIR", (t / "datos").string()},
                                                        {"VELARTA_P12", (prueba::pki() / "firma.p12").string()},
                                                        {"VELARTA_CLAVE", prueba::kClavePki}};
    std::vector<std::string> windows = {"firmar", "CAdES", (t / "doc.txt").string(), (t / "w.csig").string()};
    std::vector<std::string> linux = {"firmar", "CAdES", (t / "doc.txt").string(), (t / "l.csig").string()};
    windows.insert(windows.end(), c.opciones.begin(), c.opciones.end());
    linux.insert(linux.end(), c.opciones.begin(), c.opciones.end());
    const auto w = prueba::ejecutar(windows, entorno);
    const auto l = prueba::ejecutarPrograma(prueba::binarioDeEstaCompilacion(), linux, entorno);
    ASSERT_EQ(w.codigo, 0) << w.err;
    ASSERT_EQ(l.codigo, 0) << l.err;
    const auto impreso = [&](const char* nombre) {
      const auto s = prueba::ejecutarPrograma(
          "openssl", {"cms", "-cmsout", "-print", "-inform", "DER", "-in", (t / nombre).string()});
      EXPECT_EQ(s.codigo, 0) << s.err;
      return s.out;
    };
    const std::string deWindows = impreso("w.csig");
    EXPECT_NE(sinHoraNiValor(deWindows).find("(hora de la firma)"), std::string::npos);
    EXPECT_EQ(sinHoraNiValor(deWindows), sinHoraNiValor(impreso("l.csig")));
    EXPECT_EQ(prueba::leer(t / "w.csig").size(), prueba::leer(t / "l.csig").size());
  }
}

TEST(VentanasDeWindows, LaMarcaDeInternetOSuAusencia) {
  SOLO_EN_LA_PASADA_DE_WINDOWS();
  if (variable("VELARTA_PRUEBA_WINDOWS").empty()) GTEST_SKIP() << "falta VELARTA_PRUEBA_WINDOWS";
  carpetaTemporal t;
  prueba::escribir(t / "firmado.pdf", "%PDF-1.7 de prueba\n");
  auto e = entornoDeWine();
  const auto s = prueba::ejecutarPrograma(
      enWine(), {variable("VELARTA_PRUEBA_WINDOWS"), "marcar", (t / "firmado.pdf").string()}, e);
  ASSERT_EQ(s.codigo, 0) << s.err;
  // The document is untouched and nothing lands beside it.
  EXPECT_EQ(prueba::leer(t / "firmado.pdf"), "%PDF-1.7 de prueba\n");
  std::vector<std::string> nombres;
  for (const auto& f : fs::directory_iterator(t.ruta())) nombres.push_back(f.path().filename().string());
  EXPECT_EQ(nombres, std::vector<std::string>{"firmado.pdf"});
  if (s.out == "sin flujo\n") {
    GTEST_SKIP() << "Wine: su sistema de archivos no tiene flujos alternativos (sin FILE_NAMED_STREAMS), así "
                    "que el archivo queda sin marcar";
  }
  EXPECT_EQ(s.out, "[ZoneTransfer]\r\nZoneId=3\r\n\n");
}

std::string ventanaVisible(const std::string& titulo, const std::string& salvo) {
  for (int i = 0; i < 1500; ++i) {  // at most 30 s
    const auto s = prueba::ejecutarPrograma("xdotool", {"search", "--onlyvisible", "--name", titulo});
    std::istringstream ids(s.out);
    for (std::string id; ids >> id;) {
      if (id != salvo) return id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

// Runs ventanas_prueba.exe with `orden`; when its window (titled `titulo`)
// is on screen, waits `espera` and gives it `pasos` (xdotool argument lists,
// one after another). A window still open 30 s later is closed, so a lost
// key press fails the case instead of hanging it. `mientras` tells whether
// the program was still waiting when the first step came.
using pasos = std::vector<std::vector<std::string>>;

prueba::salida conVentana(const std::vector<std::string>& orden, const std::string& titulo, const pasos& p,
                          std::string* mientras = nullptr) {
  std::vector<std::string> a = {variable("VELARTA_PRUEBA_WINDOWS")};
  a.insert(a.end(), orden.begin(), orden.end());
  prueba::salida s;
  std::atomic<bool> hecho = false;
  std::thread programa([&] {
    s = prueba::ejecutarPrograma(enWine(), a, entornoDeWine());
    hecho = true;
  });
  const std::string id = ventanaVisible(titulo, "");
  EXPECT_NE(id, "") << "la ventana no ha aparecido";
  // Wine's first window of a process takes keys only some time after it shows.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  if (mientras != nullptr) *mientras = hecho ? "terminado" : "abierta";
  if (!id.empty()) {
    prueba::ejecutarPrograma("xdotool", {"windowfocus", id});
    for (const auto& paso : p) {
      prueba::ejecutarPrograma("xdotool", paso);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  for (int i = 0; i < 1500 && !hecho; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!hecho) {
    ADD_FAILURE() << "la ventana no ha atendido las teclas";
    prueba::ejecutarPrograma("xdotool", {"windowkill", id});
  }
  programa.join();
  return s;
}

std::vector<std::string> tecla(const std::string& t) { return {"key", "--delay", "50", t}; }
std::vector<std::string> escribir(const std::string& t) { return {"type", "--delay", "30", t}; }

TEST(VentanasDeWindows, LaPreguntaSeContestaConElTeclado) {
  CON_PANTALLA();
  // Cancel is the default button: OK is reached with Shift+Tab.
  const struct {
    const char* nombre;
    std::vector<std::string> teclas;
    std::string salida;
  } casos[] = {
      {"Escape es no", {"Escape"}, "no\n"},
      {"Intro pulsa Cancelar, el botón por defecto", {"Return"}, "no\n"},
      {"Aceptar pasado medio segundo es sí", {"shift+Tab", "space"}, "sí\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Wine's first box of a process takes keys only some time after it shows.
    pasos p;
    for (const auto& t : c.teclas) p.push_back(tecla(t));
    const auto s = conVentana({"pregunta", "¿Firmar «a&b.pdf»?"}, "^Velarta$", p);
    EXPECT_EQ(s.codigo, 0) << s.err;
    EXPECT_EQ(s.out, c.salida);
  }
}

TEST(VentanasDeWindows, ElAvisoEsperaAQueSeCierre) {
  CON_PANTALLA();
  std::string mientras;
  const auto s = conVentana({"avisar", "No se ha podido firmar: x"}, "^Velarta$", {tecla("Return")}, &mientras);
  EXPECT_EQ(mientras, "abierta");
  EXPECT_EQ(s.codigo, 0) << s.err;
  EXPECT_EQ(s.out, "cerrado\n");
}

// The common dialogs, with a path typed into their file name box. What
// comes back is the path as Windows names it (Z: maps the Linux root).
TEST(VentanasDeWindows, LosDialogosDeGuardarYAbrir) {
  CON_PANTALLA();
  carpetaTemporal t;
  prueba::escribir(t / "a.txt", "a");
  prueba::escribir(t / "b c.txt", "b");
  const std::string carpeta = prueba::rutaAbsoluta(t.ruta());
  const struct {
    const char* nombre;
    std::vector<std::string> orden;
    std::string titulo;
    pasos p;
    std::string salida;
  } casos[] = {
      {"guardar donde se escribe",
       {"guardar", "firmado ñ.csig"},
       "^Velarta: guardar$",
       {tecla("ctrl+a"), escribir(carpeta + "\\nuevo.csig"), tecla("Return")},
       carpeta + "\\nuevo.csig\n"},
      {"guardar cancelado", {"guardar", "firmado.csig"}, "^Velarta: guardar$", {tecla("Escape")}, "\n"},
      {"abrir uno",
       {"abrir", "uno"},
       "^Velarta: elegir archivo$",
       {escribir(carpeta + "\\a.txt"), tecla("Return")},
       carpeta + "\\a.txt\n"},
      {"abrir dos de una carpeta",
       {"abrir", "varios"},
       "^Velarta: elegir archivo$",
       {escribir(carpeta), tecla("Return"), escribir("\"a.txt\" \"b c.txt\""), tecla("Return")},
       carpeta + "\\a.txt\n" + carpeta + "\\b c.txt\n"},
      {"abrir cancelado", {"abrir", "uno"}, "^Velarta: elegir archivo$", {tecla("Escape")}, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto s = conVentana(c.orden, c.titulo, c.p);
    EXPECT_EQ(s.codigo, 0) << s.err;
    EXPECT_EQ(s.out, c.salida);
  }
  // Nothing is written by the dialog itself.
  EXPECT_FALSE(fs::exists(t / "nuevo.csig"));
}

// A proposed name over 260 UTF-16 units opens no dialog: a cancellation.
TEST(VentanasDeWindows, UnNombreDemasiadoLargoNoAbreDialogo) {
  CON_PANTALLA();
  const auto s = prueba::ejecutarPrograma(
      enWine(), {variable("VELARTA_PRUEBA_WINDOWS"), "guardar", std::string(300, 'n') + ".csig"}, entornoDeWine());
  EXPECT_EQ(s.codigo, 0) << s.err;
  EXPECT_EQ(s.out, "\n");
}

}  // namespace
