// What only the local identity's own files and tests see.
#pragma once

#include <string>

#include "servidor/certificado_local.hpp"

namespace velarta {

// crearCertificadoLocal, and when `claveAutoridad` is given the authority's
// key as PKCS#8 PEM in it: tests issue further certificates under the very
// authority the program made, to prove that its name constraints hold. The
// program itself never asks for it.
resultado_o<parLocal> crearCertificadoLocal(const reloj& ahora, std::string* claveAutoridad);

}  // namespace velarta
