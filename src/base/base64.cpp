#include "base/base64.hpp"

#include <algorithm>

#include <array>

#include "base/texto.hpp"

namespace velarta {

namespace {

const char* letras(alfabeto a) {
  return a == alfabeto::estandar ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                 : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

std::array<signed char, 256> tablaInversa(alfabeto a) {
  std::array<signed char, 256> t{};
  t.fill(-1);
  const char* l = letras(a);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(l[i])] = static_cast<signed char>(i);
  return t;
}

const std::array<signed char, 256>& inversa(alfabeto a) {
  static const auto estandar = tablaInversa(alfabeto::estandar);
  static const auto url = tablaInversa(alfabeto::url);
  return a == alfabeto::estandar ? estandar : url;
}

std::unexpected<error> ilegible(std::size_t posicion) {
  return falla(formato("illegal base64 data at input byte %zu", posicion));
}

bool esSaltoDeLinea(char c) { return c == '\r' || c == '\n'; }

// Appends the `n` - 1 bytes that a quantum of `n` characters (2 to 4) holds.
// Bits past the last whole byte are ignored, as RFC 4648 §3.5 allows a
// decoder to.
void anadirCuanto(std::string& salida, const unsigned char (&v)[4], int n) {
  const unsigned grupo = unsigned{v[0]} << 18 | unsigned{v[1]} << 12 | unsigned{v[2]} << 6 | unsigned{v[3]};
  salida += static_cast<char>(grupo >> 16);
  if (n >= 3) salida += static_cast<char>(grupo >> 8 & 0xff);
  if (n == 4) salida += static_cast<char>(grupo & 0xff);
}

// Decodes quantum after quantum of four characters, CR and LF skipped
// anywhere. The error positions are the ones Go's encoding/base64 reports,
// which the messages carry: an invalid character at its own index; a
// quantum cut short by the end of the text at the end minus the characters
// it holds; with `relleno`, a misplaced "=" at its index, a missing second
// "=" at the end of the text, a wrong character after the first "=" at the
// index just before it, and anything after the padding at its index.
resultado_o<std::string> decodificar(std::string_view texto, alfabeto a, bool relleno) {
  const auto& t = inversa(a);
  const std::size_t fin = texto.size();
  std::string salida;
  salida.reserve(fin / 4 * 3 + 3);
  std::size_t si = 0;
  while (si < fin) {
    unsigned char v[4] = {};
    int j = 0;
    bool acabado = false;
    while (j < 4) {
      if (si == fin) {
        if (j == 0) return salida;
        if (j == 1 || relleno) return ilegible(si - static_cast<std::size_t>(j));
        acabado = true;
        break;
      }
      const char c = texto[si++];
      const int valor = t[static_cast<unsigned char>(c)];
      if (valor >= 0) {
        v[j++] = static_cast<unsigned char>(valor);
        continue;
      }
      if (esSaltoDeLinea(c)) continue;
      if (!relleno || c != '=' || j < 2) return ilegible(si - 1);
      if (j == 2) {  // "==" is due; the first "=" is read
        while (si < fin && esSaltoDeLinea(texto[si])) ++si;
        if (si == fin) return ilegible(fin);
        if (texto[si] != '=') return ilegible(si - 1);
        ++si;
      }
      while (si < fin && esSaltoDeLinea(texto[si])) ++si;
      if (si < fin) return ilegible(si);
      acabado = true;
      break;
    }
    anadirCuanto(salida, v, j);
    if (acabado) break;
  }
  return salida;
}

}  // namespace

std::string aBase64(std::string_view datos, alfabeto a) {
  const char* l = letras(a);
  std::string salida;
  salida.reserve((datos.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= datos.size(); i += 3) {
    const unsigned g = static_cast<unsigned char>(datos[i]) << 16 | static_cast<unsigned char>(datos[i + 1]) << 8 |
                       static_cast<unsigned char>(datos[i + 2]);
    salida += l[g >> 18];
    salida += l[g >> 12 & 63];
    salida += l[g >> 6 & 63];
    salida += l[g & 63];
  }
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

resultado_o<std::string> deB64(std::string_view texto) {
  while (!texto.empty() && (texto.back() == '=' || texto.back() == '\r' || texto.back() == '\n')) {
    texto.remove_suffix(1);
  }
  // Two single-byte searches (memchr) instead of find_first_of, which tests
  // every byte against the set one call at a time.
  const bool urlSegura = texto.find('-') != std::string_view::npos || texto.find('_') != std::string_view::npos;
  if (!urlSegura) return deBase64SinRelleno(texto, alfabeto::estandar);
  std::string mezcla(texto);
  std::replace(mezcla.begin(), mezcla.end(), '+', '-');
  std::replace(mezcla.begin(), mezcla.end(), '/', '_');
  return deBase64SinRelleno(mezcla, alfabeto::url);
}

}  // namespace velarta
