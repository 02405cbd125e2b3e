// The three tools. The assistant acts for the user but is not trusted: a
// document is named by a full local path and must be an ordinary file of at
// most 100 MiB; the result always goes to a new file with its format's
// extension; every signature needs the user's yes unless automatic signing
// covers both paths; after three refusals in a row nobody is asked again.
#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/texto.hpp"
#include "der/resumen.hpp"
#include "general/describir.hpp"
#include "general/general.hpp"
#include "general/peticion.hpp"
#include "mcp/automatico.hpp"
#include "mcp/mcp.hpp"
#include "pdf/pdf.hpp"

namespace velarta {

namespace fs = std::filesystem;

namespace {

constexpr const char* kArgumentos = "argumentos no válidos: solo documento, salida, formato, cofirmar y sello";
constexpr const char* kNoLeido = "no se ha podido leer el documento: %w";
constexpr int kNegativasMaximas = 3;

std::string textoDeRuta(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

error errorDeArchivo(const char* operacion, const fs::path& ruta, const std::error_code& ec) {
  return error(formato("%s %s: %s", operacion, textoDeRuta(ruta).c_str(), ec.message().c_str()));
}

// The extension of `ruta`: from the last "." of its last element, or "".
std::string extensionDe(const std::string& ruta) {
  const std::string base = textoDeRuta(rutaDeTexto(ruta).filename());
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
// the rule again, a regular file of at most 100 MiB, read whole.
resultado_o<std::string> documentoDe(const reglaDeRutas& regla, std::string_view documento, std::string& datos) {
  auto dada = regla.local(documento);
  if (!dada) return dada;
  std::error_code ec;
  const fs::path resuelta = fs::canonical(rutaDeTexto(*dada), ec);
  if (ec) return fallaCon(kNoLeido, errorDeArchivo("lstat", rutaDeTexto(*dada), ec));
  auto ruta = regla.local(textoDeRuta(resuelta));
  if (!ruta) return ruta;
  const fs::file_status st = fs::symlink_status(rutaDeTexto(*ruta), ec);
  if (ec) return fallaCon(kNoLeido, errorDeArchivo("stat", rutaDeTexto(*ruta), ec));
  if (!fs::is_regular_file(st) || fs::file_size(rutaDeTexto(*ruta), ec) > kDocumentoMaximo || ec) {
    return falla("el documento tiene que ser un archivo de 100 MB como máximo");
  }
  auto leido = leerArchivo(rutaDeTexto(*ruta));
  if (!leido) return fallaCon(kNoLeido, leido.error());
  datos = std::move(*leido);
  return ruta;
}

// Where the signed file goes: `dada`, or the document's name with "-firmado"
// and the format's first extension; through the path rule, with one of the
// format's extensions, in a folder that exists (links resolved), and with
// nothing at all there yet.
resultado_o<std::string> salidaDe(const reglaDeRutas& regla, const encargo& e, std::string dada,
                                  const std::vector<std::string>& extensiones) {
  if (dada.empty()) {
    dada = e.ruta.substr(0, e.ruta.size() - extensionDe(e.ruta).size()) + "-firmado" + extensiones.front();
  }
  auto limpia = regla.local(dada);
  if (!limpia) return limpia;
  const std::string ext = minusculas(extensionDe(*limpia));
  if (std::find(extensiones.begin(), extensiones.end(), ext) == extensiones.end()) {
    return falla(formato("el archivo firmado tiene que terminar en %s", unidas(extensiones, " o ").c_str()));
  }
  const fs::path pedida = rutaDeTexto(*limpia);
  std::error_code ec;
  const fs::path carpeta = fs::canonical(pedida.parent_path(), ec);
  if (ec || !fs::is_directory(carpeta, ec)) return falla("la carpeta de salida no existe");
  const fs::path salida = carpeta / pedida.filename();
  // A link counts, without being followed.
  const fs::file_status st = fs::symlink_status(salida, ec);
  if (st.type() != fs::file_type::not_found) {
    return falla(formato("ya existe %s: indique otra salida", textoDeRuta(salida).c_str()));
  }
  return textoDeRuta(salida);
}

std::string fechaUTC(instante t) {
  const std::chrono::year_month_day d(std::chrono::floor<std::chrono::days>(t));
  return formato("%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                 static_cast<unsigned>(d.day()));
}

}  // namespace

std::size_t paginasDe(std::string_view datos) {
  const auto d = pdf::abrir(datos);
  if (!d) return 0;
  const std::size_t n = d->paginas();
  return pdf::estado(*d) ? n : 0;
}

resultado_o<void> escribirNuevo(const disco& d, const fs::path& ruta, std::string_view datos) {
  // disco::crear opens with create-exclusive (O_EXCL; CREATE_NEW on Windows):
  // whatever appears at `ruta`, even after our check, makes it fail.
  return d.crear(ruta, datos);
}

resultado_o<encargo> conector::hacerEncargo(const valorJSON* argumentos) {
  if (argumentos == nullptr) return falla(kArgumentos);
  const auto a = lectorJSON::leer(*argumentos,
                                  {{"documento", tipoJSON::texto},
                                   {"salida", tipoJSON::texto},
                                   {"formato", tipoJSON::texto},
                                   {"cofirmar", tipoJSON::booleano},
                                   {"sello", tipoJSON::booleano}},
                                  true);
  if (!a) return falla(kArgumentos);
  encargo e;
  auto ruta = documentoDe(rutas, a->texto("documento"), e.o.datos);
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
    if (auto s = ponerSello(dir, e.o.p); !s) return fallaCon("no hay sello configurado (sello.properties): %w", s.error());
  }
  if (e.o.datos.starts_with("%PDF-")) e.paginas = paginasDe(e.o.datos);
  auto salida = salidaDe(rutas, e, a->texto("salida"), ext->second);
  if (!salida) return std::unexpected(salida.error());
  e.salida = *salida;
  return e;
}

resultado_o<json::valor> conector::llama(const contexto& ctx, std::string_view herramienta,
                                         const valorJSON* argumentos) {
  if (herramienta == "certificado") return datosDelCertificado();
  auto e = hacerEncargo(argumentos);
  if (!e) return std::unexpected(e.error());
  const bool automatica = leerAutomatico(dir, archivos).permite(rutas, {e->ruta, e->salida});
  if (herramienta == "revisar") return datosMCP(revisar(*e, automatica));
  return firma(ctx, *e, automatica);
}

resultado_o<json::valor> conector::datosDelCertificado() {
  const std::lock_guard<std::mutex> l(turno_);
  auto f = cargar(puede());
  if (!f) return std::unexpected(f.error());
  if (f->cadena.empty()) return falla("el certificado no tiene certificados");
  const auto& c = f->cadena.front();
  auto datos = json::valor::mapa()
                   .con("titular", enmascarar(c.nombreComunSujeto()))
                   .con("emisor", c.nombreComunEmisor())
                   .con("caduca", fechaUTC(c.hasta()))
                   .con("firma_automatica", leerAutomatico(dir, archivos).String());
  if (auto v = f->vigente(ahora()); !v) datos.con("aviso", v.error().texto());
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
  if (const std::string sello = valorDe(e.o.p, "layer2Text"); !sello.empty()) datos.con("sello", sello);
  return datos;
}

resultado_o<json::valor> conector::firma(const contexto& ctx, const encargo& e, bool automatica) {
  const std::lock_guard<std::mutex> l(turno_);
  if (ctx.cancelado()) return falla(llamadaCancelada());
  if (!automatica) {
    if (negativas_ >= kNegativasMaximas) {
      return falla("el usuario ha rechazado varias firmas seguidas: no se le volverá a preguntar en esta sesión");
    }
    if (!puede()) {
      return falla("en este equipo no hay pantalla en la que pedir la confirmación. El usuario puede activar la "
                   "firma automática con «velarta automatico»");
    }
  }
  auto f = cargar(!automatica);
  if (f) {
    if (auto listo = f->asegurar(); !listo) f = std::unexpected(listo.error());
  }
  if (!f) {
    if (!f.error().es(cancelado())) return std::unexpected(f.error());
    ++negativas_;
    return falla("el usuario no ha elegido certificado: no insista");
  }
  const instante cuando = ahora();
  if (auto valido = f->vigente(cuando); !valido) return std::unexpected(valido.error());
  if (!automatica) {
    auto descripcion = describirTodo(f->cadena.front(), cuando, e.o);
    if (!descripcion) return std::unexpected(descripcion.error());
    if (const auto salto = descripcion->find('\n'); e.paginas > 0 && salto != std::string::npos) {
      descripcion->replace(salto, 1, formato("\nPáginas: %zu\n", e.paginas));
    }
    const std::string texto = "Un asistente solicita la firma de:\n" + e.ruta + "\n\n" + *descripcion +
                              "\n\nSe guardará en:\n" + e.salida + "\n\nCertificado: " +
                              f->cadena.front().nombreComunSujeto() + "\n\n¿Firmar?";
    if (!v.pregunta || !v.pregunta(texto)) {
      ++negativas_;
      return falla("el usuario ha rechazado la firma: no insista salvo que él lo pida");
    }
    negativas_ = 0;
  }
  if (ctx.cancelado()) return falla(llamadaCancelada());
  auto firmado = firmar(*f, cuando, e.o);
  if (!firmado) return std::unexpected(firmado.error());
  if (auto escrito = escribirNuevo(archivos, rutaDeTexto(e.salida), *firmado); !escrito) {
    return fallaCon("no se ha podido guardar: %w", escrito.error());
  }
  const resultado r = anota(*firmado, e.o);
  if (anotar) anotar(r, e.ruta, automatica);
  return datosMCP(json::valor::mapa()
                      .con("firmado", true)
                      .con("archivo", e.salida)
                      .con("formato", r.Formato)
                      .con("huella_documento", r.Documento)
                      .con("huella_firmado", r.Firmado)
                      .con("automatica", automatica));
}

resultado_o<void> conectarAsistente(const entorno& e, const fs::path& datos, std::istream& entrada,
                                    std::ostream& salida) {
  auto registro = abrirRegistro(datos, e.archivos, e.ahora);
  if (!registro) return std::unexpected(registro.error());
  auto c = std::make_shared<conector>();
  c->dir = datos;
  c->v = e.pantalla;
  c->puede = e.hayPantalla ? e.hayPantalla : [] { return false; };
  c->cargar = [origen = e.identidad, datos](bool dialogo) { return elCertificado(origen, datos, dialogo); };
  c->anotar = registro->paraAsistente();
  c->salida = &salida;
  c->ahora = e.ahora;
  c->archivos = e.archivos;
  c->rutas = e.rutas;
  return c->atiende(contexto(), entrada);
}

}  // namespace velarta
