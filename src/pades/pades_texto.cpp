/*
 * Scans the whole text before choosing a string form, since a single byte from 0x80 up sends all
 * of it to hex.
 */
#include "pades/pades_texto.hpp"

#include "pades/sello.hpp"
#include "base/texto.hpp"
#include "base/unicode.hpp"

namespace velarta {

std::string textoPDF(std::string_view utf8) {
  bool ascii = true;
  for (const char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string r = "(";
    for (const char c : utf8) {
      if (c == '\\' || c == '(' || c == ')') r += '\\';
      // A bare CR inside a literal string would be read back as a line feed.
      if (c == '\r')
        r += "\\r";
      else
        r += c;
    }
    return r + ")";
  }
  return "<FEFF" + enHex(aUTF16BE(utf8), true) + ">";
}

}  // namespace velarta
