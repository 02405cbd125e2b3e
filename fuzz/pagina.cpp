// What a page and the system hand the loopback service before any request
// runs: the afirma://websocket link, the ports list, the Origin header, a
// message's session, and the two connection tables of the peer check. The
// input is split at its first two zero bytes into link, Origin and message;
// the whole input is also read as each table.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "servidor/servicio.hpp"
#include "sistema/persona.hpp"

namespace {

void comprobar(bool condicion) {
  if (!condicion) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view todo(reinterpret_cast<const char*>(datos), largo);
  const std::size_t a = todo.find('\0');
  const std::string_view enlace = todo.substr(0, a);
  const std::string_view resto = a == std::string_view::npos ? std::string_view() : todo.substr(a + 1);
  const std::size_t b = resto.find('\0');
  const std::string_view origen = resto.substr(0, b);
  const std::string_view mensaje = b == std::string_view::npos ? std::string_view() : resto.substr(b + 1);

  if (const auto e = velarta::leerEnlace(enlace, "")) {
    comprobar(e->antiguo || e->sesion.size() >= 8);
    comprobar(!e->puertos.empty() || !e->antiguo);
    int intentos = 0;
    const auto p = velarta::abrirPrimero(e->puertos, [&](std::uint16_t puerto) -> velarta::resultado_o<void> {
      comprobar(puerto >= 1024);
      if (++intentos == 3) return {};
      return velarta::falla("ocupado");
    });
    comprobar(!p || intentos <= 3);
  }
  if (velarta::admite("", origen)) {
    comprobar(origen.starts_with("https://") && origen.size() > 8);
    comprobar(origen.substr(8).find_first_of("/?#@ ") == std::string_view::npos);
  }
  comprobar(velarta::admite(velarta::kOrigenSolo, origen) == (origen == velarta::kOrigenSolo));
  const std::string sesion = velarta::sesionDe(mensaje);
  comprobar(sesion.empty() || mensaje.find(sesion) != std::string_view::npos);
  comprobar(sesion.find('&') == std::string::npos);
  if (!sesion.empty()) comprobar(velarta::sesionValida(mensaje, sesion, false));

  const velarta::extremoIPv4 cliente{0x7F000001, 40000}, servicio{0x7F000001, 63117};
  (void)velarta::duenoEnTablaTCP(todo, cliente, servicio);
  (void)velarta::procesoEnTablaWindows(todo, cliente, servicio);
  if (const auto x = velarta::leerExtremo(origen)) comprobar(origen.find(':') != std::string_view::npos);
  return 0;
}
