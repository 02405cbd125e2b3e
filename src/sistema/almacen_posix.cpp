// No certificate store of this system is read: on Linux every program keeps
// its own (NSS databases, PKCS#11 tokens), none of them the user's one place
// for a signing certificate, so the identity comes from a PKCS#12 file.
#include "sistema/almacen.hpp"

namespace velarta {

fuenteDelAlmacen almacenDelSistema(std::string /*velartaCert*/, reloj /*ahora*/) {
  return [](const std::vector<certificado>&, bool) -> resultado_o<firmante> {
    return falla(
        "no hay ningún certificado de firma: indique en VELARTA_P12 la ruta de un archivo PKCS#12 (.p12 o .pfx) "
        "con su certificado y su clave, y en VELARTA_CLAVE su contraseña");
  };
}

}  // namespace velarta
