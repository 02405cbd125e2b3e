// Reader and canonicaliser timings.
//   bench_leerXML leer ARCHIVO   reads ARCHIVO once (the process /usr/bin/time measures)
//   bench_leerXML c14n ARCHIVO   reads it and writes its canonical form to standard output
//   bench_leerXML                Google Benchmark runs on a generated document
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/archivo.hpp"
#include "xml/c14n.hpp"
#include "xml/xml.hpp"

namespace {

std::string generado(int lineas) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fe:Facturae xmlns:fe=\"urn:facturae\">\n";
  for (int i = 0; i < lineas; ++i) {
    s += "  <Linea numero=\"" + std::to_string(i) +
         "\" tipo=\"servicio\">\n    <Descripcion>Servicio de "
         "mantenimiento &amp; soporte t\xC3\xA9"
         "cnico, partida " +
         std::to_string(i) + "</Descripcion>\n    <Importe moneda=\"EUR\">1234.56</Importe>\n  </Linea>\n";
  }
  return s + "</fe:Facturae>\n";
}

void leer(benchmark::State& estado) {
  const std::string doc = generado(static_cast<int>(estado.range(0)));
  for (auto _ : estado) benchmark::DoNotOptimize(velarta::leerXML(doc));
  estado.SetBytesProcessed(static_cast<int64_t>(estado.iterations() * doc.size()));
}
BENCHMARK(leer)->Arg(20000)->Unit(benchmark::kMillisecond);

void canonicalizar(benchmark::State& estado) {
  const auto doc = velarta::leerXML(generado(static_cast<int>(estado.range(0)))).value();
  for (auto _ : estado) benchmark::DoNotOptimize(velarta::canonico(doc));
  estado.SetBytesProcessed(static_cast<int64_t>(estado.iterations() * doc.utf8.size()));
}
BENCHMARK(canonicalizar)->Arg(20000)->Unit(benchmark::kMillisecond);

int unaVez(std::string_view modo, const char* ruta) {
  auto datos = velarta::leerArchivo(ruta);
  if (!datos) {
    std::fprintf(stderr, "%s\n", datos.error().texto().c_str());
    return 1;
  }
  // Handed over, as a caller that no longer needs the bytes does.
  const auto doc = velarta::leerXML(std::move(*datos));
  if (!doc) {
    std::fprintf(stderr, "%s\n", doc.error().texto().c_str());
    return 1;
  }
  if (modo == "c14n") {
    const auto c = velarta::canonico(*doc);
    if (!c) {
      std::fprintf(stderr, "%s\n", c.error().texto().c_str());
      return 1;
    }
    std::fwrite(c->data(), 1, c->size(), stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return unaVez(argv[1], argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
