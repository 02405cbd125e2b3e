#include "main/main.hpp"

#include <cstdlib>
#include <iostream>

#include "base/archivo.hpp"
#include "base/fuente.hpp"
#include "general/general.hpp"
#include "p12/identidad.hpp"
#include "main/ayuda.hpp"
#include "main/licencias.hpp"
#include "general/peticion.hpp"
#include "general/sellos.hpp"
#include "servidor/certificado_local.hpp"
#include "servidor/servicio.hpp"
#include "base/texto.hpp"
#include "mcp/automatico.hpp"
#include "mcp/mcp.hpp"
#include "sistema/instalar.hpp"
#include "sistema/sistema.hpp"
#include "verificar/verificar.hpp"

namespace velarta {

namespace fs = std::filesystem;

namespace {

bool esEnlace(const std::string& argumento) {
  return argumento.size() >= kEsquema.size() && argumento.starts_with(kEsquema);
}

// A command whose part of the program is not built yet says so plainly.
std::unexpected<error> noDisponible(const char* que) {
  return falla(formato("%s todavía no está disponible en esta versión de Velarta", que));
}

// The state line of the `automatico` command.
void mostrarAutomatico(const entorno& e, const fs::path& carpetaDatos) {
  std::cout << "Firma automática para asistentes: " << leerAutomatico(carpetaDatos, e.archivos).String() << '\n'
            << std::flush;
}

resultado_o<void> cambiarYMostrar(const entorno& e, const fs::path& carpetaDatos, const std::string& valor) {
  // With no screen nobody was asked: say so, not that the user cancelled.
  bool sinPantalla = false;
  const auto confirmar = [&](std::string_view texto) {
    if (e.hayPantalla && !e.hayPantalla()) {
      sinPantalla = true;
      return false;
    }
    return e.pantalla.pregunta && e.pantalla.pregunta(texto);
  };
  auto cambio = cambiarAutomatico(carpetaDatos, valor, confirmar, {e.archivos, e.ahora, e.rutas});
  if (!cambio && sinPantalla) return falla("no hay pantalla para pedir la confirmación");
  if (!cambio) return cambio;
  mostrarAutomatico(e, carpetaDatos);
  return {};
}

// `instalar` and `desinstalar`: the local authority first (made when
// missing, so removal finds the one a past installation trusted).
resultado_o<void> instalarODesinstalar(const entorno& e, const fs::path& carpetaDatos, bool instalar) {
  const auto& paso = instalar ? e.instalacion.instalar : e.instalacion.desinstalar;
  if (!paso) return noDisponible(instalar ? "la instalación" : "la desinstalación");
  auto local = preparar(carpetaDatos, e.archivos, e.ahora);
  if (!local) return std::unexpected(local.error());
  if (auto hecho = paso(local->ca); !hecho) return hecho;
  // One line of what was done, for whoever typed the command.
  if (!instalar) {
    std::cout << "Velarta se ha desinstalado para este usuario." << '\n' << std::flush;
  } else if (auto d = destino()) {
    const std::u8string ruta = d->u8string();
    std::cout << "Velarta está instalado para este usuario en " << std::string(ruta.begin(), ruta.end()) << "." << '\n'
              << std::flush;
  }
  return {};
}

}  // namespace

error errorDeUso() {
  return error(
      "uso: velarta preparar | instalar | desinstalar | certificado | mcp | automatico CARPETA|todo|no | "
      "afirma://websocket?… | firmar FORMATO ENTRADA SALIDA [opción=valor …] | verificar ARCHIVO [DATOS] [--json] | "
      "ampliar FIRMA SALIDA nivel=T|LT|LTA [tsa=URL] [DATOS]");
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
  // Like ssh with ~/.ssh: what another user could plant here is not trusted.
  if (e.archivos.comprobarCarpeta) {
    if (auto segura = e.archivos.comprobarCarpeta(ruta); !segura) return std::unexpected(segura.error());
  }
  return ruta;
}

resultado_o<void> ejecutar(const entorno& e, const std::vector<std::string>& argumentos) {
  auto datos = carpeta(e);
  if (!datos) return std::unexpected(datos.error());

  const std::size_t palabras = argumentos.size();
  if (palabras == 0) {
    if (!e.instalacion.abrirSolo) return noDisponible("la instalación");
    return e.instalacion.abrirSolo(*datos, e.pantalla, e.archivos, e.ahora);
  }
  const std::string& orden = argumentos[0];

  if (palabras == 1) {
    if (orden == "ayuda" || orden == "--help") {
      std::cout << ayuda() << std::flush;
      return {};
    }
    if (orden == "version" || orden == "--version") {
      std::cout << kNombre << ' ' << kVersion << '\n' << std::flush;
      return {};
    }
    if (orden == "licencias") {
      std::cout << terminosDeUso() << '\n' << avisosDeBibliotecas() << sistema::avisosDeLaPlataforma() << std::flush;
      return {};
    }
    if (orden == "preparar") {
      auto local = preparar(*datos, e.archivos, e.ahora);
      if (!local) return std::unexpected(local.error());
      std::cout << utf8DeRuta(local->ruta) << '\n' << std::flush;
      return {};
    }
    if (orden == "instalar" || orden == "desinstalar") return instalarODesinstalar(e, *datos, orden == "instalar");
    if (orden == "certificado") return mostrarCertificado(e.identidad, *datos, e.ahora(), std::cout);
    if (orden == "mcp") {
      sistema::flujosBinarios();
      return conectarAsistente(e, *datos, std::cin, std::cout);
    }
    if (orden == "automatico") {
      mostrarAutomatico(e, *datos);
      return {};
    }
    if (esEnlace(orden)) return atenderPagina(e, *datos, orden);
  }
  if (palabras == 2 && orden == "automatico") return cambiarYMostrar(e, *datos, argumentos[1]);
  if (palabras == 2 && orden == "ayuda") {
    auto texto = ayudaDe(argumentos[1]);
    if (!texto) return std::unexpected(texto.error());
    std::cout << *texto << std::flush;
    return {};
  }
  if (palabras >= 4 && (orden == "firmar" || orden == "cofirmar")) return firmarArchivo(e, *datos, argumentos);
  if (palabras >= 2 && orden == "verificar") return verificarArchivo(e, *datos, argumentos);
  if (palabras >= 4 && orden == "ampliar") return ampliarArchivo(e, *datos, argumentos);
  return std::unexpected(errorDeUso());
}

resultado_o<orden> ordenDeArgumentos(const fs::path& carpetaDatos, const std::vector<std::string>& argumentos,
                                     const disco& archivos) {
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
    auto puesto = ponerSello(carpetaDatos, o.p, archivos);
    if (!puesto) return std::unexpected(puesto.error());
  } else {
    return falla("la opción sello admite «sí» o «no»");
  }
  return o;
}

