// The signing identity from the user's Windows certificate store ("MY"),
// with its key held by Windows (CNG).
//
// Windows (almacen_windows.cpp, not built yet: it says so): will pick the one valid signing certificate of
// the personal store, or the one whose thumbprint VELARTA_CERT names, and
// completes its chain from `extra`, then the "CA" and "ROOT" stores.
// Other systems (almacen_posix.cpp): there is no such store, so no
// certificate is ever found.
#pragma once

#include <vector>

#include "der/certificado.hpp"
#include "base/error.hpp"
#include "p12/firmante.hpp"

namespace velarta {

// The identity of the store: `clave` held by Windows, `cadena` built by
// cadenaDe from the chosen certificate and a pool of `extra` followed by the
// "CA" and "ROOT" stores. With several candidates, `interactivo` allows the
// selection dialog; otherwise the error lists them and asks for VELARTA_CERT.
// Errors: "no hay en Windows ningún certificado de firma en vigor" (always,
// on systems other than Windows), the cancellation, the system's errors.
resultado_o<firmante> delAlmacen(const std::vector<certificado>& extra, bool interactivo);

}  // namespace velarta
