// The POSIX runner of the tests: what a child writes reaches the test whole,
// and a process the child leaves behind holding its pipes does not make the
// test wait (under Wine, explorer.exe keeps the standard error of the process
// that started it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/apoyo.hpp"

namespace {

using prueba::carpetaTemporal;
using prueba::ejecutarPrograma;

TEST(EjecutarPrograma, LlegaTodoLoQueElHijoEscribe) {
  const std::string mega(1 << 20, 'a');
  const struct {
    const char* nombre;
    std::string guion;
    std::string entrada;
    int codigo;
    std::string out, err;
  } casos[] = {
      {"un MiB en la salida", "head -c 1048576 /dev/zero | tr '\\0' a", "", 0, mega, ""},
      {"un MiB de ida y vuelta", "cat", mega, 0, mega, ""},
      {"las dos salidas a la vez", "head -c 300000 /dev/zero | tr '\\0' a; head -c 200000 /dev/zero | tr '\\0' b >&2",
       "", 0, std::string(300000, 'a'), std::string(200000, 'b')},
      {"la entrada sin leer", "exit 4", mega, 4, "", ""},
      {"muerto por una señal", "printf antes; kill -9 $$", "", 128 + 9, "antes", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto s = ejecutarPrograma("sh", {"-c", c.guion}, {}, c.entrada);
    EXPECT_EQ(s.codigo, c.codigo);
    EXPECT_EQ(s.out.size(), c.out.size());
    EXPECT_TRUE(s.out == c.out);
    EXPECT_EQ(s.err, c.err);
  }
}

TEST(EjecutarPrograma, UnNietoQueGuardaLosFlujosNoHaceEsperar) {
  carpetaTemporal t;
  const auto suelta = t / "suelta";
  ASSERT_EQ(mkfifo(suelta.c_str(), 0600), 0);
  // The grandchild keeps all three pipes (standard input unread, more than a
  // pipe holds waiting in it) and writes only once the test lets it go.
  const auto s = ejecutarPrograma(
      "sh",
      {"-c", "printf hola; printf aviso >&2; (read x < \"$0\"; echo tarde; echo tarde >&2) 0<&0 & exit 3",
       suelta.string()},
      {}, std::string(1 << 20, 'x'));
  EXPECT_EQ(s.codigo, 3);
  EXPECT_EQ(s.out, "hola");
  EXPECT_EQ(s.err, "aviso");
  // Let the grandchild go: it finds its pipes closed and ends.
  const int fd = open(suelta.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "\n", 1), 1);
  close(fd);
}

}  // namespace
