// The loopback service in process for bench/web.sh, with the program's own
// page handler and a desktop that says yes at once, so the figures are the
// service's and the signature's, not a person's.
//
// bench_web servir DATOS P12 CLAVE: makes a TLS identity, serves
//   "afirma://websocket?v=4&ports=…&idsession=bench-sesion" on a free port,
//   prints "puerto N", and when the page has gone "pico_kib N" (peak RSS).
// bench_web base64 BYTES: prints the milliseconds deB64 takes to decode the
//   URL-safe Base64 of BYTES random bytes (best of five).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "base/base64.hpp"
#include "p12/identidad.hpp"
#include "servidor/certificado_local.hpp"
#include "servidor/servicio.hpp"

namespace {

int servir(const char* datos, const char* p12, const char* clave) {
  const auto par = velarta::crearCertificadoLocal([] { return std::chrono::system_clock::now(); });
  if (!par) return std::fprintf(stderr, "%s\n", par.error().texto().c_str()), 1;
  velarta::servicio s;
  s.tls = {par->servidor, par->clave};
  s.ahora = [] { return std::chrono::system_clock::now(); };
  s.anotar = [](const auto&, const auto&, std::string_view) {};
  s.v.pregunta = [](std::string_view) { return true; };
  velarta::origenDeIdentidad origen;
  origen.p12 = p12;
  origen.contrasena = clave;
  s.f = std::make_shared<velarta::firmante>();
  s.f->cargar = [origen, d = std::filesystem::path(datos)] { return velarta::elCertificado(origen, d, false); };
  // The handler's own time goes to standard error, to tell it from the service's.
  s.sede = [f = s.f, v = &s.v](std::string_view o, std::string_view m, velarta::instante cuando) {
    const auto inicio = std::chrono::steady_clock::now();
    auto r = velarta::atenderSede(*f, o, m, cuando, *v);
    std::fprintf(stderr, "atenderSede %zu %.3f\n", m.size(),
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count());
    return r;
  };
  s.abierto = [](std::uint16_t p) { std::printf("puerto %u\n", p), std::fflush(stdout); };
  std::mt19937 azar(std::random_device{}());
  std::string puertos;
  for (int i = 0; i < 5; ++i) puertos += (i ? "," : "") + std::to_string(20000 + azar() % 40000);
  const auto r = velarta::atender(s, "afirma://websocket?v=4&ports=" + puertos + "&idsession=bench-sesion");
  if (!r) return std::fprintf(stderr, "%s\n", r.error().texto().c_str()), 1;
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  std::printf("pico_kib %ld\n", uso.ru_maxrss);
  return 0;
}

int base64(std::size_t bytes) {
  std::string datos(bytes, '\0');
  std::mt19937 azar(1);
  for (char& c : datos) c = static_cast<char>(azar());
  const std::string texto = velarta::aBase64(datos, velarta::alfabeto::url);
  double mejor = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto inicio = std::chrono::steady_clock::now();
    const auto d = velarta::deB64(texto);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
    if (!d || d->size() != bytes) return 1;
    mejor = std::min(mejor, ms);
  }
  std::printf("%.3f\n", mejor);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string modo = argc > 1 ? argv[1] : "";
  if (modo == "servir" && argc == 5) return servir(argv[2], argv[3], argv[4]);
  if (modo == "base64" && argc == 3) return base64(std::strtoull(argv[2], nullptr, 10));
  std::fprintf(stderr, "uso: bench_web servir DATOS P12 CLAVE | base64 BYTES\n");
  return 2;
}
