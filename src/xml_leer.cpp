// leerXML: the nesting checks and the tree, on top of the raw tokenizer.
#include <algorithm>

#include "texto.hpp"
#include "xml.hpp"
#include "xml_lexico.hpp"

namespace velarta {

namespace {

// Documents are refused beyond these: they bound the memory of the tree and
// the recursion of every walk over it (search, scope, canonicalisation).
constexpr int maximoNiveles = 1000;
constexpr long long maximoElementos = 1'048'576;

bool esBlanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool todoBlanco(std::string_view s) {
  return std::all_of(s.begin(), s.end(), esBlanco);
}

// The first attribute (in order) that repeats the prefix and local name of an
// earlier one on the same tag, or nullptr. Sorting keeps a tag with very many
// attributes from costing quadratic time.
const atributoFicha* repetido(const std::vector<atributoFicha>& as) {
  if (as.size() < 2) return nullptr;
  if (as.size() <= 16) {
    for (std::size_t i = 1; i < as.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (as[i].local == as[j].local && as[i].prefijo == as[j].prefijo) return &as[i];
    return nullptr;
  }
  std::vector<std::size_t> orden(as.size());
  for (std::size_t i = 0; i < orden.size(); ++i) orden[i] = i;
  const auto clave = [&](std::size_t i) { return std::pair(as[i].prefijo, as[i].local); };
  std::sort(orden.begin(), orden.end(), [&](std::size_t a, std::size_t b) {
    return clave(a) != clave(b) ? clave(a) < clave(b) : a < b;
  });
  std::size_t primero = as.size();
  for (std::size_t k = 1; k < orden.size(); ++k)
    if (clave(orden[k]) == clave(orden[k - 1])) primero = std::min(primero, orden[k]);
  return primero < as.size() ? &as[primero] : nullptr;
}

class lector final {
 public:
  lector(std::shared_ptr<const std::string> utf8, bool convertido)
      : utf8_(std::move(utf8)), texto_(*utf8_), lex_(texto_), convertido_(convertido) {}

  resultado_o<documento> leer();

 private:
  resultado_o<void> inicio(std::size_t desde);
  resultado_o<void> fin(std::size_t desde);
  resultado_o<void> caracteres();
  void instruccionDeProceso();

  std::shared_ptr<const std::string> utf8_;
  std::string_view texto_;
  lexico lex_;
  bool convertido_;
  ficha f_;
  documento doc_;
  nodo* actual_ = nullptr;
  int profundidad_ = 0;
  long long elementos_ = 0;
  bool hayRaiz_ = false;
  bool raizCerrada_ = false;
  std::size_t inicioRaiz_ = 0;
};

resultado_o<documento> lector::leer() {
  for (;;) {
    const std::size_t desde = lex_.consumidos();
    auto hay = lex_.siguiente(f_);
    if (!hay) return std::unexpected(hay.error());
    if (!*hay) break;
    resultado_o<void> r;
    switch (f_.clase) {
      case claseFicha::inicio:
        r = inicio(desde);
        break;
      case claseFicha::fin:
        r = fin(desde);
        break;
      case claseFicha::texto:
        r = caracteres();
        break;
      case claseFicha::instruccion:
        instruccionDeProceso();
        break;
      case claseFicha::directiva:
        return falla("no se firman XML con DOCTYPE");
      case claseFicha::comentario:
        break;
    }
    if (!r) return std::unexpected(r.error());
  }
  if (!hayRaiz_ || actual_) return falla("XML incompleto");
  doc_.utf8 = utf8_;
  return std::move(doc_);
}

resultado_o<void> lector::inicio(std::size_t desde) {
  if (profundidad_ + 1 > maximoNiveles || elementos_ + 1 > maximoElementos)
    return falla("XML con demasiados elementos o niveles");
  auto n = std::make_shared<nodo>();
  n->padre = actual_;
  n->prefijo = f_.prefijo;
  n->local = f_.local;
  auto normal = enUnaLinea(f_, texto_.substr(desde, lex_.consumidos() - desde));
  if (!normal) return normal;
  if (const atributoFicha* r = repetido(f_.atributos)) return falla("atributo repetido: " + std::string(r->local));
  std::shared_ptr<espaciosXML> espacios;
  n->atributos.reserve(f_.atributos.size());
  for (atributoFicha& a : f_.atributos) {
    const bool conPrefijo = a.prefijo == "xmlns";
    if (conPrefijo || (a.prefijo.empty() && a.local == "xmlns")) {
      if (!espacios) espacios = std::make_shared<espaciosXML>();
      espacios->insert_or_assign(conPrefijo ? std::string(a.local) : std::string(), std::move(a.valor));
    } else {
      n->atributos.push_back({std::string(a.prefijo), std::string(a.local), std::move(a.valor)});
    }
  }
  n->espacios = std::move(espacios);
  nodo* const crudo = n.get();
  if (actual_) {
    actual_->hijos.emplace_back(std::move(n));
  } else if (hayRaiz_) {
    return falla("más de un elemento raíz");
  } else {
    doc_.raiz = std::move(n);
    hayRaiz_ = true;
    inicioRaiz_ = desde;
  }
  actual_ = crudo;
  ++profundidad_;
  ++elementos_;
  return {};
}

resultado_o<void> lector::fin(std::size_t desde) {
  if (!actual_ || actual_->prefijo != f_.prefijo || actual_->local != f_.local)
    return falla("etiqueta de cierre inesperada: " + std::string(f_.local));
  // Doubling growth leaves up to half of a long child list unused; the tree
  // lives as long as the document, so give the slack back.
  auto& hijos = actual_->hijos;
  if (hijos.capacity() - hijos.size() > 2 && hijos.capacity() > hijos.size() + hijos.size() / 8) hijos.shrink_to_fit();
  actual_ = actual_->padre;
  --profundidad_;
  if (actual_) return {};
  raizCerrada_ = true;
  doc_.crudo = texto_.substr(inicioRaiz_, lex_.consumidos() - inicioRaiz_);
  doc_.cierre = -1;
  if (texto_.substr(desde, 2) == "</") {
    if (!convertido_) {
      doc_.cierre = static_cast<long long>(desde);
    } else {
      // Every accepted encoding has one byte per character, so the offset in
      // the input is the number of characters before this one.
      long long caracteres = 0;
      for (std::size_t i = 0; i < desde; ++i)
        if ((static_cast<unsigned char>(texto_[i]) & 0xC0) != 0x80) ++caracteres;
      doc_.cierre = caracteres;
    }
  }
  return {};
}

resultado_o<void> lector::caracteres() {
  if (actual_) {
    actual_->hijos.emplace_back(std::move(f_.texto));
    return {};
  }
  if (!todoBlanco(f_.texto)) return falla("texto fuera del elemento raíz");
  return {};
}

void lector::instruccionDeProceso() {
  if (f_.local == "xml") return;  // the XML declaration
  instruccion i{std::string(f_.local), f_.texto};
  if (actual_) {
    actual_->hijos.emplace_back(std::make_shared<const instruccion>(std::move(i)));
  } else if (raizCerrada_) {
    doc_.detras.push_back(std::move(i));
  } else {
    doc_.antes.push_back(std::move(i));
  }
}

// Both entry points: `propios`, when given, are the input's bytes handed over.
resultado_o<documento> leer(std::string_view datos, std::string* propios) {
  const auto primero = std::find_if_not(datos.begin(), datos.end(), esBlanco);
  if (primero == datos.end() || *primero != '<') return falla("no es un XML");
  auto cod = codificacionDe(datos);
  if (!cod) return std::unexpected(cod.error());
  auto utf8 = std::make_shared<std::string>();
  if (*cod) {
    auto convertido = (*cod)->aUTF8(datos);
    if (!convertido) return std::unexpected(convertido.error());
    *utf8 = std::move(*convertido);
  } else if (propios) {
    *utf8 = std::move(*propios);
  } else {
    utf8->assign(datos);
  }
  lector l(std::move(utf8), cod->has_value());
  return l.leer();
}

}  // namespace

resultado_o<documento> leerXML(std::string_view datos) { return leer(datos, nullptr); }

resultado_o<documento> leerXML(std::string&& datos) { return leer(datos, &datos); }

}  // namespace velarta
