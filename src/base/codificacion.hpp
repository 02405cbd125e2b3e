// Single-byte text encodings named by their WHATWG Encoding Standard labels
// (ISO-8859-2 … ISO-8859-16, windows-874 and windows-1250 … windows-1258),
// plus ISO-8859-1 proper, and the conversions between them and UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velarta {

struct tablaCodificacion;  // one 128-entry table for the bytes 0x80…0xFF

// One single-byte encoding: every character is one byte. A small value that
// refers to a table built into the program, so copying it costs nothing.
class codificacion final {
 public:
  // The encoding that the WHATWG label table gives to `etiqueta` (leading and
  // trailing ASCII white space ignored, ASCII letters compared without case).
  // So "latin1", "iso-8859-1", "us-ascii" and "windows-1252" all give
  // windows-1252. Only the single-byte encodings listed above are known;
  // any other label: "codificación desconocida: %s" (the label as given).
  static resultado_o<codificacion> porEtiqueta(std::string_view etiqueta);

  // ISO-8859-1 proper: each byte is the code point of the same number (not
  // the WHATWG reading of the label, which is windows-1252).
  static codificacion latin1();

  // The encoding's name as the WHATWG table writes it ("ISO-8859-15",
  // "windows-1252"), and "ISO-8859-1" for latin1().
  std::string_view nombre() const;

  // Decodes `bytes` to UTF-8. A byte to which the encoding gives no character
  // is an error: "byte 0x%02X sin carácter en %s en la posición %d" (the byte,
  // the name, its offset); nothing is replaced by U+FFFD.
  resultado_o<std::string> aUTF8(std::string_view bytes) const;

  // Encodes UTF-8 text into this encoding. Invalid UTF-8 is an error
  // "UTF-8 no válido en la posición %d"; a character the encoding cannot
  // hold is an error "el carácter U+%04X no cabe en %s" (never a '?').
  resultado_o<std::string> deUTF8(std::string_view texto) const;

  // Encodes UTF-8 text for an XML document in this encoding: a character
  // the encoding cannot hold, and with `soloASCII` every character above
  // U+007F, is written as a numeric character reference "&#N;" (XML 1.0
  // §4.1), which a reader takes back as the same character. Only for text
  // whose characters outside ASCII stand in character data or attribute
  // values, where a reference is allowed. Invalid UTF-8: "UTF-8 no válido
  // en la posición %d".
  resultado_o<std::string> deUTF8ConReferencias(std::string_view texto, bool soloASCII) const;

  friend bool operator==(const codificacion& a, const codificacion& b) { return a.tabla_ == b.tabla_; }

 private:
  explicit codificacion(const tablaCodificacion* t) : tabla_(t) {}
  const tablaCodificacion* tabla_;
  resultado_o<std::string> desdeUTF8(std::string_view texto, bool referencias, bool soloASCII) const;
};

}  // namespace velarta
