// The web road's start: what the service of one run is built from.
#include "p12/identidad.hpp"
#include "servidor/servicio.hpp"

namespace velarta {

resultado_o<void> atenderPagina(const entorno& e, const std::filesystem::path& datos, std::string_view enlace) {
  if (!e.solo.empty() && e.solo != kOrigenSolo) return falla("VELARTA_SOLO solo admite " + std::string(kOrigenSolo));

  auto f = std::make_shared<firmante>();
  if (e.solo.empty()) {
    // Loaded at the first request that needs it, which may ask the user to
    // choose a certificate.
    f->cargar = [origen = e.identidad, datos] { return elCertificado(origen, datos, true); };
  } else {
    auto cargado = elCertificado(e.identidad, datos, false);
    if (!cargado) return std::unexpected(cargado.error());
    *f = std::move(*cargado);
  }

  auto tls = cargarIdentidadTLS(datos, e.archivos);
  if (!tls) return std::unexpected(tls.error());
  auto log = abrirRegistro(datos, e.archivos, e.ahora);
  if (!log) return std::unexpected(log.error());

  servicio s;
  s.f = f;
  s.tls = std::move(*tls);
  s.origen = e.solo;
  s.v = e.pantalla;
  s.anotar = log->paraPagina();
  s.mismaPersona = e.mismaPersona;
  s.sinHerencia = e.sinHerencia;
  s.ahora = e.ahora;
  s.sede = [f, v = e.pantalla, reloj = e.ahora, sellos = medioDeSellosDe(e, datos)](
               std::string_view origen, std::string_view mensaje, instante cuando) {
    return atenderSede(*f, origen, mensaje, cuando, v, reloj, sellos);
  };
  s.solo = [f](std::string_view mensaje, instante cuando) { return atenderSolo(*f, mensaje, cuando); };
  return atender(s, enlace);
}

}  // namespace velarta
