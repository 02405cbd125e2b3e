#include "base/json.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <numeric>

#include <nlohmann/json.hpp>

#include "base/texto.hpp"

namespace velarta::json {

namespace {

// Length of the well-formed UTF-8 sequence that starts at s[i] (2 to 4), or 0
// when the byte there does not start one. The ranges are those of RFC 3629 §4
// (no overlong forms, no surrogates, nothing above U+10FFFF); on failure
// each byte of the broken sequence is replaced on its own.
std::size_t largoSecuencia(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto enRango = [&](std::size_t k, unsigned lo, unsigned hi) {
    return i + k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  const unsigned c = b(0);
  if (c >= 0xC2 && c <= 0xDF) return enRango(1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return enRango(1, lo, hi) && enRango(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return enRango(1, lo, hi) && enRango(2, 0x80, 0xBF) && enRango(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// U+2028 and U+2029 (E2 80 A8, E2 80 A9) end lines in JavaScript source.
bool esSeparadorDeLinea(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8;
}

// ASCII bytes written as they are inside a string.
bool esSeguro(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void escribirControl(std::string& salida, unsigned char c) {
  switch (c) {
    case '"': salida += "\\\""; return;
    case '\\': salida += "\\\\"; return;
    case '\n': salida += "\\n"; return;
    case '\r': salida += "\\r"; return;
    case '\t': salida += "\\t"; return;
    default: salida += "\\u00" + enHex(std::string(1, static_cast<char>(c)));
  }
}

// Drops white space outside strings and escapes "<", ">", "&", U+2028 and
// U+2029 inside them, as every string written here is. `texto` is already
// known to be valid JSON.
std::string compactar(std::string_view texto) {
  std::string salida;
  salida.reserve(texto.size());
  bool enCadena = false;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (!enCadena && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) continue;
    if (c == '<' || c == '>' || c == '&') {
      salida += "\\u00" + enHex(std::string(1, c));
      continue;
    }
    if (esSeparadorDeLinea(texto, i)) {
      salida += "\\u202" + enHex(texto.substr(i + 2, 1)).substr(1);
      i += 2;
      continue;
    }
    salida += c;
    if (enCadena && c == '\\') {
      salida += texto[++i];  // the escaped character cannot end the string
    } else if (c == '"') {
      enCadena = !enCadena;
    }
  }
  return salida;
}

void escribirEntero(std::string& salida, auto n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  salida.append(buf, r.ptr);
}

void nuevaLinea(std::string& salida, int nivel) {
  salida += '\n';
  salida.append(static_cast<std::size_t>(nivel), ' ');
}

}  // namespace

void escribirCadena(std::string& salida, std::string_view s) {
  salida += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of safe ASCII are copied whole: most text is plain.
    std::size_t j = i;
    while (j < s.size() && esSeguro(static_cast<unsigned char>(s[j]))) ++j;
    salida.append(s.substr(i, j - i));
    i = j;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      escribirControl(salida, c);
      ++i;
    } else if (esSeparadorDeLinea(s, i)) {
      salida += "\\u202" + enHex(s.substr(i + 2, 1)).substr(1);
      i += 3;
    } else if (const std::size_t n = largoSecuencia(s, i); n > 0) {
      salida.append(s.substr(i, n));
      i += n;
    } else {
      salida += "\\ufffd";
      ++i;
    }
  }
  salida += '"';
}

std::string cadena(std::string_view s) {
  std::string salida;
  salida.reserve(s.size() + 2);
  escribirCadena(salida, s);
  return salida;
}

valor valor::lista(std::vector<valor> elementos) {
  valor v;
  v.tipo_ = tipo::lista;
  v.elementos_ = std::move(elementos);
  return v;
}

valor valor::mapa() {
  valor v;
  v.tipo_ = tipo::mapa;
  return v;
}

valor valor::registro() {
  valor v;
  v.tipo_ = tipo::registro;
  return v;
}

resultado_o<valor> valor::crudo(std::string_view texto) {
  // nlohmann's reader takes a zero byte for the end of the input and would
  // accept "1\0garbage"; a zero byte is never part of JSON text (RFC 8259 §7
  // forbids it even inside strings).
  if (texto.find('\0') != std::string_view::npos || !nlohmann::json::accept(texto.begin(), texto.end())) {
    return falla("JSON no válido");
  }
  valor v;
  v.tipo_ = tipo::crudo;
  v.texto_ = compactar(texto);
  return v;
}

valor& valor::con(std::string_view nombre, valor v) & {
  assert(tipo_ == tipo::mapa || tipo_ == tipo::registro);
  const auto hay = std::find(nombres_.begin(), nombres_.end(), nombre);
  if (hay != nombres_.end()) {
    elementos_[static_cast<std::size_t>(hay - nombres_.begin())] = std::move(v);
  } else {
    nombres_.emplace_back(nombre);
    elementos_.push_back(std::move(v));
  }
  return *this;
}

valor&& valor::con(std::string_view nombre, valor v) && { return std::move(con(nombre, std::move(v))); }

valor& valor::anadir(valor v) & {
  assert(tipo_ == tipo::lista);
  elementos_.push_back(std::move(v));
  return *this;
}

valor&& valor::anadir(valor v) && { return std::move(anadir(std::move(v))); }

void valor::escribirEn(std::string& salida) const {
  switch (tipo_) {
    case tipo::nulo: salida += "null"; return;
    case tipo::booleano: salida += booleano_ ? "true" : "false"; return;
    case tipo::entero: escribirEntero(salida, entero_); return;
    case tipo::natural: escribirEntero(salida, natural_); return;
    case tipo::cadena: escribirCadena(salida, texto_); return;
    case tipo::crudo: salida += texto_; return;
    case tipo::lista:
      salida += '[';
      for (std::size_t i = 0; i < elementos_.size(); ++i) {
        if (i > 0) salida += ',';
        elementos_[i].escribirEn(salida);
      }
      salida += ']';
      return;
    case tipo::mapa:
    case tipo::registro: {
      std::vector<std::size_t> orden(nombres_.size());
      std::iota(orden.begin(), orden.end(), std::size_t{0});
      if (tipo_ == tipo::mapa) {
        // Map keys in the order of their UTF-8 bytes taken as unsigned, which
        // is how std::string compares (char_traits<char>).
        std::sort(orden.begin(), orden.end(), [&](std::size_t a, std::size_t b) { return nombres_[a] < nombres_[b]; });
      }
      salida += '{';
      for (std::size_t k = 0; k < orden.size(); ++k) {
        if (k > 0) salida += ',';
        escribirCadena(salida, nombres_[orden[k]]);
        salida += ':';
        elementos_[orden[k]].escribirEn(salida);
      }
      salida += '}';
      return;
    }
  }
}

std::string valor::compacto() const {
  std::string salida;
  escribirEn(salida);
  return salida;
}

std::string valor::sangrado() const { return sangrar(compacto()); }

std::string sangrar(std::string_view compacto) {
  std::string salida;
  salida.reserve(compacto.size() * 2);
  int nivel = 0;
  bool enCadena = false;
  for (std::size_t i = 0; i < compacto.size(); ++i) {
    const char c = compacto[i];
    if (enCadena) {
      salida += c;
      if (c == '\\') {
        salida += compacto[++i];
      } else if (c == '"') {
        enCadena = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        enCadena = true;
        salida += c;
        break;
      case '{':
      case '[':
        salida += c;
        // An empty object or list stays on one line.
        if (i + 1 < compacto.size() && (compacto[i + 1] == '}' || compacto[i + 1] == ']')) {
          salida += compacto[++i];
        } else {
          nuevaLinea(salida, ++nivel);
        }
        break;
      case '}':
      case ']':
        if (nivel > 0) --nivel;
        nuevaLinea(salida, nivel);
        salida += c;
        break;
      case ',':
        salida += c;
        nuevaLinea(salida, nivel);
        break;
      case ':': salida += ": "; break;
      default: salida += c;
    }
  }
  return salida;
}

}  // namespace velarta::json
