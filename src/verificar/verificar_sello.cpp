// RFC 3161 tokens: the reply a client receives and the token a signature
// carries, checked with the verifier's own CMS reading and trust store.
#include "verificar/sello.hpp"

#include <openssl/x509v3.h>

#include "base/texto.hpp"
#include "der/openssl.hpp"
#include "verificar/verificar_interno.hpp"

namespace velarta {

namespace {

// Decides whether an RFC 3161 timestamp token can be believed and, if so, what time it proves. The
// shared path reads the token's TSTInfo, checks the CMS signature over it, then judges the signing
// certificate by its usage, its validity at the stamped hour and its chain. The client side first
// matches a reply against its own request and then hands back the token; the verifier side ties
// the token to the signature's digest and records the hour in the firmaVerificada. Errors travel
// back as results until that last step, which turns them into verdicts.
void liberarUsos(EXTENDED_KEY_USAGE* u) { sk_ASN1_OBJECT_pop_free(u, ASN1_OBJECT_free); }

// RFC 3161 §2.3: the authority's certificate has exactly one extended key
// usage, id-kp-timeStamping, and the extension is critical.
resultado_o<void> usoDeSellado(const certificado& c) {
  X509* x = c.x509();
  const int pos = X509_get_ext_by_NID(x, NID_ext_key_usage, -1);
  if (pos < 0)
    return falla("el certificado de la autoridad de sellado no es para sellar tiempo (no tiene uso extendido)");
  if (X509_EXTENSION_get_critical(X509_get_ext(x, pos)) != 1)
    return falla("el certificado de la autoridad de sellado no marca como crítico su uso de sellado de tiempo");
  openssl::propio<EXTENDED_KEY_USAGE, liberarUsos> usos(
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr)));
  ERR_clear_error();
  // X509_get_ext_d2i also gives null when the extension appears twice, so a repeated extension is
  // refused here along with an undecodable one or a list of two usages.
  if (!usos || sk_ASN1_OBJECT_num(usos.get()) != 1 ||
      OBJ_obj2nid(sk_ASN1_OBJECT_value(usos.get(), 0)) != NID_time_stamp)
    return falla("el certificado de la autoridad de sellado no es solo para sellar tiempo");
  return {};
}

resultado_o<selloComprobado> comprobarToken(std::string_view token, const almacenDeConfianza& a) {
  auto contenido = tsp::tstInfoDe(token);
  if (!contenido) return std::unexpected(contenido.error());
  auto info = tsp::leerTSTInfo(*contenido);
  if (!info) return std::unexpected(info.error());
  auto cms = leerCMS(fuente::deBytes(token));
  if (!cms) return falla("el sello de tiempo no es DER válido");
  auto cert = comprobarFirmaDelSello(*cms, *contenido, a.intermedias());
  if (!cert) return std::unexpected(cert.error());
  if (auto uso = usoDeSellado(*cert); !uso) return std::unexpected(uso.error());
  // Validity is measured at the stamped hour, not today, so a token can outlive its authority's
  // certificate; both ends of the range count as valid.
  if (info->hora < cert->desde() || info->hora > cert->hasta())
    return falla("el certificado de la autoridad de sellado no era válido a la hora del sello (" + enISO(info->hora) +
                 ")");
  const int codigo = a.codigoDeCadena(*cert, cms->certificados, info->hora);
  if (codigo != X509_V_OK)
    return falla(formato("el certificado de la autoridad de sellado no lleva a ninguna autoridad de confianza (%s)",
                         X509_verify_cert_error_string(codigo)));
  return selloComprobado{std::move(*info), cert->nombreComunSujeto(), cert->der()};
}

}  // namespace

resultado_o<selloComprobado> comprobarTokenDeSello(std::string_view token, const confianza& c) {
  const almacenDeConfianza a(c);
  return comprobarToken(token, a);
}

resultado_o<std::string> comprobarRespuestaDeSello(std::string_view respuesta, const tsp::peticion& p,
                                                   const confianza& c) {
  auto token = tsp::tokenDeRespuesta(respuesta);
  if (!token) return std::unexpected(token.error());
  auto contenido = tsp::tstInfoDe(*token);
  if (!contenido) return std::unexpected(contenido.error());
  auto info = tsp::leerTSTInfo(*contenido);
  if (!info) return std::unexpected(info.error());
  // These comparisons tie the reply to this request: a good token made for another request would
  // pass comprobarToken, which knows nothing of the nonce, digest or policy asked for. An empty
  // policy in the request accepts whichever one the authority used.
  if (info->nonce != tsp::contenidoDelNonce(p.nonce))
    return falla("el sello de tiempo no devuelve el número único de la petición");
  if (info->algoritmo != oidDeResumen(p.hash)) return falla("el sello de tiempo no usa el resumen pedido");
  if (info->huella != p.huella) return falla("el sello de tiempo no sella la huella pedida");
  if (!p.politica.empty() && info->politica != p.politica)
    return falla("el sello de tiempo no sigue la política pedida (sigue " + citar(info->politica, 80) + ")");
  if (auto comprobado = comprobarTokenDeSello(*token, c); !comprobado) return std::unexpected(comprobado.error());
  return std::string(*token);
}

std::optional<instante> comprobarSelloDeTiempo(std::string_view token, std::string_view firmado,
                                               const almacenDeConfianza& a, firmaVerificada& f) {
  // The digest function is named inside the token, so the signed bytes are wrapped in a callback
  // that hashes them once it is known.
  return comprobarSelloDeTiempo(
      token, [firmado](funcionHash h) { return std::optional<std::string>(resumir(h, firmado)); }, a, f);
}

std::optional<instante> comprobarSelloDeTiempo(std::string_view token,
                                               const std::function<std::optional<std::string>(funcionHash)>& resumenDe,
                                               const almacenDeConfianza& a, firmaVerificada& f) {
  auto s = comprobarToken(token, a);
  if (!s) {
    fallar(f, veredicto::indeterminada, "El sello de tiempo de la firma no sirve: " + s.error().texto() + ".",
           kPideOtraCopia);
    return std::nullopt;
  }
  const filaResumen* fila = filaPor(&filaResumen::oidDER, s->info.algoritmo);
  // An unknown digest, a resumenDe that returns nothing and a different digest all end as
  // noValida, whereas a token that fails its own checks above is indeterminada.
  if (!fila || resumenDe(fila->hash) != s->info.huella) {
    fallar(f, veredicto::noValida, "El sello de tiempo no es de esta firma: no sella su valor.", kPideOtraCopia);
    return std::nullopt;
  }
  // Written only after both checks pass: revocacionTerminada reads horaAtestiguada to decide
  // whether a later revocation is a warning or leaves the signature indeterminada.
  f.horaAtestiguada = true;
  f.horaDelSello = enISO(s->info.hora);
  f.autoridadDelSello = s->autoridad;
  f.certificadoDelSello = s->certificado;
  return s->info.hora;
}

}  // namespace velarta
