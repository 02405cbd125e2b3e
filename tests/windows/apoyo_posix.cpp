// Running a program and making throwaway folders on POSIX systems.
#include "base/apoyo.hpp"

#include <cstdlib>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace prueba {

// Runs a child process with its three standard streams on pipes, and makes a folder that is
// deleted with the object owning it. One poll loop serves the three pipes together, since draining
// them in turn could deadlock: a child blocked on a full error pipe would never close its output.
// The exit status is collected after that loop.
salida ejecutarPrograma(const std::string& programa, const std::vector<std::string>& argumentos,
                        const std::map<std::string, std::string>& entorno, const std::string& entrada) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // A copy of in[1] left open here would keep the child from seeing the end of its own input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    for (const auto& [clave, valor] : entorno) {
      // An empty value removes the variable instead of setting it to "".
      if (valor.empty()) unsetenv(clave.c_str());
      else setenv(clave.c_str(), valor.c_str(), 1);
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
  // Otherwise writing to a child that has closed its input would kill the test process instead of
  // making write fail.
  signal(SIGPIPE, SIG_IGN);
  salida s;
  std::size_t escrito = 0;
  if (entrada.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  int abiertos = 2;
  while (abiertos > 0 || fds[2].fd >= 0) {
    if (poll(fds, 3, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buf[65536];
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --abiertos;
        } else {
          (i == 0 ? s.out : s.err).append(buf, static_cast<std::size_t>(n));
        }
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(fds[2].fd, entrada.data() + escrito, entrada.size() - escrito);
      if (n > 0) escrito += static_cast<std::size_t>(n);
      if (n <= 0 || escrito == entrada.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  int estado = 0;
  waitpid(pid, &estado, 0);
  // A child killed by signal 9 gives 137, as in a shell.
  s.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
  return s;
}

carpetaTemporal::carpetaTemporal() {
  std::string plantilla = (std::filesystem::temp_directory_path() / "velarta-prueba-XXXXXX").string();
  // mkdtemp fills in the X's in place, so plantilla then holds the real path.
  if (mkdtemp(plantilla.data()) == nullptr) throw std::runtime_error("mkdtemp");
  ruta_ = plantilla;
}

carpetaTemporal::~carpetaTemporal() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(ruta_, ec);
}

}  // namespace prueba
