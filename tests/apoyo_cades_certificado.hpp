// TEMPORARY: certificado::deDER for the tests of the CMS builder until the
// credentials unit (src/certificado.cpp) lands on main; remove then.
// Include from exactly one translation unit per test binary.
#pragma once

#include <openssl/x509.h>

#include "certificado.hpp"

namespace velarta {

resultado_o<certificado> certificado::deDER(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x == nullptr) return falla("certificado ilegible");
  certificado c;
  c.der_ = std::make_shared<const std::string>(der);
  c.x509_ = std::shared_ptr<X509>(x, X509_free);
  return c;
}

}  // namespace velarta
