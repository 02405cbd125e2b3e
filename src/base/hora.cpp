/*
 * Converts instants into civil date and time with an offset, and writes those as text for ISO
 * 8601, PDF and free patterns. enHoraLocal asks the C library for the system's zone, while
 * conDesfase computes from a given offset without it; both fill the same momentoLocal. The text
 * functions read only that value, and most of them go through fechaConPatron.
 */
#include "base/hora.hpp"

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/texto.hpp"

namespace velarta {

momentoLocal enHoraLocal(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor, not truncation, so an instant half a second before 1970 gives second -1 rather than 0.
  const auto segundos = floor<seconds>(t.time_since_epoch()).count();
  const std::time_t tt = static_cast<std::time_t>(segundos);
  std::tm partes{};
  char zona[64] = {};
  {
    // std::localtime and std::gmtime share one static buffer for the whole
    // process, so every caller goes through this one lock.
    static std::mutex reloj;
    const std::lock_guard<std::mutex> cerrado(reloj);
    const std::tm* p = std::localtime(&tt);
    if (p == nullptr) p = std::gmtime(&tt);
    // Copied while the lock is held, because the next call overwrites the static buffer.
    if (p != nullptr) partes = *p;
    std::strftime(zona, sizeof zona, "%Z", &partes);
  }
  momentoLocal h;
  h.anio = partes.tm_year + 1900;
  h.mes = partes.tm_mon + 1;
  h.dia = partes.tm_mday;
  h.hora = partes.tm_hour;
  h.minuto = partes.tm_min;
  h.segundo = partes.tm_sec;
  // The civil date and time read as UTC, minus the moment itself, is the offset.
  const sys_days dia = year{h.anio} / month{static_cast<unsigned>(h.mes)} / day{static_cast<unsigned>(h.dia)};
  const long long local =
      static_cast<long long>(dia.time_since_epoch().count()) * 86400 + h.hora * 3600LL + h.minuto * 60LL + h.segundo;
  // If the clock reads 14:00 when UTC is 12:00, the difference is 7200 seconds, and desplazamiento
  // becomes 120 minutes.
  h.desfaseSegundos = local - static_cast<long long>(segundos);
  h.desplazamiento = static_cast<int>(h.desfaseSegundos / 60);
  h.zona = zona;
  return h;
}

momentoLocal conDesfase(instante t, std::chrono::seconds desfase) {
  using namespace std::chrono;
  const auto local = floor<seconds>(t) + desfase;
  // Flooring to days keeps the time of day between 0 and 24 hours for dates before 1970 too. zona
  // stays empty, so a "z" in a pattern prints the numeric offset.
  const auto dias = floor<days>(local);
  const year_month_day fecha{dias};
  const hh_mm_ss<seconds> hora{local - dias};
  momentoLocal h;
  h.anio = static_cast<int>(fecha.year());
  h.mes = static_cast<int>(static_cast<unsigned>(fecha.month()));
  h.dia = static_cast<int>(static_cast<unsigned>(fecha.day()));
  h.hora = static_cast<int>(hora.hours().count());
  h.minuto = static_cast<int>(hora.minutes().count());
  h.segundo = static_cast<int>(hora.seconds().count());
  h.desplazamiento = static_cast<int>(duration_cast<minutes>(desfase).count());
  h.desfaseSegundos = h.desplazamiento * 60LL;
  return h;
}

momentoLocal enUTC(instante t) { return conDesfase(t, std::chrono::seconds{0}); }

namespace {

// The offset as +hhmm, or with `entre` between hours and minutes and `tras` after them.
std::string desplazamiento(const momentoLocal& t, const char* entre = "", const char* tras = "") {
  // The sign is written apart, because dividing a negative number would put a minus in both parts:
  // -210 gives "-0330".
  const int d = std::abs(t.desplazamiento);
  return formato("%c%02d%s%02d%s", t.desplazamiento < 0 ? '-' : '+', d / 60, entre, d % 60, tras);
}

}  // namespace

// Scans the pattern from left to right, trying each token at the current position and copying
// characters that match none. "yyyy" must be tried before "yy", or a four-digit year would come
// out as two two-digit ones. Apostrophes are dropped.
std::string fechaConPatron(const momentoLocal& t, std::string_view patron) {
  const std::string desp = desplazamiento(t);
  std::string r;
  for (std::size_t i = 0; i < patron.size();) {
    const auto resto = patron.substr(i);
    const auto toma = [&](std::string_view p, const std::string& v) {
      if (!resto.starts_with(p)) return false;
      r += v;
      i += p.size();
      return true;
    };
    // Twelve-hour clock: 0 and 12 both give 12, and 15 gives 3.
    const int h12 = t.hora % 12 == 0 ? 12 : t.hora % 12;
    if (toma("yyyy", formato("%04d", t.anio)) || toma("yy", formato("%02d", t.anio % 100)) ||
        toma("MM", formato("%02d", t.mes)) || toma("dd", formato("%02d", t.dia)) ||
        toma("HH", formato("%02d", t.hora)) || toma("hh", formato("%02d", h12)) ||
        toma("mm", formato("%02d", t.minuto)) || toma("ss", formato("%02d", t.segundo)) || toma("Z", desp) ||
        toma("z", t.zona.empty() ? desp : t.zona) || toma("'", ""))
      continue;
    r += patron[i++];
  }
  return r;
}

std::string fechaISO8601(const momentoLocal& t) {
  const std::string fecha = fechaConPatron(t, "yyyy-MM-ddTHH:mm:ss");
  const long long s = t.desfaseSegundos;
  // Zero offset is written "Z"; 19800 seconds is 330 minutes and gives "+05:30".
  if (s == 0) return fecha + "Z";
  const long long minutos = (s < 0 ? -s : s) / 60;
  return fecha + formato("%c%02lld:%02lld", s < 0 ? '-' : '+', minutos / 60, minutos % 60);
}

std::string fechaPDF(const momentoLocal& t) {
  // The offset is added outside the pattern because fechaConPatron would drop its apostrophes. One
  // hour ahead of UTC ends in "+01'00'".
  return fechaConPatron(t, "D:yyyyMMddHHmmss") + desplazamiento(t, "'", "'");
}

std::string diaUTC(instante t) { return fechaConPatron(enUTC(t), "dd-MM-yyyy"); }

std::string horaLocal(instante t) { return fechaISO8601(enHoraLocal(t)); }

std::string horaConFraccion(instante t) {
  // horaLocal gives "AAAA-MM-DDTHH:MM:SS" and the offset; the fraction goes between.
  const auto segundo = std::chrono::floor<std::chrono::seconds>(t);
  const std::string entera = horaLocal(segundo);
  // Since segundo was floored, this lies between 0 and 999999999 even before 1970.
  long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - segundo).count();
  if (ns == 0) return entera;
  std::string fraccion = formato(".%09lld", ns);
  while (fraccion.back() == '0') fraccion.pop_back();
  // 19 is the length of the date and time up to the seconds with a four-digit year. A quarter of a
  // second becomes ".250000000", is trimmed to ".25" and goes in before the offset. The trimming
  // stops because ns is not zero here.
  return entera.substr(0, 19) + fraccion + entera.substr(19);
}

std::string fechaPDF(instante t) { return fechaPDF(enHoraLocal(t)); }

}  // namespace velarta
