// The trust the fuzzers of the verifier check against: one throwaway self-signed anchor and a
// fixed validation time, made once per process.
#pragma once

#include <chrono>

#include "p12/autofirmado.hpp"
#include "verificar/verificar.hpp"

inline const velarta::certificado& autoridadDePrueba() {
  static const velarta::certificado c = prueba::hacerAutofirmado({.nombre = {{"CN", "fuzz"}}}).certificado;
  return c;
}

inline const velarta::confianza& confianzaDePrueba() {
  static const velarta::confianza c = [] {
    velarta::confianza r;
    r.anclas.push_back(autoridadDePrueba().der());
    r.ahora = std::chrono::sys_days(std::chrono::year(2027) / 1 / 1);
    return r;
  }();
  return c;
}
