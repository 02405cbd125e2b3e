// leerXML: the nesting checks and the tree, on top of the raw tokenizer.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>

#include "base/texto.hpp"
#include "xml/xml.hpp"
#include "xml/xml_lexico.hpp"

namespace velarta {

namespace {

// Documents are refused beyond these: they bound the memory of the tree and
// the recursion of every walk over it (search, scope, canonicalisation).
constexpr int maximoNiveles = 1000;
constexpr long long maximoElementos = 1'048'576;
// And beyond this many attributes in all (declarations included): each one
// costs a token and a tree entry, so the limit bounds them as the one above
// bounds the elements.
constexpr std::size_t maximoAtributos = 1'048'576;
constexpr std::string_view kEspacioXml = "http://www.w3.org/XML/1998/namespace";

constexpr std::string_view kEspacioXmlns = "http://www.w3.org/2000/xmlns/";

bool esBlanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool todoBlanco(std::string_view s) { return std::all_of(s.begin(), s.end(), esBlanco); }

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
  std::sort(orden.begin(), orden.end(),
            [&](std::size_t a, std::size_t b) { return clave(a) != clave(b) ? clave(a) < clave(b) : a < b; });
  std::size_t primero = as.size();
  for (std::size_t k = 1; k < orden.size(); ++k)
    if (clave(orden[k]) == clave(orden[k - 1])) primero = std::min(primero, orden[k]);
  return primero < as.size() ? &as[primero] : nullptr;
}

}  // namespace

// Nodes come in blocks and rewritten texts are packed into larger ones, so
// that an element costs neither a heap block of its own nor a string object
// per name: on a large document the tree is then a fraction of its bytes.
struct almacenXML {
  std::string utf8;  // the document's own UTF-8 bytes; empty when borrowed

  nodo* nuevoNodo() {
    if (usados_ == capacidad_) {
      capacidad_ = nodos_.empty() ? 16 : std::min<std::size_t>(capacidad_ * 2, 4096);
      nodos_.push_back(std::make_unique<nodo[]>(capacidad_));
      usados_ = 0;
    }
    return &nodos_.back()[usados_++];
  }

  std::string_view guardar(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() > quedan_) {
      // A long text gets a block of its own; the current one stays open.
      if (s.size() > maximoBloque / 4) {
        textos_.push_back(std::make_unique<char[]>(s.size()));
        std::memcpy(textos_.back().get(), s.data(), s.size());
        return {textos_.back().get(), s.size()};
      }
      // At least `s` itself, which may be larger than the doubled block.
      bloque_ = std::min(maximoBloque, std::max({bloque_ * 2, std::size_t{1024}, s.size()}));
      textos_.push_back(std::make_unique<char[]>(bloque_));
      libre_ = textos_.back().get();
      quedan_ = bloque_;
    }
    std::memcpy(libre_, s.data(), s.size());
    const std::string_view r(libre_, s.size());
    libre_ += s.size();
    quedan_ -= s.size();
    return r;
  }

  const instruccion* nuevaInstruccion(instruccion i) { return &instrucciones_.emplace_back(i); }

 private:
  static constexpr std::size_t maximoBloque = 256 * 1024;
  std::vector<std::unique_ptr<nodo[]>> nodos_;
  std::size_t capacidad_ = 0, usados_ = 0;
  std::vector<std::unique_ptr<char[]>> textos_;
  char* libre_ = nullptr;
  std::size_t quedan_ = 0, bloque_ = 0;
  std::deque<instruccion> instrucciones_;
};

namespace {

class lector final {
 public:
  lector(std::string_view utf8, bool convertido, std::shared_ptr<almacenXML> almacen)
      : texto_(utf8), lex_(texto_), convertido_(convertido), almacen_(std::move(almacen)) {
    lex_.limitarAtributos(maximoAtributos);
  }

  resultado_o<documento> leer();

 private:
  resultado_o<void> inicio(std::size_t desde);
  resultado_o<void> fin(std::size_t desde);
  resultado_o<void> caracteres(std::size_t desde);
  void instruccionDeProceso();
  resultado_o<void> nombresExpandidos(const nodo& n) const;
  resultado_o<void> declaracion(const atributoFicha& a) const;
  void enlazar(const nodo& n, bool abrir);
  // The token's text as the tree keeps it: the view into the input, or a
  // copy in the store when the tokenizer rewrote it.
  std::string_view textoDeFicha() const {
    return f_.texto.data() == f_.propio.data() ? almacen_->guardar(f_.texto) : f_.texto;
  }

