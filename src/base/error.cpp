/*
 * Builds errors as chains of immutable shared nodes and searches those chains by node address or
 * by mark, which works through copies because copying an error shares its node.
 */
#include "base/error.hpp"

namespace velarta {

error::error(std::string texto) : nodo_(std::make_shared<const nodo>(nodo{std::move(texto), nullptr, false})) {}

error error::envolver(plantillaError plantilla, const error& interno, std::initializer_list<std::string_view> valores) {
  // One pass over the format alone: what goes in (the wrapped text, the
  // values) is copied, never read for directives.
  const std::string_view formato = plantilla.texto();
  std::string texto;
  auto valor = valores.begin();
  bool conW = false;
  for (std::size_t i = 0; i < formato.size(); ++i) {
    if (formato[i] != '%' || i + 1 == formato.size()) {
      texto += formato[i];
      continue;
    }
    const char d = formato[++i];
    if (d == 'w') {
      texto += interno.texto();
      conW = true;
    } else if (d == 's') {
      // A %s beyond the last value adds nothing, and surplus values are ignored.
      if (valor != valores.end()) texto += *valor++;
    } else {
      // Reached for "%%", which leaves a single "%" in the text.
      texto += d;
    }
  }
  if (!conW) texto.append(": ").append(interno.texto());
  return error(std::make_shared<const nodo>(nodo{std::move(texto), std::make_shared<const error>(interno), false}));
}

bool error::es(const error& otro) const {
  for (const error* e = this; e != nullptr; e = e->envuelto()) {
    if (e->nodo_ == otro.nodo_) return true;
  }
  return false;
}

bool error::esPrivado() const {
  for (const error* e = this; e != nullptr; e = e->envuelto()) {
    if (e->nodo_->privado) return true;
  }
  return false;
}

const error& cancelado() {
  static const error valor("cancelado por el usuario");
  return valor;
}

error privado(const error& interno) {
  // The mark goes on a new node, so the original error stays unmarked; keeping it as the wrapped
  // one lets es still find it, for example cancelado().
  return error(
      std::make_shared<const error::nodo>(error::nodo{interno.texto(), std::make_shared<const error>(interno), true}));
}

}  // namespace velarta
