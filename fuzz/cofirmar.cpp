// cofirmarCAdES on arbitrary bytes: the existing signature is outside input.
// Whatever it is, the call must either refuse it or give a signature that
// OpenSSL's CMS reader takes and that can itself be co-signed again.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "cades/cms_entero.hpp"
#include "cades/cades.hpp"
#include "p12/autofirmado.hpp"

namespace {

struct identidad {
  std::unique_ptr<velarta::claveEnMemoria> clave;
  std::vector<velarta::certificado> cadena;
};

identidad crear() {
  const auto a = prueba::hacerAutofirmado({.nombre = {{"CN", "fuzz"}}});
  identidad id;
  id.clave = std::make_unique<velarta::claveEnMemoria>(a.clave.get());
  id.cadena.push_back(a.certificado);
  return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  static const identidad id = crear();
  const std::string_view firma(reinterpret_cast<const char*>(datos), largo);
  const auto cuando = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  velarta::opcionesCMS o;
  o.hash = largo % 2 == 0 ? velarta::funcionHash::sha256 : velarta::funcionHash::sha512;
  const auto r = velarta::cofirmarCAdES(firma, *id.clave, id.cadena, o, cuando);
  if (r) {
    if (!prueba::esCMS(*r)) std::abort();
    const auto otra = velarta::cofirmarCAdES(*r, *id.clave, id.cadena, o, cuando);
    if (!otra) std::abort();
  }
  return 0;
}
