// The crypt32, cryptui and ncrypt operations behind p12/almacen.hpp, for the
// other Windows units (the installer walks the ROOT store with them).
// Included only by *_windows.cpp files.
#pragma once

#include <string>

#include "base/error.hpp"
#include "p12/almacen.hpp"
#include "sistema/comun_windows.hpp"

namespace velarta {

// The process-wide store operations of Windows.
const operacionesDeAlmacen& operacionesDeWindows();

}  // namespace velarta
