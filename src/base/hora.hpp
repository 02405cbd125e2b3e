// The local clock: the one place that reads the process's time zone.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace velarta {

// A moment in time, as signatures and logs carry it.
using instante = std::chrono::system_clock::time_point;

// Where the present comes from: the process's clock, or a test's.
using reloj = std::function<instante()>;

// A moment as the local clock shows it.
struct momentoLocal {
  int anio = 1970, mes = 1, dia = 1, hora = 0, minuto = 0, segundo = 0;
  int desplazamiento = 0;       // minutes east of UTC
  long long desfaseSegundos = 0;  // the same offset, to the second
  std::string zona;             // the zone's abbreviation; may be empty
};

// `t` (to the second) in the process's local time zone; UTC when the zone
// cannot say. Safe to call from several threads.
momentoLocal enHoraLocal(std::chrono::system_clock::time_point t);

}  // namespace velarta
