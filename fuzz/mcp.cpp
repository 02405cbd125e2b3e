// The assistant connector on any bytes as its standard input: no crash, no
// hang, every line it writes is one JSON-RPC response; and the path rules
// and the masking on the same bytes. Tool calls run, but every path is
// refused after both rules have looked at it, so nothing on this machine is
// read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "base/leerjson.hpp"
#include "mcp/mcp.hpp"
#include "mcp/rutas.hpp"

namespace {

void exigir(bool condicion) {
  if (!condicion) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string entrada(reinterpret_cast<const char*>(datos), largo);
  (void)velarta::enmascarar(entrada);
  (void)velarta::dentroWindows(entrada, entrada);
  (void)velarta::dentroPosix("/", entrada);

  auto c = std::make_shared<velarta::conector>();
  std::ostringstream out;
  c->ajustes.salida = &out;
  c->ajustes.dir = "/nonexistent/velarta-fuzz";
  c->ajustes.puede = [] { return false; };
  c->ajustes.cargar = [](bool) -> velarta::resultado_o<velarta::firmante> { return velarta::falla("sin identidad"); };
  c->ajustes.ahora = [] { return velarta::instante(); };
  c->ajustes.rutas.local = [](std::string_view ruta) -> velarta::resultado_o<std::string> {
    (void)velarta::rutaLocalWindows(ruta);
    (void)velarta::rutaLocalPosix(ruta);
    return velarta::falla(velarta::kRutaInvisible);
  };
  c->ajustes.rutas.dentro = velarta::dentroPosix;
  std::istringstream in(entrada);
  (void)c->atiende(velarta::contexto(), in);
  c->esperar();

  std::istringstream lineas(out.str());
  for (std::string linea; std::getline(lineas, linea);) {
    const auto v = velarta::leerJSON(linea);
    exigir(v && v->is_object() && v->contains("jsonrpc"));
  }
  return 0;
}
