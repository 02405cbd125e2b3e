// The peer check: the two connection tables read from made-up bytes, and on
// this system the real table against sockets of this process and of a
// process of another user.
#include "sistema/persona.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using velarta::extremoIPv4;

// Kept in host byte order, with the first octet in the top byte; it goes through htonl before it
// reaches a socket or a made-up kernel row.
constexpr std::uint32_t kBucle = 0x7F000001;  // 127.0.0.1

TEST(Persona, LeerExtremo) {
  struct caso {
    const char* texto;
    bool valido;
    extremoIPv4 esperado;
  };
  const caso casos[] = {
      {"127.0.0.1:63117", true, {kBucle, 63117}},
      {"10.1.2.3:0", true, {0x0A010203, 0}},
      {"255.255.255.255:65535", true, {0xFFFFFFFF, 65535}},
      {"127.0.0.1:65536", false, {}},
      {"127.0.0.1", false, {}},
      {"127.0.0:80", false, {}},
      {"127.0.0.1.5:80", false, {}},
      {"256.0.0.1:80", false, {}},
      {"127.0.0.+1:80", false, {}},
      {"127.0.0.0001:80", false, {}},
      {"[::1]:80", false, {}},
      {"[::ffff:127.0.0.1]:80", false, {}},
      {"::ffff:127.0.0.1:80", false, {}},
      {"127.0.0.1:8x", false, {}},
      {"", false, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    const auto r = velarta::leerExtremo(c.texto);
    ASSERT_EQ(r.has_value(), c.valido);
    // The expected value is compared for valid rows only; the {} of a refused row is just a
    // filler.
    if (r) {
      EXPECT_EQ(*r, c.esperado);
    }
  }
}

// A /proc/net/tcp address as this machine's kernel prints it.
std::string hexLinux(const extremoIPv4& e) {
  const std::uint32_t red = htonl(e.direccion);
  char b[16];
  std::snprintf(b, sizeof b, "%08X:%04X", red, e.puerto);
  return b;
}

// `l` is the local end and `r` the remote one. The uid is the eighth field when the row is split
// at blanks, although the title line has more words before its own uid.
std::string filaLinux(int n, const extremoIPv4& l, const extremoIPv4& r, unsigned uid) {
  return "   " + std::to_string(n) + ": " + hexLinux(l) + " " + hexLinux(r) +
         " 01 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) +
         "        0 4242 1 0000000000000000 20 4 30 10 -1\n";
}

TEST(Persona, TablaDeLinux) {
  const extremoIPv4 cliente{kBucle, 40000}, servicio{kBucle, 63117}, otro{kBucle, 40001};
  const std::string titulos =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  // Both ends of a loopback connection have a row, told apart only by which address is local. The
  // row of `otro` shares the remote end with the client's, so a match on one end alone would give
  // 1001 instead of 1002.
  const std::string tabla = titulos + filaLinux(0, servicio, cliente, 1000) + filaLinux(1, otro, servicio, 1001) +
                            filaLinux(2, cliente, servicio, 1002);
  EXPECT_EQ(velarta::duenoEnTablaTCP(tabla, cliente, servicio), 1002u);
  EXPECT_EQ(velarta::duenoEnTablaTCP(tabla, servicio, cliente), 1000u) << "the server's side is its own row";
  EXPECT_EQ(velarta::duenoEnTablaTCP(tabla, {kBucle, 40002}, servicio), std::nullopt);
  EXPECT_EQ(velarta::duenoEnTablaTCP(titulos + filaLinux(0, cliente, servicio, 7), cliente, servicio), 7u);
  EXPECT_EQ(velarta::duenoEnTablaTCP(filaLinux(0, cliente, servicio, 7), cliente, servicio), std::nullopt)
      << "the first line is always the titles";
  // A row that cannot be read counts as no match.
  EXPECT_EQ(velarta::duenoEnTablaTCP(titulos + "   0: basura\n", cliente, servicio), std::nullopt);
  EXPECT_EQ(velarta::duenoEnTablaTCP("", cliente, servicio), std::nullopt);
}

// MIB_TCPTABLE_OWNER_PID: a little-endian count, then 24-byte rows.
void poner32(std::string& b, std::uint32_t v, bool mayorPrimero) {
  // With mayorPrimero the shifts run 24, 16, 8, 0, so 0x7F000001 gives 7F 00 00 01; without it
  // they run 0, 8, 16, 24, so 5 gives 05 00 00 00.
  for (int i = 0; i < 4; ++i) {
    const int desplazamiento = mayorPrimero ? 24 - 8 * i : 8 * i;
    b += static_cast<char>((v >> desplazamiento) & 0xFF);
  }
}

std::string filaWindows(const extremoIPv4& l, const extremoIPv4& r, std::uint32_t pid) {
  std::string f;
  poner32(f, 5, false);  // MIB_TCP_STATE_ESTAB
  poner32(f, l.direccion, true);
  // A port fills the first two bytes of a four-byte field, high byte first: 63117 is F6 8D 00 00.
  // Without the two zeros the row would not reach 24 bytes and the fields after it would shift.
  f += static_cast<char>(l.puerto >> 8);
  f += static_cast<char>(l.puerto & 0xFF);
  f += std::string(2, '\0');
  poner32(f, r.direccion, true);
  f += static_cast<char>(r.puerto >> 8);
  f += static_cast<char>(r.puerto & 0xFF);
  f += std::string(2, '\0');
  poner32(f, pid, false);
  return f;
}

TEST(Persona, TablaDeWindows) {
  const extremoIPv4 cliente{kBucle, 40000}, servicio{kBucle, 63117};
  const std::string filas = filaWindows(servicio, cliente, 11) + filaWindows(cliente, servicio, 12);
  std::string dos;
  poner32(dos, 2, false);
  EXPECT_EQ(velarta::procesoEnTablaWindows(dos + filas, cliente, servicio), 12u);
  EXPECT_EQ(velarta::procesoEnTablaWindows(dos + filas, servicio, cliente), 11u);

  std::string una;
  // The client's row is still in the buffer, at byte 28, but it lies beyond the count and must not
  // be read.
  poner32(una, 1, false);
  EXPECT_EQ(velarta::procesoEnTablaWindows(una + filas, cliente, servicio), std::nullopt) << "only the count's rows";

  std::string mil;
  poner32(mil, 1000, false);
  EXPECT_EQ(velarta::procesoEnTablaWindows(mil + filas, cliente, servicio), 12u);
  // 47 bytes hold the server's row whole and the client's without its last byte, which belongs to
  // the pid.
  const std::string corta = mil + filas.substr(0, 24 + 23);
  EXPECT_EQ(velarta::procesoEnTablaWindows(corta, cliente, servicio), std::nullopt)
      << "a count past the buffer stops at its last whole row";
  EXPECT_EQ(velarta::procesoEnTablaWindows("\x01\x00\x00", cliente, servicio), std::nullopt);
}

// A listening socket on 127.0.0.1 and its address.
int escuchar(sockaddr_in& direccion) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the system pick a free one, so tests never compete for a fixed port; getsockname
  // then writes the real port back for the caller to connect to. The caller closes the socket.
  direccion = {};
  direccion.sin_family = AF_INET;
  direccion.sin_addr.s_addr = htonl(kBucle);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion), 0);
  EXPECT_EQ(listen(s, 4), 0);
  socklen_t largo = sizeof direccion;
  getsockname(s, reinterpret_cast<sockaddr*>(&direccion), &largo);
  return s;
}

