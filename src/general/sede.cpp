#include "general/sede.hpp"

#include <cstdint>
#include <future>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"
#include "general/describir.hpp"
#include "general/general.hpp"
#include "general/general_interno.hpp"
#include "general/lote.hpp"
#include "general/orden.hpp"
#include "general/peticion.hpp"

namespace velarta {

namespace {

respuestaDeSede fallo(error e) {
  respuestaDeSede c;
  c.fallo = std::move(e);
  return c;
}

respuestaDeSede exito(std::string respuesta, std::vector<resultado> firmas = {}) {
  respuestaDeSede c;
  c.respuesta = std::move(respuesta);
  c.firmas = std::move(firmas);
  return c;
}

// A question nobody can answer reads as a no.
bool pregunta(const ventanas& v, const std::string& texto) { return v.pregunta && v.pregunta(texto); }

// The operation a message names: what follows "afirma://" up to the first
// "?", without one trailing "/".
std::string nombreDeOperacion(std::string_view mensaje) {
  if (mensaje.size() >= kEsquema.size() && mensaje.starts_with(kEsquema)) mensaje.remove_prefix(kEsquema.size());
  std::string_view nombre = mensaje.substr(0, mensaje.find('?'));
  if (nombre.ends_with('/')) nombre.remove_suffix(1);
  return std::string(nombre);
}

// A parameter's value without copying it (dat may be tens of megabytes).
std::string_view valorEn(const opciones& p, std::string_view clave) {
  const auto v = p.find(clave);
  return v == p.end() ? std::string_view() : std::string_view(v->second);
}

std::string enKB(std::size_t bytes) { return std::to_string((static_cast<std::uint64_t>(bytes) + 1023) / 1024); }

respuestaDeSede cargar(std::string_view origen, const opciones& p, const ventanas& v) {
  if (!pregunta(v, std::string(origen) + "\n\nSolicita un archivo de su ordenador, del que recibirá una copia.\n\n"
                                         "¿Elegirlo?")) {
    return fallo(cancelado());
  }
  auto leidos = v.leer(valorDe(p, "multiload") == "true");
  if (!leidos) return fallo(leidos.error());
  std::string respuesta;
  for (std::size_t i = 0; i < leidos->nombres.size(); ++i) {
    if (i > 0) respuesta += '|';
    respuesta += leidos->nombres[i] + ":" + aBase64(leidos->contenidos[i]);
  }
  return exito(std::move(respuesta));
}

respuestaDeSede guardar(std::string_view origen, const opciones& p, std::string_view dat, const ventanas& v) {
  auto datos = deB64(dat);
  if (!datos || datos->empty()) return fallo(error("no llegan los datos que hay que guardar"));
  const std::string nombre = nombreDe(valorDe(p, "filename"), valorDe(p, "exts"), *datos);
  if (!pregunta(v, std::string(origen) + "\n\nSolicita guardar en su ordenador un archivo de " + enKB(datos->size()) +
                       " KB:\n" + nombre + "\n\n¿Elegir dónde?")) {
    return fallo(cancelado());
  }
  if (auto guardado = v.guardarEn(nombre, *datos); !guardado) return fallo(guardado.error());
  return exito("SAVE_OK");
}

// Loads the identity on first need (a failure is the user's business, not
// the page's) and checks that it may sign now.
resultado_o<void> prepararIdentidad(firmante& f, instante ahora) {
  if (auto a = f.asegurar(); !a) return falla(privado(a.error()));
  if (auto vg = f.vigente(ahora); !vg) return vg;
  if (!f.clave) return falla(privado(error("no hay ningún certificado cargado")));
  return {};
}

respuestaDeSede identificar(const firmante& f, std::string_view origen, const ventanas& v) {
  if (!pregunta(v, std::string(origen) + "\n\nSolicita su identidad: recibirá su nombre y su DNI. No se firma nada." +
                       lineaDelCertificado(f) + "\n\n¿Facilitar estos datos?")) {
    return fallo(cancelado());
  }
  return exito(respuesta({f.cadena.front().der()}));
}

// sign, cosign and signandsave.
respuestaDeSede firmarPeticion(const firmante& f, std::string_view origen, const std::string& operacion,
                               const opciones& p, std::string datos, instante ahora, const ventanas& v,
                               const reloj& despues, const medioDeSellos& sellos) {
  std::optional<std::string> elegido;  // the name of a document the user picked
  if (datos.empty()) {
    if (!pregunta(v, std::string(origen) +
                         "\n\nSolicita la firma de un archivo suyo, del que recibirá el resultado.\n\n¿Elegirlo?")) {
      return fallo(cancelado());
    }
    auto leido = v.leer(false);
    if (!leido) return fallo(leido.error());
    datos = std::move(leido->contenidos.front());
    elegido = std::move(leido->nombres.front());
  }
  auto textoOpciones = deB64(valorEn(p, "properties"));
  if (!textoOpciones) return fallo(error("opciones ilegibles"));

  orden o{operacion == "signandsave" ? minusculas(valorDe(p, "cop")) : operacion, valorDe(p, "format"),
          valorDe(p, "algorithm"), propiedades(*textoOpciones), std::move(datos)};
  o.normalizar();
  if (auto n = prepararNivel(o, sellos, ahora); !n) return fallo(n.error());
  // The document is digested once: its fingerprint in the question, the
  // signature's message digest and the log's Documento.
  const std::string resumen = resumenDeDatos(o);
  auto descripcion = describirTodo(f.cadena.front(), ahora, o, resumen);
  if (!descripcion) return fallo(descripcion.error());
  if (!pregunta(v, std::string(origen) + "\n\nSolicita la firma de:\n" + *descripcion + lineaDelCertificado(f) +
                       "\n\n¿Firmar?")) {
    return fallo(cancelado());
  }
  // Signed when the user said yes, which may be long after the request came.
  auto firmado = firmar(f, despues ? despues() : ahora, o, resumen);
  if (!firmado) return fallo(firmado.error());
  resultado firma = anota({}, o, resumen);  // all but Firmado, while the data are here
  std::string().swap(o.datos);              // released before the reply is encoded
  // The signed bytes are digested for the record on another core while they
  // are saved or encoded for the reply: both only read them (on the same
  // thread, later, if no thread can be had). The future is declared after
  // `firmado`, so it is waited for before they go.
  auto firmadoHex = std::async(std::launch::async | std::launch::deferred, [&s = *firmado] { return huellaDe(s); });
  const auto firmas = [&] {
    firma.Firmado = firmadoHex.get();
    return std::vector<resultado>{std::move(firma)};
  };

  if (operacion == "signandsave") {
    if (auto guardado = v.guardarEn(nombreDe(valorDe(p, "filename"), "", *firmado), *firmado); !guardado) {
      respuestaDeSede c = fallo(guardado.error());
      c.firmas = firmas();  // signed all the same: it is logged
      return c;
    }
  }
  const std::string nombreElegido = elegido ? json::valor::mapa().con("filename", *elegido).compacto() : "";
  std::vector<std::string_view> partes = {f.cadena.front().der(), *firmado};
  if (elegido) partes.push_back(nombreElegido);
  std::string texto = respuesta(partes);
  return exito(std::move(texto), firmas());
}

}  // namespace

std::string lineaDelCertificado(const firmante& f) {
  return "\n\nCertificado: " + (f.cadena.empty() ? std::string() : f.cadena.front().nombreComunSujeto());
}

respuestaDeSede atenderSede(firmante& f, std::string_view origen, std::string_view mensaje, instante ahora,
                            const ventanas& v, const reloj& despues, const medioDeSellos& sellos) {
  const std::string operacion = nombreDeOperacion(mensaje);
  // dat stays in the message: a large document is not copied out of it.
  std::optional<std::string_view> dat;
  auto p = parametros(mensaje, operacion, dat);
  if (!p) return fallo(p.error());
  if (operacion == "load") return cargar(origen, *p, v);
  if (operacion == "save") return guardar(origen, *p, dat.value_or(std::string_view()), v);

  if (auto lista = prepararIdentidad(f, ahora); !lista) return fallo(lista.error());
  if (operacion == "selectcert") return identificar(f, origen, v);
  if (operacion != "sign" && operacion != "cosign" && operacion != "signandsave" && operacion != "batch") {
    return fallo(error("operación no admitida: " + citar(operacion, 20)));
  }
  auto datos = deB64(dat.value_or(std::string_view()));
  if (!datos) return fallo(error("no llegan los datos que hay que firmar"));
  if (operacion == "batch") {
    if (datos->empty()) return fallo(error("no llegan los datos que hay que firmar"));
    auto hecho = lote(
        f, origen, *p, *datos, lineaDelCertificado(f),
        [&v](std::string_view texto) { return pregunta(v, std::string(texto)); }, ahora, despues, sellos);
    if (!hecho) return fallo(hecho.error());
    return exito(std::move(hecho->respuesta), std::move(hecho->firmas));
  }
  return firmarPeticion(f, origen, operacion, *p, std::move(*datos), ahora, v, despues, sellos);
}

}  // namespace velarta
