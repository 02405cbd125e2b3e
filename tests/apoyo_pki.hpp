// The throwaway PKI of tests/pki.sh, made once per test process.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "apoyo.hpp"

namespace prueba {

inline constexpr const char* kClavePki = "secreto";

// The folder with raiz.pem, intermedia.pem, cadena.pem, NOMBRE.pem/.key/.p12
// for firma, caducado, cifrado, sinuso, ecdsa, autofirmado, and firma-solo.p12.
inline const std::filesystem::path& pki() {
  static const carpetaTemporal carpeta;
  static const bool hecha = [] {
    const auto s = ejecutarPrograma("bash", {(fuentes() / "tests" / "pki.sh").string(), carpeta.ruta().string()});
    if (s.codigo != 0) throw std::runtime_error("tests/pki.sh: " + s.err);
    return true;
  }();
  (void)hecha;
  return carpeta.ruta();
}

}  // namespace prueba
