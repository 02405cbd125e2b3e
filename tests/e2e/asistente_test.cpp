// The assistant road through the built program: the `automatico` command
// with its confirmation window (a scripted zenity), and `mcp` on standard
// input and output: the end of input while a dialog is open, a line over
// 1 MiB, and a log that cannot be opened.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/apoyo.hpp"
#include "general/apoyo_preguntar.hpp"
#include "p12/apoyo_pki.hpp"

namespace {

using prueba::carpetaTemporal;
using prueba::zenityFalso;

// Ties a scripted zenity and a temporary folder to one run of the program, so each test starts
// with no recorded calls and no saved state. The data folder is only a path here: a test that
// needs it beforehand creates it itself.
struct banco {
  zenityFalso z;
  carpetaTemporal t;
  std::filesystem::path carpetaDatos() const { return t / "datos"; }
  // The scripted zenity's folder goes first in PATH, so it is found before an installed one, and
  // the previous PATH stays behind it for other programs. DISPLAY has to be non-empty or the
  // program would refuse to ask; the name is invented, as the scripted dialog draws nothing.
  prueba::salida velarta(const std::vector<std::string>& args, const std::string& entrada = "") const {
    return prueba::ejecutar(args,
                            {{"VELARTA_DIR", carpetaDatos().string()},
                             {"VELARTA_P12", (prueba::pki() / "firma.p12").string()},
                             {"VELARTA_CLAVE", prueba::kClavePki},
                             {"PATH", z.bin().string() + ":" + z.valorPrevio("PATH")},
                             {"DISPLAY", ":velarta-sin-pantalla"},
                             {"ZENITY_GUION", z.guion().string()}},
                            entrada);
  }
  // The --text= argument of zenity call `n` (from 0).
  std::string texto(std::size_t n) const {
    // A call that was not made and a call without the argument both give "", so a missing dialog
    // shows up as a failed comparison and not as an access out of range. The 7 below is the length
    // of "--text=".
    const auto llamadas = z.llamadas();
    if (llamadas.size() <= n) return "";
    for (const auto& a : llamadas[n]) {
      if (a.starts_with("--text=")) return a.substr(7);
    }
    return "";
  }
};

// With no screen the question cannot be shown: the message says so (nobody
// cancelled anything), nothing is written and no dialog is started.
TEST(OrdenAutomatico, SinPantallaNoSeDaPorCancelado) {
  banco b;
  std::filesystem::create_directory(b.t / "docs");
  for (const auto& valor : {std::string("todo"), (b.t / "docs").string()}) {
    SCOPED_TRACE(valor);
    // The run is spelled out because banco::velarta would set DISPLAY. WAYLAND_DISPLAY is emptied
    // as well, or the desktop session running the tests could count as a screen.
    const auto s =
        prueba::ejecutar({"automatico", valor}, {{"VELARTA_DIR", b.carpetaDatos().string()},
                                                 {"PATH", b.z.bin().string() + ":" + b.z.valorPrevio("PATH")},
                                                 {"DISPLAY", ""},
                                                 {"WAYLAND_DISPLAY", ""},
                                                 {"ZENITY_GUION", b.z.guion().string()}});
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "velarta: no hay pantalla para pedir la confirmación\n");
    EXPECT_FALSE(std::filesystem::exists(b.carpetaDatos() / "automatico.json"));
    EXPECT_TRUE(b.z.llamadas().empty());
  }
}

