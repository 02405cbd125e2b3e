/*
 * Checks the text helpers from outside: quoting and cutting of strings, printf-style formatting,
 * wrapping of errors, case handling and UTF-8 encoding. Apart from the tests of formatting and of
 * cancellation, they walk local tables, with the row's label or input put in a SCOPED_TRACE so
 * that a failure names its row. Most checks are EXPECT, which lets the remaining rows run after a
 * mismatch. No state passes from one test to the next. The inputs mix valid characters with broken
 * UTF-8, because the helpers must give a defined result for both.
 */
#include "base/texto.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/error.hpp"

namespace {

using velarta::citar;
using velarta::error;

// The quoted form of "%q": double quotes; backslash, quote and control
// characters escaped by name or as \xNN; other non-printable characters as
// \uXXXX or \UXXXXXXXX; bytes that are not UTF-8 as \xNN.
TEST(Citar, ComoElFormatoQ) {
  struct caso {
    const char* nombre;
    // Held as std::string and not as const char* so that an input can contain a NUL byte.
    std::string entrada, salida;
  };
  const caso casos[] = {
      {"vacío", "", R"("")"},
      {"ascii", "Hola, mundo", R"("Hola, mundo")"},
      {"comillas y barras", "a\"b\\c'd", R"("a\"b\\c'd")"},
      {"escapes de una letra", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"otros de control", std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"letras con tilde", "ñandú", R"("ñandú")"},
      {"control C1", "\u0085", R"("\u0085")"},
      {"espacio duro", "a\u00a0b", R"("a\u00a0b")"},
      {"espacio ideográfico", "\u3000", R"("\u3000")"},
      {"guion blando", "\u00ad", R"("\u00ad")"},
      {"espacio de anchura cero", "\u200b", R"("\u200b")"},
      {"marca de orden de bytes", "\ufeff", R"("\ufeff")"},
      {"separador de línea", "\u2028", R"("\u2028")"},
      {"uso privado", "\ue000", R"("\ue000")"},
      {"sin asignar", "\u0378", R"("\u0378")"},
      {"sin asignar del plano 16", "\U0010ffff", R"("\U0010ffff")"},
      {"etiqueta de formato", "\U000e0001", R"("\U000e0001")"},
      {"emoji", "\U0001f600", "\"\U0001f600\""},
      {"U+FFFD bien escrito", "\ufffd", "\"\ufffd\""},
      {"byte suelto", "a\xff", R"("a\xff")"},
      {"secuencia cortada", "\xc3", R"("\xc3")"},
      {"sustituto en UTF-8", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"forma demasiado larga", "\xc0\xaf", R"("\xc0\xaf")"},
      {"más allá de U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"marca combinante", "e\u0301", "\"e\u0301\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(citar(c.entrada), c.salida);
  }
}

// "%.20q" and "%.8q" cut the input to that many characters, not bytes; an
// invalid byte counts as one character.
TEST(Citar, CortaPorCaracteres) {
  struct caso {
    const char* nombre;
    std::string entrada;
    std::size_t maximo;
    std::string salida;
  };
  const std::string treinta(30, 'x');
  // The limit counts characters of the input, so neither the added quotes nor the length of an
  // escape matters. With a limit of 8, eight ñ stay, which is sixteen bytes, and eight newlines
  // stay, which print as sixteen characters between the quotes. Of the nine invalid bytes the
  // last, \xf7, is dropped. A limit of 0 still gives the pair of quotes, and no row expects a mark
  // where the text was cut.
  const caso casos[] = {
      {"30 letras a 20", treinta, 20, "\"" + std::string(20, 'x') + "\""},
      {"justo 20", std::string(20, 'y'), 20, "\"" + std::string(20, 'y') + "\""},
      {"menos de 20", "corto", 20, R"("corto")"},
      {"eñes de dos bytes", "ñññññññññññ", 8, R"("ññññññññ")"},
      {"escapes cuentan uno", "\n\n\n\n\n\n\n\n\n\n", 8, R"("\n\n\n\n\n\n\n\n")"},
      {"bytes inválidos cuentan uno", "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7", 8,
       R"("\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8")"},
      {"cero", "abc", 0, R"("")"},
      {"emoji de cuatro bytes", "\U0001f600\U0001f600\U0001f600", 2, "\"\U0001f600\U0001f600\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(citar(c.entrada, c.maximo), c.salida);
  }
}

TEST(Mostrar, EscapaLosControlesYCortaA200Caracteres) {
  struct caso {
    const char* nombre;
    std::string entrada;
    std::string salida;
  };
  // Unlike citar, this output has no surrounding quotes, leaves quotes and backslashes alone, and
  // ends in "…" when something was cut. Exactly 200 characters pass unmarked; 201 become 200 plus
  // the ellipsis. In the last row 199 letters and the escape character make 200, so \x1b is shown
  // whole and only "zz" gives way to the ellipsis.
  const caso casos[] = {
      {"texto corriente", "Secretaría \"general\" C:\\datos", "Secretaría \"general\" C:\\datos"},
      {"secuencias de terminal", "\x1b]0;hola\x07\x1b[2J", "\\x1b]0;hola\\a\\x1b[2J"},
      {"NUL, salto de línea y C1", std::string("a\0b\nc\xc2\x9b", 7), "a\\x00b\\nc\\u009b"},
      {"un byte que no es UTF-8", "x\xff", "x\\xff"},
      {"justo 200", std::string(200, 'a'), std::string(200, 'a')},
      {"201", std::string(201, 'a'), std::string(200, 'a') + "…"},
      {"200 eñes y una más",
       "ñ" +
           [] {
             // Appends in a loop because the std::string(n, c) constructor repeats a single byte
             // and ñ takes two. The input has 201 of them, 402 bytes, so a cut made by bytes would
             // not give the expected text.
             std::string r;
             for (int i = 0; i < 200; ++i) r += "ñ";
             return r;
           }(),
       [] {
         std::string r;
         for (int i = 0; i < 200; ++i) r += "ñ";
         return r;
       }() +
           "…"},
      {"un escape cuenta como un carácter", std::string(199, 'a') + "\x1b" + "zz", std::string(199, 'a') + "\\x1b…"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(velarta::mostrar(c.entrada), c.salida);
  }
  // npos as the limit turns the cut off: 300 characters come back without an ellipsis.
  EXPECT_EQ(velarta::mostrar(std::string(300, 'b'), std::string::npos), std::string(300, 'b'));
}

TEST(Formato, ComoPrintf) {
  EXPECT_EQ(velarta::formato("%s de %d KB (firma %s)", "Un PDF", 3, "CAdES"), "Un PDF de 3 KB (firma CAdES)");
  // The argument has to be a real std::size_t, because %zu reads that type and a plain int would
  // not match it.
  EXPECT_EQ(velarta::formato("%zu%%", std::size_t{100}), "100%");
  EXPECT_EQ(velarta::formato("%s", ""), "");
  // %g drops trailing zeros, so 12.0 prints as 12, while %.2f keeps two decimals.
  EXPECT_EQ(velarta::formato("%.2f %g %g", 18.28, 7.59, 12.0), "18.28 7.59 12");
  // Longer than any fixed buffer a first attempt might use.
  const std::string largo(5000, 'z');
  EXPECT_EQ(velarta::formato("<%s>", largo.c_str()), "<" + largo + ">");
}

TEST(Errores, EnvolverComponeLosTextos) {
  const error interno("no existe el archivo");
  struct caso {
    velarta::plantillaError formatoConW;
    std::string texto;
  };
  // The inner text replaces %w wherever it stands, with the rest of the format kept after it. A
  // format with no %w gets ": " and the inner text at its end.
  const caso casos[] = {
      {"VELARTA_P12: %w", "VELARTA_P12: no existe el archivo"},
      {"no se ha podido leer el documento: %w", "no se ha podido leer el documento: no existe el archivo"},
      {"%w (y más)", "no existe el archivo (y más)"},
      {"sin marca", "sin marca: no existe el archivo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.formatoConW.texto()));
    const error e = error::envolver(c.formatoConW, interno);
    EXPECT_EQ(e.texto(), c.texto);
    // ASSERT and not EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(e.envuelto(), nullptr);
    EXPECT_EQ(e.envuelto()->texto(), "no existe el archivo");
    EXPECT_TRUE(e.es(interno));
  }
  // Two layers: the inner call gives "dos: no existe el archivo", and that whole text then takes
  // the place of %w in the outer format.
  const auto f = velarta::fallaCon("uno: %w", error::envolver("dos: %w", interno));
  EXPECT_EQ(f.error().texto(), "uno: dos: no existe el archivo");
  // Values go in as they are, whatever they hold; only the format is read for
  // directives, and what the wrapped error says is not read either.
  const error conDirectivas("falta %s y %w");
  struct conValores {
    velarta::plantillaError formato;
    // The views point at string literals, which live as long as the program, so the table can hold
    // them without owning copies.
    std::vector<std::string_view> valores;
    std::string texto;
  };
  // In the third row the format's own 100%% shrinks to 100%, while the value "%%" keeps both
  // signs. In the last row the %w sits in the value and not in the format, so the error is still
  // appended after ": ".
  const conValores casosConValores[] = {
      {"no se puede utilizar la clave de %s: %w",
       {"Ana %w %s"},
       "no se puede utilizar la clave de Ana %w %s: falta %s y %w"},
      {"%s: %w", {"https://a.example"}, "https://a.example: falta %s y %w"},
      {"%s y %s (%w) al 100%%", {"%%", "%"}, "%% y % (falta %s y %w) al 100%"},
      {"de %s", {"50%w"}, "de 50%w: falta %s y %w"},
  };
  for (const auto& c : casosConValores) {
    SCOPED_TRACE(std::string(c.formato.texto()));
    // A braced list has its length fixed when compiled, hence one branch for each size. A new row
    // must hold one or two values: the second branch reads both entries and would ignore a third.
    const error e = c.valores.size() == 1 ? error::envolver(c.formato, conDirectivas, {c.valores[0]})
                                          : error::envolver(c.formato, conDirectivas, {c.valores[0], c.valores[1]});
    EXPECT_EQ(e.texto(), c.texto);
    EXPECT_TRUE(e.es(conDirectivas));
  }
  // The search has to pass through two wrappers, "uno" and "dos", to reach the original error.
  EXPECT_TRUE(f.error().es(interno));
}

TEST(Errores, CanceladoSeReconocePorIdentidadATravesDeEnvoltorios) {
  const error& c = velarta::cancelado();
  EXPECT_EQ(c.texto(), "cancelado por el usuario");
  EXPECT_TRUE(c.es(velarta::cancelado()));

  // Marking an error as private changes neither its text nor what it is recognised as.
  const error enPrivado = velarta::privado(c);
  EXPECT_EQ(enPrivado.texto(), "cancelado por el usuario");
  EXPECT_TRUE(enPrivado.es(velarta::cancelado()));
  EXPECT_TRUE(enPrivado.esPrivado());

  // The private mark of an inner error shows through the wrapper, as its identity does.
  const error envuelto = error::envolver("no se ha podido guardar: %w", enPrivado);
  EXPECT_EQ(envuelto.texto(), "no se ha podido guardar: cancelado por el usuario");
  EXPECT_TRUE(envuelto.es(velarta::cancelado()));
  EXPECT_TRUE(envuelto.esPrivado());

  // The same text is not the same error.
  const error imitacion("cancelado por el usuario");
  EXPECT_FALSE(imitacion.es(velarta::cancelado()));
  EXPECT_FALSE(error::envolver("x: %w", imitacion).es(velarta::cancelado()));
  EXPECT_FALSE(imitacion.esPrivado());
  // Wrapping alone does not make an error private; the mark must come from the error inside.
  EXPECT_FALSE(error::envolver("x: %w", c).esPrivado());
}

TEST(Texto, MayusculasYMinusculas) {
  struct caso {
    std::string entrada, mayusculas, minusculas;
  };
  // ǅ is a title-case letter, so both directions change it: up to Ǆ and down to ǆ.
  const caso casos[] = {
      {"cades", "CADES", "cades"},
      {"XAdES Enveloped", "XADES ENVELOPED", "xades enveloped"},
      {"sí, año", "SÍ, AÑO", "sí, año"},
      {"straße", "STRAßE", "straße"},  // simple mappings: ß has no one-letter capital
      {"ǅ", "Ǆ", "ǆ"},
      {"a\xffz", "A\xffZ", "a\xffz"},  // an invalid byte stays
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(velarta::mayusculas(c.entrada), c.mayusculas);
    EXPECT_EQ(velarta::minusculas(c.entrada), c.minusculas);
  }
}

TEST(Texto, IgualesSinCaso) {
  struct caso {
    std::string a, b;
    bool iguales;
  };
  // Equal strings may differ in byte length: "kelvin" has 6 bytes, but with the Kelvin sign, three
  // bytes long, it has 8. Comparing sizes first would therefore reject a true match.
  const caso casos[] = {
      {"facturae", "FacturaE", true},
      {"Año", "AÑO", true},
      {"kelvin", "\u212Aelvin", true},  // Kelvin sign
      {"\u017Fí", "SÍ", true},          // long s
      {"ΣΑΣ", "σας", true},             // final sigma folds with sigma
      {"\u1E9E", "ß", true},            // capital sharp s
      {"ß", "ss", false},               // full folding is not applied
      {"id", "\u0131d", false},         // dotless i
      {"id", "\u0130d", false},         // dotted capital I
      {"abc", "abcd", false},
      {"", "", true},
      {"\xff", "\xff", true},
      {"\xff", "\xfe", false},
      {"\xff", "\ufffd", false},  // an invalid byte is not the character U+FFFD
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(velarta::igualesSinCaso(c.a, c.b), c.iguales);
    // Run again with the arguments swapped, since the answer must not depend on their order.
    EXPECT_EQ(velarta::igualesSinCaso(c.b, c.a), c.iguales);
  }
}

TEST(Texto, RunasEnUTF8) {
  struct caso {
    char32_t c;
    std::string utf8;
  };
  // The surrogate 0xD800 and 0x110000, which is past the last code point, are both written as the
  // three bytes of U+FFFD. 0xFFFF is no assigned character but still has a normal encoding.
  const caso casos[] = {
      {U'a', "a"},
      {U'ñ', "\xc3\xb1"},
      {U'€', "\xe2\x82\xac"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      {0xD800, "\xef\xbf\xbd"},
      {0x110000, "\xef\xbf\xbd"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    std::string s;
    velarta::escribirRuna(s, c.c);
    EXPECT_EQ(s, c.utf8);
    // Starts at 0, which no row expects, so a read that left it unset would fail the check below.
    std::size_t largo = 0;
    const char32_t leida = velarta::leerRuna(s, 0, largo);
    EXPECT_EQ(largo, s.size());
    // What was written is read back. Values that cannot be encoded return as U+FFFD and the others
    // as themselves; € for instance gives a length of 3 and the same code point.
    EXPECT_EQ(leida, (c.c >= 0xD800 && c.c <= 0xDFFF) || c.c > 0x10FFFF ? U'\uFFFD' : c.c);
  }
}

}  // namespace
