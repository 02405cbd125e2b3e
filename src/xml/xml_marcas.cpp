// The XML tokenizer's markup: tags, processing instructions, comments, CDATA
// sections and the document type declaration (XML 1.0 §2.5-§2.8, §3.1).
#include "xml/xml_lexico.hpp"

#include "base/texto.hpp"
#include "xml/xml_interno.hpp"

namespace velarta {

using namespace caracteresXML;

// Picks a reader from the first one or two bytes of the token; each reader leaves the cursor just
// past what it consumed. Text stops before its '<', which the next call then finds. Since CDATA
// gives a `texto` token of its own, text, a CDATA section and more text arrive as three tokens.
resultado_o<bool> lexico::siguiente(ficha& f) {
  if (cierrePendiente_) {
    // The second half of an empty-element tag: consumes nothing.
    cierrePendiente_ = false;
    f.clase = claseFicha::fin;
    // The saved names are views into the input, not into `f`, so they hold even if the caller
    // changed `f` since the start token.
    f.prefijo = prefijoPendiente_;
    f.local = localPendiente_;
    f.atributos.clear();
    f.vacio = false;
    return true;
  }
  // False means the input ended between tokens. Input that ends inside one is an error, as with a
  // lone '<' at the very end.
  if (pos_ >= datos_.size()) return false;
  if (datos_[pos_] != '<') return textoHasta(f);
  if (pos_ + 1 >= datos_.size()) return mal(datos_.size(), "fin inesperado");
  switch (datos_[pos_ + 1]) {
    case '/': return etiquetaFin(f);
    case '?': return instruccionProceso(f);
    case '!': return marcaExclamacion(f);
    default: return etiquetaInicio(f);
  }
}

// A name the tokenizer read at `donde` that Namespaces in XML does not allow.
std::unexpected<error> lexico::nombreSinEspacios(std::size_t donde, std::string_view n) const {
  return mal(donde, "nombre no admitido con espacios de nombres: " + mostrar(n));
}

resultado_o<bool> lexico::etiquetaInicio(ficha& f) {
  ++pos_;  // '<'
  auto n = nombre();
  if (!n) return std::unexpected(n.error());
  // `nombre` leaves the cursor just after the name, so subtracting its size gives the offset where
  // it starts.
  if (!esNombreConEspacios(*n, true)) return nombreSinEspacios(pos_ - n->size(), *n);
  f.clase = claseFicha::inicio;
  partirNombre(*n, f.prefijo, f.local);
  // Callers reuse one `ficha`, so what the last tag left must go. `texto` is not reset here and
  // has no meaning for a tag.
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
    // Tested after '>' and '/', which need no white space before them. A second attribute that
    // directly follows the closing quote of the first fails here.
    if (!espacio) return mal(pos_, "falta espacio antes del atributo");
    auto na = nombre();
    if (!na) return std::unexpected(na.error());
    if (!esNombreConEspacios(*na, true)) return nombreSinEspacios(pos_ - na->size(), *na);
    // The count is not reset between tags, so the limit covers the whole input: with a limit of 3,
    // two tags of two attributes fail at the second one's last name, before its value is read.
    if (limiteAtributos_ > 0 && ++atributosLeidos_ > limiteAtributos_) return falla("XML con demasiados atributos");
    saltarEspacios();
    if (pos_ >= datos_.size()) return mal(pos_, "fin inesperado");
    if (datos_[pos_] != '=') return mal(pos_, "se esperaba '='");
    ++pos_;
    saltarEspacios();
    if (pos_ >= datos_.size()) return mal(pos_, "fin inesperado");
    const char comilla = datos_[pos_];
    if (comilla != '"' && comilla != '\'') return mal(pos_, "se esperaba una comilla");
    ++pos_;
    // The reference holds only until the next `emplace_back`, which may move the elements; it is
    // used just within this turn of the loop.
    atributoFicha& a = f.atributos.emplace_back();
    partirNombre(*na, a.prefijo, a.local);
    auto v = valorAtributo(comilla, a);
    if (!v) return std::unexpected(v.error());
  }
}