resultado_o<void> firmarArchivo(const entorno& e, const fs::path& carpetaDatos,
                                const std::vector<std::string>& argumentos) {
  auto identidad = elCertificado(e.identidad, carpetaDatos, false);
  if (!identidad) return std::unexpected(identidad.error());
  // One instant for the validity test and the signing time.
  const instante ahora = e.ahora();
  if (auto v = identidad->vigente(ahora); !v) return v;
  auto o = ordenDeArgumentos(carpetaDatos, argumentos, e.archivos);
  if (!o) return std::unexpected(o.error());
  if (auto n = prepararNivel(*o, medioDeSellosDe(e, carpetaDatos), ahora); !n) return n;
  // The input is read in pieces as the signature needs them, and the output
  // goes to a temporary file beside its place that takes its name at the end.
  auto entrada = fuente::abrir(rutaDeTexto(argumentos[2]));
  if (!entrada) return std::unexpected(entrada.error());
  auto salida = sumidero::haciaArchivo(e.archivos, rutaDeTexto(argumentos[3]));
  if (!salida) return std::unexpected(salida.error());
  {
    // Moved here so that the input is closed at the end of this block.
    const fuente leida = std::move(*entrada);
    if (auto firmado = firmarDesde(*identidad, ahora, std::move(*o), leida, *salida); !firmado) return firmado;
  }
  // Windows refuses to give the input's name to the output while the input
  // is open, and a user may sign a file onto itself.
  return salida->terminar();
}

int informar(const entorno& e, const std::vector<std::string>& argumentos, const resultado_o<void>& r,
             std::ostream& err) {
  if (r) return 0;
  // The report is already on standard output; the status tells the verdict.
  if (r.error().es(firmaNoValida())) return 2;
  if (r.error().es(firmaIndeterminada())) return 3;
  // Control characters that reached a message from outside (a file name, a
  // value no check cut) are shown escaped: they must not drive the terminal.
  const std::string texto = mostrar(r.error().texto(), std::string_view::npos);
  if (argumentos.size() == 1 && esEnlace(argumentos[0]) && e.solo.empty() && e.pantalla.avisar) {
    e.pantalla.avisar("No se ha podido firmar: " + texto);
  }
  // One write: the console gets the line whole.
  err << ("velarta: " + texto + "\n") << std::flush;
  return 1;
}

}  // namespace velarta