TEST(OrdenAutomatico, LaOrdenYSuConfirmacion) {
  banco b;
  auto s = b.velarta({"automatico"});
  EXPECT_EQ(s.codigo, 0);
  EXPECT_EQ(s.out, "Firma automática para asistentes: desactivada\n");

  // Answers are numbered from 1 but texto() counts from 0, so the answer to call 1 goes with
  // texto(0). The query above opened no dialog and used up no number.
  b.z.responder(1, 0, "0.6");
  s = b.velarta({"automatico", "todo"});
  EXPECT_EQ(s.codigo, 0) << s.err;
  EXPECT_EQ(s.out, "Firma automática para asistentes: activada para cualquier documento\n");
  EXPECT_EQ(
      b.texto(0),
      "Va a activar la firma automática.\n\nLos asistentes de IA podrán firmar con su certificado, SIN "
      "PREGUNTARLE, CUALQUIER DOCUMENTO de este equipo\n\nCada firma tendrá los mismos efectos que si la "
      "hiciera usted. Quedarán anotadas en el registro.\n\nPara desactivarla: velarta automatico no\n\n¿Activar?");
  // Kept byte for byte, to prove further down that a refused change leaves the file as it was.
  // Only the beginning is compared, because the "desde" value differs from run to run.
  const std::string guardado = prueba::leer(b.carpetaDatos() / "automatico.json");
  EXPECT_TRUE(guardado.starts_with(R"({"carpeta":"*","desde":")")) << guardado;

  // A no changes nothing.
  std::filesystem::create_directory(b.t / "docs");
  // Exit status 1 is zenity's way of saying that the dialog was cancelled.
  b.z.responder(2, 1, "0");
  s = b.velarta({"automatico", (b.t / "docs").string()});
  EXPECT_EQ(s.codigo, 1);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, "velarta: cancelado por el usuario\n");
  EXPECT_EQ(prueba::leer(b.carpetaDatos() / "automatico.json"), guardado);

  b.z.responder(3, 0, "0.6");
  s = b.velarta({"automatico", (b.t / "docs").string()});
  // The program shows the resolved path, which differs from the one given when the temporary
  // folder is reached through a symbolic link.
  const std::string real = std::filesystem::canonical(b.t / "docs").string();
  EXPECT_EQ(s.out, "Firma automática para asistentes: activada para " + real + "\n");
  EXPECT_NE(b.texto(2).find("cualquier documento de esta carpeta y sus subcarpetas:\n" + real + "\n"),
            std::string::npos);

  s = b.velarta({"automatico", "no"});
  EXPECT_EQ(s.codigo, 0);
  EXPECT_EQ(s.out, "Firma automática para asistentes: desactivada\n");
  EXPECT_FALSE(std::filesystem::exists(b.carpetaDatos() / "automatico.json"));
  // Turning it off twice gives the same output, with no file left to delete the second time.
  s = b.velarta({"automatico", "no"});
  EXPECT_EQ(s.out, "Firma automática para asistentes: desactivada\n");
  // Three dialogs for three activations: neither the query nor "no" asks for confirmation.
  EXPECT_EQ(b.z.llamadas().size(), 3u);
}

TEST(OrdenAutomatico, ValoresQueNoSonCarpetas) {
  banco b;
  // A path that exists but is a regular file gets the usage line, while a path that does not exist
  // gets the file error with its cause.
  prueba::escribir(b.t / "archivo", "x");
  const auto archivo = b.velarta({"automatico", (b.t / "archivo").string()});
  EXPECT_EQ(archivo.codigo, 1);
  EXPECT_EQ(archivo.err, "velarta: uso: velarta automatico CARPETA | todo | no\n");
  const auto nada = b.velarta({"automatico", (b.t / "nada").string()});
  EXPECT_EQ(nada.err, "velarta: lstat " + (b.t / "nada").string() + ": no existe ese archivo ni esa carpeta\n");
  // A damaged file reads as off.
  std::filesystem::create_directories(b.carpetaDatos());
  // Valid JSON with a number where the folder's string belongs, so it is the type check that is
  // exercised and not the parser.
  prueba::escribir(b.carpetaDatos() / "automatico.json", R"({"carpeta":7})");
  EXPECT_EQ(b.velarta({"automatico"}).out, "Firma automática para asistentes: desactivada\n");
  EXPECT_TRUE(b.z.llamadas().empty());
}

