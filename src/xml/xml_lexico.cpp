#include "xml/xml_lexico.hpp"

#include <cstring>

#include "base/texto.hpp"

namespace velarta {

namespace {

// Byte classes for the scanning loops.
enum : unsigned char {
  comun = 0,     // a character that needs no attention
  especial = 1,  // < & ] CR " ' : the loops decide
  prohibido = 2, // C0 controls other than tab, LF and CR (XML 1.0 §2.2)
  multibyte = 3, // first or later byte of a UTF-8 sequence
};

constexpr auto clases = [] {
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
int leerUTF8(const char* p, const char* fin, char32_t& c) {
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
bool esInicioNombre(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool esDeNombre(char32_t c) {
  if (esInicioNombre(c)) return true;
  if (c < 0x80) return (c >= '0' && c <= '9') || c == '-' || c == '.';
  return c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// A name with one colon between a non-empty prefix and a non-empty local
// part is split there; any other name is wholly the local name.
void partirNombre(std::string_view n, std::string_view& prefijo, std::string_view& local) {
  const auto dos = n.find(':');
  if (dos != std::string_view::npos && dos > 0 && dos + 1 < n.size() && n.find(':', dos + 1) == std::string_view::npos) {
    prefijo = n.substr(0, dos);
    local = n.substr(dos + 1);
  } else {
    prefijo = {};
    local = n;
  }
}

}  // namespace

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

resultado_o<bool> lexico::siguiente(ficha& f) {
  if (cierrePendiente_) {
    // The second half of an empty-element tag: consumes nothing.
    cierrePendiente_ = false;
    f.clase = claseFicha::fin;
    f.prefijo = prefijoPendiente_;
    f.local = localPendiente_;
    f.atributos.clear();
    f.vacio = false;
    return true;
  }
  if (pos_ >= datos_.size()) return false;
  if (datos_[pos_] != '<') return textoHasta(f);
  if (pos_ + 1 >= datos_.size()) return mal(datos_.size(), "fin inesperado");
  switch (datos_[pos_ + 1]) {
    case '/':
      return etiquetaFin(f);
    case '?':
      return instruccionProceso(f);
    case '!':
      return marcaExclamacion(f);
    default:
      return etiquetaInicio(f);
  }
}

resultado_o<bool> lexico::etiquetaInicio(ficha& f) {
  ++pos_;  // '<'
  auto n = nombre();
  if (!n) return std::unexpected(n.error());
  f.clase = claseFicha::inicio;
  partirNombre(*n, f.prefijo, f.local);
  f.atributos.clear();
  f.vacio = false;
  for (;;) {
    const bool espacio = saltarEspacios();
    if (pos_ >= datos_.size()) return mal(pos_, "fin inesperado");
    const char c = datos_[pos_];
    if (c == '>') {
      ++pos_;
      return true;
    }
    if (c == '/') {
      if (pos_ + 1 >= datos_.size()) return mal(datos_.size(), "fin inesperado");
      if (datos_[pos_ + 1] != '>') return mal(pos_ + 1, "se esperaba '>'");
      pos_ += 2;
      f.vacio = true;
      cierrePendiente_ = true;
      prefijoPendiente_ = f.prefijo;
      localPendiente_ = f.local;
      return true;
    }
    if (!espacio) return mal(pos_, "falta espacio antes del atributo");
    auto na = nombre();
    if (!na) return std::unexpected(na.error());
    saltarEspacios();
    if (pos_ >= datos_.size()) return mal(pos_, "fin inesperado");
    if (datos_[pos_] != '=') return mal(pos_, "se esperaba '='");
    ++pos_;
    saltarEspacios();
    if (pos_ >= datos_.size()) return mal(pos_, "fin inesperado");
    const char comilla = datos_[pos_];
    if (comilla != '"' && comilla != '\'') return mal(pos_, "se esperaba una comilla");
    ++pos_;
    atributoFicha& a = f.atributos.emplace_back();
    partirNombre(*na, a.prefijo, a.local);
    auto v = valorAtributo(comilla, a);
    if (!v) return std::unexpected(v.error());
  }
}

// The character at the cursor, whose first byte `c` is a C0 control or
// starts a multi-byte sequence: its length when XML 1.0 §2.2 allows it, else
// the error ("carácter no permitido U+%04X", "UTF-8 no válido").
resultado_o<std::size_t> lexico::caracterNoComun(char c) const {
  if (claseDe(c) == prohibido) {
    return mal(pos_, formato("carácter no permitido U+%04X", static_cast<unsigned>(static_cast<unsigned char>(c))));
  }
  char32_t r;
  const int largo = leerUTF8(datos_.data() + pos_, datos_.data() + datos_.size(), r);
  if (largo == 0) return mal(pos_, "UTF-8 no válido");
  if (!esCaracterAlto(r)) return mal(pos_, formato("carácter no permitido U+%04X", static_cast<unsigned>(r)));
  return static_cast<std::size_t>(largo);
}

// Advances over the characters that need no attention (ordinary ASCII and
// valid multi-byte characters) and gives the byte that stops it, or 0 at the
// end of the input (a NUL in the input is a forbidden character, never 0
// here). Forbidden characters and invalid UTF-8 are errors.
resultado_o<char> lexico::saltarComunes() {
  while (pos_ < datos_.size()) {
    const char c = datos_[pos_];
    switch (claseDe(c)) {
      case comun:
        ++pos_;
        continue;
      case prohibido:
      case multibyte: {
        auto largo = caracterNoComun(c);
        if (!largo) return std::unexpected(largo.error());
        pos_ += *largo;
        continue;
      }
      default:
        return c;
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
      if (d >= '0' && d <= '9') v = d - '0';
      else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
      else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
      else return mal(inicio, "referencia de carácter no válida");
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
  if (r == "lt") salida.push_back('<');
  else if (r == "gt") salida.push_back('>');
  else if (r == "amp") salida.push_back('&');
  else if (r == "apos") salida.push_back('\'');
  else if (r == "quot") salida.push_back('"');
  else return mal(inicio, "entidad desconocida: " + citar(r));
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
      auto r = reescribir(*c, reescrito, f.propio, tramo);
      if (!r) return std::unexpected(r.error());
      tramo = pos_;
      continue;
    }
    if (*c == ']' && datos_.substr(pos_, 3) == "]]>") return mal(pos_, "']]>' en el texto");
    ++pos_;
  }
  if (reescrito) {
    f.propio.append(datos_.data() + tramo, pos_ - tramo);
    f.texto = f.propio;
  } else {
    f.texto = datos_.substr(inicio, pos_ - inicio);
  }
  return true;
}

}  // namespace velarta

namespace velarta {

resultado_o<bool> lexico::etiquetaFin(ficha& f) {
  pos_ += 2;  // "</"
  auto n = nombre();
  if (!n) return std::unexpected(n.error());
  saltarEspacios();
  if (pos_ >= datos_.size()) return mal(pos_, "fin inesperado");
  if (datos_[pos_] != '>') return mal(pos_, "se esperaba '>'");
  ++pos_;
  f.clase = claseFicha::fin;
  partirNombre(*n, f.prefijo, f.local);
  f.atributos.clear();
  f.vacio = false;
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
      case comun:
        break;
      case prohibido:
      case multibyte: {
        auto largo = caracterNoComun(c);
        if (!largo) return std::unexpected(largo.error());
        pos_ += *largo;
        continue;
      }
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

namespace {

// The value of the pseudo-attribute `version` in the data of an XML
// declaration, or an empty view when it is not there.
bool versionDeclarada(std::string_view datos, std::string_view& version) {
  const auto i = datos.find("version");
  if (i == std::string_view::npos) return true;
  std::size_t p = i + 7;
  while (p < datos.size() && esEspacio(datos[p])) ++p;
  if (p >= datos.size() || datos[p] != '=') return false;
  ++p;
  while (p < datos.size() && esEspacio(datos[p])) ++p;
  if (p >= datos.size() || (datos[p] != '"' && datos[p] != '\'')) return false;
  const auto cierre = datos.find(datos[p], p + 1);
  if (cierre == std::string_view::npos) return false;
  version = datos.substr(p + 1, cierre - p - 1);
  return true;
}

}  // namespace

resultado_o<bool> lexico::instruccionProceso(ficha& f) {
  pos_ += 2;  // "<?"
  const std::size_t inicioDestino = pos_;
  auto n = nombre();
  if (!n) return std::unexpected(n.error());
  f.clase = claseFicha::instruccion;
  f.prefijo = {};
  f.local = *n;
  f.atributos.clear();
  f.vacio = false;
  f.texto = {};
  if (datos_.substr(pos_, 2) != "?>") {
    if (!saltarEspacios()) {
      if (pos_ >= datos_.size()) return mal(pos_, "fin inesperado");
      return mal(pos_, "se esperaba un espacio tras el destino de la instrucción");
    }
  }
  auto r = hasta("?>", &f, false);
  if (!r) return std::unexpected(r.error());
  if (*n == "xml") {
    std::string_view version;
    if (!versionDeclarada(f.texto, version)) return mal(inicioDestino, "declaración XML ilegible");
    if (!version.empty() && version != "1.0")
      return mal(inicioDestino, "versión XML no admitida: " + citar(version));
  }
  return true;
}

resultado_o<bool> lexico::marcaExclamacion(ficha& f) {
  f.atributos.clear();
  f.vacio = false;
  f.prefijo = f.local = {};
  const std::string_view resto = datos_.substr(pos_);
  if (resto.starts_with("<!--")) {
    pos_ += 4;
    f.clase = claseFicha::comentario;
    f.texto = {};
    auto r = hasta("-->", nullptr, true);
    if (!r) return std::unexpected(r.error());
    return true;
  }
  if (resto.starts_with("<![CDATA[")) {
    pos_ += 9;
    f.clase = claseFicha::texto;
    f.texto = {};
    auto r = hasta("]]>", &f, false);
    if (!r) return std::unexpected(r.error());
    return true;
  }
  // Any other "<!" construct runs to the '>' that balances its '<', outside
  // quoted literals and comments.
  f.clase = claseFicha::directiva;
  f.texto = {};
  const std::size_t inicio = pos_;
  pos_ += 2;
  int profundidad = 1;
  char comilla = 0;
  while (pos_ < datos_.size()) {
    const char c = datos_[pos_++];
    if (comilla) {
      if (c == comilla) comilla = 0;
    } else if (c == '"' || c == '\'') {
      comilla = c;
    } else if (c == '<') {
      if (datos_.substr(pos_ - 1, 4) == "<!--") {
        pos_ += 3;
        auto r = hasta("-->", nullptr, true);
        if (!r) return std::unexpected(r.error());
      } else {
        ++profundidad;
      }
    } else if (c == '>' && --profundidad == 0) {
      f.texto = datos_.substr(inicio + 2, pos_ - inicio - 3);
      return true;
    }
  }
  return mal(datos_.size(), "fin inesperado");
}

resultado_o<void> enUnaLinea(ficha& f, std::string_view crudo) {
  if (f.atributos.empty() || crudo.find_first_of("\t\r\n") == std::string_view::npos) return {};
  std::string linea;
  linea.reserve(crudo.size());
  for (std::size_t i = 0; i < crudo.size(); ++i) {
    const char c = crudo[i];
    if (c == '\r' && i + 1 < crudo.size() && crudo[i + 1] == '\n') {
      linea.push_back(' ');
      ++i;
    } else {
      linea.push_back(c == '\r' || c == '\n' || c == '\t' ? ' ' : c);
    }
  }
  lexico otro(linea);
  ficha g;
  auto hay = otro.siguiente(g);
  if (!hay) return std::unexpected(hay.error());
  if (!*hay || g.clase != claseFicha::inicio || g.atributos.size() != f.atributos.size())
    return falla("etiqueta XML ilegible");
  for (std::size_t i = 0; i < g.atributos.size(); ++i) {
    if (g.atributos[i].prefijo != f.atributos[i].prefijo || g.atributos[i].local != f.atributos[i].local)
      return falla("etiqueta XML ilegible");
    // A value that reads the same keeps its view into the original bytes;
    // the white space rewritten was then only between attributes.
    atributoFicha& a = f.atributos[i];
    const std::string_view nuevo = g.atributos[i].valor();
    if (nuevo == a.valor()) continue;
    a.propio.assign(nuevo);
    a.reescrito = true;
  }
  return {};
}

}  // namespace velarta
