// RFC 3161 timestamps as Velarta checks them: a reply against the request
// that asked for it (the client's check before a token is used) and the
// token alone (inside a signature).
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "der/sello_tiempo.hpp"
#include "verificar/verificar.hpp"

namespace velarta {

// The TimeStampToken (DER) of the TimeStampResp `respuesta` to the request
// `p`, checked whole against the trust `c` at c.ahora: the status (granted,
// or granted with modifications), the nonce, the imprint's algorithm and
// digest, the requested policy, and the token itself as
// comprobarTokenDeSello checks it. Each failure is one Spanish reason.
resultado_o<std::string> comprobarRespuestaDeSello(std::string_view respuesta, const tsp::peticion& p,
                                                   const confianza& c);

// What a good token proves.
struct selloComprobado {
  tsp::infoSello info;
  std::string autoridad;    // the common name of the authority's certificate
  std::string certificado;  // that certificate, DER
};

// The TimeStampToken `token` on its own: a TSTInfo signed by the one signer
// its CMS holds (content type, digest, signature value), whose ESS
// signing-certificate reference (v1 with SHA-1 or v2) names the authority's
// certificate; that certificate has the critical extended key usage
// timeStamping and nothing else, was valid at genTime, and leads to an
// anchor of `c` at genTime. Spanish reasons ("el sello de tiempo …").
resultado_o<selloComprobado> comprobarTokenDeSello(std::string_view token, const confianza& c);

}  // namespace velarta
