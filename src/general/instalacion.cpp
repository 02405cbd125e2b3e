/*
 * Composes the self-install texts and runs the dialog that shows them. An installed copy gets one
 * notice and nothing else runs; otherwise the question and the closing notice are built first and
 * passed on, and the installer is called only after a yes. No state is kept between calls.
 */
#include "general/instalacion.hpp"

namespace velarta {

std::string preguntaDeInstalacion(std::string_view queHara, std::string_view cuestion) {
  std::string texto =  // mensaje
      "Velarta 0.9.5\n\nFirma con su certificado digital los documentos que le pidan las sedes "
      "electrónicas.\n\n";
  texto.append(queHara).append("\n\n").append(cuestion);
  return texto;
}

std::string avisoDeInstalado(std::string_view ruta, std::string_view comoQuitarlo) {
  std::string texto = "Velarta ya está instalado en ";  // mensaje
  texto.append(ruta).append(".\n\nSe abrirá cuando una web le pida firmar.\n\n").append(comoQuitarlo);
  return texto;
}

resultado_o<void> instalarSiAcepta(const ventanas& v, const textosDeInstalacion& t,
                                   const std::function<resultado_o<void>()>& instalarTodo) {
  // Without a question window the answer counts as no, so nothing is installed unasked; success
  // here does not tell the caller that an installation took place.
  if (!v.pregunta || !v.pregunta(t.pregunta)) return {};
  auto r = instalarTodo();
  if (!r) {
    // Showing the failure is optional, returning it is not.
    if (v.avisar) v.avisar("No se ha podido instalar: " + r.error().texto());
    return r;
  }
  v.anunciar(t.hecho);
  return {};
}

resultado_o<void> abrirSoloCon(const ventanas& v, const std::optional<std::string>& instalada,
                               const palabrasDeInstalacion& p, const std::function<resultado_o<void>()>& instalarTodo) {
  // The installed copy started again: nothing to install, only where it is.
  if (instalada) {
    v.anunciar(avisoDeInstalado(*instalada, p.comoQuitarlo));
    return {};
  }
  textosDeInstalacion textos{preguntaDeInstalacion(p.queHara, "¿Desea instalar Velarta?"),  // mensaje
                             "Velarta está instalado.\n\nSe abrirá cuando una web le pida firmar. La primera vez, el "
                             "navegador puede pedirle permiso y hay que concederlo.\n\n"};
  // The text so far ends in a blank line, which makes this a paragraph of its own.
  textos.hecho.append(p.comoQuitarlo);
  return instalarSiAcepta(v, textos, instalarTodo);
}

}  // namespace velarta
