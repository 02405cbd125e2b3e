// A page's request as it arrives over the WebSocket, answered with a desktop
// that says yes to every question and cancels every chooser, so that nothing
// is read from or written to disk. Checks that a success carries a reply of
// URL-safe Base64 items (or SAVE_OK) and that a refusal or error carries no
// reply, and that batches answer in the order report, certificate.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/base64.hpp"
#include "general/sede.hpp"
#include "p12/autofirmado.hpp"

namespace {

// A certificate valid from a minute ago for a day.
velarta::firmante identidad() {
  const auto a = prueba::hacerAutofirmado({.nombre = {{"CN", "Prueba <ñ>"}}, .serie = 4660, .desde = -60});
  velarta::firmante f;
  f.clave = std::make_shared<prueba::firmadorRapido>(a.clave.get());
  f.cadena.push_back(a.certificado);
  return f;
}

velarta::ventanas escritorio() {
  velarta::ventanas v;
  v.pregunta = [](std::string_view) { return true; };
  v.guardar = [](std::string_view) { return std::string(); };
  v.abrir = [](bool) { return std::vector<std::string>(); };
  return v;
}

void comprobarPartes(const std::string& respuesta) {
  std::size_t i = 0;
  while (true) {
    const std::size_t fin = respuesta.find('|', i);
    const std::string parte = respuesta.substr(i, fin == std::string::npos ? std::string::npos : fin - i);
    if (!velarta::deBase64(parte, velarta::alfabeto::url)) std::abort();
    if (fin == std::string::npos) return;
    i = fin + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  static velarta::firmante f = identidad();
  static const velarta::ventanas v = escritorio();
  const std::string_view mensaje(reinterpret_cast<const char*>(datos), largo);
  const velarta::instante ahora = std::chrono::system_clock::now();
  const velarta::respuestaDeSede c = velarta::atenderSede(f, "https://sede.example.es", mensaje, ahora, v);
  if (c.fallo) {
    // Only a signandsave whose save failed keeps its record.
    if (!c.respuesta.empty() || c.firmas.size() > 1) std::abort();
    return 0;
  }
  if (c.respuesta == "SAVE_OK") std::abort();  // every save dialog is cancelled here
  comprobarPartes(c.respuesta);
  if (mensaje.starts_with("afirma://batch") && c.respuesta.find('|') == std::string::npos) std::abort();
  return 0;
}
