// What the steps of the validation data share.
#pragma once

#include <openssl/asn1.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/hora.hpp"
#include "der/certificado.hpp"
#include "verificar/validacion.hpp"

namespace velarta {

// The margin allowed between the validation time and a responder's or an
// authority's clock.
inline constexpr long kHolgura = 300;

// Whether data issued at `desde` and valid until `hasta` (none: no next
// update announced) is current at `ahora`, within kHolgura seconds.
bool vigente(const ASN1_TIME* desde, const ASN1_TIME* hasta, instante ahora);

// consultarOCSP telling apart, through `sinRespuesta`, the failure of `red`
// itself (the responder cannot be reached), after which a CRL may still say.
resultado_o<estadoRecogido> preguntarOCSP(const certificado& cert, const certificado& emisor, std::string_view url,
                                          const std::vector<certificado>& conocidos, const confianza& c,
                                          std::string_view nonce, const consultaHTTP& red, bool& sinRespuesta);

// The trust store of `c`: its roots and anchors, with the validation time set.
class almacenDeRaices final {
 public:
  explicit almacenDeRaices(const confianza& c);
  ~almacenDeRaices();
  almacenDeRaices(const almacenDeRaices&) = delete;
  almacenDeRaices& operator=(const almacenDeRaices&) = delete;
  X509_STORE* get() const { return store_; }

 private:
  X509_STORE* store_;
  std::vector<certificado> raices_;  // owned here: the store holds references
};

}  // namespace velarta
