#include "xml/xml_lexico.hpp"

#include <cstring>

#include "base/texto.hpp"
#include "xml/xml_interno.hpp"

namespace velarta {

using namespace caracteresXML;

std::unexpected<error> lexico::mal(std::size_t donde, const std::string& que) const {
  return falla(formato("XML mal formado en el byte %zu: %s", donde, que.c_str()));
}

bool lexico::saltarEspacios() {
  const std::size_t antes = pos_;
  while (pos_ < datos_.size() && esEspacio(datos_[pos_])) ++pos_;
  return pos_ != antes;
}

resultado_o<std::string_view> lexico::nombre() {
  const std::size_t inicio = pos_;
  const char* const fin = datos_.data() + datos_.size();
  bool primero = true;
  while (pos_ < datos_.size()) {
    char32_t c;
    const int largo = leerUTF8(datos_.data() + pos_, fin, c);
    if (largo == 0) return mal(pos_, "UTF-8 no válido");
    if (!(primero ? esInicioNombre(c) : esDeNombre(c))) break;
    pos_ += static_cast<std::size_t>(largo);
    primero = false;
  }
  if (primero) {
    if (pos_ >= datos_.size()) return mal(pos_, "fin inesperado");
    return mal(pos_, "se esperaba un nombre");
  }
  return datos_.substr(inicio, pos_ - inicio);
}

// The character at the cursor, whose first byte `c` is a C0 control or
// starts a multi-byte sequence: moves past it when XML 1.0 §2.2 allows it,
// else the error ("carácter no permitido U+%04X", "UTF-8 no válido").
resultado_o<void> lexico::pasarNoComun(char c) {
  if (claseDe(c) == prohibido) {
    return mal(pos_, formato("carácter no permitido U+%04X", static_cast<unsigned>(static_cast<unsigned char>(c))));
  }
  char32_t r;
  const int largo = leerUTF8(datos_.data() + pos_, datos_.data() + datos_.size(), r);
  if (largo == 0) return mal(pos_, "UTF-8 no válido");
  if (!esCaracterAlto(r)) return mal(pos_, formato("carácter no permitido U+%04X", static_cast<unsigned>(r)));
  pos_ += static_cast<std::size_t>(largo);
  return {};
}

// Advances over the characters that need no attention (ordinary ASCII and
// valid multi-byte characters) and gives the byte that stops it, or 0 at the
// end of the input (a NUL in the input is a forbidden character, never 0
// here). Forbidden characters and invalid UTF-8 are errors.
resultado_o<char> lexico::saltarComunes() {
  while (pos_ < datos_.size()) {
    const char c = datos_[pos_];
    switch (claseDe(c)) {
      case comun: ++pos_; continue;
      case prohibido:
      case multibyte:
        if (auto r = pasarNoComun(c); !r) return std::unexpected(r.error());
        continue;
      default: return c;
    }
  }
  return '\0';
}

// A reference ('&') or a CR at the cursor: the text so far (from `tramo`)
// goes into `propio`, which the first rewrite starts, followed by what the
// reference or the line end reads as.
resultado_o<void> lexico::reescribir(char c, bool& reescrito, std::string& propio, std::size_t tramo) {
  if (!reescrito) {
    reescrito = true;
    propio.clear();
  }
  propio.append(datos_.data() + tramo, pos_ - tramo);
  if (c == '&') return referencia(propio);
  // XML 1.0 §2.11: CR LF and a lone CR read as LF.
  propio.push_back('\n');
  ++pos_;
  if (pos_ < datos_.size() && datos_[pos_] == '\n') ++pos_;
  return {};
}

resultado_o<void> lexico::valorAtributo(char comilla, atributoFicha& a) {
  // The value stays a view into the input until a reference or a CR forces a
  // rewrite; from then on it is built in `a.propio`.
  a.reescrito = false;
  const std::size_t inicio = pos_;
  std::size_t tramo = pos_;
  while (true) {
    const auto c = saltarComunes();
    if (!c) return std::unexpected(c.error());
    if (*c == '\0') break;
    if (*c == comilla) {
      a.crudo = datos_.substr(inicio, pos_ - inicio);
      if (a.reescrito) a.propio.append(datos_.data() + tramo, pos_ - tramo);
      ++pos_;
      return {};
    }
    if (*c == '<') return mal(pos_, "'<' en el valor de un atributo");
    if (*c == '&' || *c == '\r') {
      auto r = reescribir(*c, a.reescrito, a.propio, tramo);
      if (!r) return r;
      tramo = pos_;
      continue;
    }
    ++pos_;  // ']' or the other quote
  }
  return mal(pos_, "fin inesperado");
}

resultado_o<void> lexico::referencia(std::string& salida) {
  const std::size_t inicio = pos_;
  const auto pyc = datos_.find(';', pos_);
  // A reference is short; looking further than this only wastes time.
  if (pyc == std::string_view::npos || pyc - pos_ > 64) return mal(inicio, "referencia sin ';'");
  const std::string_view r = datos_.substr(pos_ + 1, pyc - pos_ - 1);
  pos_ = pyc + 1;
  if (!r.empty() && r[0] == '#') {
    const bool hex = r.size() > 1 && r[1] == 'x';
    const std::string_view cifras = r.substr(hex ? 2 : 1);
    if (cifras.empty()) return mal(inicio, "referencia de carácter no válida");
    char32_t c = 0;
    for (const char d : cifras) {
      int v;
      if (d >= '0' && d <= '9')
        v = d - '0';
      else if (hex && d >= 'a' && d <= 'f')
        v = d - 'a' + 10;
      else if (hex && d >= 'A' && d <= 'F')
        v = d - 'A' + 10;
      else
        return mal(inicio, "referencia de carácter no válida");
      c = c * (hex ? 16 : 10) + static_cast<char32_t>(v);
      if (c > 0x10FFFF) return mal(inicio, "referencia de carácter no válida");
    }
    const bool valido = c < 0x80 ? (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                                 : (esCaracterAlto(c) && !(c >= 0xD800 && c <= 0xDFFF));
    if (!valido) return mal(inicio, "referencia de carácter no válida");
    escribirRuna(salida, c);
    return {};
  }
  // Only the five entities that XML 1.0 §4.6 predefines.
  if (r == "lt")
    salida.push_back('<');
  else if (r == "gt")
    salida.push_back('>');
  else if (r == "amp")
    salida.push_back('&');
  else if (r == "apos")
    salida.push_back('\'');
  else if (r == "quot")
    salida.push_back('"');
  else
    return mal(inicio, "entidad desconocida: " + citar(r));
  return {};
}

resultado_o<bool> lexico::textoHasta(ficha& f) {
  // As for attribute values: a view into the input unless something is rewritten.
  f.clase = claseFicha::texto;
  bool reescrito = false;
  const std::size_t inicio = pos_;
  std::size_t tramo = pos_;
  while (true) {
    const auto c = saltarComunes();
    if (!c) return std::unexpected(c.error());
    if (*c == '\0' || *c == '<') break;
    if (*c == '&' || *c == '\r') {
      if (sinCopia_) {
        // Only checked: the reference is read into a scratch that is dropped.
        reescrito = true;
        f.propio.clear();
        if (*c == '&') {
          if (auto r = referencia(f.propio); !r) return std::unexpected(r.error());
        } else {
          ++pos_;
          if (pos_ < datos_.size() && datos_[pos_] == '\n') ++pos_;
        }
        continue;
      }
      auto r = reescribir(*c, reescrito, f.propio, tramo);
      if (!r) return std::unexpected(r.error());
      tramo = pos_;
      continue;
    }
    if (*c == ']' && datos_.substr(pos_, 3) == "]]>") return mal(pos_, "']]>' en el texto");
    ++pos_;
  }
  if (reescrito && sinCopia_) {
    f.propio.clear();
    f.texto = f.propio;
  } else if (reescrito) {
    f.propio.append(datos_.data() + tramo, pos_ - tramo);
    f.texto = f.propio;
  } else {
    f.texto = datos_.substr(inicio, pos_ - inicio);
  }
  return true;
}

// Scans characters up to `terminador` and past it, checking that each is one
// XML allows; when `f` is given, sets its `texto` to them with line ends as
// LF (a view into the input unless a CR had to be rewritten).
// In a comment "--" may only come before the final '>' (XML 1.0 §2.5).
resultado_o<void> lexico::hasta(std::string_view terminador, ficha* f, bool comentario) {
  const std::size_t inicio = pos_;
  std::size_t tramo = pos_;
  bool reescrito = false;
  while (pos_ < datos_.size()) {
    const char c = datos_[pos_];
    if (c == terminador[0] && datos_.substr(pos_, terminador.size()) == terminador) {
      if (f && reescrito) {
        f->propio.append(datos_.data() + tramo, pos_ - tramo);
        f->texto = f->propio;
      } else if (f) {
        f->texto = datos_.substr(inicio, pos_ - inicio);
      }
      pos_ += terminador.size();
      return {};
    }
    switch (claseDe(c)) {
      case comun: break;
      case prohibido:
      case multibyte:
        if (auto r = pasarNoComun(c); !r) return std::unexpected(r.error());
        continue;
      default:
        if (c == '\r' && f) {
          auto r = reescribir(c, reescrito, f->propio, tramo);
          if (!r) return r;
          tramo = pos_;
          continue;
        }
        break;
    }
    if (comentario && c == '-' && pos_ + 1 < datos_.size() && datos_[pos_ + 1] == '-')
      return mal(pos_, "'--' dentro de un comentario");
    ++pos_;
  }
  return mal(pos_, "fin inesperado");
}

}  // namespace velarta
