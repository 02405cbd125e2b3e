// Shared test support: running the built program and throwaway folders.
// Helpers of one unit's tests live in their own tests/apoyo_<unidad>.hpp.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/archivo.hpp"

namespace prueba {

struct salida {
  int codigo = -1;
  std::string out;
  std::string err;
};

// Runs the built velarta with `argumentos`, `entorno` added to (or, with an
// empty value, removed from) the environment, and `entrada` on standard input.
salida ejecutar(const std::vector<std::string>& argumentos, const std::map<std::string, std::string>& entorno = {},
                const std::string& entrada = "");

// Runs any program the same way (an independent tool, a script).
salida ejecutarPrograma(const std::string& programa, const std::vector<std::string>& argumentos,
                        const std::map<std::string, std::string>& entorno = {}, const std::string& entrada = "");

// Runs the built velarta under faketime, its clock moved by `desplazamiento`
// ("+1100 days", "+2y"). faketime preloads its library before the
// sanitizers' runtime, which then must not insist on coming first.
salida ejecutarConRelojMovido(const std::string& desplazamiento, const std::vector<std::string>& argumentos,
                              std::map<std::string, std::string> entorno = {});

// A new empty folder, removed with its content when the value goes away.
class carpetaTemporal {
 public:
  carpetaTemporal();
  ~carpetaTemporal();
  carpetaTemporal(const carpetaTemporal&) = delete;
  carpetaTemporal& operator=(const carpetaTemporal&) = delete;
  const std::filesystem::path& ruta() const { return ruta_; }
  std::filesystem::path operator/(const std::string& nombre) const { return ruta_ / nombre; }

 private:
  std::filesystem::path ruta_;
};

std::string leer(const std::filesystem::path& ruta);
void escribir(const std::filesystem::path& ruta, const std::string& datos);

// The system's owner-only file steps, as the program's entry hands them down.
velarta::disco disco();

// Whether these tests were built for Windows (and so run under Wine on Linux).
inline constexpr bool kPruebasDeWindows = VELARTA_PRUEBAS_DE_WINDOWS;

// The independent tools that check a result (openssl, xmlsec1, xmllint, qpdf,
// python3 with lxml) are Linux programs, which a Windows test process cannot
// start: such a case is skipped there, by name. The Linux build runs it on the
// same sources, and the end-to-end tests check velarta.exe with the same tools
// from Linux.
#define PRUEBA_CON_HERRAMIENTAS_DE_LINUX()                                                             \
  do {                                                                                                 \
    if (prueba::kPruebasDeWindows)                                                                     \
      GTEST_SKIP() << "Windows: comprueba con herramientas de Linux, que esta prueba no puede lanzar"; \
  } while (0)

// The path of the built program and of the source tree.
std::string binario();
// The program of this build, whatever VELARTA_BIN says.
std::string binarioDeEstaCompilacion();
std::filesystem::path fuentes();

}  // namespace prueba
