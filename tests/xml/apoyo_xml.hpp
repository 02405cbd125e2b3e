// Test support for the XML reader: a compact text form of a tree, so that a
// whole structure is compared in one expectation.
#pragma once

#include <string>

#include "base/texto.hpp"
#include "xml/xml.hpp"

namespace prueba {

// p:a[x="1" q:y="2"]{p=u ""=v}("texto" b() ?destino "datos") — declarations in
// map order, attributes and children in document order, texts quoted.
inline std::string volcar(const velarta::nodo& n) {
  std::string s = n.prefijo.empty() ? std::string(n.local) : std::string(n.prefijo) + ":" + std::string(n.local);
  if (!n.atributos.empty()) {
    s += "[";
    for (std::size_t i = 0; i < n.atributos.size(); ++i) {
      const auto& a = n.atributos[i];
      if (i) s += " ";
      s += (a.prefijo.empty() ? std::string(a.local) : std::string(a.prefijo) + ":" + std::string(a.local)) + "=" +
           velarta::citar(a.valor);
    }
    s += "]";
  }
  if (n.espacios) {
    s += "{";
    bool primero = true;
    for (const auto& [p, u] : *n.espacios) {
      if (!primero) s += " ";
      primero = false;
      s += velarta::citar(p) + "=" + velarta::citar(u);
    }
    s += "}";
  }
  s += "(";
  for (std::size_t i = 0; i < n.hijos.size(); ++i) {
    if (i) s += " ";
    const auto& h = n.hijos[i];
    if (const auto* e = std::get_if<velarta::nodo*>(&h))
      s += volcar(**e);
    else if (const auto* t = std::get_if<std::string_view>(&h))
      s += velarta::citar(*t);
    else if (const auto* w = std::get_if<velarta::textoEscrito>(&h)) {
      std::string leido;
      velarta::anadirTexto(leido, *w);
      s += velarta::citar(leido);
    } else {
      const auto& pi = *std::get<const velarta::instruccion*>(h);
      s += "?" + std::string(pi.destino) + " " + velarta::citar(pi.datos);
    }
  }
  return s + ")";
}

}  // namespace prueba
