// The lock of a file (disco::tomarCerrojo) on this system.
//
// POSIX (cerrojo_posix.cpp): flock on the file, opened close-on-exec and
// following no link; a lock taken on a file that its last holder removed
// meanwhile is dropped and the name opened again. The holder removes the
// file before letting go; a process that died leaves it, unlocked.
// Windows (cerrojo_windows.cpp): the file opened with no sharing and deleted
// on close, so the system removes it with the last handle, even when the
// process dies.
#pragma once

#include <filesystem>
#include <memory>

#include "base/archivo.hpp"
#include "base/error.hpp"

namespace velarta::sistema {

// Null when another holder has the lock. Errors: "open %s: …", "flock %s: …".
resultado_o<std::unique_ptr<cerrojo>> tomarCerrojo(const std::filesystem::path& ruta);

}  // namespace velarta::sistema
