// velarta: the process entry point. The one place that reads the environment,
// the clock and the system's tables, and hands them to the command line.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "main/main.hpp"
#include "servidor/cliente_http.hpp"
#include "sistema/almacen.hpp"
#include "sistema/persona.hpp"
#include "sistema/instalar.hpp"
#include "sistema/preguntar.hpp"
#include "sistema/raices.hpp"
#include "sistema/sistema.hpp"

namespace {

velarta::entorno delSistema() {
  namespace sistema = velarta::sistema;
  velarta::entorno e;
  e.carpeta = sistema::variable("VELARTA_DIR");
  e.configuracion = sistema::carpetaDeConfiguracion();
  e.solo = sistema::variable("VELARTA_SOLO");
  e.identidad.p12 = sistema::variable("VELARTA_P12");
  // Read once and gone from the environment, so no child inherits it.
  e.identidad.contrasena = sistema::tomarVariable("VELARTA_CLAVE");
  e.pantalla = velarta::escritorio();
  e.archivos = sistema::discoDelSistema();
  e.identidad.archivos = e.archivos;
  e.ahora = [] { return std::chrono::system_clock::now(); };
  e.hayPantalla = velarta::hayPantalla;
  e.rutas = sistema::rutasDelSistema();
  e.raices = sistema::raicesDelSistema;
  e.mismaPersona = velarta::mismaPersona;
  e.sinHerencia = sistema::sinHerencia;
  e.identidad.almacen = velarta::almacenDelSistema(sistema::variable("VELARTA_CERT"), e.ahora);
  e.instalacion = velarta::instaladorDelSistema();
  e.red = velarta::clienteHTTP(e.raices);
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  velarta::sistema::flujosBinarios();
  velarta::sistema::conectarConsola();
  const std::vector<std::string> argumentos = velarta::sistema::argumentos(argc, argv);
  const velarta::entorno e = delSistema();
  const auto r = velarta::ejecutar(e, argumentos);
  return velarta::informar(e, argumentos, r, std::cerr);
}
