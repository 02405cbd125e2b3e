/*
 * Converts text between UTF-8 and single-byte encodings whose lower half is ASCII. A label, or the
 * built-in Latin-1 choice, selects a table of 128 characters, and the resulting object keeps only
 * a pointer to it. Decoding indexes that table by byte, while encoding searches it for the
 * character and takes the index back as the byte. A failed conversion returns just an error, never
 * the part already converted.
 */
#include "base/codificacion.hpp"

#include <algorithm>
#include <cstring>

#include "base/codificacion_tablas.hpp"
#include "base/texto.hpp"

namespace velarta {

namespace {

// ISO-8859-1 proper: the WHATWG table sends its labels to windows-1252, but
// XML documents that declare it mean the bytes as code points (ISO/IEC 8859-1
// with the C1 controls, as Unicode's first 256 code points).
constexpr auto altosLatin1 = [] {
  struct t {
    char16_t c[128];
  } r{};
  for (int i = 0; i < 128; ++i) r.c[i] = static_cast<char16_t>(0x80 + i);
  return r;
}();
// Objects from `latin1` point here, so it needs static lifetime. No entry is 0, so decoding with
// it accepts every byte.
const tablaCodificacion tablaLatin1{"ISO-8859-1", altosLatin1.c};

bool esEspacioASCII(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

resultado_o<codificacion> codificacion::porEtiqueta(std::string_view etiqueta) {
  std::string_view recortada = etiqueta;
  while (!recortada.empty() && esEspacioASCII(recortada.front())) recortada.remove_prefix(1);
  while (!recortada.empty() && esEspacioASCII(recortada.back())) recortada.remove_suffix(1);
  std::string clave(recortada);
  // Only ASCII letters are folded, independently of the locale; other bytes stay as they came and
  // must match exactly.
  for (char& c : clave)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto* inicio = etiquetasCodificacion;
  const auto* fin = etiquetasCodificacion + numeroEtiquetasCodificacion;
  // The binary search needs the labels sorted in `strcmp` order, in lower case like `clave`; an
  // entry out of order could become unfindable.
  const auto* e = std::lower_bound(inicio, fin, clave, [](const etiquetaCodificacion& x, const std::string& k) {
    return std::strcmp(x.etiqueta, k.c_str()) < 0;
  });
  // `lower_bound` gives only the first label not below `clave`, so equality is still checked. This
  // comparison covers the full length, so a label with an embedded NUL is refused.
  if (e == fin || clave != e->etiqueta) return falla("codificación desconocida: " + mostrar(etiqueta));
  return codificacion(&tablasCodificacion[e->tabla]);
}

codificacion codificacion::latin1() { return codificacion(&tablaLatin1); }

std::string_view codificacion::nombre() const { return tabla_->nombre; }

resultado_o<std::string> codificacion::aUTF8(std::string_view bytes) const {
  std::string salida;
  salida.reserve(bytes.size() + bytes.size() / 8);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      salida.push_back(static_cast<char>(b));
      continue;
    }
    const char16_t c = tabla_->altos[b - 0x80];
    // A 0 entry marks a byte with no character assigned.
    if (c == 0) return falla(formato("byte 0x%02X sin carácter en %s en la posición %zu", b, tabla_->nombre, i));
    escribirRuna(salida, c);
  }
  return salida;
}

resultado_o<std::string> codificacion::deUTF8(std::string_view texto) const { return desdeUTF8(texto, false, false); }

resultado_o<std::string> codificacion::deUTF8ConReferencias(std::string_view texto, bool soloASCII) const {
  return desdeUTF8(texto, true, soloASCII);
}

// One loop for both: a character the table lacks (or any non-ASCII one with
// `soloASCII`) is the error, or with `referencias` a numeric character
// reference.
resultado_o<std::string> codificacion::desdeUTF8(std::string_view texto, bool referencias, bool soloASCII) const {
  std::string salida;
  salida.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    const auto b = static_cast<unsigned char>(texto[i]);
    if (b < 0x80) {
      salida.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t largo = 0;
    const char32_t c = leerRuna(texto, i, largo);
    // A genuine U+FFFD takes three bytes in UTF-8, so the length of 1 tells a malformed byte from
    // that character.
    if (c == 0xFFFD && largo == 1) return falla(formato("UTF-8 no válido en la posición %zu", i));
    const char16_t* altos = tabla_->altos;
    const auto* p = std::find(altos, altos + 128, c);
    if (soloASCII || c > 0xFFFF || p == altos + 128) {
      if (!referencias)
        return falla(formato("el carácter U+%04X no cabe en %s", static_cast<unsigned>(c), tabla_->nombre));
      // The reference is decimal: U+20AC, absent from Latin-1, becomes "&#8364;".
      salida += formato("&#%u;", static_cast<unsigned>(c));
    } else {
      // In Latin-1, U+00E9 is found at index 0x69, giving byte 0xE9.
      salida.push_back(static_cast<char>(0x80 + (p - altos)));
    }
    i += largo;
  }
  return salida;
}

}  // namespace velarta
