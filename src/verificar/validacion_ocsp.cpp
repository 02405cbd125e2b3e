// One OCSP exchange (RFC 6960) for the validation data: the request built
// and the answer read and checked with OpenSSL's OCSP functions.
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include "base/texto.hpp"
#include "der/openssl.hpp"
#include "verificar/validacion.hpp"
#include "verificar/validacion_interno.hpp"

namespace velarta {

// The checks run in a fixed order: parse, response status, nonce, signature, then the entry for
// `cert`. The entry is read only once the signature has verified, so no verdict, not even revoked,
// comes from an unsigned answer.
resultado_o<estadoRecogido> preguntarOCSP(const certificado& cert, const certificado& emisor, std::string_view url,
                                          const std::vector<certificado>& conocidos, const confianza& c,
                                          std::string_view nonce, const consultaHTTP& red, bool& sinRespuesta) {
  // Cleared before the first return, so a caller's earlier value cannot pass for a network
  // failure.
  sinRespuesta = false;
  const std::string donde(url);
  const auto nombre = cert.nombreComunSujeto();
  const auto mal = [&](const char* porque) {
    return falla(formato("la respuesta OCSP de %s no es válida: %s", donde.c_str(), porque));
  };
  // certID with SHA-1, as every responder understands (RFC 5019 §2.1.1).
  openssl::idOCSP id(OCSP_cert_to_id(EVP_sha1(), cert.x509(), emisor.x509()));
  openssl::peticionOCSP q(OCSP_REQUEST_new());
  // OCSP_request_add0_id takes ownership on success, so the request gets a duplicate and `id`
  // stays ours for the status lookup further down. On failure the duplicate is still ours to free;
  // freeing null does nothing.
  OCSP_CERTID* suyo = id ? OCSP_CERTID_dup(id.get()) : nullptr;
  if (!q || suyo == nullptr || OCSP_request_add0_id(q.get(), suyo) == nullptr) {
    OCSP_CERTID_free(suyo);
    return falla(formato("no se puede preparar la consulta OCSP: %s", openssl::ultimoError().c_str()));
  }
  // An empty nonce sends none. Without this guard OpenSSL would read a length of 0 as its default
  // length, not as no nonce.
  if (!nonce.empty() &&
      OCSP_request_add1_nonce(q.get(), reinterpret_cast<unsigned char*>(const_cast<char*>(nonce.data())),
                              static_cast<int>(nonce.size())) != 1)
    return falla(formato("no se puede preparar la consulta OCSP: %s", openssl::ultimoError().c_str()));
  const std::string cuerpo = openssl::aDER(q.get(), i2d_OCSP_REQUEST);

  // A failure here is the one case that sets `sinRespuesta`; a bad answer from a responder that
  // was reached leaves it false.
  auto contestado = red(url, "application/ocsp-request", cuerpo);
  if (!contestado) {
    sinRespuesta = true;
    return fallaCon("no se puede consultar la revocación del certificado «%s»: %w", contestado.error(), {nombre});
  }
  const auto* p = reinterpret_cast<const unsigned char*>(contestado->data());
  openssl::respuestaOCSP r(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(contestado->size())));
  // d2i moves `p` past what it parsed, so it must end exactly at the end of the body: 1500 bytes
  // holding a 1498-byte response are refused.
  if (!r || p != reinterpret_cast<const unsigned char*>(contestado->data() + contestado->size())) {
    ERR_clear_error();
    return mal("no se lee como respuesta OCSP");
  }
  // This status belongs to the outer, unsigned envelope and only says whether the responder
  // answered; the certificate's own status is `estado`, below.
  if (OCSP_response_status(r.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL) return mal("el servicio no da el estado");
  openssl::basicaOCSP b(OCSP_response_get1_basic(r.get()));
  if (!b) return mal("no trae una respuesta básica");
  // 1: the nonce came back; 2 and 3: the responder sends none (allowed, RFC 5019 §2.1.2).
  const int eco = OCSP_check_nonce(q.get(), b.get());
  if (eco != 1 && eco != 2 && eco != 3) return mal("el nonce no coincide");

  // The signature, and the signer: the issuer itself, or a responder it
  // issued with id-kp-OCSPSigning (RFC 6960 §4.2.2.2), whose chain must
  // reach a trusted root at the validation time.
  const almacenDeRaices raices(c);
  // The stack receives bare pointers with no reference added, so `emisor` and `conocidos` must
  // outlive it.
  openssl::pilaPrestada otros(sk_X509_new_null());
  sk_X509_push(otros.get(), emisor.x509());
  for (const auto& x : conocidos) sk_X509_push(otros.get(), x.x509());
  // The result can be 0 or negative on failure, hence the comparison with <= 0.
  if (OCSP_basic_verify(b.get(), otros.get(), raices.get(), 0) <= 0) {
    ERR_clear_error();
    return mal("no la firma la autoridad ni un respondedor autorizado por ella");
  }
  int estado = 0, razon = 0;
  ASN1_GENERALIZEDTIME *revocado = nullptr, *esta = nullptr, *proxima = nullptr;
  // The three times point into `b` and are not freed here; `proxima` stays null when the entry has
  // no next update.
  if (OCSP_resp_find_status(b.get(), id.get(), &estado, &razon, &revocado, &esta, &proxima) != 1)
    return mal("no responde por el certificado");
  // Tested before the dates, so a revoked answer counts as revoked even when it is no longer
  // current.
  if (estado == V_OCSP_CERTSTATUS_REVOKED) return falla(formato("el certificado «%s» está revocado", nombre.c_str()));
  if (estado != V_OCSP_CERTSTATUS_GOOD) return mal("no conoce el certificado");
  if (!vigente(esta, proxima, c.ahora)) return mal("no está vigente");

  estadoRecogido hecho{*contestado, true, {}};
  X509* firmante = nullptr;
  // `respondedor` stays empty when the issuer signed the answer itself. A delegated signer is only
  // borrowed from OpenSSL, so it is copied through its DER to outlive `b`.
  if (OCSP_resp_get0_signer(b.get(), &firmante, otros.get()) == 1 && X509_cmp(firmante, emisor.x509()) != 0) {
    auto x = certificado::deDER(openssl::aDER(firmante, i2d_X509));
    if (!x) return std::unexpected(x.error());
    hecho.respondedor.push_back(std::move(*x));
  }
  ERR_clear_error();
  return hecho;
}

resultado_o<estadoRecogido> consultarOCSP(const certificado& cert, const certificado& emisor, std::string_view url,
                                          const std::vector<certificado>& conocidos, const confianza& c,
                                          std::string_view nonce, const consultaHTTP& red) {
  bool sinRespuesta = false;
  return preguntarOCSP(cert, emisor, url, conocidos, c, nonce, red, sinRespuesta);
}

}  // namespace velarta
