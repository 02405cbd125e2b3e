// The crypt32, cryptui and ncrypt operations behind p12/almacen.hpp, for the
// other Windows units (the installer walks the ROOT store with them).
// Included only by *_windows.cpp files.
#pragma once

#include <string>

#include "base/error.hpp"
#include "p12/almacen.hpp"

namespace velarta {

// The process-wide store operations of Windows.
const operacionesDeAlmacen& operacionesDeWindows();

// The system's message for `codigo` (a Win32 error or a SECURITY_STATUS),
// as UTF-8 without its trailing line break.
error errorDeWindows(unsigned long codigo);

// `texto` (UTF-8) as UTF-16.
std::wstring anchoDe(std::string_view texto);

// `texto` (UTF-16) as UTF-8.
std::string utf8De(std::wstring_view texto);

}  // namespace velarta
