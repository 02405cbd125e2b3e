// The signing identity from the user's personal certificate store, whose
// private keys stay with the system (Windows' CNG), written against three
// small sets of operations: the store, the selection dialog and the key. The
// platform fills them (sistema/almacen_windows.cpp); tests put substitute
// stores of DER certificates behind them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/hora.hpp"
#include "der/certificado.hpp"
#include "p12/firmante.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace velarta {

// A private key the system holds (an NCRYPT_KEY_HANDLE): it signs, it never
// leaves the system.
class claveDelSistema {
 public:
  virtual ~claveDelSistema() = default;
  // NCryptSignHash with PKCS#1 v1.5 padding naming `hash` ("SHA256",
  // "SHA384", "SHA512"), over `resumen`, into a buffer of `largo` bytes:
  // the first result-length bytes of the buffer, or the non-zero status as
  // the system's error.
  virtual resultado_o<std::string> firmarHash(std::string_view hash, std::string_view resumen,
                                              std::size_t largo) const = 0;
};

// A certificate of a system store (a PCCERT_CONTEXT on Windows, a token's
// entry on Linux), opaque here.
using contextoDeAlmacen = const void*;

// The store and dialog operations of the system, in the user's stores.
class operacionesDeAlmacen {
 public:
  virtual ~operacionesDeAlmacen() = default;
  // Opens the current user's system store `nombre` ("MY", "CA", "ROOT"),
  // calls `visitar` with every context and its encoded certificate in the
  // store's enumeration order, and closes the store. The first failure of
  // the walk ends it unreported; the error is only that of opening.
  virtual resultado_o<void> enumerar(
      std::string_view nombre, const std::function<void(contextoDeAlmacen, std::string_view der)>& visitar) const = 0;
  // A context that stays valid after the walk that gave `c`
  // (CertDuplicateCertificateContext). It is never released.
  virtual contextoDeAlmacen duplicar(contextoDeAlmacen c) const = 0;
  // The system's certificate selection dialog over `contextos` (in a
  // temporary memory store), with `titulo` and `texto`: the encoded
  // certificate the user chose, or none when the dialog was cancelled.
  // Error: a context that could not be added to the memory store.
  virtual resultado_o<std::optional<std::string>> seleccionar(const std::vector<contextoDeAlmacen>& contextos,
                                                              std::string_view titulo,
                                                              std::string_view texto) const = 0;
  // The private key of `c` (CryptAcquireCertificatePrivateKey, CNG keys
  // only; the system may ask for a smart card's PIN). Error: the system's.
  virtual resultado_o<std::shared_ptr<const claveDelSistema>> clavePrivada(contextoDeAlmacen c) const = 0;

  // Where the key of `c` lives, for the signer's messages ("Windows", "la
  // tarjeta «DNI electrónico (PIN1)»"), and where the certificate is kept,
  // for `velarta certificado` ("almacén de certificados de Windows").
  virtual std::string donde(contextoDeAlmacen /*c*/) const { return "Windows"; }
  virtual std::string origen(contextoDeAlmacen /*c*/) const { return "almacén de certificados de Windows"; }
  // The error when no certificate may sign.
  virtual std::string ninguno() const { return "no hay en Windows ningún certificado de firma en vigor"; }  // mensaje
};

// One certificate that may sign: its context, kept valid, and its parsed form.
struct candidato {
  contextoDeAlmacen ctx = nullptr;
  certificado x;
};

// The thumbprint: SHA-1 of the whole DER certificate, 40 lower-case hex digits.
std::string huella(const certificado& c);

// The thumbprint filter VELARTA_CERT gives: every space removed, lower-cased
// ("A1 B2 …" selects what "a1b2…" selects).
std::string filtroDeHuella(std::string_view velartaCert);

// Every certificate of store `nombre` that parses as X.509, with its context,
// in enumeration order; the others are skipped silently. Error: the store
// could not be opened.
resultado_o<void> recorrer(const operacionesDeAlmacen& s, std::string_view nombre,
                           const std::function<void(contextoDeAlmacen, const certificado&)>& visitar);

// The signing candidates of the "MY" store, with `ahora` read once: RSA keys
// only. With a filter, the certificate of that thumbprint whatever its dates,
// usage or issuer; without one, those valid now (firmante::vigente on the
// certificate alone) that are not self-issued. Those with non-repudiation
// (or the filtered one) come first and hide all others; each list keeps
// the store's order.
resultado_o<std::vector<candidato>> candidatos(const operacionesDeAlmacen& s, std::string_view filtro,
                                               const reloj& ahora);

// The selection dialog over `lista`. Errors: cancelado() when the user
// closes it, "el certificado elegido no está en la lista" when the answer is
// none of the candidates (byte for byte), the dialog's own.
resultado_o<candidato> elegir(const operacionesDeAlmacen& s, const std::vector<candidato>& lista);

// A signer whose key the system holds. Every signature is checked against
// the certificate's key before it is handed on, which catches a key that is
// not the certificate's and a token that signed wrong.
class claveWindows final : public firmador {
 public:
  // `pub`: the certificate's DER SubjectPublicKeyInfo (RSA); `clav`: its key;
  // `donde`: where the key lives, as operacionesDeAlmacen::donde says it.
  claveWindows(std::string pub, std::shared_ptr<const claveDelSistema> clav, std::string donde = "Windows");
  ~claveWindows() override;
  claveWindows(const claveWindows&) = delete;
  claveWindows& operator=(const claveWindows&) = delete;

  std::string clavePublica() const override { return pub_; }
  // Errors: "tipo de firma no admitido" for SHA-1 or a digest whose length is
  // not its hash's; "no se ha podido firmar con la clave instalada en
  // Windows: %w" with the system's status; "la firma que ha devuelto Windows
  // no es válida" when the signature does not verify under `pub` ("Windows"
  // there is `donde`). The user's cancellation comes back unwrapped.
  resultado_o<std::string> firmarResumen(funcionHash h, std::string_view resumen) const override;

 private:
  std::string pub_;
  EVP_PKEY* clavePub_;  // `pub_` parsed, for the check
  std::shared_ptr<const claveDelSistema> clav_;
  std::string donde_;
};

// The identity of the store: the one candidate for VELARTA_CERT's filter, or
// with several the dialog (`interactivo`) or an error that lists them and
// asks for VELARTA_CERT; its key; its chain from `extra`, then the "CA" and
// "ROOT" stores. Errors: "no hay en Windows ningún certificado de firma en
// vigor", "hay varios certificados de firma; indique en VELARTA_CERT la
// huella del que desee utilizar:" with one "\nHUELLA  CN (CN del emisor)"
// line per candidate, "no se puede utilizar la clave de %s: %w" (the user's
// cancellation unwrapped), those of elegir and of the stores. The first
// error is the store's `ninguno`.
resultado_o<firmante> delAlmacen(const operacionesDeAlmacen& s, std::string_view velartaCert, const reloj& ahora,
                                 const std::vector<certificado>& extra, bool interactivo);

// Several errors as one, their texts one per line; none gives no error.
resultado_o<void> unirErrores(const std::vector<error>& errores);

}  // namespace velarta