  std::string_view texto_;
  lexico lex_;
  bool convertido_;
  std::shared_ptr<almacenXML> almacen_;
  ficha f_;
  documento doc_;
  nodo* actual_ = nullptr;
  // The children of the open elements, innermost last; each open element's
  // start in it. An element's list is copied out, at its exact size, when it
  // closes.
  std::vector<hijo> pila_;
  std::vector<std::size_t> comienzos_;
  int profundidad_ = 0;
  long long elementos_ = 0;
  bool hayRaiz_ = false;
  bool raizCerrada_ = false;
  std::size_t inicioRaiz_ = 0;
  // The namespace bindings in scope: prefix → the names declared for it by
  // the open elements, innermost last.
  std::unordered_map<std::string, std::vector<std::string_view>> enlaces_;
};

// Keeps `enlaces_` in step as `n` opens or closes.
void lector::enlazar(const nodo& n, bool abrir) {
  if (!n.espacios) return;
  for (const auto& [prefijo, nombre] : *n.espacios) {
    auto& pila = enlaces_[prefijo];
    if (abrir) {
      pila.push_back(nombre);
    } else {
      pila.pop_back();
    }
  }
}

// Namespaces in XML 1.0 §6.3: no tag holds two attributes with the same
// expanded name, as a:x and b:x do when a and b are bound to one namespace.
// (Equal prefixes were caught before as a repeated attribute.)
resultado_o<void> lector::nombresExpandidos(const nodo& n) const {
  struct expandido {
    std::string_view espacio, local;
    const velarta::atributo* a;
  };
  std::vector<expandido> vistos;
  for (const auto& a : n.atributos) {
    if (a.prefijo.empty()) continue;
    std::string_view espacio;
    if (const auto it = enlaces_.find(std::string(a.prefijo)); it != enlaces_.end() && !it->second.empty()) {
      espacio = it->second.back();
    } else if (a.prefijo == "xml") {
      espacio = kEspacioXml;
    } else {
      continue;  // not bound: the canonical form refuses it
    }
    vistos.push_back({espacio, a.local, &a});
  }
  if (vistos.size() < 2) return {};
  std::stable_sort(vistos.begin(), vistos.end(), [](const expandido& x, const expandido& y) {
    return std::pair(x.espacio, x.local) < std::pair(y.espacio, y.local);
  });
  const velarta::atributo* primero = nullptr;
  const velarta::atributo* segundo = nullptr;
  for (std::size_t k = 1; k < vistos.size(); ++k) {
    if (vistos[k].espacio != vistos[k - 1].espacio || vistos[k].local != vistos[k - 1].local) continue;
    // The clash that comes first in the tag.
    if (!segundo || vistos[k].a < segundo) primero = vistos[k - 1].a, segundo = vistos[k].a;
  }
  if (!segundo) return {};
  const auto nombre = [](const velarta::atributo* a) { return std::string(a->prefijo) + ":" + std::string(a->local); };
  return falla(formato("XML mal formado en el byte %zu: dos atributos con el mismo nombre expandido: %s y %s",
                       static_cast<std::size_t>(segundo->prefijo.data() - texto_.data()),
                       mostrar(nombre(primero)).c_str(), mostrar(nombre(segundo)).c_str()));
}

// Namespaces in XML 1.0 §3: "xml" is bound to its own namespace and nothing
// else is, and "xmlns" is never declared nor its namespace bound.
resultado_o<void> lector::declaracion(const atributoFicha& a) const {
  const bool conPrefijo = a.prefijo == "xmlns";
  const std::string_view prefijo = conPrefijo ? a.local : std::string_view();
  const std::string_view nombre = a.valor();
  const auto byte = static_cast<std::size_t>((conPrefijo ? a.prefijo.data() : a.local.data()) - texto_.data());
  const auto mal = [&](const std::string& que) {
    return falla(formato("XML mal formado en el byte %zu: %s", byte, que.c_str()));
  };
  if (prefijo == "xmlns") return mal("no se puede declarar el prefijo xmlns");
  if (prefijo == "xml" && nombre != kEspacioXml)
    return mal("el prefijo xml no admite otro espacio de nombres: " + citar(nombre, 100));
  if (prefijo != "xml" && nombre == kEspacioXml)
    return mal("el espacio de nombres de xml solo es del prefijo xml: " + citar(nombre, 100));
  if (nombre == kEspacioXmlns) return mal("el espacio de nombres de xmlns no se puede declarar: " + citar(nombre, 100));
  return {};
}

resultado_o<documento> lector::leer() {
  for (;;) {
    const std::size_t desde = lex_.consumidos();
    // Inside the root a rewritten text is kept as written; outside it, what
    // it reads as decides whether it is only white space.
    lex_.textosSinCopia(actual_ != nullptr);
    auto hay = lex_.siguiente(f_);
    if (!hay) return std::unexpected(hay.error());
    if (!*hay) break;
    resultado_o<void> r;
    switch (f_.clase) {
      case claseFicha::inicio: r = inicio(desde); break;
      case claseFicha::fin: r = fin(desde); break;
      case claseFicha::texto: r = caracteres(desde); break;
      case claseFicha::instruccion: instruccionDeProceso(); break;
      case claseFicha::directiva: return falla("no se firman XML con DOCTYPE");
      case claseFicha::comentario: break;
    }
    if (!r) return std::unexpected(r.error());
  }
  if (!hayRaiz_ || actual_) return falla("XML incompleto");
  doc_.utf8 = texto_;
  doc_.almacen = std::move(almacen_);
  return std::move(doc_);
}

resultado_o<void> lector::inicio(std::size_t desde) {
  if (profundidad_ + 1 > maximoNiveles || elementos_ + 1 > maximoElementos)
    return falla("XML con demasiados elementos o niveles");
  auto normal = enUnaLinea(f_, texto_.substr(desde, lex_.consumidos() - desde));
  if (!normal) return normal;
  if (const atributoFicha* r = repetido(f_.atributos)) return falla("atributo repetido: " + mostrar(r->local));
  if (!actual_ && hayRaiz_) return falla("más de un elemento raíz");
  if (f_.prefijo == "xmlns")
    return falla(formato("XML mal formado en el byte %zu: un elemento no puede llevar el prefijo xmlns",
                         static_cast<std::size_t>(f_.prefijo.data() - texto_.data())));
  nodo* const n = almacen_->nuevoNodo();
  n->padre = actual_;
  n->prefijo = f_.prefijo;
  n->local = f_.local;
  const auto esDeclaracion = [](const atributoFicha& a) {
    return a.prefijo == "xmlns" || (a.prefijo.empty() && a.local == "xmlns");
  };
  n->atributos.reserve(f_.atributos.size() - static_cast<std::size_t>(std::count_if(
                                                 f_.atributos.begin(), f_.atributos.end(), esDeclaracion)));
  std::shared_ptr<espaciosXML> espacios;
  for (const atributoFicha& a : f_.atributos) {
    if (esDeclaracion(a)) {
      if (auto r = declaracion(a); !r) return r;
      const bool conPrefijo = a.prefijo == "xmlns";
      if (!espacios) espacios = std::make_shared<espaciosXML>();
      espacios->insert_or_assign(conPrefijo ? std::string(a.local) : std::string(), std::string(a.valor()));
    } else {
      n->atributos.push_back({a.prefijo, a.local, a.reescrito ? almacen_->guardar(a.propio) : a.crudo});
    }
  }
  n->espacios = std::move(espacios);
  enlazar(*n, true);
  if (auto r = nombresExpandidos(*n); !r) return r;
  if (actual_) {
    pila_.emplace_back(n);
  } else {
    doc_.raiz = n;
    hayRaiz_ = true;
    inicioRaiz_ = desde;
  }
  comienzos_.push_back(pila_.size());
  actual_ = n;
  ++profundidad_;
  ++elementos_;
  return {};
}

resultado_o<void> lector::fin(std::size_t desde) {
  if (!actual_ || actual_->prefijo != f_.prefijo || actual_->local != f_.local)
    return falla("etiqueta de cierre inesperada: " + mostrar(f_.local));
  const auto primero = pila_.begin() + static_cast<std::ptrdiff_t>(comienzos_.back());
  actual_->hijos.assign(primero, pila_.end());
  enlazar(*actual_, false);
  pila_.erase(primero, pila_.end());
  comienzos_.pop_back();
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

resultado_o<void> lector::caracteres(std::size_t desde) {
  if (actual_) {
    // Rewritten character data stays a view of what was written (CDATA,
    // whose markup is around it, is copied as it reads).
    if (f_.texto.data() == f_.propio.data() && texto_[desde] != '<') {
      pila_.emplace_back(textoEscrito{texto_.substr(desde, lex_.consumidos() - desde)});
    } else {
      pila_.emplace_back(textoDeFicha());
    }
    return {};
  }
  if (!todoBlanco(f_.texto)) return falla("texto fuera del elemento raíz");
  return {};
}

void lector::instruccionDeProceso() {
  if (f_.local == "xml") return;  // the XML declaration
  const instruccion i{f_.local, textoDeFicha()};
  if (actual_) {
    pila_.emplace_back(almacen_->nuevaInstruccion(i));
  } else if (raizCerrada_) {
    doc_.detras.push_back(i);
  } else {
    doc_.antes.push_back(i);
  }
}

// Every entry point: `propios`, when given, are the input's bytes handed
// over; `prestado` leaves unconverted bytes where they are.
resultado_o<documento> leer(std::string_view datos, std::string* propios, bool prestado) {
  const auto primero = std::find_if_not(datos.begin(), datos.end(), esBlanco);
  if (primero == datos.end() || *primero != '<') return falla("no es un XML");
  auto cod = codificacionDe(datos);
  if (!cod) return std::unexpected(cod.error());
  auto almacen = std::make_shared<almacenXML>();
  std::string_view utf8 = datos;
  if (*cod) {
    auto convertido = (*cod)->aUTF8(datos);
    if (!convertido) return std::unexpected(convertido.error());
    almacen->utf8 = std::move(*convertido);
    utf8 = almacen->utf8;
  } else if (propios) {
    almacen->utf8 = std::move(*propios);
    utf8 = almacen->utf8;
  } else if (!prestado) {
    almacen->utf8.assign(datos);
    utf8 = almacen->utf8;
  }
  lector l(utf8, cod->has_value(), std::move(almacen));
  return l.leer();
}

}  // namespace

resultado_o<documento> leerXML(std::string_view datos) { return leer(datos, nullptr, false); }

resultado_o<documento> leerXML(std::string&& datos) { return leer(datos, &datos, false); }

resultado_o<documento> leerXMLPrestado(std::string_view datos) { return leer(datos, nullptr, true); }

}  // namespace velarta
