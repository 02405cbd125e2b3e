// The local clock: the one place that reads the process's time zone.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace velarta {

// A moment in time, as signatures and logs carry it.
using instante = std::chrono::system_clock::time_point;

// Where the present comes from: the process's clock, or a test's.
using reloj = std::function<instante()>;

// A moment as the local clock shows it.
struct momentoLocal {
  int anio = 1970, mes = 1, dia = 1, hora = 0, minuto = 0, segundo = 0;
  int desplazamiento = 0;         // minutes east of UTC
  long long desfaseSegundos = 0;  // the same offset, to the second
  std::string zona;               // the zone's abbreviation; may be empty
};

// `t` (to the second) in the process's local time zone; UTC when the zone
// cannot say. Safe to call from several threads.
momentoLocal enHoraLocal(std::chrono::system_clock::time_point t);

// `t` (to the second) at a fixed offset east of UTC, counted in whole
// minutes as the texts write it; no zone name.
momentoLocal conDesfase(instante t, std::chrono::seconds desfase);

// `t` (to the second) in UTC, as certificates and CMS times write it.
momentoLocal enUTC(instante t);

// The date and time texts, all from these fields:
// `t` written after a pattern: yyyy yy MM dd HH hh mm ss Z (+hhmm) z (the
// zone's name, else Z's form), "'" dropped, every other character copied.
std::string fechaConPatron(const momentoLocal& t, std::string_view patron);
// ISO 8601 / XML Schema dateTime: "2027-01-05T10:00:00+01:00", "…Z" at UTC.
std::string fechaISO8601(const momentoLocal& t);
// A PDF date (ISO 32000-1, 7.9.4) without the "D:" prefix's quoting:
// "D:20270105100000+01'00'".
std::string fechaPDF(const momentoLocal& t);
// The day of `t` in UTC as lists of certificates show it: "05-01-2027".
std::string diaUTC(instante t);

// `t` in local time as RFC 3339 with seconds and the offset, no fractions:
// "2026-03-05T17:04:09+01:00", or "…Z" when the offset is zero.
std::string horaLocal(instante t);
// The same with the fraction of a second to the nanosecond, trailing zeros
// dropped (none when `t` is a whole second): "2026-03-05T17:04:09.1234+01:00".
std::string horaConFraccion(instante t);
// `t` in local time as a PDF date: "D:20270105100000+01'00'".
std::string fechaPDF(instante t);

}  // namespace velarta
