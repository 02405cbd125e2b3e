// The crypt32, cryptui and ncrypt operations behind p12/almacen.hpp, for the
// other Windows units (the installer walks the ROOT store with them).
// Included only by *_windows.cpp files.
#pragma once

#include <memory>
#include <string>

#include "base/error.hpp"
#include "p12/almacen.hpp"
#include "sistema/comun_windows.hpp"

namespace velarta {

// A CNG key handle as the signer's system key (kept for the life of the
// process, never released): what clavePrivada gives for a store's key.
std::shared_ptr<const claveDelSistema> claveDeCNG(unsigned long long manijaNCrypt);

// The process-wide store operations of Windows.
const operacionesDeAlmacen& operacionesDeWindows();

}  // namespace velarta
