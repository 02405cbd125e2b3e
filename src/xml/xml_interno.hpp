// What the XML tokenizer knows of single characters: the byte classes of its
// scanning loops, strict UTF-8, and the characters XML 1.0 allows in text and
// in names. Only the tokenizer's own files include it.
#pragma once

#include <string_view>

namespace velarta::caracteresXML {

// Byte classes for the scanning loops.
enum : unsigned char {
  comun = 0,      // a character that needs no attention
  especial = 1,   // < & ] CR " ' : the loops decide
  prohibido = 2,  // C0 controls other than tab, LF and CR (XML 1.0 §2.2)
  multibyte = 3,  // first or later byte of a UTF-8 sequence
};

inline constexpr auto clases = [] {
  struct t {
    unsigned char c[256];
  } r{};
  for (int i = 0; i < 0x20; ++i) r.c[i] = prohibido;
  r.c['\t'] = comun;
  r.c['\n'] = comun;
  r.c['\r'] = especial;
  for (const char e : {'<', '&', ']', '"', '\''}) r.c[static_cast<unsigned char>(e)] = especial;
  for (int i = 0x80; i < 0x100; ++i) r.c[i] = multibyte;
  return r;
}();

inline unsigned char claseDe(char c) { return clases.c[static_cast<unsigned char>(c)]; }

inline bool esEspacio(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Decodes one UTF-8 sequence at p (strict RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF). Gives its length, 0 when invalid.
inline int leerUTF8(const char* p, const char* fin, char32_t& c) {
  const auto b0 = static_cast<unsigned char>(*p);
  if (b0 < 0x80) {
    c = b0;
    return 1;
  }
  int largo;
  char32_t minimo;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    largo = 2, minimo = 0x80, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    largo = 3, minimo = 0x800, c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    largo = 4, minimo = 0x10000, c = b0 & 0x07;
  } else {
    return 0;
  }
  if (fin - p < largo) return 0;
  for (int i = 1; i < largo; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < minimo || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return largo;
}

// Char of XML 1.0 §2.2, for code points at or above 0x80.
inline bool esCaracterAlto(char32_t c) { return c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000; }

// NameStartChar and NameChar of XML 1.0 (fifth edition) §2.3.
inline bool esInicioNombre(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

inline bool esDeNombre(char32_t c) {
  if (esInicioNombre(c)) return true;
  if (c < 0x80) return (c >= '0' && c <= '9') || c == '-' || c == '.';
  return c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// A QName of Namespaces in XML 1.0 §3 (or, without `conPrefijo`, an NCName:
// a processing instruction's target, §7): no colon but, for a QName, one
// between a non-empty prefix and a non-empty local part.
inline bool esNombreConEspacios(std::string_view n, bool conPrefijo) {
  const auto dos = n.find(':');
  if (dos == std::string_view::npos) return true;
  return conPrefijo && dos > 0 && dos + 1 < n.size() && n.find(':', dos + 1) == std::string_view::npos;
}

// A name with one colon between a non-empty prefix and a non-empty local
// part is split there; any other name is wholly the local name.
inline void partirNombre(std::string_view n, std::string_view& prefijo, std::string_view& local) {
  const auto dos = n.find(':');
  if (dos != std::string_view::npos && dos > 0 && dos + 1 < n.size() &&
      n.find(':', dos + 1) == std::string_view::npos) {
    prefijo = n.substr(0, dos);
    local = n.substr(dos + 1);
  } else {
    prefijo = {};
    local = n;
  }
}

}  // namespace velarta::caracteresXML
