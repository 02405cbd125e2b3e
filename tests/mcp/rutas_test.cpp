// The two path rules, each on its own cases, on any system: they are text.
#include "mcp/rutas.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using velarta::kRutaDeRed;
using velarta::kRutaInvisible;

// One table row. esperado serves both outcomes, and comprobar picks the side to compare by whether
// the result holds a value, so a row needs no separate flag for failure.
struct casoRuta {
  const char* nombre;
  // An owned string, unlike nombre, because the length rows build their paths at run time by
  // concatenation.
  std::string ruta;
  std::string esperado;  // the cleaned path, or the error's text
};

// Both branches use EXPECT, which doesn't return on failure, so one bad row doesn't stop the rows
// after it. The trace puts nombre in the failure message, since the loops share these lines.
void comprobar(const casoRuta& c, const velarta::resultado_o<std::string>& r) {
  SCOPED_TRACE(c.nombre);
  if (r)
    EXPECT_EQ(*r, c.esperado);
  else
    EXPECT_EQ(r.error().texto(), c.esperado);
}

TEST(RutaLocal, Windows) {
  // In the row that climbs, the first ".." removes "a", the second finds only the root and is
  // dropped, and "." vanishes, leaving C:\b\c. The two refusals differ: two leading bars of either
  // kind, or a colon after the drive's own, give kRutaDeRed; a path without drive and bar, an
  // unacceptable character or excess length gives kRutaInvisible. The limit includes the drive: 3
  // + 397 = 400 passes, 3 + 398 = 401 doesn't.
  const casoRuta casos[] = {
      {"unidad y barra invertida", R"(C:\docs\a.pdf)", R"(C:\docs\a.pdf)"},
      {"barras normales", "c:/docs//sub/./a.pdf", R"(c:\docs\sub\a.pdf)"},
      {"puntos que suben", R"(C:\a\..\..\b\.\c)", R"(C:\b\c)"},
      {"la raíz", R"(C:\)", R"(C:\)"},
      {"raíz con ..", R"(C:\..)", R"(C:\)"},
      {"barra final", R"(D:\docs\)", R"(D:\docs)"},
      {"relativa", R"(docs\a.pdf)", kRutaInvisible},
      {"unidad sin barra", "C:a.pdf", kRutaInvisible},
      {"solo la unidad", "C:", kRutaInvisible},
      {"raíz sin unidad", R"(\docs\a.pdf)", kRutaInvisible},
      {"vacía", "", kRutaInvisible},
      {"espacio de anchura cero", "C:\\a\u200b.pdf", kRutaInvisible},
      {"marca de derecha a izquierda", "C:\\a\u200f.pdf", kRutaInvisible},
      {"separador de línea", "C:\\a\u2028.pdf", kRutaInvisible},
      {"control", "C:\\a\t.pdf", kRutaInvisible},
      {"UTF-8 roto", "C:\\a\xff.pdf", kRutaInvisible},
      {"400 caracteres", "C:\\" + std::string(397, 'a'), "C:\\" + std::string(397, 'a')},
      {"401 caracteres", "C:\\" + std::string(398, 'a'), kRutaInvisible},
      {"400 caracteres de dos bytes",
       "C:\\" +
           [] {
             std::string s;
             // std::string(n, c) repeats a single byte and this letter takes two in UTF-8, hence
             // the loop. The path has 3 + 397 = 400 characters but 3 + 794 = 797 bytes, so it
             // passes only if the limit counts characters.
             for (int i = 0; i < 397; ++i) s += "ñ";
             return s;
           }(),
       "C:\\" +
           [] {
             std::string s;
             for (int i = 0; i < 397; ++i) s += "ñ";
             return s;
           }()},
      {"recurso de red", R"(\\servidor\recurso\a.pdf)", kRutaDeRed},
      {"recurso de red con barras", "//servidor/recurso/a.pdf", kRutaDeRed},
      {"dispositivo", R"(\\.\PhysicalDrive0)", kRutaDeRed},
      {"ruta larga de Win32", R"(\\?\C:\a.pdf)", kRutaDeRed},
      {"flujo alternativo", R"(C:\a.pdf:Zone.Identifier)", kRutaDeRed},
      {"dos puntos en una carpeta", R"(C:\a:b\c.pdf)", kRutaDeRed},
      {"letra que no es ASCII", "Ñ:\\a.pdf", kRutaInvisible},
  };
  for (const auto& c : casos) comprobar(c, velarta::rutaLocalWindows(c.ruta));
}

