// The signing identity: a private key that signs digests, and the chain of
// certificates that goes into every signature, the signer's own first.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "der/certificado.hpp"
#include "base/error.hpp"
#include "base/hora.hpp"
#include "der/resumen.hpp"

namespace velarta {

// A private key, used only through these two operations, wherever it lives
// (in memory from a PKCS#12 file, or held by the system's certificate store).
class firmador {
 public:
  virtual ~firmador() = default;
  // The DER SubjectPublicKeyInfo of the key.
  virtual std::string clavePublica() const = 0;
  // Signs `resumen`, a digest made with `h`, as RSASSA-PKCS1-v1_5 with the
  // DigestInfo of `h`. The signer's own errors come back unchanged.
  virtual resultado_o<std::string> firmarResumen(funcionHash h, std::string_view resumen) const = 0;
};

struct firmante {
  std::shared_ptr<const firmador> clave;          // absent until loaded
  std::vector<certificado> cadena;                // signer first; never empty once `clave` is there
  std::function<resultado_o<firmante>()> cargar;  // may be absent
  // Where the certificate and its key are kept, as `velarta certificado`
  // says it ("archivo RUTA", "tarjeta «DNI electrónico (PIN1)»"…); may be empty.
  std::string origen = {};

  // Loads through `cargar` when `clave` is absent. A failure leaves the
  // identity unloaded, so the next call tries again.
  resultado_o<void> asegurar();

  // Whether the signer's certificate may sign at `cuando`: "el certificado
  // está caducado" outside its validity (both ends valid), "el certificado no
  // es de firma" when its key usage allows neither digital signature nor
  // non-repudiation.
  resultado_o<void> vigente(instante cuando) const;
};

// Whether Velarta can sign with `clave`: RSA only ("solo se admiten
// certificados RSA"), the same test every signature makes.
resultado_o<void> claveAdmitida(const firmador& clave);

// The signature value: RSA only ("solo se admiten certificados RSA"); the
// digest of `datos` with `h`, signed by the identity's signer.
resultado_o<std::string> firmarBytes(const firmador& clave, funcionHash h, std::string_view datos);

// The length of every signature value of `clave`: an RSASSA-PKCS1-v1_5
// signature is exactly as long as the modulus (RFC 8017 §8.2.1). 0 when the
// key is not RSA. Lets a CMS be laid out before its content is digested.
std::size_t largoDeFirma(const firmador& clave);

}  // namespace velarta
