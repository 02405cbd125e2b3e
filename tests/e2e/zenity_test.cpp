// The desktop table of this system against a scripted zenity: what each
// dialog is asked with, word for word, and what its answers turn into. The
// last cases drive the built program.
#include "sistema/preguntar.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/apoyo.hpp"
#include "base/apoyo_wine.hpp"
#include "general/apoyo_preguntar.hpp"

namespace {

using prueba::zenityFalso;
using velarta::escritorio;
using argumentos = std::vector<std::string>;

// Builds the whole argument list that one question must produce. The tests compare complete
// vectors, so a missing, extra or reordered option fails too. The text stays a single argument,
// line breaks and quotes included.
argumentos pregunta(const std::string& texto) {
  return {"--question",         "--title=Velarta",         "--text=" + texto, "--no-markup",
          "--ok-label=Aceptar", "--cancel-label=Cancelar", "--default-cancel"};
}

TEST(Zenity, LaPreguntaLlevaElTextoTalCualYCancelarPorDefecto) {
  zenityFalso z;
  // The wait matters: an accept that comes in under 500 ms is asked again, so 0.6 s lets this
  // first answer stand and leaves one call to compare.
  z.responder(1, 0, "0.6");
  const std::string texto = "Se va a firmar «a&b <c>.pdf»\ncon el certificado de \"Ana\"";
  EXPECT_TRUE(escritorio().pregunta(texto));
  EXPECT_EQ(z.llamadas(), std::vector<argumentos>({pregunta(texto)}));
}

TEST(Zenity, LasRespuestasDeLaPregunta) {
  struct respuesta {
    int codigo;
    // Kept as text because it is written unchanged into the script's answer file.
    const char* segundos;
  };
  const struct {
    const char* nombre;
    // One entry per dialog expected, in the order they open.
    std::vector<respuesta> respuestas;
    bool si;
  } casos[] = {
      {"aceptar tras 600 ms es sí", {{0, "0.6"}}, true},
      {"cancelar es no", {{1, "0"}}, false},
      {"cancelar tarde también es no", {{1, "0.6"}}, false},
      {"cerrada por otra causa es no", {{5, "0.6"}}, false},
      {"aceptar en menos de 500 ms se vuelve a preguntar", {{0, "0"}, {0, "0.6"}}, true},
      {"dos veces deprisa y luego cancelar", {{0, "0"}, {0, "0.1"}, {1, "0"}}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    zenityFalso z;
    for (std::size_t i = 0; i < c.respuestas.size(); ++i) {
      // Calls are numbered from 1 while the index starts at 0, hence the added 1.
      z.responder(static_cast<int>(i) + 1, c.respuestas[i].codigo, c.respuestas[i].segundos);
    }
    EXPECT_EQ(escritorio().pregunta("¿Firmar?"), c.si);
    // Checks the number of dialogs as well as their text. With answers after 0 s, 0.1 s and then a
    // cancel, exactly three identical questions are expected; a quick cancel is final, so its case
    // expects one.
    EXPECT_EQ(z.llamadas(), std::vector<argumentos>(c.respuestas.size(), pregunta("¿Firmar?")));
  }
}

TEST(Zenity, LosCaracteresCeroSeQuitanDelTexto) {
  zenityFalso z;
  z.responder(1, 1, "0");
  using namespace std::string_literals;
  // The s suffix keeps all four characters, the inner and the final zero included; a plain literal
  // would end at "a". A program argument also ends at its first zero, so one left in the text
  // would cut the question short.
  EXPECT_FALSE(escritorio().pregunta("a\0b\0"s));
  EXPECT_EQ(z.llamadas(), std::vector<argumentos>({pregunta("ab")}));
}

TEST(Zenity, ConfirmarPreguntaConLaTablaDelEscritorio) {
  zenityFalso z;
  z.responder(1, 0, "0.6");
  EXPECT_TRUE(escritorio().pregunta("¿Activar la firma automática?"));
  EXPECT_EQ(z.llamadas(), std::vector<argumentos>({pregunta("¿Activar la firma automática?")}));
}

TEST(Zenity, ElAvisoEsUnDialogoDeError) {
  zenityFalso z;
  // No wait is needed here: a notice closed at once must not be shown again, which the single
  // expected call confirms.
  z.responder(1, 0, "0");
  escritorio().avisar("No se ha podido firmar: <x> & y");
  EXPECT_EQ(z.llamadas(), std::vector<argumentos>({{"--error", "--title=Velarta",
                                                    "--text=No se ha podido firmar: <x> & y", "--no-markup"}}));
}

TEST(Zenity, ElegirUnArchivo) {
  zenityFalso z;
  // The space and the bar are both legal in a file name, and the path must come back as one
  // element.
  z.responder(1, 0, "0", {"/home/ana/a b|c.pdf"});
  EXPECT_EQ(escritorio().abrir(false), argumentos({"/home/ana/a b|c.pdf"}));
  EXPECT_EQ(z.llamadas(), std::vector<argumentos>({{"--file-selection", "--title=Velarta: elegir archivo"}}));
}

TEST(Zenity, LeerTresArchivosDeUnaCarpeta) {
  zenityFalso z;
  const auto carpeta = z.carpeta() / "docs";
  std::filesystem::create_directories(carpeta);
  // The names and contents cover a plain file, a name with characters that get replaced, and an
  // empty file.
  const std::vector<std::pair<std::string, std::string>> archivos = {
      {"uno.pdf", "%PDF-1.7 uno"}, {"dos|tres:cuatro.xml", "<a/>"}, {"vacío.txt", ""}};
  std::vector<std::string> rutas;
  for (const auto& [nombre, contenido] : archivos) {
    prueba::escribir(carpeta / nombre, contenido);
    rutas.push_back((carpeta / nombre).string());
  }
  z.responder(1, 0, "0", rutas);

  auto leidos = escritorio().leer(true);
  ASSERT_TRUE(leidos.has_value()) << leidos.error().texto();
  // The bar and the colon each become an underscore in the reported name, while the content is
  // still read from the path with the original name.
  EXPECT_EQ(leidos->nombres, argumentos({"uno.pdf", "dos_tres_cuatro.xml", "vacío.txt"}));
  // The empty file keeps its place as an empty string, so names and contents still match by
  // position.
  EXPECT_EQ(leidos->contenidos, argumentos({"%PDF-1.7 uno", "<a/>", ""}));

  const auto llamadas = z.llamadas();
  // The size checks stop the test here, because the lines below index into the first call.
  ASSERT_EQ(llamadas.size(), 1u);
  ASSERT_EQ(llamadas[0].size(), 4u);
  EXPECT_EQ(argumentos(llamadas[0].begin(), llamadas[0].begin() + 3),
            argumentos({"--file-selection", "--title=Velarta: elegir archivo", "--multiple"}));
  // A separator that no file name holds: a "|" in a name does not split it.
  EXPECT_TRUE(llamadas[0][3].starts_with("--separator=|velarta-")) << llamadas[0][3];
}

TEST(Zenity, CancelarElSelectorEsCancelado) {
  zenityFalso z;
  z.responder(1, 1, "0");
  auto leidos = escritorio().leer(false);
  ASSERT_FALSE(leidos.has_value());
  EXPECT_TRUE(leidos.error().es(velarta::cancelado()));
  EXPECT_EQ(leidos.error().texto(), "cancelado por el usuario");
}

TEST(Zenity, GuardarPideConfirmarLaSobrescrituraYEscribe) {
  zenityFalso z;
  const auto destino = z.carpeta() / "elegido.pdf";
  // The destination already exists, so the final read shows that the old content was replaced.
  // Asking about the overwrite is left to the dialog, through its option.
  prueba::escribir(destino, "antiguo");
  z.responder(1, 0, "0", {destino.string()});
  auto guardado = escritorio().guardarEn("informe firmado.pdf", "%PDF nuevo");
  ASSERT_TRUE(guardado.has_value()) << guardado.error().texto();
  EXPECT_EQ(prueba::leer(destino), "%PDF nuevo");
  EXPECT_EQ(z.llamadas(), std::vector<argumentos>({{"--file-selection", "--save", "--confirm-overwrite",
                                                    "--title=Velarta: guardar", "--filename=informe firmado.pdf"}}));
}

TEST(Zenity, UnNombreDe300CaracteresNoAbreDialogo) {
  zenityFalso z;
  // An accepting answer is ready on purpose: if a dialog did open, both the recorded call and the
  // file "x" could give it away.
  z.responder(1, 0, "0", {(z.carpeta() / "x").string()});
  auto guardado = escritorio().guardarEn(std::string(300, 'a'), "datos");
  ASSERT_FALSE(guardado.has_value());
  EXPECT_TRUE(guardado.error().es(velarta::cancelado()));
  EXPECT_EQ(guardado.error().texto(), "cancelado por el usuario");
  EXPECT_TRUE(z.llamadas().empty());
  EXPECT_FALSE(std::filesystem::exists(z.carpeta() / "x"));
}

TEST(Zenity, SinPantallaNadieResponde) {
  zenityFalso z;
  z.responder(1, 0, "0.6", {(z.carpeta() / "x").string()});
  unsetenv("DISPLAY");
  EXPECT_FALSE(velarta::hayPantalla());
  EXPECT_FALSE(escritorio().pregunta("¿Firmar?"));
  EXPECT_EQ(escritorio().guardar("a.pdf"), "");
  EXPECT_TRUE(escritorio().abrir(true).empty());
  testing::internal::CaptureStderr();
  escritorio().avisar("No se ha podido firmar: algo");
  // With no screen the notice goes to standard error, with a line break added.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No se ha podido firmar: algo\n");
  EXPECT_TRUE(z.llamadas().empty());
}

TEST(Zenity, HayPantallaConUnaPantallaYZenity) {
  const struct {
    const char* nombre;
    const char* display;
    const char* wayland;
    bool conZenity;
    bool hay;
  } casos[] = {
      {"X11", ":0", nullptr, true, true},
      {"Wayland", nullptr, "wayland-0", true, true},
      {"ninguna", nullptr, nullptr, true, false},
      {"vacías", "", "", true, false},
      {"sin zenity en PATH", ":0", "wayland-0", false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    zenityFalso z;
    const auto poner = [](const char* nombre, const char* valor) {
      if (valor)
        setenv(nombre, valor, 1);
      else
        unsetenv(nombre);
    };
    poner("DISPLAY", c.display);
    poner("WAYLAND_DISPLAY", c.wayland);
    if (!c.conZenity) setenv("PATH", z.carpeta().ruta().c_str(), 1);
    EXPECT_EQ(velarta::hayPantalla(), c.hay);
  }
}

// Without PATH, zenity is looked for where execvp would look, never in the
// current folder, which may be wherever the browser started the program.
TEST(Zenity, SinPATHNoSeBuscaEnLaCarpetaActual) {
  // These are the usual folders searched when PATH is unset; a real zenity there would be found
  // and spoil the result.
  for (const char* sistema : {"/bin/zenity", "/usr/bin/zenity"}) {
    if (std::filesystem::exists(sistema)) GTEST_SKIP() << "hay un zenity instalado en " << sistema;
  }
  zenityFalso z;
  z.responder(1, 0, "0.6");
  const auto antes = std::filesystem::current_path();
  // Puts a working zenity in the current folder, so a search there would succeed and show up
  // below.
  std::filesystem::current_path(z.bin());
  unsetenv("PATH");
  // Results are held until the previous folder is restored, and checked afterwards.
  const bool hay = velarta::hayPantalla();
  const bool si = escritorio().pregunta("¿Firmar?");
  std::filesystem::current_path(antes);
  EXPECT_FALSE(hay);
  EXPECT_FALSE(si);
  EXPECT_TRUE(z.llamadas().empty());
}

// The built program shows its error in a box when a browser started it, and
// nothing zenity prints reaches the program's own output.
TEST(Zenity, ElProgramaMuestraSuErrorCuandoLoAbreElNavegador) {
  PRUEBA_NO_BAJO_WINE("velarta.exe no usa zenity sino MessageBoxW (windows_test lo prueba bajo Xvfb)");
  zenityFalso z;
  z.responder(1, 0, "0", {"lo que zenity escriba no es salida de velarta"});
  prueba::carpetaTemporal datos;
  const std::map<std::string, std::string> entorno = {{"VELARTA_DIR", datos.ruta().string()}, {"VELARTA_SOLO", ""}};
  const auto s = prueba::ejecutar({"afirma://websocket?v=4&idsession=x&ports=1"}, entorno);
  EXPECT_EQ(s.codigo, 1);
  EXPECT_EQ(s.out, "");
  ASSERT_TRUE(s.err.starts_with("velarta: ")) << s.err;
  ASSERT_TRUE(s.err.ends_with("\n")) << s.err;
  // Drops the 9 characters of "velarta: " and the final line break, 10 in total: "velarta: abc\n"
  // has 13, leaving the 3 of "abc". The two checks above guarantee at least 10, so the subtraction
  // cannot wrap.
  const std::string motivo = s.err.substr(9, s.err.size() - 10);
  EXPECT_EQ(z.llamadas(), std::vector<argumentos>({{"--error", "--title=Velarta",
                                                    "--text=No se ha podido firmar: " + motivo, "--no-markup"}}));
}

TEST(Zenity, SinCajaEnModoDeUnSoloOrigenNiFueraDelNavegador) {
  const struct {
    const char* nombre;
    std::vector<std::string> argumentos;
    // Value for VELARTA_SOLO. The first case sets it with a browser address; the second leaves it
    // empty but starts from console arguments, so each has its own reason to show no box.
    std::string solo;
  } casos[] = {
      {"un solo origen", {"afirma://websocket?v=4"}, "https://sede.example"},
      {"desde la consola", {"firmar", "CAdES", "/no/existe", "/tmp/x"}, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    zenityFalso z;
    prueba::carpetaTemporal datos;
    const auto s = prueba::ejecutar(c.argumentos, {{"VELARTA_DIR", datos.ruta().string()}, {"VELARTA_SOLO", c.solo}});
    // The failure is still reported through the exit status, so the missing box is not simply a
    // run that succeeded.
    EXPECT_EQ(s.codigo, 1);
    EXPECT_TRUE(z.llamadas().empty());
  }
}

}  // namespace
