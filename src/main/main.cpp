#include "main/main.hpp"

#include <cstdlib>
#include <iostream>

#include "base/archivo.hpp"
#include "general/general.hpp"
#include "p12/identidad.hpp"
#include "main/licencias.hpp"
#include "general/peticion.hpp"
#include "base/texto.hpp"
#include "windows/sistema.hpp"

namespace velarta {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEsquema = "afirma://";

bool esEnlace(const std::string& argumento) {
  return argumento.size() >= kEsquema.size() && argumento.starts_with(kEsquema);
}

// A command whose part of the program is not built yet says so plainly.
std::unexpected<error> noDisponible(const char* que) {
  return falla(formato("%s todavía no está disponible en esta versión de Velarta", que));
}

}  // namespace

error errorDeUso() {
  return error(
      "uso: velarta preparar | instalar | desinstalar | certificado | mcp | automatico CARPETA|todo|no | "
      "afirma://websocket?… | firmar FORMATO ENTRADA SALIDA [opción=valor …]");
}

resultado_o<fs::path> carpeta(const entorno& e) {
  fs::path ruta;
  if (!e.carpeta.empty()) {
    ruta = rutaDeTexto(e.carpeta);
  } else {
    if (!e.configuracion) return std::unexpected(e.configuracion.error());
    ruta = *e.configuracion / "velarta";
  }
  auto creada = crearCarpetas(e.archivos, ruta);
  if (!creada) return std::unexpected(creada.error());
  return ruta;
}

resultado_o<void> ejecutar(const entorno& e, const std::vector<std::string>& argumentos) {
  auto datos = carpeta(e);
  if (!datos) return std::unexpected(datos.error());

  const std::size_t palabras = argumentos.size();
  if (palabras == 0) return noDisponible("la instalación");
  const std::string& orden = argumentos[0];

  if (palabras == 1) {
    if (orden == "version") {
      std::cout << kNombre << ' ' << kVersion << '\n' << std::flush;
      return {};
    }
    if (orden == "licencias") {
      std::cout << terminosDeUso() << '\n' << avisosDeBibliotecas() << sistema::avisosDeLaPlataforma() << std::flush;
      return {};
    }
    if (orden == "preparar" || orden == "instalar" || orden == "desinstalar") {
      return noDisponible("la preparación de la conexión con las páginas web");
    }
    if (orden == "certificado") return mostrarCertificado(e.identidad, *datos, e.ahora(), std::cout);
    if (orden == "mcp") return noDisponible("la conexión con asistentes");
    if (orden == "automatico") return noDisponible("la firma automática");
    if (esEnlace(orden)) return noDisponible("la firma desde páginas web");
  }
  if (palabras == 2 && orden == "automatico") return noDisponible("la firma automática");
  if (palabras >= 4 && (orden == "firmar" || orden == "cofirmar")) return firmarArchivo(e, *datos, argumentos);
  return std::unexpected(errorDeUso());
}

resultado_o<orden> ordenDeArgumentos(const fs::path& datos, const std::vector<std::string>& argumentos) {
  // Options: the fifth and later words, one property a line.
  std::string lineas;
  for (std::size_t i = 4; i < argumentos.size(); ++i) {
    if (i > 4) lineas += '\n';
    lineas += argumentos[i];
  }
  orden o;
  o.p = propiedades(lineas);
  o.op = argumentos[0] == "firmar" ? "sign" : "cosign";
  o.formato = argumentos[1];

  if (auto a = o.p.find("algorithm"); a != o.p.end() && !a->second.empty()) {
    o.algoritmo = a->second;
    o.p.erase(a);
  } else {
    o.algoritmo = "SHA256withRSA";
  }

  const auto s = o.p.find("sello");
  const std::string sello = s == o.p.end() ? std::string() : minusculas(s->second);
  if (sello.empty() || sello == "no") {
    if (s != o.p.end()) o.p.erase(s);
  } else if (sello == "si" || sello == "sí") {
    o.p.erase(s);
    auto puesto = ponerSello(datos, o.p);
    if (!puesto) return std::unexpected(puesto.error());
  } else {
    return falla("la opción sello admite «sí» o «no»");
  }
  return o;
}

resultado_o<void> firmarArchivo(const entorno& e, const fs::path& datos, const std::vector<std::string>& argumentos) {
  auto identidad = elCertificado(e.identidad, datos, false);
  if (!identidad) return std::unexpected(identidad.error());
  // One instant for the validity test and the signing time.
  const instante ahora = e.ahora();
  if (auto v = identidad->vigente(ahora); !v) return v;
  auto o = ordenDeArgumentos(datos, argumentos);
  if (!o) return std::unexpected(o.error());
  auto entrada = leerArchivo(rutaDeTexto(argumentos[2]));
  if (!entrada) return std::unexpected(entrada.error());
  o->datos = std::move(*entrada);
  auto firmado = firmar(*identidad, ahora, std::move(*o));
  if (!firmado) return std::unexpected(firmado.error());
  return escribirArchivo(e.archivos, rutaDeTexto(argumentos[3]), *firmado);
}

int informar(const entorno& e, const std::vector<std::string>& argumentos, const resultado_o<void>& r, std::FILE* err) {
  if (r) return 0;
  const std::string& texto = r.error().texto();
  if (argumentos.size() == 1 && esEnlace(argumentos[0]) && e.solo.empty() && e.pantalla.avisar) {
    e.pantalla.avisar("No se ha podido firmar: " + texto);
  }
  // Written by length: an error text may carry a NUL from outside input.
  const std::string linea = "velarta: " + texto + "\n";
  std::fwrite(linea.data(), 1, linea.size(), err);
  std::fflush(err);
  return 1;
}

}  // namespace velarta
