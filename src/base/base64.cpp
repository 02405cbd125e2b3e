#include "base/base64.hpp"

#include <algorithm>
#include <array>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "base/texto.hpp"

namespace velarta {

namespace {

const char* letras(alfabeto a) {
  return a == alfabeto::estandar ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                 : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

using tabla = std::array<signed char, 256>;

// The value of each letter, -1 for what is not one. The tolerant table takes
// "+" and "-" as 62 and "/" and "_" as 63: the one letter of each pair that
// a text holds decodes exactly as in its own alphabet.
tabla tablaInversa(alfabeto a, bool tolerante = false) {
  tabla t{};
  t.fill(-1);
  const char* l = letras(a);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(l[i])] = static_cast<signed char>(i);
  if (tolerante) {
    t['-'] = t['+'];
    t['_'] = t['/'];
  }
  return t;
}

const tabla& inversa(alfabeto a) {
  static const auto estandar = tablaInversa(alfabeto::estandar);
  static const auto url = tablaInversa(alfabeto::url);
  return a == alfabeto::estandar ? estandar : url;
}

const tabla& inversaTolerante() {
  static const auto ambas = tablaInversa(alfabeto::estandar, true);
  return ambas;
}

std::unexpected<error> ilegible(std::size_t posicion) {
  return falla(formato("illegal base64 data at input byte %zu", posicion));
}

bool esSaltoDeLinea(char c) { return c == '\r' || c == '\n'; }

// Writes at `p` the `n` - 1 bytes that a quantum of `n` characters (2 to 4)
// holds and returns how many. Bits past the last whole byte are ignored, as
// RFC 4648 §3.5 allows a decoder to.
std::size_t escribirCuanto(char* p, const unsigned char (&v)[4], int n) {
  const unsigned grupo = unsigned{v[0]} << 18 | unsigned{v[1]} << 12 | unsigned{v[2]} << 6 | unsigned{v[3]};
  p[0] = static_cast<char>(grupo >> 16);
  if (n >= 3) p[1] = static_cast<char>(grupo >> 8 & 0xff);
  if (n == 4) p[2] = static_cast<char>(grupo & 0xff);
  return static_cast<std::size_t>(n - 1);
}

// One quantum from `si` on, CR and LF skipped: its letters in `v`, their
// number in `j`, and whether the text ends with it (`acabado`). The error
// position that the messages carry is, by rule: an invalid character at its
// own index; a quantum cut short by the end of the text at the end minus the
// characters it holds; with `relleno`,
// a misplaced "=" at its index, a missing second "=" at the end of the
// text, a wrong character after the first "=" at the index just before it,
// and anything after the padding at its index.
resultado_o<void> leerCuanto(std::string_view texto, const tabla& t, bool relleno, std::size_t& si,
                             unsigned char (&v)[4], int& j, bool& acabado) {
  const std::size_t fin = texto.size();
  while (j < 4) {
    if (si == fin) {
      if (j == 0) {
        acabado = true;
        return {};
      }
      if (j == 1 || relleno) return ilegible(si - static_cast<std::size_t>(j));
      acabado = true;
      return {};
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
    return {};
  }
  return {};
}

// Decodes quantum after quantum of four characters. Four letters in a row,
// what nearly all of a text is, take the short road; anything else (line
// breaks, padding, the end, an error) the careful one.
resultado_o<std::string> decodificar(std::string_view texto, const tabla& t, bool relleno) {
  const std::size_t fin = texto.size();
  std::string salida;
  std::optional<error> fallo;
  // The decoded bytes are written in place: no zeroing first, no check of
  // room per byte.
  salida.resize_and_overwrite(fin / 4 * 3 + 3, [&](char* p, std::size_t) {
    const auto* u = reinterpret_cast<const unsigned char*>(texto.data());
    std::size_t so = 0;
    std::size_t si = 0;
    while (si < fin) {
      if (fin - si >= 4) {
        const int a = t[u[si]], b = t[u[si + 1]], c = t[u[si + 2]], d = t[u[si + 3]];
        if ((a | b | c | d) >= 0) {
          const unsigned grupo = unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c) << 6 | unsigned(d);
          p[so] = static_cast<char>(grupo >> 16);
          p[so + 1] = static_cast<char>(grupo >> 8 & 0xff);
          p[so + 2] = static_cast<char>(grupo & 0xff);
          so += 3;
          si += 4;
          continue;
        }
      }
      unsigned char v[4] = {};
      int j = 0;
      bool acabado = false;
      if (auto r = leerCuanto(texto, t, relleno, si, v, j, acabado); !r) {
        fallo = r.error();
        return std::size_t{0};
      }
      if (j > 0) so += escribirCuanto(p + so, v, j);
      if (acabado) break;
    }
    return so;
  });
  if (fallo) return std::unexpected(*fallo);
  return salida;
}

}  // namespace

namespace {

// From this size on an input is encoded in pieces on several cores: a
// signature of tens of megabytes goes back to its page in Base64.
constexpr std::size_t kParaRepartir = 4 << 20;
constexpr unsigned kMaximoDePiezas = 4;

// The letters of `datos` at `o`, padding included.
void codificarEn(char* o, std::string_view datos, const char* l) {
  const auto* u = reinterpret_cast<const unsigned char*>(datos.data());
  std::size_t i = 0;
  for (; i + 3 <= datos.size(); i += 3, o += 4) {
    const unsigned g = unsigned{u[i]} << 16 | unsigned{u[i + 1]} << 8 | unsigned{u[i + 2]};
    o[0] = l[g >> 18];
    o[1] = l[g >> 12 & 63];
    o[2] = l[g >> 6 & 63];
    o[3] = l[g & 63];
  }
  if (datos.size() - i == 1) {
    const unsigned g = unsigned{u[i]} << 16;
    o[0] = l[g >> 18];
    o[1] = l[g >> 12 & 63];
    o[2] = '=';
    o[3] = '=';
  } else if (datos.size() - i == 2) {
    const unsigned g = unsigned{u[i]} << 16 | unsigned{u[i + 1]} << 8;
    o[0] = l[g >> 18];
    o[1] = l[g >> 12 & 63];
    o[2] = l[g >> 6 & 63];
    o[3] = '=';
  }
}

}  // namespace

void anadirBase64(std::string& salida, std::string_view datos, alfabeto a) {
  const char* l = letras(a);
  const std::size_t antes = salida.size();
  const std::size_t largo = (datos.size() + 2) / 3 * 4;
  const unsigned nucleos = std::max(1u, std::min(kMaximoDePiezas, std::thread::hardware_concurrency()));
  const std::size_t piezas = datos.size() >= kParaRepartir ? nucleos : 1;
  // Pieces of whole groups of three bytes, so that only the last one pads
  // and each one's letters have a place of their own.
  const std::size_t trozo = (datos.size() / piezas + 2) / 3 * 3;
  // Written in place, as the decoder does.
  salida.resize_and_overwrite(antes + largo, [&](char* p, std::size_t) {
    char* o = p + antes;
    std::vector<std::future<void>> otras;
    for (std::size_t k = 1; k < piezas; ++k) {
      const std::size_t desde = std::min(datos.size(), k * trozo);
      const std::size_t hasta = k + 1 == piezas ? datos.size() : std::min(datos.size(), desde + trozo);
      // Run later on this thread when no other can be had.
      otras.push_back(std::async(std::launch::async | std::launch::deferred,
                                 [=] { codificarEn(o + desde / 3 * 4, datos.substr(desde, hasta - desde), l); }));
    }
    codificarEn(o, datos.substr(0, std::min(trozo, datos.size())), l);
    for (auto& otra : otras) otra.get();
    return antes + largo;
  });
}

std::string aBase64(std::string_view datos, alfabeto a) {
  std::string salida;
  anadirBase64(salida, datos, a);
  return salida;
}

resultado_o<std::string> deBase64(std::string_view texto, alfabeto a) { return decodificar(texto, inversa(a), true); }

resultado_o<std::string> deBase64SinRelleno(std::string_view texto, alfabeto a) {
  return decodificar(texto, inversa(a), false);
}

resultado_o<std::string> deB64(std::string_view texto) {
  while (!texto.empty() && (texto.back() == '=' || texto.back() == '\r' || texto.back() == '\n')) {
    texto.remove_suffix(1);
  }
  // A text holds the letters of one alphabet or, mixed, of both: the
  // tolerant table reads each letter as its own alphabet would, so no
  // rewritten copy of the text is needed.
  return decodificar(texto, inversaTolerante(), false);
}

}  // namespace velarta
