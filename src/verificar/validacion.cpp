// The validation data of long-term signatures: chains, then for each
// certificate but the root, OCSP or else a CRL (validacion.hpp).
#include "verificar/validacion.hpp"

#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>

#include "base/texto.hpp"
#include "der/openssl.hpp"
#include "verificar/validacion_interno.hpp"
#include "verificar/verificar_interno.hpp"

namespace velarta {

namespace {

bool esWeb(std::string_view url) {
  std::string inicio(url.substr(0, 8));
  std::transform(inicio.begin(), inicio.end(), inicio.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return inicio.starts_with("http://") || inicio.starts_with("https://");
}

// Copies by stored length, because an ASN.1 string may hold zero bytes that would cut a C string
// short.
std::string textoDe(const ASN1_IA5STRING* s) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
}

void anadirUnaVez(std::vector<std::string>& lista, const std::string& der) {
  if (std::find(lista.begin(), lista.end(), der) == lista.end()) lista.push_back(der);
}

// OCSP for a certificate that names a responder; its CRL when it names
// none, or when the responder cannot be reached.
resultado_o<estadoRecogido> estadoDe(const certificado& cert, const certificado& emisor,
                                     const std::vector<certificado>& conocidos, const confianza& c,
                                     const consultaHTTP& red) {
  const auto ocsp = direccionOCSP(cert);
  const auto crl = direccionCRL(cert);
  if (ocsp.empty() && crl.empty())
    return falla(
        formato("el certificado «%s» no dice dónde consultar su revocación", cert.nombreComunSujeto().c_str()));
  if (ocsp.empty()) return consultarCRL(cert, emisor, crl, c.ahora, red);
  unsigned char nonce[16];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return falla("no se puede generar un número aleatorio");
  bool sinRespuesta = false;
  // The nonce is passed with its length of 16, as random bytes may include zeros.
  auto r = preguntarOCSP(cert, emisor, ocsp, conocidos, c, std::string_view(reinterpret_cast<char*>(nonce), 16), red,
                         sinRespuesta);
  // An OCSP error that leaves sinRespuesta false is final: falling through to the CRL there would
  // let a list override what the responder said. Without a CRL address the OCSP error is returned
  // too.
  if (r || !sinRespuesta || crl.empty()) return r;
  return consultarCRL(cert, emisor, crl, c.ahora, red);
}

}  // namespace

// Tells whether `ahora` lies between the two dates, widened by kHolgura at both ends to tolerate
// clocks that disagree. With a margin of 5 minutes and `ahora` at 12:00, a start of 12:04 passes
// and 12:06 fails; an end of 11:56 passes and 11:54 fails. A missing start fails, a missing end
// means no limit.
bool vigente(const ASN1_TIME* desde, const ASN1_TIME* hasta, instante ahora) {
  const std::time_t t = std::chrono::system_clock::to_time_t(ahora);
  if (desde == nullptr) return false;
  const int antes = ASN1_TIME_cmp_time_t(desde, t + kHolgura);
  // -2 is OpenSSL's result for a time it cannot compare; without its own test here it would pass
  // as an earlier date.
  if (antes == -2 || antes > 0) return false;
  if (hasta == nullptr) return true;
  const int despues = ASN1_TIME_cmp_time_t(hasta, t - kHolgura);
  return despues != -2 && despues >= 0;
}

almacenDeRaices::almacenDeRaices(const confianza& c) : store_(X509_STORE_new()) {
  raices_ = certificadosDe(c.raices);
  for (auto& a : certificadosDe(c.anclas)) raices_.push_back(std::move(a));
  for (const auto& r : raices_) X509_STORE_add_cert(store_, r.x509());
  // Chains are judged at c.ahora rather than at the system clock's time, which OpenSSL would
  // otherwise use.
  X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store_), std::chrono::system_clock::to_time_t(c.ahora));
  // Leaves nothing in OpenSSL's error queue that a later ultimoError could report as its own
  // reason.
  ERR_clear_error();
}

almacenDeRaices::~almacenDeRaices() { X509_STORE_free(store_); }

std::string direccionOCSP(const certificado& c) {
  // X509_get_ext_d2i gives null both for an absent extension and for one it cannot decode, so
  // either way the result is "". Otherwise it returns a new object, which `aia` frees.
  openssl::propio<AUTHORITY_INFO_ACCESS, AUTHORITY_INFO_ACCESS_free> aia(
      static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(c.x509(), NID_info_access, nullptr, nullptr)));
  ERR_clear_error();
  if (!aia) return {};
  for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(aia.get()); ++i) {
    const ACCESS_DESCRIPTION* a = sk_ACCESS_DESCRIPTION_value(aia.get(), i);
    // The type is tested before the location is read, since `d` is a union whose valid member
    // depends on it.
    if (OBJ_obj2nid(a->method) != NID_ad_OCSP || a->location->type != GEN_URI) continue;
    if (auto url = textoDe(a->location->d.uniformResourceIdentifier); esWeb(url)) return url;
  }
  return {};
}

