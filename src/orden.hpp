// The signing order every road hands to the signing engine, and the small
// decisions taken on it first: the format, the hash function and the policy.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "resumen.hpp"

namespace velarta {

// Signing options: key → value, keys case-sensitive, kept in byte order.
using opciones = std::map<std::string, std::string, std::less<>>;

// The value of the option `clave`, "" when the map does not hold it.
std::string valorDe(const opciones& p, std::string_view clave);

struct orden {
  std::string op;         // "sign" or "cosign"
  std::string formato;    // as requested; after normalizar, the canonical name
  std::string algoritmo;  // "SHA256withRSA" …
  opciones p;             // the signing options
  std::string datos;      // the document, or for "cosign" the existing signature

  // Rewrites `formato` to its canonical name ("PAdES", "XAdES", "FacturaE",
  // "CAdES", or an unknown name upper-cased), resolving "AUTO" from `datos`,
  // and may set the option `format`. Idempotent; never fails.
  void normalizar();
};

struct politica {
  std::string id;    // "urn:oid:…" for the built-in ones, or as given
  std::string alg;   // digest method of the policy document's hash (XML-DSig URI)
  std::string hash;  // Base64 of that digest
  std::string url;   // published address; may be empty
  std::string desc;  // description; may be empty
};

// The hash function an algorithm name stands for; "algoritmo no admitido: %s".
resultado_o<funcionHash> hashDe(std::string_view algoritmo);

// The policy the options ask for, none, or "política de firma desconocida: %s"
// / "la política de firma llega incompleta". `formato` is the normalised name.
resultado_o<std::optional<politica>> politicaDe(const opciones& p, std::string_view formato);

// Full Unicode upper-casing, as format names are compared: the simple
// mapping of each character, except that a lower- or title-case character
// with a multi-character mapping takes it (the unconditional mappings of
// SpecialCasing.txt: "ß" gives "SS", "ﬁ" gives "FI"). Invalid bytes are
// kept as they are.
std::string mayusculasCompletas(std::string_view s);

// Output file extensions of each canonical format, the default first.
const std::map<std::string, std::vector<std::string>, std::less<>>& extensiones();

}  // namespace velarta
