// The XML tokenizer's markup: tags, processing instructions, comments, CDATA
// sections and the document type declaration (XML 1.0 §2.5-§2.8, §3.1).
#include "xml/xml_lexico.hpp"

#include "base/texto.hpp"
#include "xml/xml_interno.hpp"

namespace velarta {

using namespace caracteresXML;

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