std::string direccionCRL(const certificado& c) {
  openssl::propio<STACK_OF(DIST_POINT), CRL_DIST_POINTS_free> puntos(
      static_cast<STACK_OF(DIST_POINT)*>(X509_get_ext_d2i(c.x509(), NID_crl_distribution_points, nullptr, nullptr)));
  ERR_clear_error();
  if (!puntos) return {};
  for (int i = 0; i < sk_DIST_POINT_num(puntos.get()); ++i) {
    const DIST_POINT* p = sk_DIST_POINT_value(puntos.get(), i);
    // The type also selects the member of the `name` union, so `fullname` may be read only after
    // this test.
    if (p->distpoint == nullptr || p->distpoint->type != 0) continue;  // a full name, not relative to the issuer
    const GENERAL_NAMES* nombres = p->distpoint->name.fullname;
    for (int j = 0; j < sk_GENERAL_NAME_num(nombres); ++j) {
      const GENERAL_NAME* n = sk_GENERAL_NAME_value(nombres, j);
      if (n->type != GEN_URI) continue;
      if (auto url = textoDe(n->d.uniformResourceIdentifier); esWeb(url)) return url;
    }
  }
  return {};
}

resultado_o<std::vector<certificado>> cadenaDe(const certificado& hoja, const std::vector<certificado>& deLaFirma,
                                               const confianza& c) {
  const almacenDeRaices raices(c);
  const auto intermedias = certificadosDe(c.intermedias);
  openssl::pilaPrestada otros(sk_X509_new_null());
  // sk_X509_push stores the bare pointer, so `deLaFirma` and `intermedias` must outlive `otros`.
  // These certificates merely help to build the path; trust comes from the store alone.
  for (const auto& x : deLaFirma) sk_X509_push(otros.get(), x.x509());
  for (const auto& x : intermedias) sk_X509_push(otros.get(), x.x509());
  openssl::propio<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
  const auto nombre = hoja.nombreComunSujeto();
  if (!ctx || X509_STORE_CTX_init(ctx.get(), raices.get(), hoja.x509(), otros.get()) != 1)
    return falla(formato("no se puede completar la cadena del certificado «%s»: %s", nombre.c_str(),
                         openssl::ultimoError().c_str()));
  if (X509_verify_cert(ctx.get()) != 1) {
    // The reason is kept in the context, not in the error queue, so clearing the queue does not
    // lose it.
    const int codigo = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    return falla(formato("no se puede completar la cadena del certificado «%s»: %s", nombre.c_str(),
                         X509_verify_cert_error_string(codigo)));
  }
  // get1 returns a chain with its own references, which `cadena` must release.
  openssl::pilaPropia cadena(X509_STORE_CTX_get1_chain(ctx.get()));
  std::vector<certificado> r;
  for (int i = 0; i < sk_X509_num(cadena.get()); ++i) {
    // Each certificate is encoded and read again, so the result does not depend on the OpenSSL
    // context.
    auto x = certificado::deDER(openssl::aDER(sk_X509_value(cadena.get(), i), i2d_X509));
    if (!x) return std::unexpected(x.error());
    r.push_back(std::move(*x));
  }
  return r;
}

resultado_o<datosDeValidacion> recogerValidacion(const std::vector<certificado>& hojas,
                                                 const std::vector<certificado>& deLaFirma, const confianza& c,
                                                 const consultaHTTP& red) {
  datosDeValidacion d;
  std::vector<certificado> conocidos = deLaFirma;
  for (auto& x : certificadosDe(c.intermedias)) conocidos.push_back(std::move(x));
  std::vector<std::string> vistos;  // certificates whose status is already in
  // Each responder met goes into `pendientes` too: for its chain only when
  // it carries id-pkix-ocsp-nocheck (RFC 6960 §4.2.2.2.1, trusted for the
  // life of its certificate), with its own status otherwise.
  std::vector<std::pair<certificado, bool>> pendientes;
  for (const auto& h : hojas) pendientes.emplace_back(h, true);
  // Goes by index because the body appends responders to `pendientes` while it runs, and they must
  // be visited too.
  for (std::size_t k = 0; k < pendientes.size(); ++k) {
    // The pair is copied: a reference would dangle once emplace_back below reallocates the vector.
    const auto [hoja, conEstado] = pendientes[k];
    auto cadena = cadenaDe(hoja, conocidos, c);
    if (!cadena) return std::unexpected(cadena.error());
    for (const auto& x : *cadena) anadirUnaVez(d.certificados, x.der());
    if (!conEstado) continue;
    // Each certificate is checked against the next one, its issuer. In a chain of leaf,
    // intermediate and root, the leaf goes with the intermediate and the intermediate with the
    // root; a chain of one asks nothing.
    for (std::size_t i = 0; i + 1 < cadena->size(); ++i) {
      const auto& cert = (*cadena)[i];
      // Besides sparing repeated requests for shared intermediates, this makes the loop end when a
      // responder's status is answered by that same responder.
      if (std::find(vistos.begin(), vistos.end(), cert.der()) != vistos.end()) continue;
      vistos.push_back(cert.der());
      auto e = estadoDe(cert, (*cadena)[i + 1], conocidos, c, red);
      // One failed status abandons the whole collection, so a caller never gets partial data.
      if (!e) return std::unexpected(e.error());
      anadirUnaVez(e->esOCSP ? d.ocsp : d.crls, e->der);
      // The lookup gives -1 when the nocheck extension is absent, so the flag is then true and the
      // responder's own status is asked for.
      for (const auto& r : e->respondedor)
        pendientes.emplace_back(r, X509_get_ext_by_NID(r.x509(), NID_id_pkix_OCSP_noCheck, -1) < 0);
    }
  }
  return d;
}

}  // namespace velarta
