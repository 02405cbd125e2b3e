/*
 * Formats messages and escapes, recases and compares UTF-8 text. The character loops all read
 * through leerRuna, which hands back a code point with its byte length, and they advance by that
 * length until the input or a character limit runs out. An undecodable byte comes back as U+FFFD
 * with length 1, while a real U+FFFD takes three bytes, so the pair tells them apart. utf8proc
 * decodes and encodes; unicode.hpp supplies the printable test and the case mappings.
 */
#include "base/texto.hpp"

#include <cstdarg>
#include <cstdio>

#include <utf8proc.h>

#include "base/unicode.hpp"

namespace velarta {

std::string formato(const char* plantilla, ...) {
  va_list args;
  va_start(args, plantilla);
  // The measuring pass uses up the list it is given, so it gets a copy and args stays unread for
  // the second pass.
  va_list copia;
  va_copy(copia, args);
  const int largo = std::vsnprintf(nullptr, 0, plantilla, copia);
  va_end(copia);
  std::string salida;
  if (largo > 0) {
    salida.resize(static_cast<std::size_t>(largo));
    // The size passed includes the terminating null, which lands on the string's own terminator.
    std::vsnprintf(salida.data(), salida.size() + 1, plantilla, args);
  }
  va_end(args);
  return salida;
}

char32_t leerRuna(std::string_view s, std::size_t pos, std::size_t& largo) {
  utf8proc_int32_t runa = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                                  static_cast<utf8proc_ssize_t>(s.size() - pos), &runa);
  // n is zero when nothing is left at pos and negative for a malformed sequence; length 1 keeps
  // the caller's loop moving.
  if (n <= 0 || runa < 0) {
    largo = 1;
    return U'\uFFFD';
  }
  largo = static_cast<std::size_t>(n);
  return static_cast<char32_t>(runa);
}

void escribirRuna(std::string& salida, char32_t c) {
  // Surrogates and values past U+10FFFF have no UTF-8 form: they are written
  // as U+FFFD, never as CESU-8 or nothing.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = U'\uFFFD';
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  salida.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

namespace {

// Appends the character of `s` at `i` (`largo` bytes, code point `c`) as
// the quoted forms write it: printable characters as they are, control and
// other non-printable characters as escapes, invalid bytes as \xNN; with
// `comillas`, backslash and double quote escaped too.
void anadirEscapado(std::string& salida, std::string_view s, std::size_t i, std::size_t largo, char32_t c,
                    bool comillas) {
  const bool invalido = c == U'\uFFFD' && largo == 1 && static_cast<unsigned char>(s[i]) >= 0x80;
  // Tested before esImprimible: U+FFFD is a symbol and so printable, and the raw bad byte would be
  // copied out.
  if (invalido) {
    salida += "\\x" + enHex(s.substr(i, 1));
  } else if (comillas && (c == U'"' || c == U'\\')) {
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
        if (c < 0x20 || c == 0x7f) {
          salida += "\\x" + enHex(std::string(1, static_cast<char>(c)));
        } else if (c < 0x10000) {
          salida += formato("\\u%04x", static_cast<unsigned>(c));
        } else {
          salida += formato("\\U%08x", static_cast<unsigned>(c));
        }
      }
    }
  }
}

}  // namespace

std::string citar(std::string_view s, std::size_t maxCaracteres) {
  std::string salida = "\"";
  std::size_t caracteres = 0;
  for (std::size_t i = 0; i < s.size() && caracteres < maxCaracteres; ++caracteres) {
    std::size_t largo = 1;
    const char32_t c = leerRuna(s, i, largo);
    anadirEscapado(salida, s, i, largo, c, true);
    i += largo;
  }
  salida += '"';
  return salida;
}

std::string mostrar(std::string_view s, std::size_t maxCaracteres) {
  std::string salida;
  std::size_t caracteres = 0, i = 0;
  for (; i < s.size() && caracteres < maxCaracteres; ++caracteres) {
    std::size_t largo = 1;
    const char32_t c = leerRuna(s, i, largo);
    anadirEscapado(salida, s, i, largo, c, false);
    i += largo;
  }
  // i falls short of the end only when the limit stopped the loop; the mark is not counted in
  // maxCaracteres.
  if (i < s.size()) salida += "…";
  return salida;
}

namespace {
std::string cambiarCaso(std::string_view s, char32_t (*cambio)(char32_t)) {
  std::string salida;
  // Only a first guess, since a mapping can change the byte length: "Ⱥ" takes two bytes, its lower
  // case "ⱥ" three.
  salida.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t largo = 1;
    const char32_t c = leerRuna(s, i, largo);
    if (c == U'\uFFFD' && largo == 1) {
      salida += s[i];  // an invalid byte stays as it is
    } else {
      escribirRuna(salida, cambio(c));
    }
    i += largo;
  }
  return salida;
}
}  // namespace

std::string enHex(std::string_view bytes, bool mayusculas) {
  const char* kCifras = mayusculas ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string salida;
  salida.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Where char is signed, a byte from 0x80 up would shift to a negative index; as unsigned, 0xE9
    // gives 14 and 9, "e9".
    const auto b = static_cast<unsigned char>(c);
    salida += kCifras[b >> 4];
    salida += kCifras[b & 15];
  }
  return salida;
}

std::string mayusculas(std::string_view s) { return cambiarCaso(s, mayuscula); }
std::string minusculas(std::string_view s) { return cambiarCaso(s, minuscula); }

bool igualesSinCaso(std::string_view a, std::string_view b) {
  // Equal under simple case folding, character by character; invalid bytes
  // only match the same byte.
  std::size_t i = 0, j = 0;
  // Each side keeps its own index because matching characters can differ in length: "K" is one
  // byte, the Kelvin sign three.
  while (i < a.size() && j < b.size()) {
    std::size_t la = 1, lb = 1;
    const char32_t ca = leerRuna(a, i, la), cb = leerRuna(b, j, lb);
    const bool invalidoA = ca == U'\uFFFD' && la == 1, invalidoB = cb == U'\uFFFD' && lb == 1;
    if (invalidoA || invalidoB) {
      // A bad byte against a real U+FFFD fails here, though both read as the same code point.
      if (!(invalidoA && invalidoB && a[i] == b[j])) return false;
    } else if (ca != cb && plegar(ca) != plegar(cb)) {
      return false;
    }
    i += la;
    j += lb;
  }
  // If one text is a prefix of the other, an index stops short and the answer is false; two empty
  // texts are equal.
  return i == a.size() && j == b.size();
}

}  // namespace velarta
