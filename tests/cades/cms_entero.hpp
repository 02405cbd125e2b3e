// Whether OpenSSL reads a CMS signature whole: what the fuzzers that write
// CMS signatures check their outputs with. Only OpenSSL: no test library.
#pragma once

#include <openssl/cms.h>
#include <openssl/err.h>

#include <string_view>

namespace prueba {

// Whether OpenSSL reads `der` whole as a CMS ContentInfo.
inline bool esCMS(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  const bool entero = cms != nullptr && p == reinterpret_cast<const unsigned char*>(der.data() + der.size());
  CMS_ContentInfo_free(cms);
  ERR_clear_error();
  return entero;
}

}  // namespace prueba
