// One CRL fetched for the validation data (RFC 5280 §5), read and checked
// with OpenSSL.
#include <openssl/x509.h>

#include "base/texto.hpp"
#include "der/openssl.hpp"
#include "verificar/validacion.hpp"
#include "verificar/validacion_interno.hpp"

namespace velarta {

// Checks run from reading to issuer and signature, then dates, then the entry for the certificate,
// so a list's contents count only once its origin and currency are settled.
resultado_o<estadoRecogido> consultarCRL(const certificado& cert, const certificado& emisor, std::string_view url,
                                         instante ahora, const consultaHTTP& red) {
  const std::string donde(url);
  const auto nombre = cert.nombreComunSujeto();
  const auto mal = [&](const char* porque) {
    return falla(formato("la lista de revocación de %s no es válida: %s", donde.c_str(), porque));
  };
  auto traida = red(url, "", "");
  if (!traida)
    return fallaCon("no se puede consultar la revocación del certificado «%s»: %w", traida.error(), {nombre});
  const auto* p = reinterpret_cast<const unsigned char*>(traida->data());
  openssl::listaCRL lista(d2i_X509_CRL(nullptr, &p, static_cast<long>(traida->size())));
  // d2i_X509_CRL moves `p` past what it read, so it must end exactly at the end of the body: a
  // 900-byte list followed by one extra byte is refused.
  if (!lista || p != reinterpret_cast<const unsigned char*>(traida->data() + traida->size())) {
    ERR_clear_error();
    return mal("no se lee como lista de revocación");
  }
  // The key is borrowed from `emisor` and must not be freed here.
  EVP_PKEY* clave = X509_get0_pubkey(emisor.x509());
  if (X509_NAME_cmp(X509_CRL_get_issuer(lista.get()), X509_get_subject_name(emisor.x509())) != 0 || clave == nullptr ||
      X509_CRL_verify(lista.get(), clave) != 1) {
    ERR_clear_error();
    return mal("no la firma el emisor del certificado");
  }
  // A list without nextUpdate passes if its lastUpdate does, as vigente sets no end then.
  if (!vigente(X509_CRL_get0_lastUpdate(lista.get()), X509_CRL_get0_nextUpdate(lista.get()), ahora))
    return mal("no está vigente");
  X509_REVOKED* entrada = nullptr;
  // 1: listed; 2: listed as removeFromCRL (a delta's undo), not revoked.
  if (X509_CRL_get0_by_cert(lista.get(), &entrada, cert.x509()) == 1)
    return falla(formato("el certificado «%s» está revocado", nombre.c_str()));
  ERR_clear_error();
  // Keeps the fetched bytes themselves rather than a new encoding; false makes recogerValidacion
  // file them under `crls`.
  return estadoRecogido{*traida, false, {}};
}

}  // namespace velarta
