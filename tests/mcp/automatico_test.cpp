// The automatic-signing setting: reading it (a damaged file is off), its
// text, what it covers, and changing it with its confirmation.
#include "mcp/automatico.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "base/apoyo.hpp"
#include "base/zona_horaria.hpp"
#include "mcp/rutas.hpp"

namespace {

using prueba::carpetaTemporal;
using velarta::automatico;
using velarta::leerAutomatico;

using prueba::zonaHoraria;

// 2026-03-05T16:04:09.123400000Z
velarta::instante momento() {
  // The fraction is 123400000 ns on purpose: the stamp in the written file must lose its trailing
  // zeros, so the confirmation test expects 09.1234Z and not 09.123400000Z.
  return std::chrono::sys_days{std::chrono::year{2026} / 3 / 5} + std::chrono::hours(16) + std::chrono::minutes(4) +
         std::chrono::seconds(9) + std::chrono::nanoseconds(123400000);
}

// Reading has no error result to check: whatever is wrong with the file shows up as "desactivada".
// A known member of the wrong type turns the setting off even when carpeta is good, as with desde
// as the number 1, while an unknown member is ignored and member names match in other letter
// cases.
TEST(Automatico, LecturaDelArchivo) {
  const struct {
    const char* nombre;
    const char* contenido;  // nullptr: no file
    const char* texto;
  } casos[] = {
      {"sin archivo", nullptr, "desactivada"},
      {"todo", R"({"carpeta":"*","desde":"2026-03-05T17:04:09+01:00"})", "activada para cualquier documento"},
      {"una carpeta", R"({"carpeta":"/home/ana/docs","desde":"2026-03-05T17:04:09Z"})", "activada para /home/ana/docs"},
      {"nombres en otras letras", R"({"CARPETA":"*"})", "activada para cualquier documento"},
      {"miembros desconocidos", R"({"carpeta":"*","otro":[1]})", "activada para cualquier documento"},
      {"vacía", R"({"carpeta":""})", "desactivada"},
      {"no es JSON", "{carpeta", "desactivada"},
      {"no es un objeto", "[]", "desactivada"},
      {"carpeta de otro tipo", R"({"carpeta":5})", "desactivada"},
      {"desde de otro tipo", R"({"carpeta":"*","desde":1})", "desactivada"},
      {"datos detrás", R"({"carpeta":"*"} x)", "desactivada"},
  };
  // Each case gets a temporary folder of its own, so the first one really has no automatico.json
  // and no case reads the file of the one before.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    carpetaTemporal t;
    if (c.contenido) prueba::escribir(t / "automatico.json", c.contenido);
    EXPECT_EQ(leerAutomatico(t.ruta(), prueba::disco()).String(), c.texto);
  }
}

// permite takes the document and the output together and must say yes only when every path in the
// list is covered; one path outside the folder is enough to require the question.
TEST(Automatico, QueCubre) {
  const auto posix = velarta::reglaPosix();
  const auto windows = velarta::reglaWindows();
  // A default-made setting has an empty folder, which means off. It must cover nothing, rather
  // than act as a prefix of every path.
  EXPECT_FALSE((automatico{}).permite(posix, {"/a"}));
  // With "*" the paths are not looked at, so even a relative and an empty one are covered. Their
  // validity has to be checked before this call.
  EXPECT_TRUE((automatico{"*", ""}).permite(posix, {"/a", "relativa", ""}));
  const automatico docs{"/home/ana/docs", ""};
  EXPECT_TRUE(docs.permite(posix, {"/home/ana/docs/sub/a.pdf", "/home/ana/docs/sub/a-firmado.pdf"}));
  EXPECT_FALSE(docs.permite(posix, {"/home/ana/docs/a.pdf", "/home/ana/a-firmado.pdf"}));  // output outside
  // docs2 begins with the same letters as docs, so a plain text prefix would let it through. The
  // comparison has to end at a folder boundary.
  EXPECT_FALSE(docs.permite(posix, {"/home/ana/docs2/a.pdf", "/home/ana/docs2/b.pdf"}));
  const automatico w{R"(C:\Users\ana\docs)", ""};
  EXPECT_TRUE(w.permite(windows, {R"(c:\users\ANA\Docs\a.pdf)", R"(C:\Users\ana\docs\a-firmado.pdf)"}));
  EXPECT_FALSE(w.permite(windows, {R"(C:\Users\ana\docs2\a.pdf)", R"(C:\Users\ana\docs2\b.pdf)"}));
}

// Runs the change against the real disk with a fixed clock and the POSIX path rule, keeps each
// question's text and answers it with si. Set si before calling cambiar, since the answer is read
// while the call runs.
struct cambio {
  carpetaTemporal t;
  std::vector<std::string> preguntas;
  bool si = true;
  velarta::resultado_o<void> cambiar(const std::string& valor) {
    return velarta::cambiarAutomatico(t / "datos", valor,
                                      [this](std::string_view texto) {
                                        preguntas.emplace_back(texto);
                                        return si;
                                      },
                                      {prueba::disco(), momento, velarta::reglaPosix()});
  }
  // The data folder is made here, so the tests can put an automatico.json in it before the first
  // change.
  cambio() { std::filesystem::create_directories(t / "datos"); }
  std::string archivo() { return prueba::leer(t / "datos" / "automatico.json"); }
};

