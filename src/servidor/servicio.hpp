// The loopback WebSocket service of the web road: an e-government page opens
// "afirma://websocket?v=4&ports=…&idsession=…", the browser starts the
// program with that link, and the program answers the page's requests over
// TLS on 127.0.0.1 until the page's connection ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/hora.hpp"
#include "general/entorno.hpp"
#include "general/registro.hpp"
#include "general/sede.hpp"
#include "general/ventanas.hpp"
#include "p12/firmante.hpp"
#include "servidor/certificado_local.hpp"

namespace velarta {

// The one page origin VELARTA_SOLO may name: LexNET, the e-filing service of
// Spain's justice administration.
inline constexpr std::string_view kOrigenSolo = "https://lexnet.justicia.es";

// The service of one run. Built by atenderPagina from the data folder and
// the environment; tests build their own with stand-ins.
struct servicio {
  std::shared_ptr<firmante> f;                 // the identity of every request; loaded on first need
  identidadTLS tls;                            // local-cert.pem and local-clave.pem
  std::string origen;                          // VELARTA_SOLO: the single admitted origin; empty otherwise
  ventanas v;                                  // the desktop (avisar for failures kept from the page)
  std::chrono::milliseconds espera{30000};     // for a page to connect
  std::chrono::milliseconds cabeceras{10000};  // to finish TLS and the request's headers
  // For a message once its first bytes have come: a page that starts one and
  // sends the rest a byte at a time is cut off. Ample for 100 MiB.
  std::chrono::milliseconds mensaje{20000};
  anotadorPagina anotar;                           // the signature log
  std::function<void(std::uint16_t)> abierto;      // told the port once listening; may be absent
  std::function<void()> conectada;                 // told once, when a page proves its session; may be absent
  comprobadorDePar mismaPersona;                   // legacy mode's peer check (sistema/persona.hpp)
  std::function<void(std::intptr_t)> sinHerencia;  // marks each socket close-on-exec; may be absent
  reloj ahora;                                     // the time of each request
  // The request handlers over `f`: any admitted page (with dialogs), and the
  // single-origin mode's (no dialogs). atenderPagina sets both.
  std::function<respuestaDeSede(std::string_view origen, std::string_view mensaje, instante cuando)> sede;
  std::function<respuestaDeSede(std::string_view mensaje, instante cuando)> solo;

  std::mutex turno;             // one request at a time, dialogs included; guards the two below
  cuentaDeNegativas negativas;  // consecutive requests the user cancelled
  std::string primera;          // Origin of the first accepted page; empty until then
};

// The web road's entry: the single-origin check, the identity (loaded at
// once without dialogs in single-origin mode, otherwise on first need), the
// TLS identity, the log, then `atender`. Returns when the service is over.
// Errors: "VELARTA_SOLO solo admite https://lexnet.justicia.es",
// elCertificado's, "falta «velarta preparar»: %w", abrirRegistro's, atender's.
// A link whose session another process of this user serves ends at once,
// and one whose session an ended process served ends without paginaAusente()
// when nothing connects: either way with no error, so the user sees no
// notice for a page that has had its answer (general/sesiones.hpp).
resultado_o<void> atenderPagina(const entorno& e, const std::filesystem::path& carpetaDatos, std::string_view enlace);

// "la página no llegó a conectar": the one value `atender` fails with when no
// connection came at all, so that a caller can tell it from its other causes.
const error& paginaAusente();

// Parses the link, listens on the first of its ports that opens (127.0.0.1,
// TLS 1.2 or later), serves, and returns once an accepted page's connection
// has ended. Errors: parametros's, "versión del protocolo no admitida: %.8q",
// "falta el identificador de sesión", "puerto no válido: %.8q", "no se ha
// podido abrir ninguno de los puertos: %w", "la página no llegó a conectar"
// when no page proved its session within `espera`, followed by ": " and
// the reason when a connection was turned away ("no se admite su origen
// %q", "llegó con la sesión de otro enlace, que atiende otro proceso de
// Velarta", "la conexión no venía de un programa de este usuario", "el
// navegador no acepta el certificado local de Velarta").
resultado_o<void> atender(servicio& s, std::string_view enlace);

// What the link asks of the service.
struct enlacePagina {
  bool antiguo = false;  // protocol 3: no session, the peer check instead
  std::string sesion;
  std::string puertos;  // the comma-separated list, as given (63117 in legacy mode without one)
};

// The link's rules, without listening. `origen` is the service's.
resultado_o<enlacePagina> leerEnlace(std::string_view enlace, std::string_view origen);

// Takes the entries of `puertos` in order: each must be a decimal number in
// 1024–65535 ("puerto no válido: %.8q", at once), then `abrir` tries it; the
// first that opens is returned and later entries are not looked at. None:
// "no se ha podido abrir ninguno de los puertos: %w" with the last failure.
resultado_o<std::uint16_t> abrirPrimero(std::string_view puertos,
                                        const std::function<resultado_o<void>(std::uint16_t)>& abrir);

// Whether a connection with this Origin header may talk to the service: in
// single-origin mode exactly `origen`; otherwise "https://" and a non-empty
// host (a port allowed) with nothing else, every character of the host in
// "-"…"z".
bool admite(std::string_view origen, std::string_view cabecera);

// The session a message carries: the text after its first "idsession=" up to
// the next "&" or the end, without one trailing "@EOF"; "" when none.
std::string sesionDe(std::string_view mensaje);

// Whether `mensaje` carries `sesion`: constant time over equal lengths; in
// legacy mode a message without a session passes too.
bool sesionValida(std::string_view mensaje, std::string_view sesion, bool antiguo);

// Runs one request under `turno`: CANCEL-worthy cancelado() at once after
// three refusals in a row (logged, "ORIGEN: sin preguntar, tras tres
// negativas: cancelado por el usuario"); the single-origin handler when `origen` is set;
// otherwise the page handler, counting refusals and logging each signature
// and the failure ("ORIGEN: %w").
resultado_o<std::string> responder(servicio& s, std::string_view origen, std::string_view mensaje);

// The text message that answers `mensaje`'s outcome: "OK" for an echo is the
// caller's; here the reply itself, "CANCEL" for cancelado(), "err-00:=no se ha
// podido completar en este equipo" for a privado error (the user is told the
// details through `v.avisar`), "err-00:=" and the text for any other.
// The reply is moved out of `r`, not copied: it may be tens of megabytes.
std::string textoDeRespuesta(const ventanas& v, resultado_o<std::string> r);

}  // namespace velarta