std::string texto(const sockaddr_in& d) {
  char b[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &d.sin_addr, b, sizeof b);
  return std::string(b) + ":" + std::to_string(ntohs(d.sin_port));
}

TEST(Persona, UnaConexionDeEsteProceso) {
  sockaddr_in servidor;
  const int escucha = escuchar(servidor);
  const int cliente = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(cliente, reinterpret_cast<sockaddr*>(&servidor), sizeof servidor), 0);
  // One thread is enough: connect finishes against the listen queue, before accept is called.
  const int aceptada = accept(escucha, nullptr, nullptr);
  sockaddr_in par, local;
  socklen_t l1 = sizeof par, l2 = sizeof local;
  getpeername(aceptada, reinterpret_cast<sockaddr*>(&par), &l1);
  getsockname(aceptada, reinterpret_cast<sockaddr*>(&local), &l2);

  EXPECT_TRUE(velarta::mismaPersona(texto(par), texto(local)));
  EXPECT_FALSE(velarta::mismaPersona("[::ffff:" + texto(par).replace(texto(par).find(':'), 1, "]:"), texto(local)));
  EXPECT_FALSE(velarta::mismaPersona(texto(par), "no es una dirección"));
  EXPECT_FALSE(velarta::mismaPersona("127.0.0.1:1", texto(local))) << "no such row";
  EXPECT_TRUE(velarta::deEsteUsuario(static_cast<std::uint32_t>(getpid())));
  EXPECT_FALSE(velarta::deEsteUsuario(0xFFFFFFF0u)) << "no such process";
  close(aceptada);
  close(cliente);
  close(escucha);
}

// As root, a child that becomes "nobody" connects: its row and its process
// belong to another user.
TEST(Persona, UnaConexionDeOtroUsuario) {
  if (geteuid() != 0) GTEST_SKIP() << "hace falta ser root para crear un proceso de otro usuario";
  sockaddr_in servidor;
  const int escucha = escuchar(servidor);
  // The pipe keeps the child blocked in read, and so its socket and process alive, while the
  // parent looks them up.
  int tubo[2];
  ASSERT_EQ(pipe(tubo), 0);
  const pid_t hijo = fork();
  if (hijo == 0) {
    // The group goes first, because after setuid the process may no longer change it. _exit leaves
    // without running the exit handlers copied from the test program.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int c = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(c, reinterpret_cast<sockaddr*>(&servidor), sizeof servidor) != 0) _exit(3);
    char b;
    (void)!read(tubo[0], &b, 1);  // until the parent has looked
    _exit(0);
  }
  const int aceptada = accept(escucha, nullptr, nullptr);
  sockaddr_in par, local;
  socklen_t l1 = sizeof par, l2 = sizeof local;
  getpeername(aceptada, reinterpret_cast<sockaddr*>(&par), &l1);
  getsockname(aceptada, reinterpret_cast<sockaddr*>(&local), &l2);
  EXPECT_FALSE(velarta::mismaPersona(texto(par), texto(local)));
  EXPECT_FALSE(velarta::deEsteUsuario(static_cast<std::uint32_t>(hijo)));
  (void)!write(tubo[1], "x", 1);
  int estado = 0;
  waitpid(hijo, &estado, 0);
  // 0 means that the child did change user and connect; 2 and 3 tell which of the two steps
  // failed.
  EXPECT_EQ(WEXITSTATUS(estado), 0);
  close(aceptada);
  close(escucha);
}

}  // namespace
