// A loopback port for a test's own service, or for one where nothing must
// answer. POSIX only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace prueba {

// A TCP port of 127.0.0.1 where nothing listens right now (the kernel's
// choice, bound and let go at once).
inline int puertoLibre() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  const bool bien = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  if (s >= 0) ::close(s);
  if (!bien) throw std::runtime_error("no hay puerto libre");
  return ntohs(a.sin_port);
}

}  // namespace prueba
