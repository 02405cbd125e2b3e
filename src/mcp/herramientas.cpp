// The three tools. The assistant acts for the user but is not trusted: a
// document is named by a full local path and must be an ordinary file of at
// most 100 MiB; the result always goes to a new file with its format's
// extension; every signature needs the user's yes unless automatic signing
// covers both paths; after three refusals in a row nobody is asked again.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/fuente.hpp"
#include "base/hora.hpp"
#include "base/texto.hpp"
#include "base/archivo.hpp"
#include "base/causas.hpp"
#include "der/resumen.hpp"
#include "general/describir.hpp"
#include "general/general.hpp"
#include "general/peticion.hpp"
#include "general/sellos.hpp"
#include "mcp/automatico.hpp"
#include "mcp/mcp.hpp"
#include "pdf/pdf.hpp"

namespace velarta {

namespace fs = std::filesystem;

namespace {

constexpr const char* kArgumentos = "argumentos no válidos: solo documento, salida, formato, cofirmar y sello";
constexpr const char* kNoLeido = "no se ha podido leer el documento: %w";

// The extension of `ruta`: from the last "." of its last element, or "".
std::string extensionDe(const std::string& ruta) {
  const std::string base = utf8DeRuta(rutaDeTexto(ruta).filename());
  const auto punto = base.rfind('.');
  return punto == std::string::npos ? std::string() : base.substr(punto);
}

std::string unidas(const std::vector<std::string>& partes, std::string_view union_) {
  std::string s;
  for (std::size_t i = 0; i < partes.size(); ++i) {
    if (i > 0) s += union_;
    s += partes[i];
  }
  return s;
}

// The document named by `documento`: through the path rule, links resolved,
// the rule again; then opened once, following no link, and checked and read
// through what was opened (disco::leerDocumento). `ruta` is the file that
// was opened, and goes through the rule once more (on Windows the final
// path of the handle, which may differ from the path asked for).
resultado_o<std::string> documentoDe(const reglaDeRutas& regla, const disco& d, std::string_view documento,
                                     std::string& datos) {
  auto dada = regla.local(documento);
  if (!dada) return dada;
  std::error_code ec;
  const fs::path resuelta = fs::canonical(rutaDeTexto(*dada), ec);
  if (ec) return fallaCon(kNoLeido, error(formato("lstat %s: %s", dada->c_str(), causa(ec).c_str())));
  auto ruta = regla.local(utf8DeRuta(resuelta));
  if (!ruta) return ruta;
  auto leido = leerDocumento(d, rutaDeTexto(*ruta), kDocumentoMaximo);
  if (!leido) {
    if (leido.error().texto() == kNoEsDocumento) return std::unexpected(leido.error());
    return fallaCon(kNoLeido, leido.error());
  }
  auto abierta = regla.local(utf8DeRuta(leido->ruta));
  if (!abierta) return abierta;
  datos = std::move(leido->bytes);
  return abierta;
}

// Where the signed file goes: `dada`, or the document's name with "-firmado"
// and the format's first extension; through the path rule, with one of the
// format's extensions, in a folder that exists (links resolved, then opened
// once without following any), and with nothing at all there yet.
resultado_o<void> salidaDe(const reglaDeRutas& regla, const disco& d, encargo& e, std::string dada,
                           const std::vector<std::string>& extensiones) {
  if (dada.empty()) {
    dada = e.ruta.substr(0, e.ruta.size() - extensionDe(e.ruta).size()) + "-firmado" + extensiones.front();
  }
  auto limpia = regla.local(dada);
  if (!limpia) return std::unexpected(limpia.error());
  const std::string ext = minusculas(extensionDe(*limpia));
  if (std::find(extensiones.begin(), extensiones.end(), ext) == extensiones.end()) {
    return falla(formato("el archivo firmado tiene que terminar en %s", unidas(extensiones, " o ").c_str()));
  }
  const fs::path pedida = rutaDeTexto(*limpia);
  std::error_code ec;
  const fs::path resuelta = fs::canonical(pedida.parent_path(), ec);
  if (ec) return falla("la carpeta de salida no existe");
  auto carpeta = abrirCarpeta(d, resuelta);
  if (!carpeta) return falla("la carpeta de salida no existe");
  // The folder actually opened is the one the setting and the dialog judge.
  auto ruta = regla.local(utf8DeRuta((*carpeta)->ruta() / pedida.filename()));
  if (!ruta) return std::unexpected(ruta.error());
  // A link counts, without being followed.
  auto ocupado = (*carpeta)->ocupado(pedida.filename());
  if (!ocupado) return std::unexpected(ocupado.error());
  if (*ocupado) return falla(formato("ya existe %s: indique otra salida", ruta->c_str()));
  e.carpeta = std::move(*carpeta);
  e.nombre = pedida.filename();
  e.salida = std::move(*ruta);
  return {};
}

std::string fechaUTC(instante t) { return fechaConPatron(enUTC(t), "yyyy-MM-dd"); }

}  // namespace

std::size_t paginasDe(std::string_view datos) {
  const auto d = pdf::abrir(datos);
  if (!d) return 0;
  // The count comes before the state check on purpose: trouble met while counting then turns the
  // result into 0 instead of a wrong number.
  const std::size_t n = d->paginas();
  return pdf::estado(*d) ? n : 0;
}

resultado_o<encargo> conector::hacerEncargo(const valorJSON* argumentos) {
  if (argumentos == nullptr) return falla(kArgumentos);
  const auto a = lectorJSON::leer(*argumentos,
                                  {{"documento", tipoJSON::texto},
                                   {"salida", tipoJSON::texto},
                                   {"formato", tipoJSON::texto},
                                   {"cofirmar", tipoJSON::booleano},
                                   {"sello", tipoJSON::booleano},
                                   {"campo", tipoJSON::texto},
                                   {"nivel", tipoJSON::texto}},
                                  true);
  if (!a) return falla(kArgumentos);
  const ajustesConector& c = ajustes;
  encargo e;
  auto ruta = documentoDe(c.rutas, c.archivos, a->texto("documento"), e.o.datos);
  if (!ruta) return std::unexpected(ruta.error());
  e.ruta = *ruta;
  const bool cofirmar = a->booleano("cofirmar");
  e.o.op = cofirmar ? "cosign" : "sign";
  e.o.formato = a->texto("formato").empty() ? "AUTO" : a->texto("formato");
  e.o.algoritmo = "SHA256withRSA";
  e.o.normalizar();
  const auto ext = extensiones().find(e.o.formato);
  if (ext == extensiones().end()) return falla("formato no admitido: AUTO, PAdES, XAdES, FacturaE o CAdES");
  // A new CAdES signature carries the document inside it.
  if (e.o.formato == "CAdES" && !cofirmar) e.o.p["mode"] = "implicit";
  if (a->booleano("sello")) {
    if (e.o.formato != "PAdES") return falla("el sello visible solo se puede poner en un PDF");
    if (auto s = ponerSello(c.dir, e.o.p); !s)
      return fallaCon("no hay sello configurado (sello.properties): %w", s.error());
  }
  if (const auto campo = a->texto("campo"); !campo.empty()) {
    if (e.o.formato != "PAdES") return falla("el campo de firma solo se puede rellenar en un PDF");
    e.o.p["signatureField"] = campo;
  }
  // Level T asks only the authorities the user configured (sellos.properties),
  // never an address the assistant names.
  if (const auto nivel = a->texto("nivel"); !nivel.empty() && nivel != "B") {
    if (nivel != "T") return falla("nivel de firma no admitido: " + mostrar(nivel) + " (B o T)");
    e.o.p["nivel"] = nivel;
    if (auto n = prepararNivel(e.o, {c.red, c.dir, c.archivos, c.raices}, c.ahora()); !n)
      return std::unexpected(n.error());
  }
  if (pareceUnPDF(e.o.datos)) e.paginas = paginasDe(e.o.datos);
  if (auto salida = salidaDe(c.rutas, c.archivos, e, a->texto("salida"), ext->second); !salida) {
    return std::unexpected(salida.error());
  }
  return e;
}

resultado_o<json::valor> conector::llama(const contexto& ctx, std::string_view herramienta,
                                         const valorJSON* argumentos) {
  if (herramienta == "certificado") return datosDelCertificado();
  if (herramienta == "verificar") return verificarDocumento(argumentos);
  auto e = hacerEncargo(argumentos);
  if (!e) return std::unexpected(e.error());
  // Decided on the file that was opened and the folder that was opened.
  const bool automatica = leerAutomatico(ajustes.dir, ajustes.archivos).permite(ajustes.rutas, {e->ruta, e->salida});
  if (herramienta == "revisar") return datosMCP(revisar(*e, automatica));
  return firma(ctx, *e, automatica);
}

resultado_o<json::valor> conector::datosDelCertificado() {
  const std::lock_guard<std::mutex> l(turno_);
  auto f = ajustes.cargar(ajustes.puede());
  if (!f) return std::unexpected(f.error());
  if (f->cadena.empty()) return falla("el certificado no tiene certificados");
  const auto& c = f->cadena.front();
  auto datos = json::valor::mapa()
                   .con("titular", enmascarar(c.nombreComunSujeto()))
                   .con("emisor", c.nombreComunEmisor())
                   .con("caduca", fechaUTC(c.hasta()))
                   .con("firma_automatica", leerAutomatico(ajustes.dir, ajustes.archivos).String());
  if (!f->origen.empty()) datos.con("origen", f->origen);  // file, the user's database or a card
  if (auto v = f->vigente(ajustes.ahora()); !v) datos.con("aviso", v.error().texto());
  return datosMCP(datos);
}

json::valor conector::revisar(const encargo& e, bool automatica) const {
  const std::string descripcion = describir(e.o);
  auto datos = json::valor::mapa()
                   .con("documento", e.ruta)
                   .con("tipo", descripcion.substr(0, descripcion.find('\n')))
                   .con("huella_sha256", enHex(resumir(funcionHash::sha256, e.o.datos)))
                   .con("se_guardaria_en", e.salida)
                   .con("pedira_confirmacion", !automatica);
  if (e.paginas > 0) datos.con("paginas", e.paginas);
  if (const std::string sello = opcionesFirmaDe(e.o.p).sello.plantilla; !sello.empty()) datos.con("sello", sello);
  return datos;
}

resultado_o<json::valor> conector::firma(const contexto& ctx, const encargo& e, bool automatica) {
  const ajustesConector& c = ajustes;
  const std::lock_guard<std::mutex> l(turno_);
  if (ctx.cancelado()) return falla(llamadaCancelada());
  if (!automatica) {
    if (negativas_.agotada()) {
      return falla("el usuario ha rechazado varias firmas seguidas: no se le volverá a preguntar en esta sesión");
    }
    if (!c.puede()) {
      return falla(
          "en este equipo no hay pantalla en la que pedir la confirmación. El usuario puede activar la "
          "firma automática con «velarta automatico»");
    }
  }
  auto f = c.cargar(!automatica);
  if (f) {
    if (auto listo = f->asegurar(); !listo) f = std::unexpected(listo.error());
  }
  if (!f) {
    if (!f.error().es(cancelado())) return std::unexpected(f.error());
    negativas_.anotar(true);
    return falla("el usuario no ha elegido certificado: no insista");
  }
  if (!automatica) {
    const instante antes = c.ahora();
    if (auto valido = f->vigente(antes); !valido) return std::unexpected(valido.error());
    auto descripcion = describirTodo(f->cadena.front(), antes, e.o);
    if (!descripcion) return std::unexpected(descripcion.error());
    if (const auto salto = descripcion->find('\n'); e.paginas > 0 && salto != std::string::npos) {
      descripcion->replace(salto, 1, formato("\nPáginas: %zu\n", e.paginas));  // mensaje
    }
    const std::string texto = "Un asistente solicita la firma de:\n" + e.ruta + "\n\n" + *descripcion +  // mensaje
                              "\n\nSe guardará en:\n" + e.salida +
                              "\n\nCertificado: " + f->cadena.front().nombreComunSujeto() + "\n\n¿Firmar?";
    if (!c.v.pregunta || !c.v.pregunta(texto)) {
      negativas_.anotar(true);
      return falla("el usuario ha rechazado la firma: no insista salvo que él lo pida");
    }
    negativas_.anotar(false);
  }
  if (ctx.cancelado()) return falla(llamadaCancelada());
  // The signing time is the moment of the yes (or of the automatic go), not
  // of the request: the user may have taken a while to answer.
  const instante cuando = c.ahora();
  if (auto valido = f->vigente(cuando); !valido) return std::unexpected(valido.error());
  // From here the call is writing: it is finished even when the input ends,
  // so a signature is either whole under its name, and logged, or absent.
  // The bytes signed are those read and shown (o.datos); the new file is
  // made in the folder opened when the output was chosen.
  auto firmado = firmar(*f, cuando, e.o);
  if (!firmado) return std::unexpected(firmado.error());
  sumidero destino = sumidero::enCarpeta(e.carpeta, e.nombre);
  auto escrito = destino.escribir(*firmado);
  if (escrito) escrito = destino.terminar();
  if (!escrito) return fallaCon("no se ha podido guardar: %w", escrito.error());
  // Logged before the answer: an answered signature is always in the log.
  const resultado r = anota(*firmado, e.o);
  if (c.anotar) c.anotar(r, e.ruta, automatica);
  return datosMCP(json::valor::mapa()
                      .con("firmado", true)
                      .con("archivo", e.salida)
                      .con("formato", r.Formato)
                      .con("huella_documento", r.Documento)
                      .con("huella_firmado", r.Firmado)
                      .con("automatica", automatica));
}

resultado_o<void> conectarAsistente(const entorno& e, const fs::path& carpetaDatos, std::istream& entrada,
                                    std::ostream& salida) {
  auto registro = abrirRegistro(carpetaDatos, e.archivos, e.ahora);
  if (!registro) return std::unexpected(registro.error());
  ajustesConector a;
  a.dir = carpetaDatos;
  a.v = e.pantalla;
  a.puede = e.hayPantalla ? e.hayPantalla : [] { return false; };
  a.cargar = [origen = e.identidad, carpetaDatos](bool dialogo) {
    return elCertificado(origen, carpetaDatos, dialogo);
  };
  a.anotar = registro->paraAsistente();
  a.salida = &salida;
  a.ahora = e.ahora;
  a.archivos = e.archivos;
  a.rutas = e.rutas;
  a.raices = e.raices;
  a.red = e.red;
  auto c = std::make_shared<conector>(std::move(a));
  auto fin = c->atiende(contexto(), entrada);
  if (c->quedanLlamadas()) {
    // A call is stuck (in a dialog nobody answers) on a thread that may
    // still use objects of static storage: end here, without destroying
    // them under it. Nothing is being written: a writing call was waited for.
    salida.flush();
    if (!fin) std::fprintf(stderr, "velarta: %s\n", fin.error().texto().c_str());
    std::fflush(nullptr);
    std::_Exit(fin ? 0 : 1);
  }
  return fin;
}

}  // namespace velarta
