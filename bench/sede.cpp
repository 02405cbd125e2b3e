// One page request through atenderSede, in process, for bench/sede.sh:
//   sede N MODO   a `sign` request of N MiB of data (CAdES, MODO "implicit" or
//                 "explicit"), the confirmation answered at once;
//   firmar N MODO the same order signed with firmar, its data already decoded;
//   deB64 N       only the decoding of the request's Base64.
// Prints the seconds the step took (the best of three); the script reads the
// process's peak memory. The identity is VELARTA_P12 / VELARTA_CLAVE.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "base/base64.hpp"
#include "general/general.hpp"
#include "general/sede.hpp"
#include "p12/identidad.hpp"

namespace {

using namespace velarta;

double segundos(const std::function<bool()>& paso) {
  double mejor = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!paso()) std::exit(1);
    mejor = std::min(mejor, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return mejor;
}

// `mib` MiB of pseudo-random bytes, the `vez`-th such piece.
std::string datosAlAzar(std::size_t mib, std::size_t vez = 0) {
  std::string d(mib << 20, '\0');
  std::mt19937_64 azar(7 + vez);
  for (char& c : d) c = static_cast<char>(azar());
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "uso: bench_sede sede|firmar|deB64 MIB [implicit|explicit]\n");
    return 2;
  }
  const std::string que = argv[1];
  const std::size_t mib = std::strtoul(argv[2], nullptr, 10);
  const std::string modo = argc > 3 ? argv[3] : "explicit";
  const char* p12 = std::getenv("VELARTA_P12");
  const char* clave = std::getenv("VELARTA_CLAVE");
  const char* datos = std::getenv("VELARTA_DIR");
  if (p12 == nullptr || clave == nullptr || datos == nullptr) return 2;
  auto f = elCertificado(origenDeIdentidad{p12, clave, {}}, datos, false);
  if (!f) {
    std::fprintf(stderr, "%s\n", f.error().texto().c_str());
    return 1;
  }
  const instante ahora = std::chrono::system_clock::now();
  double t = 0;
  if (que == "firmar") {
    std::string d;
    for (std::size_t i = 0; i < mib; ++i) d += datosAlAzar(1, i);
    const orden o{"sign", "CAdES", "SHA256withRSA", {{"mode", modo}}, std::move(d)};
    t = segundos([&] { return firmar(*f, ahora, o).has_value(); });
  } else {
    // Encoded piece by piece, so that making the request does not itself
    // raise the peak beyond the request.
    std::string mensaje =
        "afirma://sign?format=CAdES&algorithm=SHA256withRSA&properties=" + aBase64("mode=" + modo) + "&dat=";
    mensaje.reserve(mensaje.size() + ((mib << 20) + 2) / 3 * 4);
    // Pieces of a multiple of 3 bytes, so that no padding falls inside.
    constexpr std::size_t kPieza = 3 << 18;
    for (std::size_t hecho = 0, vez = 0; hecho < (mib << 20); hecho += kPieza, ++vez) {
      std::string pieza = datosAlAzar(1, vez);
      pieza.resize(std::min(kPieza, (mib << 20) - hecho));
      mensaje += aBase64(pieza);
    }
    if (que == "deB64") {
      const std::string_view dat = std::string_view(mensaje).substr(mensaje.find("&dat=") + 5);
      t = segundos([&] { return deB64(dat).has_value(); });
    } else {
      ventanas v;
      v.pregunta = [](std::string_view) { return true; };
      t = segundos([&] { return !atenderSede(*f, "https://sede.example.es", mensaje, ahora, v).fallo; });
    }
  }
  std::printf("%.4f\n", t);
  return 0;
}
