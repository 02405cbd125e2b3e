#include "base/hora.hpp"

#include <ctime>
#include <mutex>

namespace velarta {

momentoLocal enHoraLocal(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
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
  h.desfaseSegundos = local - static_cast<long long>(segundos);
  h.desplazamiento = static_cast<int>(h.desfaseSegundos / 60);
  h.zona = zona;
  return h;
}

}  // namespace velarta
