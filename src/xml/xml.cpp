/*
 * Works out from the XML declaration which encoding the input must be converted from, and gives
 * the tree its namespace scope, search, attribute and text look-ups. The two encoding functions
 * read the label through one helper and compare it in lower case. Scope is built by laying each
 * element's declarations over those of its ancestors, and text kept as written is expanded only
 * when it is asked for.
 */
#include "xml/xml.hpp"

#include <algorithm>
#include <cstring>

#include "base/texto.hpp"

namespace velarta {

namespace {

bool esBlanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string minusculasASCII(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

}  // namespace

namespace {

// The value of the declaration's encoding, as written; nullopt when the input
// has no declaration at its very start or the declaration names none.
resultado_o<std::optional<std::string_view>> etiquetaDeclarada(std::string_view datos) {
  if (datos.size() <= 4 || !datos.starts_with("<?xml")) return std::nullopt;
  const auto cierre = datos.find("?>");
  if (cierre == std::string_view::npos) return falla("declaración XML sin cerrar");
  const std::string_view declaracion = datos.substr(0, cierre);
  const auto e = declaracion.find("encoding");
  if (e == std::string_view::npos) return std::nullopt;
  std::size_t p = e + 8;
  while (p < declaracion.size() && (esBlanco(declaracion[p]) || declaracion[p] == '=')) ++p;
  if (p >= declaracion.size()) return falla("declaración XML mal formada");
  const char comilla = declaracion[p];
  // The value ends at the same quote character that opened it, so single and double quotes both
  // work; the search cannot run past the declaration, which was cut before its "?>".
  const auto fin = declaracion.find(comilla, p + 1);
  if (fin == std::string_view::npos) return falla("declaración XML mal formada");
  return declaracion.substr(p + 1, fin - p - 1);
}

}  // namespace

resultado_o<std::optional<codificacion>> codificacionDe(std::string_view datos) {
  const auto declarada = etiquetaDeclarada(datos);
  if (!declarada) return std::unexpected(declarada.error());
  if (!*declarada) return std::nullopt;
  const std::string_view valor = **declarada;
  const std::string etiqueta = minusculasASCII(valor);
  // UTF-8 gives the same nullopt as a missing declaration, since neither needs converting.
  if (etiqueta == "utf-8") return std::nullopt;
  if ((etiqueta.starts_with("iso-8859-") && etiqueta.size() > 8) || etiqueta == "windows-1252" ||
      etiqueta == "us-ascii") {
    if (etiqueta == "iso-8859-1") return codificacion::latin1();
    auto c = codificacion::porEtiqueta(etiqueta);
    if (!c) return std::unexpected(c.error());
    return *c;
  }
  return falla("codificación no admitida: " + mostrar(valor));
}

bool declaraASCII(std::string_view datos) {
  // A malformed declaration gives false here; codificacionDe is what reports the error.
  const auto declarada = etiquetaDeclarada(datos);
  return declarada && *declarada && minusculasASCII(**declarada) == "us-ascii";
}

ambitoXML nodo::sobre(const ambitoXML& alcance) const {
  if (!espacios || espacios->empty()) return alcance;
  // Copied because the map in `alcance` may be shared with other nodes. An inner declaration must
  // replace the outer one: {a: x} under a=y gives {a: y}.
  auto nuevo = std::make_shared<espaciosXML>(*alcance);
  for (const auto& [prefijo, nombre] : *espacios) nuevo->insert_or_assign(prefijo, nombre);
  return nuevo;
}

ambitoXML nodo::ambito() const {
  // Iterative over the ancestors: the chain is at most 1000 levels deep,
  // plus what a caller attached above a parsed root.
  std::vector<const nodo*> cadena;
  for (const nodo* n = this; n; n = n->padre) cadena.push_back(n);
  ambitoXML alcance = std::make_shared<const espaciosXML>();
  // Runs from the root down to this element, so the nearest declaration of a prefix wins.
  for (auto i = cadena.rbegin(); i != cadena.rend(); ++i) alcance = (*i)->sobre(alcance);
  return alcance;
}

const nodo* nodo::buscar(const std::function<bool(const nodo&)>& predicado) const {
  if (predicado(*this)) return this;
  for (const hijo& h : hijos) {
    if (const auto* n = std::get_if<nodo*>(&h)) {
      if (const nodo* r = (*n)->buscar(predicado)) return r;
    }
  }
  return nullptr;
}

std::string_view nodo::atributo(std::string_view nombre) const {
  for (const velarta::atributo& a : atributos)
    if (a.prefijo.empty() && a.local == nombre) return a.valor;
  // An absent attribute and one with an empty value look the same to the caller.
  return {};
}

std::string nodo::texto() const {
  std::string r;
  for (const hijo& h : hijos) {
    if (const auto* t = std::get_if<std::string_view>(&h)) r += *t;
    if (const auto* t = std::get_if<textoEscrito>(&h)) anadirTexto(r, *t);
  }
  return r;
}

void anadirTexto(std::string& salida, const textoEscrito& t) {
  // The reader has checked every reference: each ends in ';' and names a
  // character XML allows or one of the five predefined entities. The runs
  // between them are found with memchr, the texts being long and their
  // references few.
  const char* p = t.crudo.data();
  const char* const fin = p + t.crudo.size();
  // Gives `fin` when nothing is found, so std::min below needs no special case.
  const auto buscar = [fin](const char* desde, char c) {
    const void* q = desde < fin ? std::memchr(desde, c, static_cast<std::size_t>(fin - desde)) : nullptr;
    return q ? static_cast<const char*>(q) : fin;
  };
  // Both positions are remembered and only the one just used is searched again, which keeps the
  // scan linear when one of the characters is rare or absent.
  const char* cr = buscar(p, '\r');
  const char* amp = buscar(p, '&');
  while (p < fin) {
    const char* corte = std::min(cr, amp);
    salida.append(p, corte);
    if (corte == fin) break;
    if (corte == cr) {
      salida += '\n';
      // CR LF is consumed as a pair, so "a\r\nb" gives one LF, while "\r\r\n" gives two.
      p = cr + 1 < fin && cr[1] == '\n' ? cr + 2 : cr + 1;
      cr = buscar(p, '\r');
      continue;
    }
    const char* pyc = buscar(amp, ';');
    const std::string_view r(amp + 1, static_cast<std::size_t>(pyc - amp - 1));
    p = pyc + 1;
    amp = buscar(p, '&');
    if (r.starts_with('#')) {
      const bool hex = r.size() > 1 && r[1] == 'x';
      char32_t v = 0;
      // For "#x41" the digits give 4, then 4 * 16 + 1 = 65, "A". A CR written as a reference is
      // appended as it is and not turned into LF.
      for (const char d : r.substr(hex ? 2 : 1))
        v = v * (hex ? 16 : 10) + static_cast<char32_t>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
      escribirRuna(salida, v);
    } else {
      salida += r == "lt" ? '<' : r == "gt" ? '>' : r == "amp" ? '&' : r == "apos" ? '\'' : '"';
    }
  }
}

}  // namespace velarta
