// Level B-T of XAdES: the SignatureTimeStamp written by the signer, and
// added afterwards to the signatures of a signed document in place, every
// byte of the input kept where it was.
//
// Plan for a signed document: read it; for each signature without a
// timestamp, find where the new elements go (the deepest of
// UnsignedSignatureProperties, UnsignedProperties, SignedProperties that it
// has) and ask for the token; then find those elements' bytes with the
// tokenizer (the n-th start tag is the n-th element of the tree) and insert
// the texts from the last to the first, so the earlier places stay valid.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/base64.hpp"
#include "base/texto.hpp"
#include "xades/xades.hpp"
#include "xml/c14n.hpp"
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

// The first child element `local` of `n` in the namespace `espacio`.
const nodo* hijoEn(const nodo* n, std::string_view espacio, std::string_view local) {
  if (n == nullptr) return nullptr;
  for (const auto& h : n->hijos)
    if (const auto* const* e = std::get_if<nodo*>(&h); e && (*e)->local == local && espacioDe(**e) == espacio)
      return *e;
  return nullptr;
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

// One insertion: at `posicion` of the UTF-8 text, `texto`; with `quitar`, the
// "/" of an empty-element tag just before it goes (the tag gets an end tag).
struct insercion {
  std::size_t posicion = 0;
  std::string texto;
  bool quitar = false;
};

// The timestamp of one signature and where it goes; nothing when it has one.
resultado_o<std::optional<insercion>> sellarFirma(const nodo& firma,
                                                  const std::unordered_map<const nodo*, std::size_t>& orden,
                                                  const std::vector<lugarElemento>& sitios, const sellador& sellar,
                                                  funcionHash h) {
  const std::string id = citar(firma.atributo("Id"));
  const nodo* props = nullptr;
  for (const auto& c : firma.hijos)
    if (const auto* const* o = std::get_if<nodo*>(&c); o && (*o)->local == "Object" && espacioDe(**o) == xades::kDsig)
      if ((props = hijoEn(*o, xades::kXades, "QualifyingProperties"))) break;
  if (props == nullptr)
    return falla(formato("la firma %s no es XAdES: no tiene xades:QualifyingProperties", id.c_str()));
  const nodo* sin = hijoEn(props, xades::kXades, "UnsignedProperties");
  const nodo* usp = hijoEn(sin, xades::kXades, "UnsignedSignatureProperties");
  if (hijoEn(usp, xades::kXades, "SignatureTimeStamp")) return std::nullopt;
  const nodo* valor = hijoEn(&firma, xades::kDsig, "SignatureValue");
  if (valor == nullptr) return falla(formato("la firma %s no tiene ds:SignatureValue", id.c_str()));

  // The deepest parent there is, and where inside it the new text goes.
  insercion ins;
  int capas = 0;
  const nodo* padre = usp;
  if (usp) {
    const auto& l = sitios.at(orden.at(usp));
    ins.posicion = l.inicioFin;
    ins.quitar = l.vacio;
  } else if (sin) {
    capas = 1;
    padre = sin;
    const auto& l = sitios.at(orden.at(sin));
    ins.posicion = l.finInicio;
    ins.quitar = l.vacio;
  } else {
    capas = 2;
    padre = props;
    // UnsignedProperties follows SignedProperties (XAdES 1.3.2 §6.2).
    const nodo* firmadas = hijoEn(props, xades::kXades, "SignedProperties");
    const auto& l = sitios.at(orden.at(firmadas ? firmadas : props));
    ins.posicion = firmadas ? l.fin : l.finInicio;
    ins.quitar = !firmadas && l.vacio;
  }
  auto huella = huellaDelValorDeFirma(*valor, h);
  if (!huella) return std::unexpected(huella.error());
  auto token = sellar(h, *huella);
  if (!token) return std::unexpected(token.error());
  ins.texto = selloDeTiempoXML(*token, "SignatureTimeStamp-" + uuid(), capas, padre->prefijo, prefijoDsig(*padre));
  if (ins.quitar) ins.texto = ">" + ins.texto + "</" + nombre(padre->prefijo, padre->local) + ">";
  return ins;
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

resultado_o<std::string> huellaDelValorDeFirma(const nodo& valor, funcionHash h) {
  resumidor r(h);
  if (auto e = escribirCanonico(valor, [&r](std::string_view p) { r.anadir(p); }); !e)
    return std::unexpected(e.error());
  return r.terminar();
}

std::string selloDeTiempoXML(std::string_view token, std::string_view id, int capas, std::string_view px,
                             std::string_view pds) {
  const std::string usp = nombre(px, "UnsignedSignatureProperties");
  const std::string up = nombre(px, "UnsignedProperties");
  const std::string sts = nombre(px, "SignatureTimeStamp");
  const std::string ets = nombre(px, "EncapsulatedTimeStamp");
  std::string s;
  if (capas >= 2) s += "<" + up + ">";
  if (capas >= 1) s += "<" + usp + ">";
  s += "<" + sts + " Id=\"" + escaparAtributo(id) + "\">";
  s += pds.empty() ? "<ds:CanonicalizationMethod xmlns:ds=\"" + std::string(xades::kDsig) + "\""
                   : "<" + nombre(pds, "CanonicalizationMethod");
  s += " Algorithm=\"" + std::string(xades::kC14n) + "\"/>";
  s += "<" + ets + ">";
  anadirBase64(s, token);
  s += "</" + ets + "></" + sts + ">";
  if (capas >= 1) s += "</" + usp + ">";
  if (capas >= 2) s += "</" + up + ">";
  return s;
}

resultado_o<std::string> conSelloDeTiempoXML(std::string_view firmado, const sellador& sellar, funcionHash h) {
  auto d = leerXMLPrestado(firmado);
  if (!d) return std::unexpected(d.error());
  const auto firmas = firmasDe(*d);
  if (firmas.empty()) return falla("el XML no tiene ninguna firma");
  auto sitios = lugares(d->utf8);
  if (!sitios) return std::unexpected(sitios.error());
  const auto orden = ordenDe(*d);
  if (sitios->size() != orden.size()) return falla("etiqueta XML ilegible");
  std::vector<insercion> inserciones;
  for (const nodo* f : firmas) {
    auto ins = sellarFirma(*f, orden, *sitios, sellar, h);
    if (!ins) return std::unexpected(ins.error());
    if (*ins) inserciones.push_back(std::move(**ins));
  }
  if (inserciones.empty()) return falla("todas las firmas del XML tienen ya sello de tiempo");
  // From the last place to the first: each insertion leaves the earlier
  // offsets as they were.
  std::sort(inserciones.begin(), inserciones.end(),
            [](const insercion& a, const insercion& b) { return a.posicion > b.posicion; });
  std::string salida(firmado);
  for (const auto& i : inserciones) {
    std::size_t p = enEntrada(*d, firmado, i.posicion);
    if (i.quitar) {
      // "/>" ends the tag: the '/' goes, the '>' comes with the text.
      salida.erase(p - 2, 2);
      p -= 2;
    }
    auto junto = insertar(salida, static_cast<long long>(p), i.texto);
    if (!junto) return std::unexpected(junto.error());
    salida = std::move(*junto);
  }
  return salida;
}

}  // namespace velarta
