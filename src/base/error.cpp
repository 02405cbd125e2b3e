/*
 * Builds immutable errors as chains of shared nodes: a wrapper stores its complete text, composed
 * once, and a copy of the error beneath it, which the searches then follow down to the innermost.
 */
#include "base/error.hpp"

namespace velarta {

error::error(std::string texto) : nodo_(std::make_shared<const nodo>(nodo{std::move(texto), nullptr, false})) {}

error error::envolver(std::string_view formato, const error& interno) {
  std::string texto;
  const auto marca = formato.find("%w");
  if (marca == std::string_view::npos) {
    texto.append(formato).append(": ").append(interno.texto());
  } else {
    texto.append(formato.substr(0, marca)).append(interno.texto()).append(formato.substr(marca + 2));
  }
  return error(std::make_shared<const nodo>(nodo{std::move(texto), std::make_shared<const error>(interno), false}));
}

bool error::es(const error& otro) const {
  for (const error* e = this; e != nullptr; e = e->envuelto()) {
    // Nodes are compared by address: copies of one error match, two errors with equal text do not.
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
  // Built once, so every caller gets the same node for es() to find.
  static const error valor("cancelado por el usuario");
  return valor;
}

error privado(const error& interno) {
  return error(std::make_shared<const error::nodo>(
      error::nodo{interno.texto(), std::make_shared<const error>(interno), true}));
}

}  // namespace velarta
