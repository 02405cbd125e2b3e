// Without Windows there is no personal certificate store to look in.
#include "windows/almacen.hpp"

namespace velarta {

resultado_o<firmante> delAlmacen(const std::vector<certificado>& /*extra*/, bool /*interactivo*/) {
  return falla("no hay en Windows ningún certificado de firma en vigor");
}

}  // namespace velarta
