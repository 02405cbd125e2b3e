// XAdES enveloped signing: a Google Benchmark of a generated 1 MB document,
// and a driver that signs one file the way the command line does, for
// bench/xades.sh to time against xmlsec1 --sign:
//   bench_xades firmar CLAVE.pem CERT.pem [CADENA.pem…] ENTRADA SALIDA
#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/archivo.hpp"
#include "sistema/sistema.hpp"
#include "p12/autofirmado.hpp"
#include "xades/xades.hpp"

namespace {

// Returns null both when the file can't be opened and when its PEM can't be read; otherwise the
// caller owns the key and must free it with EVP_PKEY_free.
EVP_PKEY* leerClave(const char* ruta) {
  FILE* f = std::fopen(ruta, "r");
  if (f == nullptr) return nullptr;
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return k;
}

// Goes from PEM to DER through OpenSSL and lets deDER build the certificate. Only the first
// certificate of a file is read, so a chain needs one file per certificate.
std::optional<velarta::certificado> leerCertificado(const char* ruta) {
  FILE* f = std::fopen(ruta, "r");
  if (f == nullptr) return std::nullopt;
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (x == nullptr) return std::nullopt;
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself; it is copied into bytes before
  // OPENSSL_free releases it.
  const int largo = i2d_X509(x, &der);
  X509_free(x);
  const std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(largo));
  OPENSSL_free(der);
  auto c = velarta::certificado::deDER(bytes);
  if (!c) return std::nullopt;
  return *c;
}

velarta::opcionesXML envueltaSHA256() {
  velarta::opcionesXML o;
  o.donde = velarta::colocacion::envuelta;
  o.resumen = velarta::xades::kSha256;
  return o;
}

// Returns 2 for missing arguments and 1 for a failure in reading, signing or writing. Six is the
// least argc: program, mode, key, one certificate, input and output.
int conducir(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "uso: bench_xades firmar CLAVE.pem CERT.pem [CADENA.pem…] ENTRADA SALIDA\n");
    return 2;
  }
  EVP_PKEY* k = leerClave(argv[2]);
  if (k == nullptr) return std::fprintf(stderr, "clave ilegible\n"), 1;
  const velarta::claveEnMemoria clave(k);
  // Drops this function's reference while clave is still to sign below, so clave must not depend
  // on it.
  EVP_PKEY_free(k);
  std::vector<velarta::certificado> cadena;
  // The last two arguments are the input and output. With argc 7, i takes 3 and 4, and argv[5] and
  // argv[6] are left for them.
  for (int i = 3; i < argc - 2; ++i) {
    auto c = leerCertificado(argv[i]);
    if (!c) return std::fprintf(stderr, "certificado ilegible: %s\n", argv[i]), 1;
    cadena.push_back(*c);
  }
  std::string datos;
  {
    auto d = velarta::leerArchivo(argv[argc - 2]);
    if (!d) return std::fprintf(stderr, "%s\n", d.error().texto().c_str()), 1;
    datos = std::move(*d);
  }
  auto r = velarta::firmarXML(datos, clave, cadena, envueltaSHA256(), std::chrono::system_clock::now());
  // Assigning a new string gives the input's memory back before the result is written; clear()
  // would keep the capacity.
  datos = std::string();
  if (!r) return std::fprintf(stderr, "%s\n", r.error().texto().c_str()), 1;
  if (auto w = velarta::escribirArchivo(velarta::sistema::discoDelSistema(), argv[argc - 1], *r); !w) {
    return std::fprintf(stderr, "%s\n", w.error().texto().c_str()), 1;
  }
  return 0;
}

// A throwaway key and self-signed certificate for the in-process benchmark.
struct identidadDePrueba {
  std::unique_ptr<velarta::claveEnMemoria> clave;
  std::vector<velarta::certificado> cadena;
};
// Built on the first call and kept, so the key is generated once, before the timed loop.
const identidadDePrueba& identidad() {
  static const identidadDePrueba id = [] {
    const auto a = prueba::hacerAutofirmado({.nombre = {{"CN", "Banco de pruebas"}}, .bits = 2048});
    identidadDePrueba i;
    i.clave = std::make_unique<velarta::claveEnMemoria>(a.clave.get());
    i.cadena.push_back(a.certificado);
    return i;
  }();
  return id;
}

// Adds whole records until the size asked for is reached, so the document ends slightly above it.
void firmarEnvuelta(benchmark::State& estado) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<registros xmlns=\"urn:b\" xml:lang=\"es\">\n";
  for (int n = 0; doc.size() < static_cast<std::size_t>(estado.range(0)); ++n) {
    doc += "  <registro id=\"" + std::to_string(n) + "\"><nombre>Persona número " + std::to_string(n) +
           "</nombre><nota>Texto con acentos: camión, señal &amp; &lt;marcas&gt;.</nota></registro>\n";
  }
  doc += "</registros>\n";
  const auto& id = identidad();
  for (auto _ : estado) {
    // A fixed signing time instead of the clock keeps the arguments equal in each iteration.
    auto r = velarta::firmarXML(doc, *id.clave, id.cadena, envueltaSHA256(), {}, std::chrono::seconds(0));
    if (!r) estado.SkipWithError(r.error().texto().c_str());
    benchmark::DoNotOptimize(r);
  }
  estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations()) * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(firmarEnvuelta)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Handled before Initialize, so that the library doesn't parse the driver's arguments as its own
  // flags.
  if (argc > 1 && std::string_view(argv[1]) == "firmar") return conducir(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
