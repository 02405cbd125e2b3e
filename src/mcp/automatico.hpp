// Automatic signing: the user may let assistants sign without asking, for
// every document or for one folder and its subfolders. The setting is made
// only from the command line, after a confirmation that states what it
// means, and kept in automatico.json in the data folder; the assistant
// connector reads it anew at every tool call.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/archivo.hpp"
#include "base/error.hpp"
#include "base/hora.hpp"
#include "general/entorno.hpp"

namespace velarta {

inline constexpr const char* kArchivoAutomatico = "automatico.json";

struct automatico {
  std::string Carpeta;  // "": off; "*": every document; otherwise the covered folder, cleaned
  std::string Desde;    // when it was set (RFC 3339, local offset); written, not interpreted

  // "desactivada", "activada para cualquier documento", or "activada para "
  // and the folder.
  std::string String() const;

  // Whether the setting covers every one of `rutas` (full paths): never when
  // off, always for "*", and for a folder when each path is the folder or
  // lies below it by `regla`.
  bool permite(const reglaDeRutas& regla, const std::vector<std::string>& rutas) const;
};

// The setting in automatico.json of the data folder `carpetaDatos`, read through
// `d` as a file of the data folder (leerDeDatos). A missing, unreadable or
// damaged file (not JSON, a member of the wrong type), or one that d refuses
// (another user's, writable by others, not an ordinary file), reads as off.
// Never fails.
automatico leerAutomatico(const std::filesystem::path& carpetaDatos, const disco& d);

// What cambiarAutomatico needs of the system.
struct ajustesAutomatico {
  disco archivos;      // the owner-only write
  reloj ahora;         // the moment of the change
  reglaDeRutas rutas;  // the path rule of this system
};

// The confirmation text for the scope `alcance` ("CUALQUIER DOCUMENTO de este
// equipo", or the folder's).
std::string textoDeActivacion(std::string_view alcance);

// The `automatico` command with a value, taken exactly (case-sensitive):
// "no" deletes automatico.json (already missing is fine) without asking;
// "todo" sets "*"; anything else names a folder, made absolute against the
// current directory, its links resolved (the file system's error when it
// does not exist), passed through the path rule (its error), and it must be
// a folder ("uso: velarta automatico CARPETA | todo | no"). The change is
// asked with `confirmar`; a no is cancelado() and changes nothing, a yes
// writes the file owner-only, replacing what was there. Errors of the file
// system come back as they are.
resultado_o<void> cambiarAutomatico(const std::filesystem::path& carpetaDatos, std::string_view valor,
                                    const std::function<bool(std::string_view)>& confirmar, const ajustesAutomatico& a);

// The compact JSON of automatico.json: {"carpeta":…,"desde":…}.
std::string jsonDeAutomatico(const automatico& a);

}  // namespace velarta
