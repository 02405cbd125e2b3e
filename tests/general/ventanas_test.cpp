/*
 * Checks the table of dialog operations and the helpers around it: the question that ignores a
 * hasty yes, the paths in a Windows file dialog's buffer, the length of a proposed name, and
 * saving and reading files. Time is a variable that the callbacks move forward, so nothing waits.
 * For files, tablaDePrueba fills the table with fixed answers and the real disk, and guardarEn and
 * leer run on top of it. An empty path or an empty list from a dialog stands for a cancel.
 */
#include "general/ventanas.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/apoyo.hpp"

namespace {

using velarta::ventanas;
using namespace std::chrono_literals;

// A question shown with a clock the test moves: each showing takes the
// given time and is answered yes or no.
TEST(Preguntar, SoloCuentaUnSiDadoDespuesDeMedioSegundo) {
  struct mostrada {
    bool si;
    std::chrono::milliseconds tarda;
  };
  // A yes counts only after more than 500 ms: at 501 it is taken, at exactly 500 the question is
  // shown again. A no counts at once. In the third case the answers at 0 and 10 ms are both
  // ignored and the no ends it after three showings.
  const struct {
    const char* nombre;
    std::vector<mostrada> respuestas;
    bool si;
  } casos[] = {
      {"sí a los 501 ms", {{true, 501ms}}, true},
      {"sí a los 500 ms justos se vuelve a preguntar", {{true, 500ms}, {true, 600ms}}, true},
      {"sí deprisa dos veces y luego no", {{true, 0ms}, {true, 10ms}, {false, 900ms}}, false},
      {"no al momento", {{false, 0ms}}, false},
      {"no tarde", {{false, 2000ms}}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::chrono::steady_clock::time_point reloj{};
    std::size_t veces = 0;
    const bool si = velarta::preguntarSinPrisa(
        [&] {
          // at() throws if the question is shown more often than the case lists, so an extra
          // showing fails the test instead of reading past the end.
          const mostrada& m = c.respuestas.at(veces++);
          reloj += m.tarda;
          return m.si;
        },
        [&] { return reloj; });
    EXPECT_EQ(si, c.si);
    // Catches the opposite mistake, a hasty yes accepted without asking again.
    EXPECT_EQ(veces, c.respuestas.size());
  }
}

// A box that says when it appeared: the half second counts from there, not
// from when it was asked for (Wine's first box shows a second or more late).
TEST(Preguntar, ElMedioSegundoCuentaDesdeQueLaCajaAparecio) {
  struct mostrada {
    bool si;
    std::chrono::milliseconds aparece;   // after it was asked for
    std::chrono::milliseconds contesta;  // after it appeared
  };
  // A box that takes 1500 ms to appear and is answered 100 ms later counts as 100, not 1600, so it
  // is shown again. Answered 501 ms after appearing, it counts at once.
  const struct {
    const char* nombre;
    std::vector<mostrada> respuestas;
    bool si;
  } casos[] = {
      {"aparece tarde y sí al aparecer: otra vez", {{true, 1500ms, 100ms}, {true, 0ms, 501ms}}, true},
      {"aparece tarde y sí a los 501 ms de aparecer", {{true, 1500ms, 501ms}}, true},
      {"sí a los 500 ms justos de aparecer y luego no", {{true, 800ms, 500ms}, {false, 0ms, 0ms}}, false},
      {"no al aparecer", {{false, 2000ms, 0ms}}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::chrono::steady_clock::time_point reloj{};
    std::size_t veces = 0;
    const bool si = velarta::preguntarSinPrisa(std::function<velarta::respuestaCronometrada()>([&] {
                                                 const mostrada& m = c.respuestas.at(veces++);
                                                 reloj += m.aparece;
                                                 // The moment of appearance is read between the two
                                                 // advances and travels with the answer; it is the
                                                 // start of the half second.
                                                 const auto aparecio = reloj;
                                                 reloj += m.contesta;
                                                 return velarta::respuestaCronometrada{m.si, aparecio};
                                               }),
                                               [&] { return reloj; });
    EXPECT_EQ(si, c.si);
    EXPECT_EQ(veces, c.respuestas.size());
  }
}

TEST(Preguntar, RutasDelBufferDelDialogoDeWindows) {
  using cadena = std::u16string;
  // Imitates the dialog's fixed array: the text, then zeros up to 64 units, so a list ends in more
  // than one zero.
  const auto buffer = [](std::u16string_view contenido) {
    cadena b(contenido);
    b.resize(64, u'\0');
    return b;
  };
  const struct {
    const char* nombre;
    cadena buffer;
    bool varios;
    std::vector<cadena> esperadas;
  } casos[] = {
      {"un archivo", buffer(u"C:\\Users\\ana\\a.pdf"), false, {u"C:\\Users\\ana\\a.pdf"}},
      {"un archivo con varios permitidos", buffer(u"C:\\Users\\ana\\a.pdf"), true, {u"C:\\Users\\ana\\a.pdf"}},
      {"tres en una carpeta",
       buffer(std::u16string_view(u"C:\\docs\0a.pdf\0b.xml\0c d.txt", 27)),
       true,
       {u"C:\\docs\\a.pdf", u"C:\\docs\\b.xml", u"C:\\docs\\c d.txt"}},
      {"en la raíz de la unidad", buffer(std::u16string_view(u"C:\\\0a\0b", 7)), true, {u"C:\\a", u"C:\\b"}},
      {"varios sin permitirlo: el primero", buffer(std::u16string_view(u"C:\\docs\0a.pdf", 13)), false, {u"C:\\docs"}},
      {"vacío", buffer(u""), true, {}},
      {"sin cero al final", cadena(u"C:\\x"), true, {u"C:\\x"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(velarta::rutas<char16_t>(c.buffer, c.varios), c.esperadas);
  }
}

TEST(Preguntar, NombrePropuestoHastaDoscientasSesentaUnidades) {
  std::string emojis129, emojis130;
  for (int i = 0; i < 129; ++i) emojis129 += "😀";
  emojis130 = emojis129 + "😀";
  std::string enes;
  for (int i = 0; i < 259; ++i) enes += "ñ";
  using namespace std::string_literals;
  // The limit is 260 UTF-16 units with the closing zero. 129 emojis take 258 units plus the zero
  // and fit; 130 take 260 plus the zero and do not. 259 eñes are 518 bytes in UTF-8 but 259 units,
  // so counting bytes would wrongly refuse them. The s suffix keeps the zero inside the last name,
  // which a plain literal would cut to "a".
  const struct {
    const char* nombre;
    std::string propuesto;
    bool admitido;
  } casos[] = {
      {"vacío", "", true},
      {"259 caracteres y el cero", std::string(259, 'a'), true},
      {"260 caracteres", std::string(260, 'a'), false},
      {"300 caracteres", std::string(300, 'a'), false},
      {"259 eñes: una unidad cada una", enes, true},
      {"129 emojis: dos unidades cada uno", emojis129, true},
      {"130 emojis", emojis130, false},
      {"un carácter cero", "a\0b.pdf"s, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(velarta::nombreAdmitido(c.propuesto), c.admitido);
  }
}

// A table that answers with fixed paths and remembers what it was asked.
struct tablaDePrueba {
  std::string propuesto;
  // Left empty, it makes guardar answer as a cancelled dialog.
  std::string elegida;
  std::vector<std::string> abiertas;
  std::vector<std::string> marcadas;
  std::vector<bool> pedidas;

  // The functions capture this, so the table must not outlive the object it came from. They read
  // the fields when called, not when the table is built.
  ventanas tabla() {
    ventanas v;
    v.guardar = [this](std::string_view nombre) {
      propuesto = nombre;
      return elegida;
    };
    v.abrir = [this](bool varios) {
      pedidas.push_back(varios);
      return abiertas;
    };
    v.marcar = [this](std::string_view ruta) { marcadas.emplace_back(ruta); };
    v.archivos = prueba::disco();
    return v;
  }
};

TEST(Preguntar, GuardarEnEscribeSoloParaElUsuarioYMarca) {
  prueba::carpetaTemporal t;
  tablaDePrueba p;
  p.elegida = (t / "firmado.pdf").string();
  // The explicit length keeps the zero byte in the content, which would be cut there if it were
  // handled as a C string.
  auto r = p.tabla().guardarEn("documento_firmado.pdf", std::string("%PDF\0x", 6));
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  EXPECT_EQ(p.propuesto, "documento_firmado.pdf");
  EXPECT_EQ(prueba::leer(t / "firmado.pdf"), std::string("%PDF\0x", 6));
  struct stat st {};
  ASSERT_EQ(stat((t / "firmado.pdf").c_str(), &st), 0);
  // Read and write for the owner, nothing for the group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(p.marcadas, std::vector<std::string>({p.elegida}));
}

TEST(Preguntar, GuardarEnSobreUnArchivoQueExisteLoReemplaza) {
  prueba::carpetaTemporal t;
  // The old content is longer than the new, so writing over it without truncating would leave a
  // tail that the comparison finds.
  prueba::escribir(t / "a.xml", "un contenido más largo que el nuevo");
  tablaDePrueba p;
  p.elegida = (t / "a.xml").string();
  ASSERT_TRUE(p.tabla().guardarEn("a.xml", "<nuevo/>").has_value());
  EXPECT_EQ(prueba::leer(t / "a.xml"), "<nuevo/>");
}

TEST(Preguntar, GuardarEnCanceladoNoEscribeNiMarca) {
  tablaDePrueba p;
  auto r = p.tabla().guardarEn("a.pdf", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().es(velarta::cancelado()));
  EXPECT_EQ(r.error().texto(), "cancelado por el usuario");
  EXPECT_TRUE(p.marcadas.empty());
}

TEST(Preguntar, GuardarEnDondeNoSePuedeEscribirEsUnErrorPrivadoSinMarca) {
  prueba::carpetaTemporal t;
  tablaDePrueba p;
  p.elegida = (t / "no-existe" / "a.pdf").string();
  auto r = p.tabla().guardarEn("a.pdf", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().esPrivado());
  // A failed write must not pass for a cancel, since the user did choose a destination.
  EXPECT_FALSE(r.error().es(velarta::cancelado()));
  // The file system's text names the temporary file beside the destination.
  const std::string& texto = r.error().texto();
  // The test does not know the temporary file's name, so it compares only what comes before and
  // after it.
  EXPECT_TRUE(texto.starts_with("no se ha podido guardar el archivo: open " + (t / "no-existe").string() + "/"))
      << texto;
  EXPECT_TRUE(texto.ends_with(": no existe ese archivo ni esa carpeta")) << texto;
  EXPECT_TRUE(p.marcadas.empty());
}

TEST(Preguntar, LeerDaNombresSinSeparadoresYContenidosEnOrden) {
  prueba::carpetaTemporal t;
  // The names are not in alphabetical order, so sorting them would show. In "a:b|c.xml" both the
  // colon and the bar become underscores, while the same characters in its content stay. The bytes
  // 0 and 0xff are not valid text together and must come back unchanged.
  const std::vector<std::pair<std::string, std::string>> archivos = {
      {"c.pdf", "%PDF tercero"}, {"a:b|c.xml", "<a>|:</a>"}, {"b.txt", std::string("\0\xff", 2)}};
  tablaDePrueba p;
  for (const auto& [nombre, contenido] : archivos) {
    prueba::escribir(t / nombre, contenido);
    p.abiertas.push_back((t / nombre).string());
  }
  auto r = p.tabla().leer(true);
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  EXPECT_EQ(r->nombres, std::vector<std::string>({"c.pdf", "a_b_c.xml", "b.txt"}));
  EXPECT_EQ(r->contenidos, std::vector<std::string>({"%PDF tercero", "<a>|:</a>", std::string("\0\xff", 2)}));
  EXPECT_EQ(p.pedidas, std::vector<bool>({true}));
}

TEST(Preguntar, LeerSinElegirNadaEsCancelado) {
  tablaDePrueba p;
  auto r = p.tabla().leer(false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().es(velarta::cancelado()));
  EXPECT_EQ(p.pedidas, std::vector<bool>({false}));
}

TEST(Preguntar, LeerUnArchivoQueFaltaEsUnErrorPrivado) {
  prueba::carpetaTemporal t;
  prueba::escribir(t / "a.txt", "a");
  tablaDePrueba p;
  // The missing file stands between two readable ones: one failure makes the whole reading an
  // error that names it, with no partial list.
  p.abiertas = {(t / "a.txt").string(), (t / "falta.txt").string(), (t / "a.txt").string()};
  auto r = p.tabla().leer(true);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().esPrivado());
  EXPECT_EQ(r.error().texto(), "no se ha podido leer el archivo: open " + (t / "falta.txt").string() +
                                   ": no existe ese archivo ni esa carpeta");
}

TEST(Preguntar, UnaTablaSinOperacionesNoPreguntaNada) {
  // Calling an empty std::function throws, so both methods have to notice the missing operation
  // and answer as if the user had cancelled.
  const ventanas vacia;
  EXPECT_TRUE(vacia.guardarEn("a", "b").error().es(velarta::cancelado()));
  EXPECT_TRUE(vacia.leer(true).error().es(velarta::cancelado()));
}

}  // namespace
