// The throwaway PKI of tests/pki.sh, shared by every test of one build:
// made once into the build folder and reused by later test processes.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

#include "base/apoyo.hpp"

namespace prueba {

inline constexpr const char* kClavePki = "secreto";

// The folder with raiz.pem, intermedia.pem, cadena.pem, NOMBRE.pem/.key/.p12
// for firma, caducado, cifrado, sinuso, ecdsa, dni, autofirmado, and firma-solo.p12.
inline const std::filesystem::path& pki() {
  static const std::filesystem::path ruta = [] {
    const std::filesystem::path destino = VELARTA_PKI;
    if (std::filesystem::exists(destino / "dni.p12")) return destino;
    std::error_code viejo;
    // A PKI made by an older pki.sh lacks the newer leaves: moved out of the way.
    if (std::filesystem::exists(destino / "firma.p12")) {
      std::filesystem::rename(destino, destino.string() + ".viejo" + std::to_string(::getpid()), viejo);
    }
    // Made aside and renamed into place, so parallel test processes never
    // see half a PKI; whoever renames first wins and the others use it.
    const std::filesystem::path aparte = destino.string() + ".tmp" + std::to_string(::getpid());
    const auto s = ejecutarPrograma("bash", {(fuentes() / "tests" / "pki.sh").string(), aparte.string()});
    if (s.codigo != 0) throw std::runtime_error("tests/pki.sh: " + s.err);
    std::error_code ec;
    std::filesystem::rename(aparte, destino, ec);
    if (ec) std::filesystem::remove_all(aparte, ec);
    if (!std::filesystem::exists(destino / "dni.p12")) throw std::runtime_error("tests/pki.sh: no PKI");
    return destino;
  }();
  return ruta;
}

}  // namespace prueba
