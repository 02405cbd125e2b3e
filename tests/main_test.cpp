/*
 * Runs the program through ejecutar and compares its exit code, standard output and standard
 * error. The cases cover the version and licence texts, the usage error, and where the data folder
 * is created and with which permissions. Each test works in its own temporary folder, passed to
 * the program through environment variables, so the user's real settings stay out of it.
 */
#include "main.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apoyo.hpp"

namespace {

using prueba::carpetaTemporal;
using prueba::ejecutar;

const std::string kUso =
    "velarta: uso: velarta preparar | instalar | desinstalar | certificado | mcp | automatico CARPETA|todo|no | "
    "afirma://websocket?… | firmar FORMATO ENTRADA SALIDA [opción=valor …]\n";

TEST(LineaDeOrdenes, VersionImprimeElNombreYLaVersion) {
  carpetaTemporal t;
  const auto s = ejecutar({"version"}, {{"VELARTA_DIR", (t / "datos").string()}});
  EXPECT_EQ(s.codigo, 0);
  EXPECT_EQ(s.out, "Velarta 0.9.5\n");
  EXPECT_EQ(s.err, "");
}

TEST(LineaDeOrdenes, PalabrasQueNoFormanUnaOrdenDanElUso) {
  carpetaTemporal t;
  const std::vector<std::vector<std::string>> casos = {
      {"version", "x"}, {"firmar", "CAdES", "a"}, {"afirma://x", "y"}, {"Version"}, {"licencias", "y"},
      {"cofirmar"},     {"automatico", "a", "b"}, {"firma", "a", "b", "c"}, {"afirma:/"},
  };
  // The usage error goes to standard error alone, leaving standard output empty for whoever reads
  // the program's results.
  for (const auto& argumentos : casos) {
    SCOPED_TRACE(argumentos[0] + " con " + std::to_string(argumentos.size()) + " palabras");
    const auto s = ejecutar(argumentos, {{"VELARTA_DIR", (t / "datos").string()}});
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, kUso);
  }
}

TEST(LineaDeOrdenes, LaCarpetaDeDatosSeCreaSoloParaElUsuario) {
  carpetaTemporal t;
  const auto datos = t / "a" / "b" / "velarta";
  const auto s = ejecutar({"version"}, {{"VELARTA_DIR", datos.string()}});
  ASSERT_EQ(s.codigo, 0);
  // Parents created on the way must be 0700 too, not just the last folder. The 0777 mask drops the
  // file type bits that st_mode also carries.
  for (const auto& ruta : {t / "a", t / "a" / "b", datos}) {
    struct stat st {};
    ASSERT_EQ(stat(ruta.c_str(), &st), 0) << ruta;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << ruta;
  }
}

TEST(LineaDeOrdenes, SinVelartaDirLaCarpetaVaALaConfiguracionDelUsuario) {
  carpetaTemporal t;
  const auto s = ejecutar({"version"}, {{"VELARTA_DIR", ""}, {"XDG_CONFIG_HOME", (t / "conf").string()}});
  ASSERT_EQ(s.codigo, 0);
  EXPECT_TRUE(std::filesystem::is_directory(t / "conf" / "velarta"));
  // With the first two variables empty, the folder falls back to .config under HOME, which the
  // program has to create as well.
  const auto h = ejecutar({"version"}, {{"VELARTA_DIR", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", (t / "casa").string()}});
  ASSERT_EQ(h.codigo, 0);
  EXPECT_TRUE(std::filesystem::is_directory(t / "casa" / ".config" / "velarta"));
}

TEST(LineaDeOrdenes, LicenciasEmpiezaPorLosTerminosDeUso) {
  carpetaTemporal t;
  const auto s = ejecutar({"licencias"}, {{"VELARTA_DIR", t.ruta().string()}});
  EXPECT_EQ(s.codigo, 0);
  EXPECT_TRUE(s.out.starts_with("Velarta 0.9.5"));
  EXPECT_NE(s.out.find("OpenSSL"), std::string::npos);
  EXPECT_NE(s.out.find("qpdf"), std::string::npos);
}

}  // namespace
