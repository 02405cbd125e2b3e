// RFC 3161 time-stamp protocol messages: the request Velarta writes and the
// reply and token contents it reads. Pure: the nonce comes from the caller,
// nothing is sent and nothing is verified here (the token's signature and
// the authority's certificate are the verifier's).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/hora.hpp"
#include "der/resumen.hpp"

namespace velarta::tsp {

// What one request asks for.
struct peticion {
  funcionHash hash = funcionHash::sha256;
  std::string huella;    // the digest to stamp, largoResumen(hash) bytes
  std::string politica;  // reqPolicy, dotted; "" leaves it out
  std::uint64_t nonce = 0;
};

// The DER TimeStampReq (RFC 3161 §2.4.1): version 1, the MessageImprint,
// reqPolicy when given, the nonce as a positive INTEGER, certReq TRUE (the
// token must carry the authority's certificate). Errors: "la huella que se
// quiere sellar no tiene el largo de su resumen", "el número único de la
// petición de sello no puede ser cero", the OID writer's for the policy.
resultado_o<std::string> peticionDER(const peticion& p);

// The DER nonce INTEGER content of `nonce`, as the request writes it and a
// reply must give it back.
std::string contenidoDelNonce(std::uint64_t nonce);

// The TimeStampToken of a TimeStampResp (RFC 3161 §2.4.2), as a view into
// `respuesta`, when its PKIStatus is granted (0) or grantedWithMods (1).
// Errors: "la respuesta de la autoridad de sellado no es DER válido",
// "la autoridad de sellado ha rechazado la petición (%s)" with the status,
// failure reasons and status text, "la autoridad de sellado concede el sello
// pero no lo envía".
resultado_o<std::string_view> tokenDeRespuesta(std::string_view respuesta);

// The contents of a TSTInfo (RFC 3161 §2.4.2).
struct infoSello {
  std::string politica;              // dotted
  std::string algoritmo;             // the imprint's hash algorithm OID, whole DER element
  std::string huella;                // hashedMessage
  std::string serie;                 // serialNumber, INTEGER content
  instante hora{};                   // genTime, with its fraction (to the nanosecond)
  std::string horaTexto;             // genTime as written
  std::optional<std::string> nonce;  // INTEGER content
};

// The eContent (TSTInfo DER) of a TimeStampToken: a ContentInfo of signed
// data whose eContentType is id-ct-TSTInfo. Errors: "el sello de tiempo no
// es DER válido", "el sello de tiempo no contiene un TSTInfo".
resultado_o<std::string_view> tstInfoDe(std::string_view token);

// The TSTInfo in `der`, read strictly (nothing after it, version 1, genTime
// as X.690 §11.7 writes it: YYYYMMDDHHMMSS, an optional fraction of one or
// more digits without trailing zeros, Z). Error: "el sello de tiempo tiene
// un TSTInfo mal formado" and "la hora del sello de tiempo está mal escrita".
resultado_o<infoSello> leerTSTInfo(std::string_view der);

// genTime's content alone, for its tests and other readers of
// GeneralizedTime: nothing when malformed.
std::optional<instante> leerHoraGeneralizada(std::string_view contenido);

}  // namespace velarta::tsp
