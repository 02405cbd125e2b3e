// The system units of Windows run for real: arguments and environment read
// in UTF-16 and handed on as UTF-8, the data folder under %AppData%, the
// standard streams of a windowed program reaching the caller that captures
// them, and the log's shared append from two processes at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "base/apoyo.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::carpetaTemporal;
using prueba::ejecutarPrograma;

const std::string kPrueba = VELARTA_PRUEBA_WINDOWS;

prueba::salida herramienta(const std::vector<std::string>& a, const std::map<std::string, std::string>& e = {}) {
  return ejecutarPrograma(kPrueba, a, e);
}

// Paths to and from UTF-8: a narrow string would be read in the ANSI code page.
fs::path ruta(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::string unidas(const std::vector<std::string>& lineas) {
  std::string s;
  for (const auto& l : lineas) s += l + "\n";
  return s;
}

TEST(SistemaWindows, LosArgumentosLleganEnUTF8) {
  const struct {
    const char* nombre;
    std::vector<std::string> argumentos;
  } casos[] = {
      {"ASCII", {"firmar", "CAdES"}},
      {"latinos", {"señal", "áéíóú", "ÑANDÚ"}},
      {"fuera del plano básico", {"😀", "𝔄𝔟𝔠", "a😀b"}},
      {"espacios y comillas", {"con espacio", "comillas \"dentro\"", "a\\\"b"}},
      {"barras al final", {"C:\\carpeta\\", "\\\\servidor\\recurso"}},
      {"vacío en medio", {"antes", "", "después"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::vector<std::string> a = {"argumentos"};
    a.insert(a.end(), c.argumentos.begin(), c.argumentos.end());
    const auto s = herramienta(a);
    ASSERT_EQ(s.codigo, 0) << s.err;
    EXPECT_EQ(s.out, unidas(c.argumentos));
  }
}

TEST(SistemaWindows, LasVariablesLleganEnUTF8) {
  const struct {
    const char* nombre;
    std::string valor;
  } casos[] = {
      {"ASCII", "C:\\datos"},
      {"latinos", "C:\\Usuarios\\Begoña\\Año"},
      {"fuera del plano básico", "😀𝔄 y más"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto s = herramienta({"variable", "VELARTA_PRUEBA"}, {{"VELARTA_PRUEBA", c.valor}});
    ASSERT_EQ(s.codigo, 0) << s.err;
    EXPECT_EQ(s.out, c.valor + "\n");
  }
  const auto sin = herramienta({"variable", "VELARTA_PRUEBA"}, {{"VELARTA_PRUEBA", ""}});
  EXPECT_EQ(sin.out, "\n");
}

TEST(SistemaWindows, LaCarpetaDeConfiguracionEsAppData) {
  const auto s = herramienta({"configuracion"}, {{"AppData", "C:\\Usuarios\\Íñigo 😀\\Roaming"}});
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_EQ(s.out, "C:\\Usuarios\\Íñigo 😀\\Roaming\n");
  const auto sin = herramienta({"configuracion"}, {{"AppData", ""}});
  EXPECT_EQ(sin.out, "error: %AppData% is not defined\n");
}

// A windowed (GUI-subsystem) program still writes to the handles its caller
// gave it, byte for byte: no console, and no CR added before a line break.
TEST(SistemaWindows, VelartaEscribeEnLosFlujosDeQuienLoLlama) {
  carpetaTemporal t;
  const auto v = prueba::ejecutar({"version"}, {{"VELARTA_DIR", utf8(t / "datos")}});
  EXPECT_EQ(v.codigo, 0);
  EXPECT_EQ(v.out, "Velarta 0.9.5\n");
  EXPECT_EQ(v.err, "");
  const auto u = prueba::ejecutar({"version", "otra"}, {{"VELARTA_DIR", utf8(t / "datos")}});
  EXPECT_EQ(u.codigo, 1);
  EXPECT_EQ(u.out, "");
  EXPECT_TRUE(u.err.starts_with("velarta: uso: velarta preparar | instalar")) << u.err;
  EXPECT_TRUE(u.err.ends_with("ampliar FIRMA SALIDA nivel=T|LT|LTA [tsa=URL] [DATOS]\n")) << u.err;
}

TEST(SistemaWindows, LaCarpetaDeDatosDeVelarta) {
  carpetaTemporal t;
  const struct {
    const char* nombre;
    std::map<std::string, std::string> entorno;
    fs::path esperada;
  } casos[] = {
      {"VELARTA_DIR con caracteres fuera del plano básico",
       {{"VELARTA_DIR", utf8(t.ruta() / ruta("dir 😀 ñ") / "sub")}},
       t.ruta() / ruta("dir 😀 ñ") / "sub"},
      {"sin VELARTA_DIR: velarta bajo %AppData%",
       {{"VELARTA_DIR", ""}, {"AppData", utf8(t.ruta() / ruta("Roaming Ñ"))}},
       t.ruta() / ruta("Roaming Ñ") / "velarta"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto s = prueba::ejecutar({"version"}, c.entorno);
    EXPECT_EQ(s.codigo, 0) << s.err;
    EXPECT_TRUE(fs::is_directory(c.esperada));
  }
  const auto sin = prueba::ejecutar({"version"}, {{"VELARTA_DIR", ""}, {"AppData", ""}});
  EXPECT_EQ(sin.codigo, 1);
  EXPECT_EQ(sin.err, "velarta: %AppData% is not defined\n");
}

// Two processes append to one log at the same time: every record lands whole,
// once, and each process's records keep their order.
TEST(SistemaWindows, DosProcesosAnadenAlMismoRegistro) {
  carpetaTemporal t;
  const std::string registro = utf8(t / "registro.jsonl");
  constexpr int kRegistros = 150;
  prueba::salida a, b;
  std::thread otro([&] { b = herramienta({"anadir", registro, std::to_string(kRegistros), "B"}); });
  a = herramienta({"anadir", registro, std::to_string(kRegistros), "A"});
  otro.join();
  ASSERT_EQ(a.codigo, 0) << a.out;
  ASSERT_EQ(b.codigo, 0) << b.out;
  std::istringstream lineas(prueba::leer(registro));
  std::map<std::string, int> siguiente = {{"A", 0}, {"B", 0}};
  const std::string relleno(6000, 'x');
  int total = 0;
  for (std::string l; std::getline(lineas, l); ++total) {
    SCOPED_TRACE(total);
    std::istringstream campos(l);
    std::string etiqueta, resto;
    int numero = -1;
    campos >> etiqueta >> numero >> resto;
    ASSERT_TRUE(siguiente.contains(etiqueta)) << l.substr(0, 40);
    EXPECT_EQ(numero, siguiente[etiqueta]++);
    EXPECT_EQ(resto, relleno);
  }
  EXPECT_EQ(total, 2 * kRegistros);
}

}  // namespace
