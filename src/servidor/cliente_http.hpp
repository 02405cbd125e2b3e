// The HTTP and HTTPS client Velarta asks timestamp authorities and
// revocation services with: one request, one answer, nothing kept between
// them. It is only ever called for an address the user configured or a
// command that fetches named; nothing here decides to go out on its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "der/servicios.hpp"

namespace velarta {

// The whole exchange (name lookup, connection, TLS, request and answer) ends
// within this time, as a timestamp authority that does not answer must not
// hold a signature up.
inline constexpr std::chrono::seconds kPlazoHTTP{10};
// The largest answer body taken: a timestamp reply is a few kilobytes, a CRL
// of a large authority some megabytes.
inline constexpr std::size_t kMaximoRespuestaHTTP = 16u << 20;

// An address split for the request: "http://host[:puerto]/ruta" or
// "https://…", the host a name, an IPv4 address or an IPv6 one in brackets.
struct direccionHTTP {
  bool tls = false;
  std::string host;  // without brackets
  std::string puerto;
  std::string ruta;  // from the first "/", "/" when none; with the query
};

// Errors: "dirección no admitida: %s (solo http:// y https://)",
// "dirección mal escrita: %s" (no host, a bad port, user information, a
// fragment, spaces or control characters).
resultado_o<direccionHTTP> partirDireccion(std::string_view url);

// The client. HTTPS verifies the server's chain against `raices` (the
// system's trusted roots, DER or PEM texts, asked for on the first HTTPS
// request; the library's default paths when it gives none) and its name or
// address. Redirections are not followed: any status but 200 is an error.
// Errors, each naming the address: "%s: no se encuentra el servidor (%s)",
// "%s: no se puede conectar (%s)", "%s: no responde en 10 segundos",
// "%s: la conexión segura falla (%s)", "%s: responde %s", "%s: la respuesta
// es demasiado grande", "%s: la respuesta no se puede leer (%s)".
consultaHTTP clienteHTTP(std::function<std::vector<std::string>()> raices);

}  // namespace velarta
