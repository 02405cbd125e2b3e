// `velarta ampliar FIRMA SALIDA nivel=T|LT|LTA [tsa=URL,…] [DATOS]`: a
// signature that verifies is given a higher level; every byte it had stays
// (only unsigned parts are added), and the output is written whole or not at
// all.
#include <algorithm>
#include <iostream>
#include <optional>

#include "base/archivo.hpp"
#include "base/fuente.hpp"
#include "base/texto.hpp"
#include "cades/cades.hpp"
#include "cades/cades_sello.hpp"
#include "der/certificado.hpp"
#include "general/opciones_firma.hpp"
#include "general/peticion.hpp"
#include "general/sellos.hpp"
#include "main/main.hpp"
#include "pades/pades.hpp"
#include "verificar/validacion.hpp"
#include "verificar/verificar.hpp"
#include "xades/xades.hpp"

namespace velarta {

namespace fs = std::filesystem;

namespace {

// The first signature that is not valid, in the verifier's words.
resultado_o<void> soloSiEsValida(const informeVerificacion& i) {
  for (std::size_t n = 0; n < i.firmas.size(); ++n) {
    const auto& f = i.firmas[n];
    if (f.resultado == veredicto::valida) continue;
    return falla(formato("no se amplía una firma que no es válida: firma %zu de %zu: %s %s", n + 1, i.firmas.size(),
                         std::string(textoDe(f.resultado)).c_str(), f.causa.c_str()));
  }
  return {};
}

}  // namespace

resultado_o<void> ampliarArchivo(const entorno& e, const fs::path& carpetaDatos,
                                 const std::vector<std::string>& argumentos) {
  if (argumentos.size() < 4) return std::unexpected(errorDeUso());
  std::string lineas;
  std::optional<std::string> documento;
  for (std::size_t i = 3; i < argumentos.size(); ++i) {
    if (argumentos[i].find('=') == std::string::npos) {
      if (documento) return std::unexpected(errorDeUso());
      documento = argumentos[i];
      continue;
    }
    lineas += argumentos[i] + "\n";
  }
  orden o;
  o.op = "sign";
  o.p = propiedades(lineas);
  if (auto conocidas = soloConocidas(o.p, kOpcionesAmpliar); !conocidas) return conocidas;
  const opcionesFirma op = opcionesFirmaDe(o.p);
  if (op.nivel != "T" && op.nivel != "LT" && op.nivel != "LTA")
    return falla("velarta ampliar necesita nivel=T, nivel=LT o nivel=LTA");
  const instante ahora = e.ahora();

  // Checked first: a signature that is not valid is not extended.
  auto c = confianzaDeLaCarpeta(e.archivos, carpetaDatos, e.raices ? e.raices() : std::vector<std::string>(), ahora);
  if (!c) return std::unexpected(c.error());
  auto archivo = fuente::abrir(rutaDeTexto(argumentos[1]));
  if (!archivo) return std::unexpected(archivo.error());
  std::optional<fuente> firmado;
  if (documento) {
    auto f = fuente::abrir(rutaDeTexto(*documento));
    if (!f) return std::unexpected(f.error());
    firmado = std::move(*f);
  }
  auto informe = verificarFirmas(*archivo, firmado ? &*firmado : nullptr, *c);
  if (!informe) return std::unexpected(informe.error());
  if (auto valida = soloSiEsValida(*informe); !valida) return valida;

  const bool todasConT = std::all_of(informe->firmas.begin(), informe->firmas.end(),
                                     [](const firmaVerificada& f) { return f.nivel != "B-B"; });
  const bool todasConLT = std::all_of(informe->firmas.begin(), informe->firmas.end(),
                                      [](const firmaVerificada& f) { return f.nivel == "B-LT"; });
  // The sealer is made only when a step needs one: LT over signatures that
  // have their timestamp asks no authority.
  sellador sellar;
  const auto conSellador = [&]() -> resultado_o<void> {
    if (sellar) return {};
    orden t;
    t.p = propiedades(lineas + "nivel=T\n");
    if (auto n = prepararNivel(t, medioDeSellosDe(e, carpetaDatos), ahora, op.nivel); !n) return n;
    sellar = t.sellar;
    return {};
  };
  std::string bytes;
  {
    // Closed at the end of this block, before the output takes its name (a
    // signature may be extended onto itself).
    const fuente leida = std::move(*archivo);
    auto todo = leida.todo();
    if (!todo) return std::unexpected(todo.error());
    bytes = std::move(*todo);
  }
  std::optional<std::string> separado;
  if (firmado) {
    auto todo = firmado->todo();
    if (!todo) return std::unexpected(todo.error());
    separado = std::move(*todo);
  }
  const std::string& formatoDeFirma = informe->formato;
  const bool xml = formatoDeFirma == "XAdES" || formatoDeFirma == "FacturaE";
  const auto pdf = [&](auto&& paso) -> resultado_o<void> {
    const fuente entrada = fuente::deBytes(bytes);
    auto hecho = enMemoria([&](sumidero& s) { return paso(entrada, s); });
    if (!hecho) return std::unexpected(hecho.error());
    bytes = std::move(*hecho);
    return {};
  };
  const auto conResultado = [&](resultado_o<std::string> r) -> resultado_o<void> {
    if (!r) return std::unexpected(r.error());
    bytes = std::move(*r);
    return {};
  };

  // T: a signature timestamp on each signature without one (for a PDF, a
  // document timestamp over the whole file).
  if (op.nivel == "T" && todasConT) return falla("la firma ya tiene sello de tiempo en todos sus firmantes");
  if (!todasConT) {
    if (auto s = conSellador(); !s) return s;
    resultado_o<void> t;
    if (formatoDeFirma == "CAdES")
      t = conResultado(sellarFirmantes(bytes, sellar));
    else if (xml)
      t = conResultado(conSelloDeTiempoXML(bytes, sellar, funcionHash::sha256));
    else
      t = pdf([&](const fuente& f, sumidero& s) { return sellarDocumentoPDF(f, s, sellar, funcionHash::sha256); });
    if (!t) return t;
  }

  // LTA over a signature that has its validation data already adds only the
  // archive timestamp (its validation properties appear once).
  if (op.nivel == "LT" || (op.nivel == "LTA" && !todasConLT)) {
    // LT: the chains and revocation data of every signer and of the
    // authorities of the timestamps, fetched now.
    // Verified again: the timestamps just added name their authorities.
    const fuente sellado = fuente::deBytes(bytes);
    const fuente documentoSeparado = fuente::deBytes(separado.value_or(""));
    auto ahoraCon = verificarFirmas(sellado, separado ? &documentoSeparado : nullptr, *c);
    if (!ahoraCon) return std::unexpected(ahoraCon.error());
    if (auto valida = soloSiEsValida(*ahoraCon); !valida) return valida;
    std::vector<certificado> hojas, deLaFirma;
    for (const auto& f : ahoraCon->firmas) {
      for (const std::string* der : {&f.certificadoFirmante, &f.certificadoDelSello})
        if (!der->empty())
          if (auto leido = certificado::deDER(*der)) hojas.push_back(std::move(*leido));
      for (const auto& der : f.certificadosQueTrae)
        if (auto leido = certificado::deDER(der)) deLaFirma.push_back(std::move(*leido));
    }
    auto datos = recogerValidacion(hojas, deLaFirma, *c, e.red);
    if (!datos) return std::unexpected(datos.error());
    resultado_o<void> lt;
    if (formatoDeFirma == "CAdES")
      lt = conResultado(anadirValidacionCAdES(bytes, datos->certificados, datos->crls, datos->ocsp));
    else if (xml)
      lt = conResultado(anadirValidacionXAdES(bytes, datos->certificados, datos->crls, datos->ocsp));
    else
      lt = pdf([&](const fuente& f, sumidero& s) {
        return anadirValidacionPAdES(f, s, datos->certificados, datos->crls, datos->ocsp);
      });
    if (!lt) return lt;
  }

  if (op.nivel == "LTA") {
    // LTA: a timestamp over everything, the validation data included.
    if (auto s = conSellador(); !s) return s;
    resultado_o<void> lta;
    if (formatoDeFirma == "CAdES") {
      lta = conResultado(sellarArchivoCAdES(bytes, separado, sellar, funcionHash::sha256));
    } else if (xml) {
      const fuente datosXML = separado ? fuente::deBytes(*separado) : fuente::deBytes("");
      lta = conResultado(sellarArchivoXAdES(bytes, separado ? &datosXML : nullptr, sellar, funcionHash::sha256));
    } else {
      lta = pdf([&](const fuente& f, sumidero& s) { return sellarDocumentoPDF(f, s, sellar, funcionHash::sha256); });
    }
    if (!lta) return lta;
  }

  auto salida = sumidero::haciaArchivo(e.archivos, rutaDeTexto(argumentos[2]));
  if (!salida) return std::unexpected(salida.error());
  if (auto escrito = salida->escribir(bytes); !escrito) return escrito;
  return salida->terminar();
}

}  // namespace velarta
