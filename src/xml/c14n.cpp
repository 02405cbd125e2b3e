// Inclusive Canonical XML 1.0 without comments (W3C, 15 March 2001) over the
// reader's tree. The reader has already expanded references, turned line ends
// into LF, normalised attribute values and dropped comments and the XML
// declaration, which is what §2 of the Recommendation asks of the input model.
#include "xml/c14n.hpp"

#include <algorithm>

#include "base/texto.hpp"

namespace velarta {

namespace {

// The namespace name that Namespaces in XML 1.0 §3 fixes for the prefix xml.
constexpr std::string_view espacioXML = "http://www.w3.org/XML/1998/namespace";

// Which characters each escaper replaces (C14N §2.3, "Character Encodings
// and Special Characters"), as a table so that runs without them are copied
// whole.
struct tablaEscape {
  bool cambia[256];
};

constexpr tablaEscape escapeTexto = [] {
  tablaEscape t{};
  for (const char c : {'&', '<', '>', '\r'}) t.cambia[static_cast<unsigned char>(c)] = true;
  return t;
}();

constexpr tablaEscape escapeAtributo = [] {
  tablaEscape t{};
  for (const char c : {'&', '<', '"', '\t', '\n', '\r'}) t.cambia[static_cast<unsigned char>(c)] = true;
  return t;
}();

void escapar(std::string& salida, std::string_view s, const tablaEscape& t) {
  std::size_t tramo = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (!t.cambia[static_cast<unsigned char>(c)]) continue;
    salida.append(s.data() + tramo, i - tramo);
    tramo = i + 1;
    switch (c) {
      case '&': salida += "&amp;"; break;
      case '<': salida += "&lt;"; break;
      case '>': salida += "&gt;"; break;
      case '"': salida += "&quot;"; break;
      case '\t': salida += "&#x9;"; break;
      case '\n': salida += "&#xA;"; break;
      default: salida += "&#xD;"; break;
    }
  }
  salida.append(s.data() + tramo, s.size() - tramo);
}

// `s` escaped with `t` into a string of its own.
std::string escapadoAparte(std::string_view s, const tablaEscape& t) {
  std::string r;
  r.reserve(s.size());
  escapar(r, s, t);
  return r;
}

// The value a scope gives a prefix; an absent scope, or an unbound prefix,
// reads "".
std::string_view valorEn(const espaciosXML* alcance, std::string_view prefijo) {
  if (!alcance) return {};
  const auto i = alcance->find(prefijo);
  return i == alcance->end() ? std::string_view() : std::string_view(i->second);
}

void escribePI(std::string& salida, std::string_view destino, std::string_view datos) {
  salida += "<?";
  salida += destino;
  if (!datos.empty()) {
    salida += ' ';
    salida += datos;
  }
  salida += "?>";
}

void escribeNombre(std::string& salida, std::string_view prefijo, std::string_view local) {
  if (!prefijo.empty()) {
    salida += prefijo;
    salida += ':';
  }
  salida += local;
}

// Bytes gathered before they go to a sink: large enough that the sink (a
// digest) is called seldom, small against any document worth streaming.
constexpr std::size_t kTramo = 64 * 1024;

// Whether `v` is an absolute URI (RFC 3986, 3): a scheme, a colon, and then
// only the characters a URI may hold, each "%" before two hex digits.
// Canonical XML 1.0 fails on any other namespace name (a relative one such as
// "bar" or "../x", or one that is no URI at all), so no verifier could check
// a signature over it.
bool esURIAbsoluta(std::string_view v) {
  const auto letra = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto cifra = [](char c) { return c >= '0' && c <= '9'; };
  const auto hex = [&](char c) { return cifra(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  const auto dos = v.find(':');
  if (dos == std::string_view::npos || dos == 0 || !letra(v[0])) return false;
  for (std::size_t i = 1; i < dos; ++i)
    if (!letra(v[i]) && !cifra(v[i]) && v[i] != '+' && v[i] != '-' && v[i] != '.') return false;
  constexpr std::string_view otros = "-._~:/?#[]@!$&'()*+,;=";
  for (std::size_t i = dos + 1; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '%') {
      if (i + 2 >= v.size() || !hex(v[i + 1]) || !hex(v[i + 2])) return false;
      i += 2;
    } else if (!letra(c) && !cifra(c) && otros.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

class escritor final {
 public:
  // Writes into `salida`; with a sink, hands `salida` over to it whenever it
  // holds kTramo bytes or more, and empties it.
  escritor(std::string& salida, const exclusion* excluir, const sumidero* vaciarEn = nullptr)
      : salida_(salida), excluir_(excluir), sumidero_(vaciarEn) {}

  resultado_o<void> escribe(const nodo& n, const ambitoXML& alcance, const espaciosXML* padre, bool apice);

  // Hands over what is left (with a sink).
  void terminar() {
    if (!sumidero_) return;
    if (!salida_.empty()) (*sumidero_)(salida_);
    salida_.clear();
  }

 private:
  void vaciar() {
    if (sumidero_ && salida_.size() >= kTramo) {
      (*sumidero_)(salida_);
      salida_.clear();
    }
  }
  // Escapes `s` into the output; with a sink, in slices, so that one huge
  // text or value does not gather whole in the buffer.
  void escapado(std::string_view s, const tablaEscape& t) {
    if (!sumidero_) return escapar(salida_, s, t);
    while (!s.empty()) {
      const std::string_view trozo = s.substr(0, kTramo);
      escapar(salida_, trozo, t);
      s.remove_prefix(trozo.size());
      vaciar();
    }
  }

  resultado_o<void> declaraciones(const nodo& n, const espaciosXML& alcance, const espaciosXML* padre, bool apice);
  resultado_o<void> atributos(const nodo& n, const espaciosXML& alcance, bool apice);
  resultado_o<void> contenido(const nodo& n, const ambitoXML& alcance);

  std::string& salida_;
  const exclusion* excluir_;
  const sumidero* sumidero_;
  // Reused between elements: the attributes of the one being written.
  struct atributoOrdenado {
    std::string_view espacio;
    const atributo* a;
    std::size_t orden;  // position in the list, so that equal keys keep it
  };
  std::vector<atributoOrdenado> lista_;
  std::string leido_;  // reused: a text kept as written, as it reads
};

resultado_o<void> escritor::escribe(const nodo& n, const ambitoXML& alcance, const espaciosXML* padre, bool apice) {
  // The prefix xml is bound by definition (Namespaces in XML 1.0 §3).
  if (!n.prefijo.empty() && n.prefijo != "xml" && !alcance->contains(n.prefijo))
    return falla("prefijo sin declarar: " + mostrar(n.prefijo));
  salida_ += '<';
  escribeNombre(salida_, n.prefijo, n.local);
  if (auto d = declaraciones(n, *alcance, padre, apice); !d) return d;
  auto a = atributos(n, *alcance, apice);
  if (!a) return a;
  salida_ += '>';
  vaciar();
  auto c = contenido(n, alcance);
  if (!c) return c;
  salida_ += "</";
  escribeNombre(salida_, n.prefijo, n.local);
  salida_ += '>';
  vaciar();
  return {};
}

// C14N §2.3 for a document subset: the apex carries every binding in scope,
// a descendant only those that change what its written parent has in force.
// The map is ordered byte-wise, the default namespace ("") first.
// A namespace name that is not an absolute URI fails, as C14N 1.0 §2.3 asks
// (only "" may stand for none: the default namespace undeclared).
resultado_o<void> escritor::declaraciones(const nodo& n, const espaciosXML& alcance, const espaciosXML* padre,
                                          bool apice) {
  if (!apice && (!n.espacios || n.espacios->empty())) return {};
  for (const auto& [prefijo, nombre] : alcance) {
    if (prefijo == "xml" || nombre == valorEn(padre, prefijo)) continue;
    if (!(prefijo.empty() && nombre.empty()) && !esURIAbsoluta(nombre))
      return falla("espacio de nombres que no es una URI absoluta: " + citar(nombre, 100));
    salida_ += prefijo.empty() ? " xmlns" : " xmlns:";
    salida_ += prefijo;
    salida_ += "=\"";
    escapado(nombre, escapeAtributo);
    salida_ += '"';
  }
  return {};
}

resultado_o<void> escritor::atributos(const nodo& n, const espaciosXML& alcance, bool apice) {
  lista_.clear();
  for (const atributo& a : n.atributos) lista_.push_back({{}, &a, lista_.size()});
  if (apice) {
    // The xml: attributes in force at the apex (C14N §2.4): the nearest
    // ancestor's wins, the element's own wins over all.
    for (const nodo* p = n.padre; p; p = p->padre) {
      for (const atributo& a : p->atributos) {
        if (a.prefijo != "xml") continue;
        const bool yaEsta = std::any_of(lista_.begin(), lista_.end(), [&](const atributoOrdenado& o) {
          return o.a->prefijo == "xml" && o.a->local == a.local;
        });
        if (!yaEsta) lista_.push_back({{}, &a, lista_.size()});
      }
    }
  }
  for (atributoOrdenado& o : lista_) {
    const std::string_view prefijo = o.a->prefijo;
    if (prefijo.empty()) continue;
    if (prefijo == "xml") {
      o.espacio = espacioXML;
      continue;
    }
    o.espacio = valorEn(&alcance, prefijo);
    if (o.espacio.empty()) return falla("prefijo sin declarar: " + mostrar(prefijo));
  }
  if (lista_.size() > 1) {
    std::sort(lista_.begin(), lista_.end(), [](const atributoOrdenado& x, const atributoOrdenado& y) {
      if (x.espacio != y.espacio) return x.espacio < y.espacio;
      if (x.a->local != y.a->local) return x.a->local < y.a->local;
      return x.orden < y.orden;
    });
  }
  for (const atributoOrdenado& o : lista_) {
    salida_ += ' ';
    escribeNombre(salida_, o.a->prefijo, o.a->local);
    salida_ += "=\"";
    escapado(o.a->valor, escapeAtributo);
    salida_ += '"';
  }
  return {};
}

resultado_o<void> escritor::contenido(const nodo& n, const ambitoXML& alcance) {
  for (const hijo& h : n.hijos) {
    if (const auto* e = std::get_if<nodo*>(&h)) {
      const nodo& hijo = **e;
      if (excluir_ && *excluir_ && (*excluir_)(hijo)) continue;
      auto r = escribe(hijo, hijo.sobre(alcance), alcance.get(), false);
      if (!r) return r;
    } else if (const auto* t = std::get_if<std::string_view>(&h)) {
      escapado(*t, escapeTexto);
    } else if (const auto* w = std::get_if<textoEscrito>(&h)) {
      leido_.clear();
      anadirTexto(leido_, *w);
      escapado(leido_, escapeTexto);
    } else {
      const instruccion& pi = *std::get<const instruccion*>(h);
      escribePI(salida_, pi.destino, pi.datos);
      vaciar();
    }
  }
  return {};
}

// Both forms of a whole document: into `salida`, through `vaciarEn` when given.
resultado_o<void> documentoEn(std::string& salida, const documento& d, const exclusion& excluir,
                              const sumidero* vaciarEn) {
  for (const instruccion& i : d.antes) {
    escribePI(salida, i.destino, i.datos);
    salida += '\n';
  }
  if (d.raiz) {
    escritor e(salida, &excluir, vaciarEn);
    auto r = e.escribe(*d.raiz, d.raiz->ambito(), nullptr, true);
    if (!r) return r;
    for (const instruccion& i : d.detras) {
      salida += '\n';
      escribePI(salida, i.destino, i.datos);
    }
    e.terminar();
  } else if (vaciarEn && !salida.empty()) {
    (*vaciarEn)(salida);
  }
  return {};
}

}  // namespace

resultado_o<std::string> canonico(const documento& d, const exclusion& excluir) {
  std::string salida;
  salida.reserve(d.utf8.size() + d.utf8.size() / 8);
  auto r = documentoEn(salida, d, excluir, nullptr);
  if (!r) return std::unexpected(r.error());
  return salida;
}

resultado_o<void> escribirCanonico(const documento& d, const exclusion& excluir, const sumidero& salida) {
  std::string tramo;
  tramo.reserve(kTramo + kTramo / 4);
  return documentoEn(tramo, d, excluir, &salida);
}

resultado_o<std::string> canonico(const nodo& n) {
  std::string salida;
  salida.reserve(4096);
  escritor e(salida, nullptr);
  auto r = e.escribe(n, n.ambito(), nullptr, true);
  if (!r) return std::unexpected(r.error());
  return salida;
}

resultado_o<void> escribirCanonico(const nodo& n, const sumidero& salida) {
  std::string tramo;
  tramo.reserve(kTramo + kTramo / 4);
  escritor e(tramo, nullptr, &salida);
  auto r = e.escribe(n, n.ambito(), nullptr, true);
  if (!r) return r;
  e.terminar();
  return {};
}

void escaparTexto(std::string& salida, std::string_view s) { escapar(salida, s, escapeTexto); }

std::string escaparTexto(std::string_view s) { return escapadoAparte(s, escapeTexto); }

void escaparAtributo(std::string& salida, std::string_view s) { escapar(salida, s, escapeAtributo); }

std::string escaparAtributo(std::string_view s) { return escapadoAparte(s, escapeAtributo); }

}  // namespace velarta
