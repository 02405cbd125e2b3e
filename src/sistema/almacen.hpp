// The identity source of the user's certificate store on this system.
//
// Windows (almacen_windows.cpp): the personal store ("MY") through crypt32,
// the selection dialog of cryptui and the key through CNG (ncrypt); the
// choice itself is delAlmacen of p12/almacen.hpp.
// Other systems (almacen_posix.cpp): no store is read; the error tells the
// user to name a PKCS#12 file in VELARTA_P12.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/hora.hpp"
#include "der/certificado.hpp"
#include "p12/firmante.hpp"

namespace velarta {

// What origenDeIdentidad::almacen calls: the store's identity, its chain
// completed from `extra` and the system's authorities; `interactivo` allows
// the selection dialog. `velartaCert` is VELARTA_CERT as given, `ahora` the
// clock of the run.
using fuenteDelAlmacen = std::function<resultado_o<firmante>(const std::vector<certificado>& extra, bool interactivo)>;
fuenteDelAlmacen almacenDelSistema(std::string velartaCert, reloj ahora);

}  // namespace velarta
