// What the builders and the verifier ask of the network, as values: only the
// HTTP client (in servidor/) knows addresses and sockets, and nothing is sent
// unless the user named an authority or ran a command that fetches.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "der/resumen.hpp"

namespace velarta {

// An RFC 3161 TimeStampToken (the whole DER ContentInfo) over `huella`, a
// digest made with `h`, already checked against the request that asked for
// it. Errors name the authority and the reason.
using sellador = std::function<resultado_o<std::string>(funcionHash h, std::string_view huella)>;

// One HTTP exchange: POST `cuerpo` as content type `tipo` to `url`, or GET
// `url` when `tipo` is empty; the body of a 200 answer.
using consultaHTTP =
    std::function<resultado_o<std::string>(std::string_view url, std::string_view tipo, std::string_view cuerpo)>;

}  // namespace velarta
