/*
 * Checks the character properties and mappings on single code points, then the trimming and
 * splitting of UTF-8 strings that depend on white space. The code point tests also pass
 * surrogates, and several pass values above 0x10FFFF, which must get an ordinary answer. Traces
 * show code points through hex and strings through citar, so that invisible or invalid input can
 * be read in a failure.
 */
#include "base/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/texto.hpp"

namespace {

using velarta::categoria;

// Pads to at least four digits and never cuts: a tab gives U+0009 and an emoji U+1F600. The cast
// matches the unsigned int that %X reads.
std::string hex(char32_t c) { return velarta::formato("U+%04X", static_cast<unsigned>(c)); }

TEST(Unicode, CategoriaGeneral) {
  struct caso {
    char32_t c;
    const char* nombre;
  };
  // The last private-use code point, 0x10FFFD, is Co, while 0x10FFFF two places later is Cn.
  // Values beyond the Unicode range also give Cn, up to 0xFFFFFFFF, so a lookup must not index a
  // table with them unchecked.
  const caso casos[] = {
      {U'A', "Lu"},   {U'ñ', "Ll"},    {0x01C5, "Lt"},   {0x02B0, "Lm"},   {0x4E00, "Lo"},     {0x0301, "Mn"},
      {0x0903, "Mc"}, {0x20DD, "Me"},  {U'7', "Nd"},     {0x2162, "Nl"},   {U'½', "No"},       {U'_', "Pc"},
      {U'-', "Pd"},   {U'(', "Ps"},    {U')', "Pe"},     {U'«', "Pi"},     {U'»', "Pf"},       {U'!', "Po"},
      {U'+', "Sm"},   {U'€', "Sc"},    {U'^', "Sk"},     {U'©', "So"},     {U' ', "Zs"},       {0x00A0, "Zs"},
      {0x2028, "Zl"}, {0x2029, "Zp"},  {0x0000, "Cc"},   {0x0085, "Cc"},   {0x00AD, "Cf"},     {0x200B, "Cf"},
      {0xFEFF, "Cf"}, {0xE0001, "Cf"}, {0xD800, "Cs"},   {0xDFFF, "Cs"},   {0xE000, "Co"},     {0x10FFFD, "Co"},
      {0x0378, "Cn"}, {0xFFFF, "Cn"},  {0x10FFFF, "Cn"}, {0x110000, "Cn"}, {0xFFFFFFFF, "Cn"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(hex(c.c));
    EXPECT_EQ(velarta::nombreCategoria(velarta::categoriaDe(c.c)), c.nombre);
    // Other is exactly the categories whose name begins with C.
    EXPECT_EQ(velarta::esOtro(c.c), c.nombre[0] == 'C');
  }
}

TEST(Unicode, ImprimibleComoLoMuestraUnTextoCitado) {
  struct caso {
    char32_t c;
    bool imprimible;
  };
  // The plain space is the one space here that counts as printable; U+00A0 and U+3000 do not. A
  // combining mark and U+FFFD do. The quoted form in citar's tests follows the same split.
  const caso casos[] = {
      {U' ', true},    {U'a', true},   {U'é', true},    {0x0301, true},  {U'~', true},    {0x1F600, true},
      {0xFFFD, true},  {U'\t', false}, {0x7F, false},   {0x85, false},   {0xA0, false},   {0x3000, false},
      {0x2028, false}, {0xAD, false},  {0xFEFF, false}, {0xE000, false}, {0x0378, false}, {0xD800, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(hex(c.c));
    EXPECT_EQ(velarta::esImprimible(c.c), c.imprimible);
  }
}

TEST(Unicode, BlancosComoLosDeGo) {
  const std::vector<char32_t> blancos = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                                         0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Many of these sit right beside a blank range to catch limits that are off by one: 0x08 and
  // 0x0E around 0x09 to 0x0D, 0x84 and 0x86 around 0x85, 0x1FFF and 0x200B around 0x2000 to
  // 0x200A.
  const std::vector<char32_t> otros = {0x00,   0x08,   0x0E,   0x1C,   0x1F,   U'a',   0x84,   0x86,
                                       0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF, 0x1FFF, 0x200D, 0xD800};
  for (const char32_t c : blancos) {
    SCOPED_TRACE(hex(c));
    EXPECT_TRUE(velarta::esBlanco(c));
  }
  for (const char32_t c : otros) {
    SCOPED_TRACE(hex(c));
    EXPECT_FALSE(velarta::esBlanco(c));
  }
}

TEST(Unicode, MayusculaYMinusculaSimples) {
  struct caso {
    char32_t c, mayuscula, minuscula;
  };
  // The mappings go one character to one character and need not reverse: U+1E9E lowers to ß, but ß
  // has itself as capital. Code points without a mapping, invalid ones included, return unchanged.
  const caso casos[] = {
      {U'a', U'A', U'a'},     {U'A', U'A', U'a'},       {U'ñ', U'Ñ', U'ñ'},       {U'ß', U'ß', U'ß'},
      {0x1E9E, 0x1E9E, U'ß'}, {0x01C5, 0x01C4, 0x01C6}, {U'ς', U'Σ', U'ς'},       {U'ı', U'I', U'ı'},
      {0x0130, 0x0130, U'i'}, {U'1', U'1', U'1'},       {0xD800, 0xD800, 0xD800}, {0x110000, 0x110000, 0x110000},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(hex(c.c));
    EXPECT_EQ(velarta::mayuscula(c.c), c.mayuscula);
    EXPECT_EQ(velarta::minuscula(c.c), c.minuscula);
  }
}

TEST(Unicode, PlegadoSimple) {
  struct caso {
    char32_t c, pliegue;
  };
  // Folding is not the same as lowering: 0xAB70, a small Cherokee letter, folds to the capital
  // 0x13A0, and ς folds to σ although it is already small. The ligature 0xFB01 stays because its
  // folding would need two letters. 0x0130 and 0x0131 stay too, which keeps them distinct from i
  // in igualesSinCaso.
  const caso casos[] = {
      {U'A', U'a'},     {U'a', U'a'},     {0x212A, U'k'},   {U'K', U'k'},     {0x017F, U's'},   {U'Σ', U'σ'},
      {U'ς', U'σ'},     {0x1E9E, U'ß'},   {U'ß', U'ß'},     {0x0130, 0x0130}, {0x0131, 0x0131}, {0x1F88, 0x1F80},
      {0x1FAF, 0x1FA7}, {0x1FBC, 0x1FB3}, {0x1FCC, 0x1FC3}, {0x1FFC, 0x1FF3}, {0x1F80, 0x1F80}, {0xFB01, 0xFB01},
      {0x13F8, 0x13F0}, {0xAB70, 0x13A0}, {0x2126, U'ω'},   {U'Ñ', U'ñ'},     {U'1', U'1'},     {0xD800, 0xD800},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(hex(c.c));
    EXPECT_EQ(velarta::plegar(c.c), c.pliegue);
  }
}

TEST(Unicode, PrimeraLetraDeLaDescomposicionCanonica) {
  struct caso {
    char32_t c, primera;
  };
  // The decomposition is followed to its end: 0x1F82 goes through 0x1F02 and 0x1F00 to 0x03B1.
  // Hangul syllables give their leading consonant, 0x1100 for both 0xAC00 and 0xAC01. 0xFB01 and ½
  // have only compatibility decompositions, so they stay.
  const caso casos[] = {
      {U'é', U'e'},     {U'Ñ', U'N'},     {U'ü', U'u'},     {0x01D6, U'u'},   {0x1F71, 0x03B1},     {0x1F82, 0x03B1},
      {0x2126, 0x03A9}, {0x03A9, 0x03A9}, {0xAC00, 0x1100}, {0xAC01, 0x1100}, {0x0344, 0x0308},     {0xFB01, 0xFB01},
      {U'½', U'½'},     {U'A', U'A'},     {0x00C7, U'C'},   {0xD800, 0xD800}, {0x110000, 0x110000},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(hex(c.c));
    EXPECT_EQ(velarta::primeraDeNFD(c.c), c.primera);
  }
}

TEST(Unicode, RecortarBlancosComoTrimSpace) {
  struct caso {
    std::string entrada, salida;
  };
  // Only the ends are trimmed, so the space inside "a b" survives, and blanks of two or three
  // bytes must go whole.
  const caso casos[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\u00a0a\u3000", "a"},
      {"\u2028\u0085x\u2029\u202f", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // a zero-width space is a format character
      {"\xff a \xff", "\xff a \xff"},      // invalid bytes are not white space
      {" \xe2\x80", "\xe2\x80"},           // nor is a truncated sequence at the end
      {"\xa0 x", "\xa0 x"},                // a lone continuation byte is not U+00A0
      {"x \xc2", "x \xc2"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(velarta::citar(c.entrada));
    EXPECT_EQ(velarta::recortarBlancos(c.entrada), c.salida);
  }
}

TEST(Unicode, PartirEnBlancosComoFields) {
  struct caso {
    std::string entrada;
    std::vector<std::string> piezas;
  };
  // A run of blanks separates once, and blanks at the ends add no empty pieces, so input made only
  // of blanks gives none. The control character 0x01 and invalid bytes are kept as content.
  const caso casos[] = {
      {"", {}},
      {" \u3000 ", {}},
      {"a", {"a"}},
      {"  uno\t\tdos\r\ntres ", {"uno", "dos", "tres"}},
      {"a\u00a0b\u2028c\u0085d", {"a", "b", "c", "d"}},
      {"a\u200bb \x01", {"a\u200bb", "\x01"}},
      {"\xff \xfe", {"\xff", "\xfe"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(velarta::citar(c.entrada));
    const auto piezas = velarta::partirEnBlancos(c.entrada);
    // Copies the pieces into std::string so that they compare with the table whatever element type
    // the split returns.
    EXPECT_EQ(std::vector<std::string>(piezas.begin(), piezas.end()), c.piezas);
  }
}

}  // namespace
