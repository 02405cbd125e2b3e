// The text steps of installing on Linux: the Exec key of the desktop entry
// and taking Velarta's association out of a mimeapps.list.
#include "sistema/instalar_interno.hpp"

#include <gtest/gtest.h>

#include "base/apoyo.hpp"

namespace {

using velarta::programaDeExec;
using velarta::sinAsociacion;

// The third column is the value as the file holds it, after two rounds of escaping. In the path
// /h/a\b the backslash becomes two inside the quotes and four once the string value is escaped. A
// percent sign is doubled with or without quotes, since a single one would start a field code such
// as %u.
TEST(EntradaDeEscritorio, ElProgramaDeExec) {
  const struct {
    const char* nombre;
    std::string ruta;
    std::string exec;
  } casos[] = {
      // Without reserved characters the path goes bare, as every launcher reads it.
      {"corriente", "/home/ana/.local/bin/velarta", "/home/ana/.local/bin/velarta"},
      {"acentos, guiones y puntos", "/home/josé.m-b_2/.local/bin/velarta", "/home/josé.m-b_2/.local/bin/velarta"},
      {"comilla simple", "/h/o'neill/velarta", R"("/h/o'neill/velarta")"},
      {"tilde y paréntesis", "/h/~a(b)/velarta", R"("/h/~a(b)/velarta")"},
      {"igual", "/h/a=b/velarta", R"("/h/a=b/velarta")"},
      {"con espacios y acentos", "/home/José Luis/.local/bin/velarta", R"("/home/José Luis/.local/bin/velarta")"},
      // Inside the quotes `"`, `` ` ``, `$` and `\` take a backslash; then
      // the string value doubles every backslash.
      {"comillas", "/h/a\"b/velarta", R"("/h/a\\"b/velarta")"},
      {"dólar y acento grave", "/h/$HOME`x`/velarta", R"("/h/\\$HOME\\`x\\`/velarta")"},
      {"barra invertida", "/h/a\\b/velarta", R"("/h/a\\\\b/velarta")"},
      {"por ciento, sin nada reservado", "/h/100%u/velarta", "/h/100%%u/velarta"},
      {"por ciento entre comillas", "/h/100% u/velarta", R"("/h/100%% u/velarta")"},
      {"punto y coma y almohadilla", "/h/a;b#c=d/velarta", R"("/h/a;b#c=d/velarta")"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = programaDeExec(c.ruta);
    ASSERT_TRUE(r) << r.error().texto();
    EXPECT_EQ(*r, c.exec);
    // The entry that holds it is valid to the desktop's own checker.
    prueba::carpetaTemporal t;
    // The last %u goes outside the quotes and with a single percent sign, so it stays a field code
    // for the URL, while a %u that belongs to the path is written %%u.
    prueba::escribir(t / "velarta.desktop", "[Desktop Entry]\nType=Application\nName=Velarta\nExec=" + *r +
                                                " %u\nMimeType=x-scheme-handler/afirma;\n");
    // An independent check: the comparison above shows that the function agrees with the table,
    // and this one that the table's syntax is right.
    const auto v = prueba::ejecutarPrograma("desktop-file-validate", {(t / "velarta.desktop").string()});
    EXPECT_EQ(v.codigo, 0) << v.out << v.err;
  }
}

TEST(EntradaDeEscritorio, UnaRutaConUnCaracterDeControlNoCabe) {
  // A real line feed, not a backslash and an n. Written out it would cut the Exec line in two, so
  // the function gives an error instead of a value.
  const auto r = programaDeExec("/h/a\nb/velarta");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "la ruta \"/h/a\\nb/velarta\" no cabe en una entrada de escritorio");
}

// The value is a list split at semicolons, and only an entry equal to velarta.desktop goes. If
// others remain, the line is written again with a closing semicolon; if none remain, the whole
// line goes but its section header stays. Lines that lose nothing keep their bytes, \r\n included.
TEST(Asociacion, SoloSeQuitaLaDeVelarta) {
  const std::string kOtras = "[Default Applications]\nx-scheme-handler/https=navegador.desktop\n";
  const struct {
    const char* nombre;
    std::string antes, despues;
  } casos[] = {
      {"la suya sola", kOtras + "x-scheme-handler/afirma=velarta.desktop\n", kOtras},
      {"la suya entre otras", kOtras + "x-scheme-handler/afirma=a.desktop;velarta.desktop;b.desktop;\n",
       kOtras + "x-scheme-handler/afirma=a.desktop;b.desktop;\n"},
      {"sin final de línea", kOtras + "x-scheme-handler/afirma=velarta.desktop", kOtras},
      {"otra aplicación para afirma se queda tal cual", kOtras + "x-scheme-handler/afirma=otro.desktop\r\n",
       kOtras + "x-scheme-handler/afirma=otro.desktop\r\n"},
      {"un nombre parecido no es el suyo", "x-scheme-handler/afirma=velarta.desktop.bak\n",
       "x-scheme-handler/afirma=velarta.desktop.bak\n"},
      {"otra clave que la nombra se queda", "x-scheme-handler/afirmax=velarta.desktop\n",
       "x-scheme-handler/afirmax=velarta.desktop\n"},
      {"en las dos secciones",
       "[Default Applications]\nx-scheme-handler/afirma=velarta.desktop\n[Added Associations]\n"
       "x-scheme-handler/afirma=velarta.desktop;\n",
       "[Default Applications]\n[Added Associations]\n"},
      {"con blancos alrededor", "x-scheme-handler/afirma= velarta.desktop\r;b.desktop\n",
       "x-scheme-handler/afirma=b.desktop;\n"},
      {"vacío", "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(sinAsociacion(c.antes), c.despues);
    // What is left must come back unchanged, so taking the association out twice equals taking it
    // out once.
    EXPECT_EQ(sinAsociacion(c.despues), c.despues);
  }
}

}  // namespace
