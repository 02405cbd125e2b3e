// Bench driver: signs one PDF file through firmarPDF, invisibly or with a
// stamp, and writes the result (used by bench/pades.sh until the command
// line signs PDFs). Arguments: ENTRADA SALIDA CLAVE.pem CERT.pem [visible].
#include <openssl/pem.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "clave_memoria.hpp"
#include "pades.hpp"

namespace {

std::string leer(const char* ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "uso: bench_pades_firmar ENTRADA SALIDA CLAVE.pem CERT.pem [visible]\n";
    return 2;
  }
  const auto pdf = leer(argv[1]);
  FILE* fk = std::fopen(argv[3], "r");
  EVP_PKEY* k = PEM_read_PrivateKey(fk, nullptr, nullptr, nullptr);
  std::fclose(fk);
  FILE* fc = std::fopen(argv[4], "r");
  X509* x = PEM_read_X509(fc, nullptr, nullptr, nullptr);
  std::fclose(fc);
  unsigned char* der = nullptr;
  const int n = i2d_X509(x, &der);
  auto cert = velarta::certificado::deDER(std::string(reinterpret_cast<char*>(der), n));
  OPENSSL_free(der);
  X509_free(x);
  velarta::claveEnMemoria clave(k);
  EVP_PKEY_free(k);
  std::optional<velarta::sello> s;
  if (argc > 5) {
    velarta::sello v;
    v.texto = "Firmado por la prueba de rendimiento";
    v.pagina = -1;
    v.caja = {50, 50, 300, 120};
    v.helvetica = true;
    v.borde = true;
    s = v;
  }
  const auto r = velarta::firmarPDF(pdf, clave, {*cert}, s, {}, std::chrono::system_clock::now());
  if (!r) {
    std::cerr << r.error().texto() << "\n";
    return 1;
  }
  std::ofstream(argv[2], std::ios::binary) << *r;
  benchmark::DoNotOptimize(r->size());
  return 0;
}
