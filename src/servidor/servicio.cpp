// The rules of the web road that need no network: the link, the ports, the
// Origin, the session, and one request with its refusal count and log.
#include "servidor/servicio.hpp"

#include <charconv>

#include "base/texto.hpp"
#include "general/peticion.hpp"

namespace velarta {

namespace {

constexpr std::string_view kPuertoAntiguo = "63117";
constexpr std::size_t kSesionMinima = 8;

}  // namespace

resultado_o<enlacePagina> leerEnlace(std::string_view enlace, std::string_view origen) {
  auto p = parametros(enlace, "websocket");
  if (!p) return std::unexpected(p.error());
  const auto valor = [&](const char* nombre) {
    const auto i = p->find(nombre);
    return i == p->end() ? std::string() : i->second;
  };
  enlacePagina r;
  const std::string v = valor("v");
  r.antiguo = v == "3" && origen.empty();
  if (!r.antiguo && v != "4" && !v.starts_with("4.")) {
    return falla("versión del protocolo no admitida: " + citar(v, 8));
  }
  r.puertos = valor("ports");
  if (r.antiguo && r.puertos.empty()) r.puertos = kPuertoAntiguo;
  r.sesion = valor("idsession");
  if (!r.antiguo && r.sesion.size() < kSesionMinima) return falla("falta el identificador de sesión");
  return r;
}

resultado_o<std::uint16_t> abrirPrimero(std::string_view puertos,
                                        const std::function<resultado_o<void>(std::uint16_t)>& abrir) {
  std::optional<error> ultimo;
  std::size_t desde = 0;
  while (true) {
    const std::size_t coma = puertos.find(',', desde);
    const std::string_view entrada = puertos.substr(desde, coma == std::string_view::npos ? coma : coma - desde);
    unsigned numero = 0;
    const auto [fin, ec] = std::from_chars(entrada.data(), entrada.data() + entrada.size(), numero);
    if (entrada.empty() || ec != std::errc() || fin != entrada.data() + entrada.size() || numero < 1024 ||
        numero > 65535) {
      return falla("puerto no válido: " + citar(entrada, 8));
    }
    const auto puerto = static_cast<std::uint16_t>(numero);
    auto abierto = abrir(puerto);
    if (abierto) return puerto;
    ultimo = abierto.error();
    if (coma == std::string_view::npos) break;
    desde = coma + 1;
  }
  return fallaCon("no se ha podido abrir ninguno de los puertos: %w", *ultimo);
}

bool admite(std::string_view origen, std::string_view cabecera) {
  if (!origen.empty()) return cabecera == origen;
  constexpr std::string_view kEsquema = "https://";
  if (!cabecera.starts_with(kEsquema)) return false;
  const std::string_view anfitrion = cabecera.substr(kEsquema.size());
  // What would make the URL's host differ from the rest of the Origin: a
  // path, a query, a fragment, user information. "/" and "?" and "@" lie in
  // the admitted range, so they are refused by name.
  if (anfitrion.empty() || anfitrion.find_first_of("/?#@") != std::string_view::npos) return false;
  for (const char c : anfitrion) {
    if (c < '-' || c > 'z') return false;
  }
  // Host and optional port (RFC 3986 §3.2.2-3): the name is not empty and
  // the port, after the last ":" outside an IPv6 literal, is digits only.
  const std::size_t dosPuntos = anfitrion.rfind(':');
  const std::size_t cierre = anfitrion.rfind(']');
  if (dosPuntos != std::string_view::npos && (cierre == std::string_view::npos || dosPuntos > cierre)) {
    if (dosPuntos == 0) return false;
    for (const char c : anfitrion.substr(dosPuntos + 1)) {
      if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

std::string sesionDe(std::string_view mensaje) {
  // The first "idsession=" is found by its "=": a request is mostly Base64,
  // which holds "=" only as padding, so the scan runs at memchr's pace
  // instead of stopping at every "i" of the data.
  constexpr std::string_view kNombre = "idsession";
  std::size_t igual = mensaje.find('=');
  while (igual != std::string_view::npos &&
         (igual < kNombre.size() || mensaje.substr(igual - kNombre.size(), kNombre.size()) != kNombre)) {
    igual = mensaje.find('=', igual + 1);
  }
  if (igual == std::string_view::npos) return {};
  std::string_view s = mensaje.substr(igual + 1);
  s = s.substr(0, s.find('&'));
  if (s.size() >= 4 && s.ends_with("@EOF")) s.remove_suffix(4);
  return std::string(s);
}

bool sesionValida(std::string_view mensaje, std::string_view sesion, bool antiguo) {
  const std::string llevada = sesionDe(mensaje);
  if (antiguo && llevada.empty()) return true;
  if (llevada.size() != sesion.size()) return false;
  // Every byte is looked at whatever the first difference, so the time taken
  // says nothing about how much of a guess was right.
  unsigned char diferencia = 0;
  for (std::size_t i = 0; i < sesion.size(); ++i) {
    diferencia |= static_cast<unsigned char>(llevada[i] ^ sesion[i]);
  }
  return diferencia == 0;
}

resultado_o<std::string> responder(servicio& s, std::string_view origen, std::string_view mensaje) {
  std::lock_guard<std::mutex> turno(s.turno);
  if (s.negativas.agotada()) {
    // Not asked, but logged: the user can see the page went on asking.
    s.anotar(std::nullopt, error::envolver("%s: sin preguntar, tras tres negativas: %w", cancelado(), {origen}),
             origen);
    return falla(cancelado());
  }
  const instante cuando = s.ahora();
  if (!s.origen.empty()) {
    respuestaDeSede a = s.solo(mensaje, cuando);
    s.anotar(a.firmas.empty() ? std::nullopt : std::optional<resultado>(a.firmas.front()), a.fallo, origen);
    if (a.fallo) return falla(*a.fallo);
    return std::move(a.respuesta);
  }
  respuestaDeSede a = s.sede(origen, mensaje, cuando);
  s.negativas.anotar(a.fallo && a.fallo->es(cancelado()));
  for (const resultado& r : a.firmas) s.anotar(r, std::nullopt, origen);
  if (a.fallo) {
    s.anotar(std::nullopt, error::envolver("%s: %w", *a.fallo, {origen}), origen);
    return falla(*a.fallo);
  }
  return std::move(a.respuesta);
}

std::string textoDeRespuesta(const ventanas& v, resultado_o<std::string> r) {
  if (r) return std::move(*r);
  const error& e = r.error();
  if (e.es(cancelado())) return "CANCEL";
  if (e.esPrivado()) {
    if (v.avisar) v.avisar("No se ha podido completar: " + e.texto());
    return "err-00:=no se ha podido completar en este equipo";
  }
  return "err-00:=" + e.texto();
}

}  // namespace velarta
