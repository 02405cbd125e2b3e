// The web road's start: what the service of one run is built from.
#include "general/sesiones.hpp"
#include "p12/identidad.hpp"
#include "servidor/servicio.hpp"

namespace velarta {

resultado_o<void> atenderPagina(const entorno& e, const std::filesystem::path& carpetaDatos, std::string_view enlace) {
  if (!e.solo.empty() && e.solo != kOrigenSolo) return falla("VELARTA_SOLO solo admite " + std::string(kOrigenSolo));

  auto f = std::make_shared<firmante>();
  if (e.solo.empty()) {
    // Loaded at the first request that needs it, which may ask the user to
    // choose a certificate.
    f->cargar = [origen = e.identidad, carpetaDatos] { return elCertificado(origen, carpetaDatos, true); };
  } else {
    auto cargado = elCertificado(e.identidad, carpetaDatos, false);
    if (!cargado) return std::unexpected(cargado.error());
    *f = std::move(*cargado);
  }

  auto tls = cargarIdentidadTLS(carpetaDatos, e.archivos);
  if (!tls) return std::unexpected(tls.error());
  auto log = abrirRegistro(carpetaDatos, e.archivos, e.ahora);
  if (!log) return std::unexpected(log.error());

  // A second start for a session another process of this user has: the
  // page is that process's, and a notice here would only say it did not
  // come. (A bad link goes on to `atender`, which says what is wrong.) Taken
  // once the run can serve, so a start that fails leaves the folder as it was.
  const auto leido = leerEnlace(enlace, e.solo);
  const auto sesion = sesionDePagina::tomar(e.archivos, carpetaDatos, leido ? leido->sesion : std::string(), e.ahora());
  if (sesion.estado() == estadoDeSesion::ocupada) return {};

  servicio s;
  s.f = f;
  s.tls = std::move(*tls);
  s.origen = e.solo;
  s.v = e.pantalla;
  s.anotar = log->paraPagina();
  s.mismaPersona = e.mismaPersona;
  s.sinHerencia = e.sinHerencia;
  s.ahora = e.ahora;
  s.sede = [f, v = e.pantalla, reloj = e.ahora, sellos = medioDeSellosDe(e, carpetaDatos)](
               std::string_view origen, std::string_view mensaje, instante cuando) {
    return atenderSede(*f, origen, mensaje, cuando, v, reloj, sellos);
  };
  s.solo = [f](std::string_view mensaje, instante cuando) { return atenderSolo(*f, mensaje, cuando); };
  s.conectada = [&sesion] { sesion.marcarAtendida(); };
  auto r = atender(s, enlace);
  // Served before by a process that has ended: no page coming back is no news.
  if (!r && r.error().es(paginaAusente()) && sesion.estado() == estadoDeSesion::atendida) return {};
  return r;
}

}  // namespace velarta
