// New unsigned signature properties in the XAdES signatures of a signed
// document, every byte of the input kept where it was.
//
// Plan: read the document; for each signature find where the new elements
// go (the deepest of UnsignedSignatureProperties, UnsignedProperties,
// SignedProperties that it has), all of them before the caller is asked for
// any text, so a malformed signature fails before an authority is asked;
// then find those elements' bytes with the tokenizer (the n-th start tag is
// the n-th element of the tree) and insert the texts from the last to the
// first, so the earlier places stay valid.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/texto.hpp"
#include "xades/xades.hpp"
#include "xml/xml_lexico.hpp"

namespace velarta {

namespace {

// Where one element's tags stand in the document's UTF-8 text.
struct lugarElemento {
  std::size_t finInicio = 0;  // just after the start tag's '>'
  std::size_t inicioFin = 0;  // the '<' of the end tag (finInicio for an empty-element tag)
  std::size_t fin = 0;        // just after the end tag
  bool vacio = false;         // written as one empty-element tag
};

// Every element's place, in document order.
resultado_o<std::vector<lugarElemento>> lugares(std::string_view utf8) {
  lexico lx(utf8);
  ficha f;
  std::vector<lugarElemento> salida;
  std::vector<std::size_t> abiertos;
  for (;;) {
    const std::size_t antes = lx.consumidos();
    auto hay = lx.siguiente(f);
    if (!hay) return std::unexpected(hay.error());
    if (!*hay) break;
    if (f.clase == claseFicha::inicio) {
      abiertos.push_back(salida.size());
      salida.push_back({lx.consumidos(), 0, 0, f.vacio});
    } else if (f.clase == claseFicha::fin && !abiertos.empty()) {
      auto& l = salida[abiertos.back()];
      abiertos.pop_back();
      l.inicioFin = antes;
      l.fin = lx.consumidos();
    }
  }
  return salida;
}

// The position of every element in document order, the order of `lugares`.
std::unordered_map<const nodo*, std::size_t> ordenDe(const documento& d) {
  std::unordered_map<const nodo*, std::size_t> orden;
  std::vector<const nodo*> pendientes{d.raiz};
  while (!pendientes.empty()) {
    const nodo* n = pendientes.back();
    pendientes.pop_back();
    orden.emplace(n, orden.size());
    for (auto i = n->hijos.rbegin(); i != n->hijos.rend(); ++i)
      if (const auto* const* e = std::get_if<nodo*>(&*i)) pendientes.push_back(*e);
  }
  return orden;
}

std::string espacioDe(const nodo& n) {
  const auto ambito = n.ambito();
  const auto i = ambito->find(n.prefijo);
  return i == ambito->end() ? std::string() : i->second;
}

// A prefix bound to the XML-DSig namespace at `n`, or "" when none is.
std::string prefijoDsig(const nodo& n) {
  const ambitoXML ambito = n.ambito();
  for (const auto& [prefijo, espacio] : *ambito)
    if (!prefijo.empty() && espacio == xades::kDsig) return prefijo;
  return {};
}

std::string nombre(std::string_view prefijo, std::string_view local) {
  return prefijo.empty() ? std::string(local) : std::string(prefijo) + ":" + std::string(local);
}

// Where one signature's new text goes: at `posicion` of the UTF-8 text,
// inside `padre`, wrapped in as many missing parents as `capas` says (1
// UnsignedSignatureProperties, 2 UnsignedProperties too); with `quitar`, the
// "/" of an empty-element tag just before it goes (the tag gets an end tag).
struct sitio {
  firmaAmpliable firma;
  const nodo* padre = nullptr;
  int capas = 0;
  std::size_t posicion = 0;
  bool quitar = false;
  std::string texto;
};

resultado_o<sitio> sitioDe(const documento& d, const nodo& firma,
                           const std::unordered_map<const nodo*, std::size_t>& orden,
                           const std::vector<lugarElemento>& sitios) {
  const nodo* props = nullptr;
  for (const auto& c : firma.hijos)
    if (const auto* const* o = std::get_if<nodo*>(&c); o && (*o)->local == "Object" && espacioDe(**o) == xades::kDsig)
      if ((props = hijoEn(*o, xades::kXades, "QualifyingProperties"))) break;
  if (props == nullptr)
    return falla(
        formato("la firma %s no es XAdES: no tiene xades:QualifyingProperties", citar(firma.atributo("Id")).c_str()));
  const nodo* sin = hijoEn(props, xades::kXades, "UnsignedProperties");
  const nodo* usp = hijoEn(sin, xades::kXades, "UnsignedSignatureProperties");
  sitio s{{d, firma, *props, usp, {}, {}}, nullptr, 0, 0, false, {}};
  if (usp) {
    s.padre = usp;
    const auto& l = sitios.at(orden.at(usp));
    s.posicion = l.inicioFin;
    s.quitar = l.vacio;
  } else if (sin) {
    s.capas = 1;
    s.padre = sin;
    const auto& l = sitios.at(orden.at(sin));
    s.posicion = l.finInicio;
    s.quitar = l.vacio;
  } else {
    s.capas = 2;
    s.padre = props;
    // UnsignedProperties follows SignedProperties (XAdES 1.3.2 §6.2).
    const nodo* firmadas = hijoEn(props, xades::kXades, "SignedProperties");
    const auto& l = sitios.at(orden.at(firmadas ? firmadas : props));
    s.posicion = firmadas ? l.fin : l.finInicio;
    s.quitar = !firmadas && l.vacio;
  }
  return s;
}

// The offset in the input as given of `posicion` in the document's UTF-8
// text: the same when the document reads the input's own bytes; otherwise
// the count of characters before it, as every encoding the reader converts
// from has one byte per character.
std::size_t enEntrada(const documento& d, std::string_view entrada, std::size_t posicion) {
  const auto u = reinterpret_cast<std::uintptr_t>(d.utf8.data());
  const auto e = reinterpret_cast<std::uintptr_t>(entrada.data());
  if (u >= e && u + d.utf8.size() <= e + entrada.size()) return static_cast<std::size_t>(u - e) + posicion;
  std::size_t caracteres = 0;
  for (std::size_t i = 0; i < posicion; ++i)
    if ((static_cast<unsigned char>(d.utf8[i]) & 0xC0) != 0x80) ++caracteres;
  return caracteres;
}

}  // namespace

const nodo* hijoEn(const nodo* n, std::string_view espacio, std::string_view local) {
  if (n == nullptr) return nullptr;
  for (const auto& h : n->hijos)
    if (const auto* const* e = std::get_if<nodo*>(&h); e && (*e)->local == local && espacioDe(**e) == espacio)
      return *e;
  return nullptr;
}

resultado_o<std::optional<std::string>> anadirPropiedadesSinFirmar(std::string_view firmado,
                                                                   const propiedadesNuevas& nuevas) {
  auto d = leerXMLPrestado(firmado);
  if (!d) return std::unexpected(d.error());
  auto lugaresDe = lugares(d->utf8);
  if (!lugaresDe) return std::unexpected(lugaresDe.error());
  const auto orden = ordenDe(*d);
  if (lugaresDe->size() != orden.size()) return falla("etiqueta XML ilegible");
  std::vector<sitio> sitios;
  for (const nodo* f : firmasDe(*d)) {
    auto s = sitioDe(*d, *f, orden, *lugaresDe);
    if (!s) return std::unexpected(s.error());
    sitios.push_back(std::move(*s));
  }
  std::vector<sitio*> conTexto;
  for (auto& s : sitios) {
    s.firma.px = s.padre->prefijo;
    s.firma.pds = prefijoDsig(*s.padre);
    auto texto = nuevas(s.firma);
    if (!texto) return std::unexpected(texto.error());
    if (!*texto) continue;
    const std::string& px = s.firma.px;
    s.texto = std::move(**texto);
    if (s.capas >= 1)
      s.texto = "<" + nombre(px, "UnsignedSignatureProperties") + ">" + s.texto + "</" +
                nombre(px, "UnsignedSignatureProperties") + ">";
    if (s.capas >= 2)
      s.texto = "<" + nombre(px, "UnsignedProperties") + ">" + s.texto + "</" + nombre(px, "UnsignedProperties") + ">";
    if (s.quitar) s.texto = ">" + s.texto + "</" + nombre(px, s.padre->local) + ">";
    conTexto.push_back(&s);
  }
  if (conTexto.empty()) return std::nullopt;
  // From the last place to the first: each insertion leaves the earlier
  // offsets as they were.
  std::sort(conTexto.begin(), conTexto.end(), [](const sitio* a, const sitio* b) { return a->posicion > b->posicion; });
  std::string salida(firmado);
  for (const sitio* s : conTexto) {
    std::size_t p = enEntrada(*d, firmado, s->posicion);
    if (s->quitar) {
      // "/>" ends the tag: the '/' goes, the '>' comes with the text.
      salida.erase(p - 2, 2);
      p -= 2;
    }
    auto junto = insertar(salida, static_cast<long long>(p), s->texto);
    if (!junto) return std::unexpected(junto.error());
    salida = std::move(*junto);
  }
  return salida;
}

}  // namespace velarta
