// Character properties from the Unicode tables (through utf8proc): general
// category, case mappings, case folding, white space and canonical
// decomposition, and the white-space splitting built on them. Whole-text
// upper- and lower-casing is `mayusculas`/`minusculas` of texto.hpp, which
// apply `mayuscula`/`minuscula` below character by character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velarta {

// The Unicode general categories (UAX #44 §5.7.1), in utf8proc's order.
enum class categoria : std::uint8_t {
  Cn,
  Lu,
  Ll,
  Lt,
  Lm,
  Lo,
  Mn,
  Mc,
  Me,
  Nd,
  Nl,
  No,
  Pc,
  Pd,
  Ps,
  Pe,
  Pi,
  Pf,
  Po,
  Sm,
  Sc,
  Sk,
  So,
  Zs,
  Zl,
  Zp,
  Cc,
  Cf,
  Cs,
  Co,
};

// The general category of `c`. Surrogates (U+D800–U+DFFF) are Cs; code
// points above U+10FFFF and unassigned ones are Cn.
categoria categoriaDe(char32_t c);

// The two-letter name of a category ("Lu", "Cf" …).
std::string_view nombreCategoria(categoria k);

// True for the category group Other: control (Cc), format (Cf), surrogate
// (Cs), private use (Co) and unassigned (Cn) code points.
bool esOtro(char32_t c);

// Printable as quoted text shows it: letters, marks, numbers, punctuation,
// symbols (the categories L, M, N, P, S) and the ASCII space. Every other space, control and format character is not.
bool esImprimible(char32_t c);

// Unicode white space: U+0009–U+000D, U+0020,
// U+0085, U+00A0 and the separators Zs, Zl, Zp (U+1680, U+2000–U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000). U+200B and U+FEFF are not.
bool esBlanco(char32_t c);

// The simple (one-to-one) upper- and lower-case mappings of UnicodeData.txt;
// a character without one is returned unchanged ("ß" stays "ß").
char32_t mayuscula(char32_t c);
char32_t minuscula(char32_t c);

// Simple case folding (CaseFolding.txt, statuses C and S): two characters
// are equal ignoring case exactly when their folds are equal. "K", "k" and
// the Kelvin sign fold alike; "ẞ" folds to "ß"; the Turkish dotted capital
// I and dotless i have no simple folding and fold to themselves.
char32_t plegar(char32_t c);

// The first character of the canonical decomposition (NFD) of `c`, or `c`
// when it has none: "é" gives "e", "Ñ" gives "N", the Ohm sign gives "Ω",
// the Hangul syllable "가" gives its leading jamo U+1100. Compatibility
// decompositions are not applied ("ﬁ" stays "ﬁ").
char32_t primeraDeNFD(char32_t c);

// `s` without the white space (esBlanco) at both ends; bytes that are not valid UTF-8 are never white space.
std::string_view recortarBlancos(std::string_view s);

// The pieces of `s` between runs of white space (esBlanco): no piece is empty; white space at both ends gives none.
// The pieces point into `s`.
std::vector<std::string_view> partirEnBlancos(std::string_view s);

// `utf8` in UTF-16 big-endian, with surrogate pairs above U+FFFF (the
// BMPString of RFC 7292 appendix B.1, PDF text strings). Each invalid byte
// counts as U+FFFD, as leerRuna reads it.
std::string aUTF16BE(std::string_view utf8);

// UTF-16 big-endian (or UCS-2) in UTF-8; nothing for an odd length or a
// surrogate without its pair.
std::optional<std::string> deUTF16BE(std::string_view bytes);

// Each byte read as the code point of the same number (ISO-8859-1), in UTF-8.
std::string deLatin1(std::string_view bytes);

}  // namespace velarta
