// The date and time texts, under time zones of the test's choice.
#include "base/hora.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/zona_horaria.hpp"

namespace {

using namespace std::chrono;
using prueba::zonaHoraria;
using velarta::instante;

// The fields are read as UTC, whatever zone is in force, so the expected local times can be worked
// out from them by hand.
instante deFecha(int y, unsigned m, unsigned d, int h, int min, int s) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s};
}

// 2024-03-05T08:07:01Z
instante cuando() { return sys_seconds{seconds{1709626021}}; }

// 2026-03-05T16:04:09.123400000Z
instante conFraccion() { return deFecha(2026, 3, 5, 16, 4, 9) + nanoseconds(123400000); }

// In these POSIX zone texts the sign is the reverse of the usual one: "CET-1" is one hour east and
// prints as +01:00, while "NST3:30" is west, so 16:04:09 becomes 12:34:09-03:30. The M rules set
// the start and end of summer time, which is why July gives +02:00. Milliseconds are cut off, not
// rounded.
TEST(Hora, LaHoraLocalEnRFC3339) {
  const struct {
    const char* tz;
    instante t;
    const char* esperado;
  } casos[] = {
      {"UTC0", deFecha(2026, 3, 5, 16, 4, 9), "2026-03-05T16:04:09Z"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", deFecha(2026, 3, 5, 16, 4, 9), "2026-03-05T17:04:09+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", deFecha(2026, 7, 1, 12, 0, 0), "2026-07-01T14:00:00+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", deFecha(2026, 12, 31, 23, 30, 0), "2027-01-01T00:30:00+01:00"},
      {"EST5EDT,M3.2.0,M11.1.0", deFecha(2026, 1, 10, 3, 30, 0), "2026-01-09T22:30:00-05:00"},
      {"IST-5:30", deFecha(2026, 3, 5, 16, 4, 9), "2026-03-05T21:34:09+05:30"},
      {"NST3:30", deFecha(2026, 3, 5, 16, 4, 9), "2026-03-05T12:34:09-03:30"},
      {"UTC0", deFecha(2026, 3, 5, 16, 4, 9) + milliseconds{999}, "2026-03-05T16:04:09Z"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.esperado);
    // Has to exist before the call, since horaLocal takes no zone and uses the one in force.
    const zonaHoraria zona(c.tz);
    EXPECT_EQ(velarta::horaLocal(c.t), c.esperado);
  }
}

TEST(Hora, ConFraccion) {
  zonaHoraria zona("CET-1CEST,M3.5.0,M10.5.0/3");
  // Trailing zeros of the nine digits are dropped: 123400000 ns is written .1234, a single
  // nanosecond keeps all nine digits, and a zero fraction loses its point too.
  EXPECT_EQ(velarta::horaConFraccion(conFraccion()), "2026-03-05T17:04:09.1234+01:00");
  EXPECT_EQ(velarta::horaConFraccion(conFraccion() - nanoseconds(123400000)), "2026-03-05T17:04:09+01:00");
  EXPECT_EQ(velarta::horaConFraccion(conFraccion() - nanoseconds(123399999)), "2026-03-05T17:04:09.000000001+01:00");
  zonaHoraria utc("UTC0");
  EXPECT_EQ(velarta::horaConFraccion(conFraccion()), "2026-03-05T16:04:09.1234Z");
}

TEST(Hora, ElPatronEnOtraZonaYEnUTC) {
  {
    const zonaHoraria zona("UTC0");
    const auto h = velarta::enHoraLocal(cuando());
    EXPECT_EQ(velarta::fechaConPatron(h, "dd/MM/yyyy HH:mm:ss Z"), "05/03/2024 08:07:01 +0000");
  }
  const zonaHoraria zona("<-0330>3:30");
  const auto t = velarta::enHoraLocal(cuando());
  // The offset is in minutes and negative to the west: -(3 * 60 + 30) = -210. It takes 08:07 to
  // 04:37.
  EXPECT_EQ(t.desplazamiento, -210);
  EXPECT_EQ(velarta::fechaConPatron(t, "HH:mm Z hh"), "04:37 -0330 04");
}

// The PDF date follows the local zone; the UTC texts do not.
TEST(Hora, LaFechaPDFEnLaZonaYLasDeUTCEnCualquiera) {
  const struct {
    const char* tz;
    const char* pdf;
  } casos[] = {
      {"UTC0", "D:20240305080701+00'00'"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "D:20240305090701+01'00'"},
      {"NST3:30", "D:20240305043701-03'30'"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tz);
    const zonaHoraria zona(c.tz);
    EXPECT_EQ(velarta::fechaPDF(cuando()), c.pdf);
    EXPECT_EQ(velarta::fechaISO8601(velarta::enUTC(cuando())), "2024-03-05T08:07:01Z");
    EXPECT_EQ(velarta::diaUTC(cuando()), "05-03-2024");
    // The 999 ms do not push the seconds from 01 to 02.
    EXPECT_EQ(velarta::fechaConPatron(velarta::enUTC(cuando() + milliseconds{999}), "yyMMddHHmmss"), "240305080701");
  }
  // Late in the day in UTC is already the next day east of it; diaUTC keeps UTC's.
  const zonaHoraria zona("CET-1CEST,M3.5.0,M10.5.0/3");
  // The same instant is 00:30 on the next day, and in the next year, in the local zone.
  EXPECT_EQ(velarta::diaUTC(deFecha(2026, 12, 31, 23, 30, 0)), "31-12-2026");
  EXPECT_EQ(velarta::horaLocal(deFecha(2026, 12, 31, 23, 30, 0)), "2027-01-01T00:30:00+01:00");
}

}  // namespace
