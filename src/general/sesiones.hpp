// The sessions of the web road among this user's processes: a page's link
// may start Velarta twice (a double click, a browser that launches its
// handler twice), and the second process must know that the first has the
// session, or had it. Each session has two files in the data folder's
// "sesiones" folder, named by a digest of the session (the link's text never
// names a path): a lock held by the process that serves it, and a mark
// written once a page has proven it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/archivo.hpp"
#include "base/hora.hpp"

namespace velarta {

enum class estadoDeSesion {
  libre,     // no process of this user serves it now, and none has served a page with it
  atendida,  // a process that has ended served a page with it
  ocupada,   // another process serves it now (or waits for its page): nothing to do here
};

// Marks older than this are removed by the next process that starts.
inline constexpr std::chrono::hours kVidaDeMarca{24};

// A session as this process holds it: its lock while the value lives (not
// when ocupada).
class sesionDePagina final {
 public:
  // Takes the lock of `sesion` through `d` in `carpetaDatos`, after removing what
  // earlier processes left: locks no one holds (a process that died) and
  // marks older than kVidaDeMarca before `ahora`. Never fails: without a
  // lock step in `d`, for an empty session (the legacy protocol), or when the
  // folder cannot be used, the session is libre and nothing is held; the
  // web road works as it would without this.
  static sesionDePagina tomar(const disco& d, const std::filesystem::path& carpetaDatos, std::string_view sesion,
                              instante ahora);

  estadoDeSesion estado() const { return estado_; }

  // Writes the mark that a page has proven the session (owner-only, whole),
  // so a later process for it knows; a failure only loses that knowledge.
  void marcarAtendida() const;

 private:
  sesionDePagina() = default;
  disco d_;
  std::filesystem::path marca_;  // empty when nothing is kept
  std::unique_ptr<cerrojo> cerrojo_;
  estadoDeSesion estado_ = estadoDeSesion::libre;
};

// The file name a session's files share: 32 lower-case hexadecimal digits of
// its SHA-256, whatever characters the link carried.
std::string nombreDeSesion(std::string_view sesion);

}  // namespace velarta
