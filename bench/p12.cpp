// Loading an identity from a PKCS#12 file through cargarP12, in process.
// The file and its password come from bench/p12.sh (VELARTA_BENCH_P12,
// VELARTA_BENCH_CLAVE); the script compares the figure with the openssl
// command on the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/archivo.hpp"
#include "p12/p12.hpp"

namespace {

void cargar(benchmark::State& estado, const char* variable) {
  const char* ruta = std::getenv(variable);
  const char* clave = std::getenv("VELARTA_BENCH_CLAVE");
  if (ruta == nullptr || clave == nullptr) {
    estado.SkipWithError("VELARTA_BENCH_P12, VELARTA_BENCH_BER y VELARTA_BENCH_CLAVE los pone bench/p12.sh");
    return;
  }
  const auto archivo = velarta::leerArchivo(ruta);
  if (!archivo) {
    estado.SkipWithError(archivo.error().texto().c_str());
    return;
  }
  for (auto _ : estado) {
    auto f = velarta::cargarP12(*archivo, clave, {});
    if (!f) {
      estado.SkipWithError(f.error().texto().c_str());
      return;
    }
    benchmark::DoNotOptimize(f->cadena.size());
  }
}

void cargarDER(benchmark::State& estado) { cargar(estado, "VELARTA_BENCH_P12"); }
void cargarBER(benchmark::State& estado) { cargar(estado, "VELARTA_BENCH_BER"); }

}  // namespace

BENCHMARK(cargarDER)->Unit(benchmark::kMillisecond);
BENCHMARK(cargarBER)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
