// The Windows certificate store is not read by this version yet: the identity
// comes only from the PKCS#12 file that VELARTA_P12 names.
#include "windows/almacen.hpp"

namespace velarta {

resultado_o<firmante> delAlmacen(const std::vector<certificado>& /*extra*/, bool /*interactivo*/) {
  return falla(
      "el almacén de certificados de Windows todavía no está disponible en esta versión de Velarta: "
      "indique un archivo PKCS#12 en VELARTA_P12");
}

}  // namespace velarta
