// The end-to-end tests against velarta.exe under Wine (scripts/test.sh runs
// them with VELARTA_BIN=tests/sistema/velarta-wine.sh and VELARTA_WINE=1):
// what differs there, said by name.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace prueba {

inline bool bajoWine() {
  const char* v = std::getenv("VELARTA_WINE");
  return v != nullptr && *v != '\0';
}

// Skips the whole case under Wine, giving the reason.
#define PRUEBA_NO_BAJO_WINE(razon) \
  do {                             \
    if (prueba::bajoWine()) GTEST_SKIP() << "Wine: " << (razon); \
  } while (0)

// Expects `ruta` to carry the POSIX mode `modo`. Under Wine the program's
// files take the access list of their folder and have no such mode: the
// check is skipped by name and the rest of the case goes on.
inline void esperarModo(const std::filesystem::path& ruta, unsigned modo) {
  if (bajoWine()) {
    GTEST_SKIP() << "Wine: se omite solo la comprobación del modo POSIX (el archivo hereda la lista de acceso de "
                    "su carpeta); el resto del caso sí se comprueba";
  }
  struct stat st {};
  ASSERT_EQ(stat(ruta.c_str(), &st), 0) << ruta;
  EXPECT_EQ(st.st_mode & 0777, modo) << ruta;
}

// `nombre` inside `carpeta` as the program writes it in a message: Windows
// joins with a backslash.
inline std::string rutaUnida(const std::filesystem::path& carpeta, const std::string& nombre) {
  return carpeta.string() + (bajoWine() ? "\\" : "/") + nombre;
}

// An absolute path as the program writes it: under Wine, the drive Z: that
// maps the Linux root, and backslashes.
inline std::string rutaAbsoluta(const std::filesystem::path& ruta) {
  if (!bajoWine()) return ruta.string();
  std::string s = "Z:" + ruta.string();
  for (char& c : s) if (c == '/') c = '\\';
  return s;
}

}  // namespace prueba
