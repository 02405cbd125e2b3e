// Signature policies: the built-in ones of the Spanish General State
// Administration, or one the options describe. The CMS and XAdES builders
// each write their own form of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/opciones.hpp"

namespace velarta {

struct politica {
  std::string id;    // "urn:oid:…" for the built-in ones, or as given
  std::string alg;   // digest method of the policy document's hash (XML-DSig URI)
  std::string hash;  // Base64 of that digest
  std::string url;   // published address; may be empty
  std::string desc;  // description; may be empty
};

// The policy the options ask for, none, or "política de firma desconocida: %s"
// / "la política de firma llega incompleta". `formato` is the normalised name.
resultado_o<std::optional<politica>> politicaDe(const opciones& p, std::string_view formato);

}  // namespace velarta
