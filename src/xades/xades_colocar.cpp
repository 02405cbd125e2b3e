// Finding signatures and identified elements in a read document, and
// inserting a signature into the document's own bytes.
#include <cassert>

#include "base/texto.hpp"
#include "xades/xades.hpp"

namespace velarta {

bool esFirma(const nodo& n) {
  // The local name first: the scope is looked up only for the few candidates.
  if (n.local != "Signature") return false;
  const ambitoXML ambito = n.ambito();
  const auto it = ambito->find(n.prefijo);
  return it != ambito->end() && it->second == xades::kDsig;
}

std::vector<const nodo*> firmasDe(const documento& d) {
  std::vector<const nodo*> firmas;
  std::vector<const nodo*> pendientes{d.raiz};
  while (!pendientes.empty()) {
    const nodo* n = pendientes.back();
    pendientes.pop_back();
    if (esFirma(*n)) {
      firmas.push_back(n);
      continue;
    }
    for (auto i = n->hijos.rbegin(); i != n->hijos.rend(); ++i)
      if (const auto* const* e = std::get_if<nodo*>(&*i)) pendientes.push_back(*e);
  }
  return firmas;
}

resultado_o<const nodo*> porID(const documento& d, std::string_view id) {
  const nodo* hallado = nullptr;
  int veces = 0;
  // An explicit stack: the walk must not depend on the depth of the tree.
  std::vector<const nodo*> pendientes{d.raiz};
  while (!pendientes.empty()) {
    const nodo* n = pendientes.back();
    pendientes.pop_back();
    if (n->atributo("Id") == id) {
      hallado = n;
      ++veces;
    }
    for (auto it = n->hijos.rbegin(); it != n->hijos.rend(); ++it) {
      if (const auto* h = std::get_if<nodo*>(&*it)) pendientes.push_back(*h);
    }
  }
  if (veces != 1) return falla(formato("el identificador %s aparece %d veces", mostrar(id).c_str(), veces));
  return hallado;
}

resultado_o<std::string> insertar(std::string_view documento, long long posicion, std::string_view texto) {
  if (posicion < 0) return falla("el elemento raíz está vacío");
  assert(static_cast<unsigned long long>(posicion) <= documento.size());
  const auto cod = codificacionDe(documento);
  if (!cod) return std::unexpected(cod.error());
  std::string codificado;
  if (*cod) {
    // What the encoding cannot hold goes as character references: they
    // stand only in the signature's text and attribute values, and a
    // verifier reads them back as the same characters, so no digest changes.
    auto t = (*cod)->deUTF8ConReferencias(texto, declaraASCII(documento));
    if (!t) return std::unexpected(t.error());
    codificado = std::move(*t);
  } else {
    codificado = texto;
  }
  const auto p = static_cast<std::size_t>(posicion);
  std::string salida;
  salida.reserve(documento.size() + codificado.size());
  salida.append(documento.substr(0, p));
  salida.append(codificado);
  salida.append(documento.substr(p));
  return salida;
}

}  // namespace velarta