TEST(RutaLocal, OtrosSistemas) {
  // The same text can fare differently here: two leading bars collapse into one instead of meaning
  // a network share, and a backslash or a colon is part of a name. Cleaning
  // /home//ana/./b/../a.pdf drops the empty segment and ".", then ".." cancels "b". The limit
  // counts the leading bar: 1 + 399 = 400.
  const casoRuta casos[] = {
      {"absoluta", "/home/ana/a.pdf", "/home/ana/a.pdf"},
      {"limpiada", "/home//ana/./b/../a.pdf", "/home/ana/a.pdf"},
      {"raíz", "/", "/"},
      {"sube de la raíz", "/../../etc", "/etc"},
      {"barra final", "/tmp/x/", "/tmp/x"},
      {"dos barras al principio", "//tmp/x", "/tmp/x"},
      {"barra invertida es un carácter", "/tmp/a\\b.pdf", "/tmp/a\\b.pdf"},
      {"dos puntos son un carácter", "/tmp/a:b.pdf", "/tmp/a:b.pdf"},
      {"relativa", "a.pdf", kRutaInvisible},
      {"con unidad", "C:\\a.pdf", kRutaInvisible},
      {"vacía", "", kRutaInvisible},
      {"espacio de anchura cero", "/tmp/a\u200b.pdf", kRutaInvisible},
      {"marca de derecha a izquierda", "/tmp/\u200fa.pdf", kRutaInvisible},
      {"nueva línea", "/tmp/a\n.pdf", kRutaInvisible},
      {"UTF-8 roto", "/tmp/\xc3", kRutaInvisible},
      {"uso privado", "/tmp/\ue000", kRutaInvisible},
      {"400 caracteres", "/" + std::string(399, 'a'), "/" + std::string(399, 'a')},
      {"401 caracteres", "/" + std::string(400, 'a'), kRutaInvisible},
  };
  for (const auto& c : casos) comprobar(c, velarta::rutaLocalPosix(c.ruta));
}

// carpeta is the folder that must contain ruta. Both are literals, as no row here needs a built
// path.
struct casoDentro {
  const char* nombre;
  const char* carpeta;
  const char* ruta;
  bool dentro;
};

TEST(Dentro, Windows) {
  const casoDentro casos[] = {
      {"la carpeta misma", R"(C:\docs)", R"(C:\docs)", true},
      {"un archivo dentro", R"(C:\docs)", R"(C:\docs\a.pdf)", true},
      {"una subcarpeta", R"(C:\docs)", R"(C:\docs\sub\a.pdf)", true},
      {"otras letras", R"(C:\Docs)", R"(c:\DOCS\Sub\A.PDF)", true},
      {"letras fuera de ASCII", "C:\\Ñandú", "C:\\ñANDÚ\\a.pdf", true},
      {"la hermana con un 2", R"(C:\docs)", R"(C:\docs2\a.pdf)", false},
      {"fuera", R"(C:\docs)", R"(C:\otros\a.pdf)", false},
      {"otra unidad", R"(C:\docs)", R"(D:\docs\a.pdf)", false},
      {"sale con ..", R"(C:\docs)", R"(C:\docs\..\otros\a.pdf)", false},
      {"la raíz cubre la unidad", R"(C:\)", R"(C:\x\y.pdf)", true},
      {"un dispositivo dentro", R"(C:\docs)", R"(C:\docs\CON)", false},
      {"un dispositivo con extensión", R"(C:\docs)", R"(C:\docs\nul.txt)", false},
      {"COM1 en una subcarpeta", R"(C:\docs)", R"(C:\docs\com1\a.pdf)", false},
      {"COM con superíndice", R"(C:\docs)", "C:\\docs\\COM\u00b9", false},
      {"CONOUT$", R"(C:\docs)", R"(C:\docs\conout$)", false},
      {"con espacios detrás", R"(C:\docs)", R"(C:\docs\AUX  )", false},
      {"un nombre que empieza como un dispositivo", R"(C:\docs)", R"(C:\docs\CONSEJO.pdf)", true},
      {"COM0 no lo es", R"(C:\docs)", R"(C:\docs\COM0)", true},
      {"dispositivo en la carpeta misma", R"(C:\CON)", R"(C:\CON\a.pdf)", true},
      {"carpeta de red", R"(\\srv\docs)", R"(\\srv\docs\a.pdf)", false},
      {"ruta con flujo", R"(C:\docs)", R"(C:\docs\a.pdf:x)", false},
  };
  for (const auto& c : casos) {
    // Declared inside the loop body so that the trace ends with its row and names don't pile up.
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(velarta::dentroWindows(c.carpeta, c.ruta), c.dentro);
  }
}

TEST(Dentro, OtrosSistemas) {
  // /home/ana/../bea/a.pdf starts with the folder's text but resolves to /home/bea/a.pdf, so the
  // path has to be cleaned before comparing. The folder is cleaned too, or its final bar would
  // spoil the match. Letter case counts, and device names mean nothing.
  const casoDentro casos[] = {
      {"la carpeta misma", "/home/ana", "/home/ana", true},
      {"un archivo dentro", "/home/ana", "/home/ana/a.pdf", true},
      {"una subcarpeta", "/home/ana", "/home/ana/x/y/a.pdf", true},
      {"otras letras no", "/home/ana", "/home/Ana/a.pdf", false},
      {"la hermana con un 2", "/home/ana", "/home/ana2/a.pdf", false},
      {"sale con ..", "/home/ana", "/home/ana/../bea/a.pdf", false},
      {"la raíz lo cubre todo", "/", "/etc/x", true},
      {"carpeta con barra final", "/home/ana/", "/home/ana/a.pdf", true},
      {"carpeta relativa", "home/ana", "/home/ana/a.pdf", false},
      {"CON es un nombre como otro", "/home/ana", "/home/ana/CON", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(velarta::dentroPosix(c.carpeta, c.ruta), c.dentro);
  }
}

}  // namespace
