/*
 * Feeds canonical XML piece by piece into a digest as the canonicaliser produces it, so the whole
 * text is never assembled here except in formaCanonica.
 */
#include "verificar/verificar_c14n.hpp"

#include "xml/c14n.hpp"

namespace velarta {

resultado_o<std::string> resumenCanonico(funcionHash h, const documento& d,
                                         const std::function<bool(const nodo&)>& excluir) {
  resumidor r(h);
  // The digest is finished only if the whole form was written.
  if (auto e = escribirCanonico(d, excluir, [&r](std::string_view p) { r.anadir(p); }); !e)
    return std::unexpected(e.error());
  return r.terminar();
}

resultado_o<std::string> resumenCanonico(funcionHash h, const nodo& n) {
  resumidor r(h);
  if (auto e = escribirCanonico(n, [&r](std::string_view p) { r.anadir(p); }); !e) return std::unexpected(e.error());
  return r.terminar();
}

resultado_o<std::string> formaCanonica(const nodo& n) { return canonico(n); }

// `r` is left open for further parts. After an error it may already hold some pieces, so it should
// be discarded.
resultado_o<void> anadirCanonico(resumidor& r, const documento& d, const std::function<bool(const nodo&)>& excluir) {
  return escribirCanonico(d, excluir, [&r](std::string_view p) { r.anadir(p); });
}

resultado_o<void> anadirCanonico(resumidor& r, const nodo& n) {
  return escribirCanonico(n, [&r](std::string_view p) { r.anadir(p); });
}

}  // namespace velarta