TEST(OrdenMcp, ElFinDeLaEntradaConUnDialogoAbiertoTerminaSinRespuesta) {
  banco b;
  prueba::escribir(b.t / "a.txt", "hola");
  // The yes comes after 2 seconds, well after the input has ended, so the signature is still
  // waiting for its answer when the program has to finish.
  b.z.responder(1, 0, "2");
  // Two requests in one go: the signature, which blocks on its dialog, and a ping, which must be
  // answered meanwhile.
  prueba::escribir(
      b.t / "peticion",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"firmar","arguments":{"documento":")" +
          (b.t / "a.txt").string() +
          R"("}}})"
          "\n"
          R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
          "\n");
  // The input stays open until the dialog is on screen, then ends.
  const std::string guion = "cat \"$1\"; while [ ! -e \"$2\" ]; do sleep 0.02; done; sleep 0.1";
  // After the script, "-" fills $0, so $1 is the request file, $2 the trace of zenity's first call
  // and $3 the program. The program is last in the pipeline, so bash returns its exit status and
  // not that of the feeding loop.
  const auto s = prueba::ejecutarPrograma("bash",
                                          {"-c", "( " + guion + " ) | \"$3\" mcp", "-", (b.t / "peticion").string(),
                                           (b.z.guion() / "llamada.1").string(), prueba::binario()},
                                          {{"VELARTA_DIR", b.carpetaDatos().string()},
                                           {"VELARTA_P12", (prueba::pki() / "firma.p12").string()},
                                           {"VELARTA_CLAVE", prueba::kClavePki},
                                           {"PATH", b.z.bin().string() + ":" + b.z.valorPrevio("PATH")},
                                           {"DISPLAY", ":velarta-sin-pantalla"},
                                           {"ZENITY_GUION", b.z.guion().string()}});
  EXPECT_EQ(s.codigo, 0) << s.err;
  // The ping has its reply; the signature with id 1 gets none, not even an error.
  EXPECT_EQ(s.out, R"({"id":2,"jsonrpc":"2.0","result":{}})"
                   "\n");
  ASSERT_EQ(b.z.llamadas().size(), 1u);
  // Waits past the 2 seconds of the scripted answer, so that a signature made late by a process
  // left behind would be caught by the checks below.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // zenity has answered yes by now
  EXPECT_FALSE(std::filesystem::exists(b.t / "a-firmado.csig"));
  EXPECT_EQ(prueba::leer(b.carpetaDatos() / "registro.jsonl"), "");
}

TEST(OrdenMcp, UnaLineaDeMasDeUnMiBTerminaConError) {
  banco b;
  // The middle line holds 1 << 20 = 1,048,576 spaces before its line break, the smallest size this
  // test expects to be refused. The pings around it show where the reading stops: id 1 is answered
  // and id 2 is not.
  const auto s = b.velarta({"mcp"}, R"({"id":1,"method":"ping"})"
                                    "\n" +
                                        std::string(1 << 20, ' ') + "\n" +
                                        R"({"id":2,"method":"ping"})"
                                        "\n");
  EXPECT_EQ(s.codigo, 1);
  EXPECT_EQ(s.out, R"({"id":1,"jsonrpc":"2.0","result":{}})"
                   "\n");
  EXPECT_EQ(s.err, "velarta: línea de entrada de más de 1 MiB\n");
}

TEST(OrdenMcp, SinRegistroNoEmpieza) {
  banco b;
  // A folder with the log's name makes the open fail even for root, which a file without
  // permissions would not.
  std::filesystem::create_directories(b.carpetaDatos() / "registro.jsonl");
  const auto s = b.velarta({"mcp"}, R"({"id":1,"method":"ping"})"
                                    "\n");
  EXPECT_EQ(s.codigo, 1);
  // The ping goes unanswered: a log that cannot be opened stops the command before it serves any
  // request.
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, "velarta: open " + (b.carpetaDatos() / "registro.jsonl").string() + ": es una carpeta\n");
}

}  // namespace
