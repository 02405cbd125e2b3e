#include "sello.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "apoyo_pades.hpp"

namespace {

using velarta::opciones;
using velarta::sello;

const velarta::certificado& hoja() {
  static const auto c = prueba::identidadDePruebas().cadena[0];
  return c;
}

// 5 March 2024 09:07:01 in Madrid.
velarta::instante cuando() { return std::chrono::sys_seconds{std::chrono::seconds{1709626021}}; }

class Sello : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
};

opciones caja(opciones p) {
  p.try_emplace("signaturePositionOnPageLowerLeftX", "10");
  p.try_emplace("signaturePositionOnPageLowerLeftY", "20");
  p.try_emplace("signaturePositionOnPageUpperRightX", "110");
  p.try_emplace("signaturePositionOnPageUpperRightY", "70");
  return p;
}

TEST_F(Sello, SinLaXInferiorNoHaySello) {
  for (const auto& p : {opciones{}, opciones{{"signaturePositionOnPageLowerLeftX", ""}, {"layer2Text", "$$FOO$$"}},
                        opciones{{"layer2FontSize", "900"}, {"signaturePage", "0"}}}) {
    const auto s = velarta::selloDe(p, hoja(), cuando());
    ASSERT_TRUE(s) << s.error().texto();
    EXPECT_FALSE(s->has_value());
  }
}

TEST_F(Sello, LasOpcionesDanElSello) {
  struct caso {
    const char* nombre;
    opciones p;
    double letra;
    bool helvetica, borde;
    int pagina;
  };
  const std::vector<caso> casos = {
      {"por defecto", caja({}), 0, false, false, 1},
      {"Helvetica con borde", caja({{"layer2FontFamily", "1"}, {"selloBorde", "1"}}), 0, true, true, 1},
      {"otras familias son Courier", caja({{"layer2FontFamily", "01"}, {"selloBorde", "true"}}), 0, false, false, 1},
      {"letra 72", caja({{"layer2FontSize", "72"}}), 72, false, false, 1},
      {"letra 1e1", caja({{"layer2FontSize", "1e1"}}), 10, false, false, 1},
      {"letra vacía", caja({{"layer2FontSize", ""}}), 0, false, false, 1},
      {"página -1", caja({{"signaturePage", "-1"}}), 0, false, false, -1},
      {"página +3", caja({{"signaturePage", "+3"}}), 0, false, false, 3},
      {"página 1000000", caja({{"signaturePage", "1000000"}}), 0, false, false, 1000000},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto s = velarta::selloDe(c.p, hoja(), cuando());
    ASSERT_TRUE(s) << s.error().texto();
    ASSERT_TRUE(s->has_value());
    EXPECT_EQ((*s)->letra, c.letra);
    EXPECT_EQ((*s)->helvetica, c.helvetica);
    EXPECT_EQ((*s)->borde, c.borde);
    EXPECT_EQ((*s)->pagina, c.pagina);
    EXPECT_EQ((*s)->caja, (std::array<double, 4>{10, 20, 110, 70}));
  }
}

