// A local-ca.pem whose first block is any bytes: the certificate parser and
// the restriction check must answer without crashing, and a certificate the
// check accepts must permit exactly 127.0.0.1/32 in its name constraints
// (RFC 5280 §4.2.1.10).
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "der/certificado.hpp"
#include "servidor/certificado_local.hpp"

namespace {

// permittedSubtrees [0]: the one IP range 127.0.0.1/255.255.255.255.
constexpr std::string_view kPermitidos("\xa0\x0c\x30\x0a\x87\x08\x7f\x00\x00\x01\xff\xff\xff\xff", 14);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  auto c = velarta::certificado::deDER(std::string_view(reinterpret_cast<const char*>(datos), largo));
  if (!c || !velarta::soloDeAqui(*c)) return 0;
  X509* x = c->x509();
  const int i = X509_get_ext_by_NID(x, NID_name_constraints, -1);
  if (i < 0) std::abort();
  const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(X509_get_ext(x, i));
  const std::string_view nc(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)),
                            static_cast<std::size_t>(ASN1_STRING_length(v)));
  if (nc.find(kPermitidos) == std::string_view::npos) std::abort();
  return 0;
}
