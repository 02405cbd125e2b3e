/*
 * Helpers for UTF-8 text on top of utf8proc: printf-style formatting, reading and writing one code
 * point, quoting for messages, case conversion and caseless comparison. Quoting, conversion and
 * comparison walk their input with leerRuna and advance by the length it reports, so a malformed
 * byte is consumed alone and each loop ends. They tell such a byte from a genuine U+FFFD by that
 * length, 1 against 3. Nothing is kept between calls.
 */
#include "texto.hpp"

#include <cstdarg>
#include <cstdio>

#include <utf8proc.h>

namespace velarta {

std::string formato(const char* plantilla, ...) {
  va_list args;
  va_start(args, plantilla);
  // The arguments are read twice, first to measure and then to write. A va_list cannot be reused
  // once vsnprintf has consumed it, so the measuring pass gets a copy.
  va_list copia;
  va_copy(copia, args);
  const int largo = std::vsnprintf(nullptr, 0, plantilla, copia);
  va_end(copia);
  std::string salida;
  // Zero (an empty result) and a negative value (a formatting failure) both return an empty
  // string.
  if (largo > 0) {
    salida.resize(static_cast<std::size_t>(largo));
    // The extra 1 is for the terminating null, which lands on the string's own terminator.
    std::vsnprintf(salida.data(), salida.size() + 1, plantilla, args);
  }
  va_end(args);
  return salida;
}

// Decodes the code point at `pos` and sets `largo` to the bytes it took: "é" (C3 A9) gives 2,
// while a C3 with no continuation gives U+FFFD and 1. `largo` is never 0, which the callers' loops
// depend on.
char32_t leerRuna(std::string_view s, std::size_t pos, std::size_t& largo) {
  utf8proc_int32_t runa = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                                  static_cast<utf8proc_ssize_t>(s.size() - pos), &runa);
  if (n <= 0 || runa < 0) {
    largo = 1;
    return U'\uFFFD';
  }
  largo = static_cast<std::size_t>(n);
  return static_cast<char32_t>(runa);
}

void escribirRuna(std::string& salida, char32_t c) {
  // Four bytes hold the longest UTF-8 sequence. A value above U+10FFFF encodes to zero bytes, so
  // nothing is appended.
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  salida.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

namespace {

// Printable as a quoted message shows it: letters, marks, numbers,
// punctuation, symbols and the ASCII space.
bool esImprimible(char32_t c) {
  // Accepted by itself because its category, ZS, is not in the list below; other spaces such as
  // U+00A0 therefore get escaped.
  if (c == U' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

}  // namespace

// `maxCaracteres` counts characters read from `s`, not bytes written: an escape of ten characters
// counts as one. Text past the limit is dropped without a mark.
std::string citar(std::string_view s, std::size_t maxCaracteres) {
  static const char hex[] = "0123456789abcdef";
  std::string salida = "\"";
  std::size_t caracteres = 0;
  for (std::size_t i = 0; i < s.size() && caracteres < maxCaracteres; ++caracteres) {
    std::size_t largo = 1;
    const char32_t c = leerRuna(s, i, largo);
    const bool invalido = c == U'\uFFFD' && largo == 1 && static_cast<unsigned char>(s[i]) >= 0x80;
    if (invalido) {
      const auto b = static_cast<unsigned char>(s[i]);
      salida += "\\x";
      salida += hex[b >> 4];
      salida += hex[b & 15];
    } else if (c == U'"' || c == U'\\') {
      salida += '\\';
      salida += static_cast<char>(c);
    } else if (esImprimible(c)) {
      salida.append(s.substr(i, largo));
    } else {
      switch (c) {
        case U'\a': salida += "\\a"; break;
        case U'\b': salida += "\\b"; break;
        case U'\f': salida += "\\f"; break;
        case U'\n': salida += "\\n"; break;
        case U'\r': salida += "\\r"; break;
        case U'\t': salida += "\\t"; break;
        case U'\v': salida += "\\v"; break;
        default: {
          // ASCII controls without a short escape take two digits, so ESC becomes \x1b.
          if (c < 0x20 || c == 0x7f) {
            salida += "\\x";
            salida += hex[(c >> 4) & 15];
            salida += hex[c & 15];
          } else {
            const int digitos = c < 0x10000 ? 4 : 8;
            salida += c < 0x10000 ? "\\u" : "\\U";
            for (int d = digitos - 1; d >= 0; --d) salida += hex[(c >> (4 * d)) & 15];
          }
        }
      }
    }
    i += largo;
  }
  salida += '"';
  return salida;
}

namespace {
// `cambio` maps one code point to one code point, whose encoding may differ in length, so the
// reserved size is only an estimate.
template <class Cambio>
std::string cambiarCaso(std::string_view s, Cambio cambio) {
  std::string salida;
  salida.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t largo = 1;
    const char32_t c = leerRuna(s, i, largo);
    if (c == U'\uFFFD' && largo == 1) {
      salida += s[i];  // an invalid byte stays as it is
    } else {
      escribirRuna(salida, static_cast<char32_t>(cambio(static_cast<utf8proc_int32_t>(c))));
    }
    i += largo;
  }
  return salida;
}
}  // namespace

std::string mayusculas(std::string_view s) { return cambiarCaso(s, utf8proc_toupper); }
std::string minusculas(std::string_view s) { return cambiarCaso(s, utf8proc_tolower); }

bool igualesSinCaso(std::string_view a, std::string_view b) {
  // Characters compare equal when their simple case folds meet; U+017F and
  // U+212A fold to the ASCII "s" and "k" they stand beside.
  auto pliegue = [](char32_t c) -> char32_t {
    if (c == 0x17F) return U's';
    if (c == 0x212A) return U'k';
    // Going up and then down joins letters that share a capital: "ς" and "σ" both pass through "Σ"
    // and end as "σ".
    return static_cast<char32_t>(utf8proc_tolower(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
  };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t la = 1, lb = 1;
    const char32_t ca = leerRuna(a, i, la), cb = leerRuna(b, j, lb);
    const bool invalidoA = ca == U'\uFFFD' && la == 1, invalidoB = cb == U'\uFFFD' && lb == 1;
    // An invalid byte matches only the same invalid byte. Without this, FE and FF would compare
    // equal, as both decode to U+FFFD.
    if (invalidoA || invalidoB) {
      if (!(invalidoA && invalidoB && a[i] == b[j])) return false;
    } else if (ca != cb && pliegue(ca) != pliegue(cb)) {
      return false;
    }
    i += la;
    j += lb;
  }
  // Both must be used up, or a prefix such as "ab" would equal "abc".
  return i == a.size() && j == b.size();
}

}  // namespace velarta