TEST_F(Sello, LasOpcionesMalasDanSuMensaje) {
  struct caso {
    const char* nombre;
    opciones p;
    std::string error;
  };
  const std::vector<caso> casos = {
      {"letra 72.5", caja({{"layer2FontSize", "72.5"}}), "tamaño de letra no válido: 72.5"},
      {"letra 0.5", caja({{"layer2FontSize", "0.5"}}), "tamaño de letra no válido: 0.5"},
      {"letra NaN", caja({{"layer2FontSize", "NaN"}}), "tamaño de letra no válido: NaN"},
      {"letra doce", caja({{"layer2FontSize", "doce"}}), "tamaño de letra no válido: doce"},
      {"letra con espacio", caja({{"layer2FontSize", " 12"}}), "tamaño de letra no válido:  12"},
      {"falta la y de arriba", caja({{"signaturePositionOnPageUpperRightY", ""}}),
       "posición del sello no válida: UpperRightY"},
      {"x inferior no numérica", caja({{"signaturePositionOnPageLowerLeftX", "diez"}}),
       "posición del sello no válida: LowerLeftX"},
      {"coordenada infinita", caja({{"signaturePositionOnPageUpperRightX", "inf"}}),
       "posición del sello no válida: UpperRightX"},
      {"sin anchura", caja({{"signaturePositionOnPageUpperRightX", "10"}}), "posición del sello no válida"},
      {"alto negativo", caja({{"signaturePositionOnPageUpperRightY", "5"}}), "posición del sello no válida"},
      {"página 0", caja({{"signaturePage", "0"}}), "página del sello no admitida: 0"},
      {"página 1000001", caja({{"signaturePage", "1000001"}}), "página del sello no admitida: 1000001"},
      {"página 1.5", caja({{"signaturePage", "1.5"}}), "página del sello no admitida: 1.5"},
      {"página +-1", caja({{"signaturePage", "+-1"}}), "página del sello no admitida: +-1"},
      {"variable desconocida", caja({{"layer2Text", "$$FOO$$"}}), "el texto del sello lleva una variable desconocida"},
      // The template goes first, then the font, then the box, then the page.
      {"el texto antes que la letra", caja({{"layer2Text", "$$"}, {"layer2FontSize", "0"}}),
       "el texto del sello lleva una variable desconocida"},
      {"la letra antes que la caja", caja({{"layer2FontSize", "0"}, {"signaturePositionOnPageLowerLeftY", "y"}}),
       "tamaño de letra no válido: 0"},
      {"la caja antes que la página", caja({{"signaturePositionOnPageLowerLeftY", "y"}, {"signaturePage", "0"}}),
       "posición del sello no válida: LowerLeftY"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto s = velarta::selloDe(c.p, hoja(), cuando());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().texto(), c.error);
  }
}

TEST_F(Sello, LaPlantillaSeRellena) {
  const opciones p = {{"signReason", "Aprobación"}, {"signatureProductionCity", "Mérida"}, {"signerContact", "$$X"}};
  struct caso {
    const char* plantilla;
    std::string texto;
  };
  const std::vector<caso> casos = {
      {"$$SIGNDATE$$", "05/03/2024 09:07:01"},
      {"$$SIGNDATE=yyyy-MM-dd$$", "2024-03-05"},
      {"$$SIGNDATE=hh 'h'$$", "09 h"},
      {"$$SIGNDATE=MMMM yy HH:mm:ss Z z$$", "0303 24 09:07:01 +0100 CET"},
      {"a $$SIGNDATE=dd$$ y $$SIGNDATE$$", "a 05 y 05/03/2024 09:07:01"},
      {"$$SUBJECTCN$$ / $$ISSUERCN$$", "Ciudadana de Pruebas / Autoridad intermedia de pruebas"},
      {"$$ORGANIZATION$$|$$OU$$|$$OUS$$|$$GIVENNAME$$|$$SURNAME$$|$$TITLE$$|$$PSEUDONYM$$", "Velarta Pruebas||||||"},
      {"$$SUBJECTDN$$", "SERIALNUMBER=IDCES-00000000T,CN=Ciudadana de Pruebas,O=Velarta Pruebas,C=ES"},
      {"$$REASON$$ en $$LOCATION$$", "Aprobación en Mérida"},
      {"sin variables, con $ suelto", "sin variables, con $ suelto"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.plantilla);
    const auto t = velarta::textoSello(c.plantilla, p, hoja(), cuando());
    ASSERT_TRUE(t) << t.error().texto();
    EXPECT_EQ(*t, c.texto);
  }
  const auto serie = velarta::textoSello("$$CERTSERIAL$$", p, hoja(), cuando());
  ASSERT_TRUE(serie);
  EXPECT_EQ(*serie, "4097");  // 0x1001, the second certificate the test authority issued
  for (const char* mala : {"$$", "$$FOO$$", "$$SIGNDATE", "$$CONTACT$$", "$$subjectcn$$"}) {
    SCOPED_TRACE(mala);
    const auto t = velarta::textoSello(mala, p, hoja(), cuando());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().texto(), "el texto del sello lleva una variable desconocida");
  }
}

