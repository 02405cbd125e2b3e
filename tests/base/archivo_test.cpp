// Whole-file reading and writing through the system's own file steps (the
// `disco` the program's entry hands down): what may be read, and a write
// that leaves either the whole new file or nothing, under the name asked for.
#include "base/archivo.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/apoyo.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::carpetaTemporal;

// One file, "compartido", is read both ways: its group write bit (0664) is accepted by leerPropio
// and refused by leerDeDatos. The symlink row shows that a link to a normal file is accepted as
// data.
TEST(Archivo, SoloSeLeenArchivosNormalesYLosDeDatosSiSonPropios) {
  const velarta::disco d = prueba::disco();
  carpetaTemporal t;
  // The mode is set with chmod after writing, because the mode a file is created with depends on
  // the umask.
  prueba::escribir(t / "normal", "hola");
  ::chmod((t / "normal").c_str(), 0644);
  prueba::escribir(t / "compartido", "hola");
  ::chmod((t / "compartido").c_str(), 0664);
  // Nobody opens the FIFO for writing, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  fs::create_directory(t / "carpeta");
  fs::create_symlink(t / "normal", t / "enlace");
  struct caso {
    const char* nombre;
    bool deDatos;
    std::string error;  // "" when it reads "hola"
  };
  const caso casos[] = {
      {"normal", false, ""},
      {"normal", true, ""},
      {"enlace", true, ""},
      {"compartido", false, ""},
      {"compartido", true, ": otros usuarios pueden escribir en él"},
      {"fifo", false, ": no es un archivo normal"},
      {"carpeta", true, ": no es un archivo normal"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.nombre) + (c.deDatos ? " de la carpeta de datos" : ""));
    const auto r = c.deDatos ? velarta::leerDeDatos(d, t / c.nombre) : velarta::leerPropio(d, t / c.nombre);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().texto();
      EXPECT_EQ(*r, "hola");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().texto(), "no se lee " + (t / c.nombre).string() + c.error);
    }
  }
  // A missing file fails at the open step, so its message starts with "open" and not with the "no
  // se lee" of a refused file.
  const auto falta = velarta::leerPropio(d, t / "falta");
  ASSERT_FALSE(falta.has_value());
  EXPECT_EQ(falta.error().texto(), "open " + (t / "falta").string() + ": no existe ese archivo ni esa carpeta");
}

// Reading by others is allowed, writing is not: 0755 & 0022 is 0 and passes, while 0770 leaves
// 0020 (group) and 0702 leaves 0002 (others), and either bit alone is enough to refuse.
TEST(Archivo, LaCarpetaDeDatosNoLaEscribenOtros) {
  const velarta::disco d = prueba::disco();
  const struct {
    mode_t modo;
    std::string error;
  } casos[] = {{0700, ""},
               {0755, ""},
               {0770, "otros usuarios pueden escribir en ella"},
               {0702, "otros usuarios pueden escribir en ella"}};
  for (const auto& c : casos) {
    // The trace shows the mode in decimal: 0770 appears as 504.
    SCOPED_TRACE(c.modo);
    carpetaTemporal t;
    ::chmod(t.ruta().c_str(), c.modo);
    const auto r = d.comprobarCarpeta(t.ruta());
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().texto();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().texto(), "no se usa la carpeta de datos " + t.ruta().string() + ": " + c.error);
    }
  }
}

TEST(Archivo, EscribirDejaElArchivoEnteroONadaConElNombrePedido) {
  const velarta::disco d = prueba::disco();
  carpetaTemporal t;
  // 251 letters plus ".xml" fill the longest name that common Linux file systems take, so a
  // temporary name made by lengthening this one would not fit.
  const fs::path largo = t / (std::string(251, 'n') + ".xml");  // 255 bytes
  ASSERT_TRUE(velarta::escribirArchivo(d, largo, "uno").has_value());
  // The second write goes over an existing file, which must end up holding only the new content.
  ASSERT_TRUE(velarta::escribirArchivo(d, largo, "dos").has_value());
  EXPECT_EQ(prueba::leer(largo), "dos");
  struct stat st {};
  ASSERT_EQ(::stat(largo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The message must carry the path that was asked for, even though a temporary file is involved
  // in the write.
  const auto r = velarta::escribirArchivo(d, t / "falta" / "x", "tres");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texto(), "open " + (t / "falta" / "x").string() + ": no existe ese archivo ni esa carpeta");
  // A folder in the way of the final name: the rename fails, and the
  // temporary file goes with it.
  fs::create_directory(t / "ocupado");
  prueba::escribir(t / "ocupado" / "dentro", "x");
  const auto o = velarta::escribirArchivo(d, t / "ocupado", "cuatro");
  ASSERT_FALSE(o.has_value());
  // Only the failed step and the path are compared; the cause that follows is left open.
  EXPECT_TRUE(o.error().texto().starts_with("rename " + (t / "ocupado").string() + ": ")) << o.error().texto();
  // A leftover temporary file is recognised by its leading dot, so this check has to follow any
  // change in how those files are named.
  for (const auto& e : fs::directory_iterator(t.ruta())) EXPECT_FALSE(e.path().filename().string().starts_with("."));
}

}  // namespace
