// Digests of canonical XML for the verifier, apart because the canonicaliser's
// header names its output callback `sumidero`, as the data sources' header
// names the signed-bytes sink.
#pragma once

#include <functional>
#include <string>

#include "base/error.hpp"
#include "der/resumen.hpp"
#include "xml/xml.hpp"

namespace velarta {

// The digest of the canonical form of `d` without the elements `excluir`
// holds for, or of `n` as the apex of a document subset; written straight
// into the digest. The canonicaliser's errors.
resultado_o<std::string> resumenCanonico(funcionHash h, const documento& d,
                                         const std::function<bool(const nodo&)>& excluir);
resultado_o<std::string> resumenCanonico(funcionHash h, const nodo& n);
// The same canonical forms added to `r`, for a digest over several parts.
resultado_o<void> anadirCanonico(resumidor& r, const documento& d, const std::function<bool(const nodo&)>& excluir);
resultado_o<void> anadirCanonico(resumidor& r, const nodo& n);

// The canonical form of `n` as the apex of a document subset, whole (for
// small elements, such as the ds:SignatureValue a timestamp stamps).
resultado_o<std::string> formaCanonica(const nodo& n);

}  // namespace velarta