TEST_F(Sello, LaFechaEnOtraZonaYEnUTC) {
  setenv("TZ", "UTC0", 1);
  tzset();
  const auto h = velarta::enHoraLocal(cuando());
  EXPECT_EQ(velarta::fechaConPatron(h, "dd/MM/yyyy HH:mm:ss Z"), "05/03/2024 08:07:01 +0000");
  setenv("TZ", "<-0330>3:30", 1);
  tzset();
  const auto t = velarta::enHoraLocal(cuando());
  EXPECT_EQ(t.desplazamiento, -210);
  EXPECT_EQ(velarta::fechaConPatron(t, "HH:mm Z hh"), "04:37 -0330 04");
}

TEST(Anchos, HelveticaCourierYDescomposicion) {
  sello h;
  h.helvetica = true;
  const sello c;
  struct caso {
    char32_t letra;
    int helvetica;
  };
  for (const auto& k : std::vector<caso>{{U' ', 278}, {U'\'', 191}, {U'`', 333}, {U'@', 1015}, {U'W', 944},
                                         {U'i', 222}, {U'|', 260}, {U'~', 584}, {U'7', 556}, {U'é', 556},
                                         {U'Ñ', 722}, {U'Ω', 556}, {U'\t', 556}, {U'\u2126', 556}, {U'Á', 667}}) {
    SCOPED_TRACE(static_cast<unsigned>(k.letra));
    EXPECT_EQ(h.anchoDe(k.letra), k.helvetica);
    EXPECT_EQ(c.anchoDe(k.letra), 600);
  }
}

TEST(Partir, CortesDeLinea) {
  struct caso {
    const char* nombre;
    std::string texto;
    double ancho;
    std::vector<std::string> lineas;
  };
  const std::vector<caso> casos = {
      {"dieciséis caben, el decimoséptimo baja", "abcdefghijklmnopq", 9600, {"abcdefghijklmnop", "q"}},
      {"a b: solo caben a y el espacio", "a b", 1200, {"a", "b"}},
      {"palabra más larga que la línea", "abcdefgh", 1800, {"abc", "def", "gh"}},
      {"se corta en el último espacio", "uno dos tres", 4800, {"uno dos", "tres"}},
      {"espacios sobrantes", "uno    dos", 3000, {"uno", "dos"}},
      {"párrafos", "a\r\nb\rc\nd", 9600, {"a", "b", "c", "d"}},
      {"párrafo vacío", "a\n\nb", 9600, {"a", "", "b"}},
      {"vacío", "", 9600, {""}},
      {"un carácter más ancho que todo", "xy", 100, {"x", "y"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    sello s;
    s.texto = c.texto;
    EXPECT_EQ(s.partir(c.ancho), c.lineas);
  }
}

TEST(Dibujar, FlujoYObjetoExactos) {
  sello s;
  s.texto = "Firmado (por) \\ Ana\nÑandú Ω";
  s.caja = {0, 0, 150, 50};
  s.letra = 10.5;
  s.helvetica = true;
  s.borde = true;
  const auto o = s.dibujar({100, 200, 250, 250});
  ASSERT_TRUE(o);
  const std::string contenido =
      "1 w 0 0 150.00 50.00 re S\n"
      "BT /F1 10.5 Tf 0 0 0 rg 10.5 TL 7.59 24.37 Td\n"
      "(Firmado \\(por\\) \\\\ Ana) Tj T*\n"
      "(\xD1" "and\xFA \x1A) Tj T*\n"
      "ET";
  EXPECT_EQ(*o, "<< /Type /XObject /Subtype /Form /FormType 1 /BBox [0 0 150.00 50.00] /Resources << /Font << /F1 "
                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >> /Length " +
                    std::to_string(contenido.size()) + " >>\nstream\n" + contenido + "\nendstream\n");

  sello sin;
  sin.texto = "x";
  const auto c = sin.dibujar({0, 0, 100, 50});
  ASSERT_TRUE(c);
  EXPECT_NE(c->find("/BaseFont /Courier "), std::string::npos);
  EXPECT_NE(c->find("stream\nBT /F1 12 Tf 0 0 0 rg 12 TL 2 36.00 Td\n(x) Tj T*\nET\nendstream\n"), std::string::npos)
      << *c;
  // With a border, one line of 12 in a box 50 high sits at (12 + 50) × 0.5 − 12.72.
  sin.borde = true;
  EXPECT_NE(sin.dibujar({0, 0, 100, 50})->find(" 7.59 18.28 Td\n"), std::string::npos);
}

}  // namespace
