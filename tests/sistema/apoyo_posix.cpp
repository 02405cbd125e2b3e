// Running a program and making throwaway folders on POSIX systems.
#include "base/apoyo.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace prueba {

namespace {

// One read from `fd` appended to `destino`; false at the end of the pipe or
// when nothing more is there to read now (a non-blocking end).
bool leerUnaVez(int fd, std::string& destino) {
  char buf[65536];
  ssize_t n;
  do n = read(fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  destino.append(buf, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

salida ejecutarPrograma(const std::string& programa, const std::vector<std::string>& argumentos,
                        const std::map<std::string, std::string>& entorno, const std::string& entrada) {
  // Close-on-exec, so that a program started at the same time from another
  // thread does not take these ends with it (dup2 clears it on 0, 1 and 2).
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    for (const auto& [clave, valor] : entorno) {
      if (valor.empty())
        unsetenv(clave.c_str());
      else
        setenv(clave.c_str(), valor.c_str(), 1);
    }
    std::vector<char*> args;
    args.push_back(const_cast<char*>(programa.c_str()));
    for (const auto& a : argumentos) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(programa.c_str(), args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);
  salida s;
  std::size_t escrito = 0;
  if (entrada.empty()) {
    close(in[1]);
    in[1] = -1;
  } else {
    // Written as the child takes it: a blocking write of more than the pipe
    // holds would wait for a child that waits for its output to be read.
    fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
  }
  // The output is read until the child has ended, not until the pipes close:
  // a helper it started may keep them open long after (under Wine,
  // explorer.exe takes the standard error of the process that starts it).
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  int abiertos = 2;
  int estado = 0;
  for (;;) {
    if (abiertos == 0 && fds[2].fd < 0) {
      waitpid(pid, &estado, 0);
      break;
    }
    if (waitpid(pid, &estado, WNOHANG) == pid) break;
    // A short wait, so that the child's end is seen between reads.
    if (poll(fds, 3, 20) < 0 && errno != EINTR) throw std::runtime_error("poll");
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) && !leerUnaVez(fds[i].fd, i == 0 ? s.out : s.err)) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --abiertos;
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(fds[2].fd, entrada.data() + escrito, entrada.size() - escrito);
      if (n > 0) escrito += static_cast<std::size_t>(n);
      const bool lleno = n < 0 && (errno == EAGAIN || errno == EINTR);
      if ((n <= 0 && !lleno) || escrito == entrada.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  // The child is gone: what it wrote is already in the pipes.
  if (fds[2].fd >= 0) close(fds[2].fd);
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0) continue;
    fcntl(fds[i].fd, F_SETFL, fcntl(fds[i].fd, F_GETFL) | O_NONBLOCK);
    while (leerUnaVez(fds[i].fd, i == 0 ? s.out : s.err)) {
    }
    close(fds[i].fd);
  }
  s.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
  return s;
}

carpetaTemporal::carpetaTemporal() {
  std::string plantilla = (std::filesystem::temp_directory_path() / "velarta-prueba-XXXXXX").string();
  if (mkdtemp(plantilla.data()) == nullptr) throw std::runtime_error("mkdtemp");
  ruta_ = plantilla;
}

carpetaTemporal::~carpetaTemporal() {
  std::error_code ec;
  std::filesystem::remove_all(ruta_, ec);
}

}  // namespace prueba
