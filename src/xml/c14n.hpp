// Inclusive Canonical XML 1.0 without comments (W3C Recommendation of
// 15 March 2001) over the tree of xml.hpp, and its two escapers.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "xml/xml.hpp"

namespace velarta {

// Elements for which it holds are left out of the canonical form together
// with everything inside them.
using exclusion = std::function<bool(const nodo&)>;

// The canonical form of a whole document: the processing instructions before
// the root (each followed by LF), the root, those after it (each preceded by
// LF). Elements for which `excluir` holds (when given) are left out with their
// content; the root itself is never tested. Errors: "prefijo sin declarar:
// %s", "espacio de nombres que no es una URI absoluta: %s" (C14N 1.0 fails
// on a relative namespace name, or one that is no URI).
resultado_o<std::string> canonico(const documento& d, const exclusion& excluir = nullptr);

// The canonical form of `n` and its subtree as the apex of a document subset:
// it carries every binding in scope at `n` (its ancestors' through `padre`
// included) and the xml: attributes it inherits. Error: "prefijo sin
// declarar: %s", "espacio de nombres que no es una URI absoluta: %s".
resultado_o<std::string> canonico(const nodo& n);

// Receives canonical bytes in order, one piece at a time.
using sumidero = std::function<void(std::string_view)>;

// canonico(d, excluir) handed to `salida` as it is written, in pieces of at
// most about 64 KiB, instead of being returned whole: for a caller that only
// digests it. On an error `salida` has received an incomplete prefix, which
// the caller discards. Errors: canonico's.
resultado_o<void> escribirCanonico(const documento& d, const exclusion& excluir, const sumidero& salida);

// canonico(n) handed to `salida` in the same way.
resultado_o<void> escribirCanonico(const nodo& n, const sumidero& salida);

// Appends `s` escaped as canonical text content: & < > and CR.
void escaparTexto(std::string& salida, std::string_view s);
std::string escaparTexto(std::string_view s);

// Appends `s` escaped as a canonical attribute value: & < " tab LF CR.
void escaparAtributo(std::string& salida, std::string_view s);
std::string escaparAtributo(std::string_view s);

}  // namespace velarta
