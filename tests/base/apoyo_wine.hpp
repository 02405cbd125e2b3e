// The end-to-end tests against velarta.exe under Wine (scripts/test.sh runs
// them with VELARTA_BIN=tests/sistema/velarta-wine.sh and VELARTA_WINE=1):
// what differs there, said by name.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace prueba {

inline bool bajoWine() {
  const char* v = std::getenv("VELARTA_WINE");
  return v != nullptr && *v != '\0';
}

// Skips the whole case under Wine, giving the reason.
#define PRUEBA_NO_BAJO_WINE(razon)                               \
  do {                                                           \
    if (prueba::bajoWine()) GTEST_SKIP() << "Wine: " << (razon); \
  } while (0)

// Expects `ruta` to carry the POSIX mode `modo`. Under Wine the program's
// files take the access list of their folder and have no such mode: only
// this check is left out, said in the log and in the case's properties, and
// the case goes on and passes or fails on the rest (a GTEST_SKIP here would
// report the whole case, signature checks and all, as skipped).
inline void esperarModo(const std::filesystem::path& ruta, unsigned modo) {
  if (bajoWine()) {
    ::testing::Test::RecordProperty("omitido", "modo POSIX (Wine: el archivo hereda la lista de acceso de su carpeta)");
    std::printf("[ OMITIDO  ] solo la comprobación del modo POSIX %o de %s (Wine)\n", modo, ruta.c_str());
    return;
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
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

}  // namespace prueba
