/*
 * Converts bytes to base64 text and back, in the standard or the URL alphabet. Both directions
 * start from letras, which the decoder turns into a reverse table. The two public decoders share
 * decodificar and differ only in whether "=" padding is demanded or refused; both skip CR and LF,
 * and a failure names the input byte where decoding stopped.
 */
#include "base64.hpp"

#include <array>

#include "texto.hpp"

namespace velarta {

namespace {

const char* letras(alfabeto a) {
  return a == alfabeto::estandar ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                 : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

std::array<signed char, 256> tablaInversa(alfabeto a) {
  std::array<signed char, 256> t{};
  // -1 marks bytes outside the alphabet; zero could not, being the value of "A".
  t.fill(-1);
  const char* l = letras(a);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(l[i])] = static_cast<signed char>(i);
  return t;
}

const std::array<signed char, 256>& inversa(alfabeto a) {
  // Each table is built once, on the first call, and lives until the program ends, so the returned
  // reference stays valid.
  static const auto estandar = tablaInversa(alfabeto::estandar);
  static const auto url = tablaInversa(alfabeto::url);
  return a == alfabeto::estandar ? estandar : url;
}

std::unexpected<error> ilegible(std::size_t posicion) {
  return falla(formato("illegal base64 data at input byte %zu", posicion));
}

// Decodes; with `relleno`, a final group must be completed by "=" as RFC 4648
// writes it and nothing may follow the padding.
resultado_o<std::string> decodificar(std::string_view texto, alfabeto a, bool relleno) {
  const auto& t = inversa(a);
  std::string salida;
  salida.reserve(texto.size() / 4 * 3 + 3);
  unsigned grupo = 0;
  int enGrupo = 0;
  std::size_t inicioGrupo = 0;
  std::size_t i = 0;
  for (; i < texto.size(); ++i) {
    const auto c = static_cast<unsigned char>(texto[i]);
    if (c == '\r' || c == '\n') continue;
    // Leaves `i` on the first "=" for the padding loop. Without `relleno`, "=" is not in the table
    // and fails like any foreign byte.
    if (c == '=' && relleno) break;
    const int v = t[c];
    if (v < 0) return ilegible(i);
    if (enGrupo == 0) inicioGrupo = i;
    grupo = grupo << 6 | static_cast<unsigned>(v);
    if (++enGrupo == 4) {
      salida += static_cast<char>(grupo >> 16);
      salida += static_cast<char>(grupo >> 8 & 0xff);
      salida += static_cast<char>(grupo & 0xff);
      grupo = 0;
      enGrupo = 0;
    }
  }
  // One letter carries six bits, too few for a byte: "QUJDR" fails at byte 4, where the lone "R"
  // stands.
  if (enGrupo == 1) return ilegible(inicioGrupo);
  if (relleno) {
    // Padding: exactly the "=" that complete the group, then only CR/LF.
    int iguales = 0;
    for (; i < texto.size(); ++i) {
      const char c = texto[i];
      if (c == '\r' || c == '\n') continue;
      // Only a group of two or three letters takes padding, up to four characters in all: "QUJD="
      // fails at byte 4, and so does the third "=" of "QQ===".
      if (c != '=' || enGrupo == 0 || enGrupo + iguales >= 4) return ilegible(i);
      ++iguales;
    }
    if (enGrupo != 0 && enGrupo + iguales != 4) return ilegible(texto.size());
  }
  // Two letters hold 12 bits, a byte and 4 filler bits: "QQ" is 16 and 16, 1040 together, and 1040
  // >> 4 is 65, "A". Three hold 18, two bytes and 2 filler bits.
  if (enGrupo == 2) {
    salida += static_cast<char>(grupo >> 4);
  } else if (enGrupo == 3) {
    salida += static_cast<char>(grupo >> 10);
    salida += static_cast<char>(grupo >> 2 & 0xff);
  }
  return salida;
}

}  // namespace

std::string aBase64(std::string_view datos, alfabeto a) {
  const char* l = letras(a);
  std::string salida;
  // Exact size, rounded up to whole groups: 4 bytes give 6 / 3 * 4 = 8 letters.
  salida.reserve((datos.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= datos.size(); i += 3) {
    // Three bytes make 24 bits, cut into four indexes: "ABC" is 0x414243, giving 16, 20, 9, 3,
    // "QUJD".
    const unsigned g = static_cast<unsigned char>(datos[i]) << 16 | static_cast<unsigned char>(datos[i + 1]) << 8 |
                       static_cast<unsigned char>(datos[i + 2]);
    salida += l[g >> 18];
    salida += l[g >> 12 & 63];
    salida += l[g >> 6 & 63];
    salida += l[g & 63];
  }
  // The missing bytes count as zero bits, and "=" fills the group to four: "A" gives "QQ==", "AB"
  // gives "QUI=".
  if (datos.size() - i == 1) {
    const unsigned g = static_cast<unsigned char>(datos[i]) << 16;
    salida += l[g >> 18];
    salida += l[g >> 12 & 63];
    salida += "==";
  } else if (datos.size() - i == 2) {
    const unsigned g = static_cast<unsigned char>(datos[i]) << 16 | static_cast<unsigned char>(datos[i + 1]) << 8;
    salida += l[g >> 18];
    salida += l[g >> 12 & 63];
    salida += l[g >> 6 & 63];
    salida += '=';
  }
  return salida;
}

resultado_o<std::string> deBase64(std::string_view texto, alfabeto a) { return decodificar(texto, a, true); }

resultado_o<std::string> deBase64SinRelleno(std::string_view texto, alfabeto a) {
  return decodificar(texto, a, false);
}

}  // namespace velarta
