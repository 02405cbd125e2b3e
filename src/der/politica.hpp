// A signature policy as the CMS and XAdES builders receive it; each writes
// its own form of it. Which one the options ask for is general's to decide.
#pragma once

#include <string>

namespace velarta {

struct politica {
  std::string id;    // "urn:oid:…" for the built-in ones, or as given
  std::string alg;   // digest method of the policy document's hash (XML-DSig URI)
  std::string hash;  // Base64 of that digest
  std::string url;   // published address; may be empty
  std::string desc;  // description; may be empty
};

}  // namespace velarta
