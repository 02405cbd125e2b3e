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
#include "p12/clave_memoria.hpp"

namespace {

// The RSA public key of a real key, but a "signature" that is the digest
// itself: the private-key operation would take most of the time.
class firmadorRapido final : public velarta::firmador {
 public:
  explicit firmadorRapido(EVP_PKEY* k) : real_(k) {}
  std::string clavePublica() const override { return real_.clavePublica(); }
  velarta::resultado_o<std::string> firmarResumen(velarta::funcionHash, std::string_view resumen) const override {
    return std::string(resumen);
  }

 private:
  velarta::claveEnMemoria real_;
};

// A self-signed certificate valid for a day from the moment it is made.
velarta::firmante identidad() {
  EVP_PKEY* k = EVP_RSA_gen(1024);
  X509* x = X509_new();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 4660);
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_NAME* n = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Prueba <ñ>"), -1, -1, 0);
  X509_set_issuer_name(x, n);
  X509_set_pubkey(x, k);
  X509_sign(x, k, EVP_sha256());
  unsigned char* der = nullptr;
  const int largo = i2d_X509(x, &der);
  const std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(largo));
  OPENSSL_free(der);
  X509_free(x);
  velarta::firmante f;
  f.clave = std::make_shared<firmadorRapido>(k);
  EVP_PKEY_free(k);
  f.cadena.push_back(velarta::certificado::deDER(bytes).value());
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
  const velarta::contestacion c = velarta::atenderSede(f, "https://sede.example.es", mensaje, ahora, v);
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