// White space may follow the name but not precede it, because `nombre` must find a name right
// after "</". Whether a start tag matches is left to the caller.
resultado_o<bool> lexico::etiquetaFin(ficha& f) {
  pos_ += 2;  // "</"
  auto n = nombre();
  if (!n) return std::unexpected(n.error());
  if (!esNombreConEspacios(*n, true)) return nombreSinEspacios(pos_ - n->size(), *n);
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

// What is wrong with the data of an XML declaration (XML 1.0 §2.8, §4.3.3,
// §2.9: VersionInfo EncodingDecl? SDDecl? S?), or nullptr; sets `version`.
const char* faltaEnDeclaracion(std::string_view d, std::string_view& version) {
  // `p` is the cursor shared by both lambdas. The parts are tried in their fixed order, and
  // whatever is left unread at the end makes the declaration unreadable.
  std::size_t p = 0;
  const auto espacios = [&] {
    const std::size_t antes = p;
    while (p < d.size() && esEspacio(d[p])) ++p;
    return p != antes;
  };
  // One pseudo-attribute `nombre` Eq quoted value at p: 0 when another name
  // stands there, -1 when it is malformed, 1 when read.
  const auto pseudo = [&](std::string_view nombre, std::string_view& valor) {
    // On 0 the cursor has not moved, so the next name can be tried at the same place. Only the
    // prefix is compared here: "versions" passes this test, then fails for want of '='.
    if (d.substr(p, nombre.size()) != nombre) return 0;
    p += nombre.size();
    espacios();
    if (p >= d.size() || d[p] != '=') return -1;
    ++p;
    espacios();
    if (p >= d.size() || (d[p] != '"' && d[p] != '\'')) return -1;
    const auto cierre = d.find(d[p], p + 1);
    if (cierre == std::string_view::npos) return -1;
    valor = d.substr(p + 1, cierre - p - 1);
    p = cierre + 1;
    return 1;
  };
  const int v = pseudo("version", version);
  if (v == 0) return "declaración XML sin versión";
  if (v < 0) return "declaración XML ilegible";
  // `separado` records whether white space precedes the next part. Without it neither optional
  // part is tried, and an encoding glued to the version's closing quote fails the final length
  // check.
  bool separado = espacios();
  std::string_view encoding, standalone;
  if (separado) {
    const int e = pseudo("encoding", encoding);
    if (e < 0) return "declaración XML ilegible";
    if (e > 0) {
      // EncName ::= [A-Za-z] ([A-Za-z0-9._] | '-')*
      const auto letra = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
      if (encoding.empty() || !letra(encoding[0])) return "declaración XML ilegible";
      for (const char c : encoding)
        if (!letra(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return "declaración XML ilegible";
      // Only a part that was read needs new white space after it. When the encoding is absent,
      // `separado` stays true and standalone may follow the version directly.
      separado = espacios();
    }
  }
  if (separado) {
    const int s = pseudo("standalone", standalone);
    if (s < 0 || (s > 0 && standalone != "yes" && standalone != "no")) return "declaración XML ilegible";
    if (s > 0) espacios();
  }
  // Also catches a wrong order: with standalone before encoding, `p` stops at "encoding", short of
  // the end.
  return p == d.size() ? nullptr : "declaración XML ilegible";
}

}  // namespace

resultado_o<bool> lexico::instruccionProceso(ficha& f) {
  pos_ += 2;  // "<?"
  const std::size_t inicioDestino = pos_;
  auto n = nombre();
  if (!n) return std::unexpected(n.error());
  // XML 1.0 §2.6, §2.8: a target "xml" in any case is reserved; the
  // declaration itself is "xml" at the very start of the document.
  const bool reservado =
      n->size() == 3 && (((*n)[0] | 0x20) == 'x') && (((*n)[1] | 0x20) == 'm') && (((*n)[2] | 0x20) == 'l');
  // The declaration's target starts at byte 2, just after "<?". "XML" is refused even there, and
  // "xml" with its "<?" at byte 10 gives 12 and is refused with offset 10.
  if (reservado && (*n != "xml" || inicioDestino != 2)) {
    return mal(inicioDestino - 2, *n == "xml" ? "declaración XML fuera del comienzo del documento"
                                              : "destino de instrucción reservado: " + mostrar(*n));
  }
  if (!esNombreConEspacios(*n, false)) return nombreSinEspacios(inicioDestino, *n);
  f.clase = claseFicha::instruccion;
  f.prefijo = {};
  f.local = *n;
  f.atributos.clear();
  f.vacio = false;
  f.texto = {};
  // The data may be missing altogether, but if there is any, white space must part it from the
  // target.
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
    // Only a declaration at the start of the input gets this far with the target "xml". Its
    // version is compared last, once the rest has proved readable.
    if (const char* falta = faltaEnDeclaracion(f.texto, version)) return mal(inicioDestino, falta);
    if (version != "1.0") return mal(inicioDestino, "versión XML no admitida: " + citar(version, kMaximoMostrado));
  }
  return true;
}

resultado_o<bool> lexico::marcaExclamacion(ficha& f) {
  f.atributos.clear();
  f.vacio = false;
  f.prefijo = f.local = {};
  const std::string_view resto = datos_.substr(pos_);
  if (resto.starts_with("<!--")) {
    // Skipping the opening dashes first keeps them from counting as part of the "-->" that closes
    // the comment.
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
    // `hasta` does not expand references, so '&' and '<' in the section stay as written; only line
    // ends are rewritten.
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
        // The cursor is already past '<', so three more bytes clear "<!--". Quotes and angle
        // brackets inside the comment then leave the depth alone.
        pos_ += 3;
        auto r = hasta("-->", nullptr, true);
        if (!r) return std::unexpected(r.error());
      } else {
        ++profundidad;
      }
    } else if (c == '>' && --profundidad == 0) {
      // `pos_` is one past the final '>', so 3 takes off "<!" and '>'. For "<!AB>" at 0, `pos_` is
      // 5 and the text is the 2 bytes from 2.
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
    // A pair must give one space: "1", CR LF, "2" becomes "1 2". A reference such as "&#10;" holds
    // no literal line end, so it passes through and still reads as LF.
    if (c == '\r' && i + 1 < crudo.size() && crudo[i + 1] == '\n') {
      linea.push_back(' ');
      ++i;
    } else {
      linea.push_back(c == '\r' || c == '\n' || c == '\t' ? ' ' : c);
    }
  }
  // A fresh tokenizer has no attribute limit and its own count, so the second reading is not
  // charged to the caller's limit.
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
    // The value must be copied, since `nuevo` looks into `linea` or `g`, which both end with this
    // call.
    a.propio.assign(nuevo);
    a.reescrito = true;
  }
  return {};
}

}  // namespace velarta
