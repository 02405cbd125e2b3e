// The timestamp reply and token readers on arbitrary bytes: what an
// authority answers is outside input. Each call gives a token or a Spanish
// error; nothing it reads may crash or loop.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "der/sello_tiempo.hpp"
#include "verificar/apoyo_confianza.hpp"
#include "verificar/sello.hpp"

namespace {

void debeExplicarse(const velarta::error& e) {
  if (e.texto().empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view bytes(reinterpret_cast<const char*>(datos), largo);
  // As a TimeStampResp, checked against a fixed request.
  velarta::tsp::peticion p;
  p.huella = std::string(32, '\x5A');
  p.nonce = 0x0123456789ABCDEFull;
  if (auto r = velarta::comprobarRespuestaDeSello(bytes, p, confianzaDePrueba()); !r) debeExplicarse(r.error());
  // As a token alone, and as a bare TSTInfo.
  if (auto t = velarta::comprobarTokenDeSello(bytes, confianzaDePrueba()); !t) debeExplicarse(t.error());
  if (auto i = velarta::tsp::leerTSTInfo(bytes); !i) {
    debeExplicarse(i.error());
  } else if (i->politica.empty()) {
    __builtin_trap();
  }
  (void)velarta::tsp::leerHoraGeneralizada(bytes);
  return 0;
}
