/*
 * Starts the built program and moves whole files between disk and strings for the tests. ejecutar
 * and ejecutarConRelojMovido both take the program from binario(), so one environment variable
 * redirects them together, and both leave the launch to ejecutarPrograma. Files are opened in
 * binary mode, so the bytes a test compares are the bytes on disk.
 */
#include "base/apoyo.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace prueba {

// VELARTA_BIN in the environment points the end-to-end tests at another
// build of the program (velarta.exe through Wine, tests/sistema/velarta-wine.sh).
std::string binario() {
  const char* otro = std::getenv("VELARTA_BIN");
  return otro != nullptr && *otro != '\0' ? otro : VELARTA_BIN;
}
std::string binarioDeEstaCompilacion() { return VELARTA_BIN; }
std::filesystem::path fuentes() { return VELARTA_FUENTES; }

salida ejecutar(const std::vector<std::string>& argumentos, const std::map<std::string, std::string>& entorno,
                const std::string& entrada) {
  return ejecutarPrograma(binario(), argumentos, entorno, entrada);
}

salida ejecutarConRelojMovido(const std::string& desplazamiento, const std::vector<std::string>& argumentos,
                              std::map<std::string, std::string> entorno) {
  std::vector<std::string> args{desplazamiento, binario()};
  args.insert(args.end(), argumentos.begin(), argumentos.end());
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already in the environment are kept in front, joined by a colon: "a=1" becomes
  // "a=1:verify_asan_link_order=0". An ASAN_OPTIONS entry the caller put in `entorno` is replaced.
  entorno["ASAN_OPTIONS"] = std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                            "verify_asan_link_order=0";
  return ejecutarPrograma("faketime", args, entorno);
}

// A file that cannot be opened reads as an empty string, with no error.
std::string leer(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void escribir(const std::filesystem::path& ruta, const std::string& datos) {
  std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
  f.write(datos.data(), static_cast<std::streamsize>(datos.size()));
}

}  // namespace prueba