TEST(Automatico, TodoPideConfirmacionEnMayusculas) {
  // The desde stamp is compared as text, so the time zone is pinned; in another zone the same
  // moment could be written with an offset instead of Z.
  zonaHoraria utc("UTC0");
  cambio c;
  ASSERT_TRUE(c.cambiar("todo"));
  ASSERT_EQ(c.preguntas.size(), 1u);
  EXPECT_EQ(
      c.preguntas[0],
      "Va a activar la firma automática.\n\nLos asistentes de IA podrán firmar con su certificado, SIN "
      "PREGUNTARLE, CUALQUIER DOCUMENTO de este equipo\n\nCada firma tendrá los mismos efectos que si la "
      "hiciera usted. Quedarán anotadas en el registro.\n\nPara desactivarla: velarta automatico no\n\n¿Activar?");
  EXPECT_EQ(c.archivo(), R"({"carpeta":"*","desde":"2026-03-05T16:04:09.1234Z"})");
  struct stat st {};
  ASSERT_EQ(::stat((c.t / "datos" / "automatico.json").c_str(), &st), 0);
  // Only the owner may read or write the setting. The mask 0777 leaves just the permission bits of
  // st_mode, without the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(leerAutomatico(c.t / "datos", prueba::disco()).String(), "activada para cualquier documento");
}

TEST(Automatico, UnaCarpetaConSusEnlacesResueltos) {
  zonaHoraria utc("UTC0");
  cambio c;
  std::filesystem::create_directories(c.t / "docs" / "sub");
  std::filesystem::create_directory_symlink(c.t / "docs", c.t / "enlace");
  // The expected folder is canonical too, because the temporary folder may itself be reached
  // through a link on some systems.
  const std::string real = std::filesystem::canonical(c.t / "docs").string();
  // enlace leads to docs, so enlace/sub/.. is docs once the links are followed. Dropping "sub/.."
  // from the text alone would leave enlace, and the question and the file would then name the link
  // instead of the real folder.
  ASSERT_TRUE(c.cambiar((c.t / "enlace" / "sub" / "..").string()));
  ASSERT_EQ(c.preguntas.size(), 1u);
  EXPECT_NE(c.preguntas[0].find("SIN PREGUNTARLE, cualquier documento de esta carpeta y sus subcarpetas:\n" + real +
                                "\n\nCada firma"),
            std::string::npos);
  EXPECT_EQ(leerAutomatico(c.t / "datos", prueba::disco()).Carpeta, real);
  EXPECT_EQ(leerAutomatico(c.t / "datos", prueba::disco()).String(), "activada para " + real);
}

TEST(Automatico, UnNoDejaElArchivoComoEstaba) {
  cambio c;
  // The old content is not even valid JSON, so finding it unchanged shows that a refusal neither
  // rewrites nor repairs the file.
  prueba::escribir(c.t / "datos" / "automatico.json", "antes");
  c.si = false;
  const auto r = c.cambiar("todo");
  ASSERT_FALSE(r);
  // A refusal is told apart from a failure by its identity, cancelado, and not by its text.
  EXPECT_TRUE(r.error().es(velarta::cancelado()));
  EXPECT_EQ(c.archivo(), "antes");
}

TEST(Automatico, ErroresDelValor) {
  cambio c;
  prueba::escribir(c.t / "archivo.txt", "x");
  const struct {
    const char* nombre;
    std::string valor;
    std::string error;
  } casos[] = {
      {"no existe", (c.t / "nada").string(),
       "lstat " + (c.t / "nada").string() + ": no existe ese archivo ni esa carpeta"},
      {"un archivo", (c.t / "archivo.txt").string(), "uso: velarta automatico CARPETA | todo | no"},
      {"No es un nombre de carpeta", "No",
       "lstat " + (std::filesystem::current_path() / "No").string() + ": no existe ese archivo ni esa carpeta"},
      {"un carácter invisible", (c.t / "a\u200b").string(),
       "lstat " + (c.t / "a\u200b").string() + ": no existe ese archivo ni esa carpeta"},
  };
  // The value "No" shows that the keywords are matched exactly: with a capital it is a relative
  // path, completed with the working directory, and fails because no such folder is there. An
  // existing file fails differently, with the usage line.
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    const auto r = c.cambiar(k.valor);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), k.error);
  }
  // An existing folder whose name holds an invisible character: the path rule.
  std::filesystem::create_directory(c.t / "a\u200b");
  // The same name gave "no existe" above while the folder was missing. Now that it exists the path
  // rule answers, so existence is checked before the rule.
  const auto r = c.cambiar((c.t / "a\u200b").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), velarta::kRutaInvisible);
  // Every bad value is refused before the confirmation, so the user is never asked about a change
  // that could not be made.
  EXPECT_TRUE(c.preguntas.empty());
  EXPECT_FALSE(std::filesystem::exists(c.t / "datos" / "automatico.json"));
}

TEST(Automatico, NoBorraSinPreguntar) {
  cambio c;
  ASSERT_TRUE(c.cambiar("no"));  // nothing to delete: fine
  prueba::escribir(c.t / "datos" / "automatico.json", R"({"carpeta":"*"})");
  // Turning the setting off takes effect at once: no question is asked, since it only takes
  // permissions away.
  ASSERT_TRUE(c.cambiar("no"));
  EXPECT_FALSE(std::filesystem::exists(c.t / "datos" / "automatico.json"));
  EXPECT_TRUE(c.preguntas.empty());
  // A file that cannot be deleted: the file system's error.
  std::filesystem::create_directories(c.t / "datos" / "automatico.json" / "x");
  // automatico.json is now a folder with something in it, which makes the removal fail whatever
  // privileges the test runs with.
  const auto r = c.cambiar("no");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "remove " + (c.t / "datos" / "automatico.json").string() + ": la carpeta no está vacía");
}

}  // namespace
