#include "sistema/cerrojo.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/causas.hpp"
#include "base/texto.hpp"

namespace velarta::sistema {

namespace {

class cerrojoPosix final : public cerrojo {
 public:
  cerrojoPosix(int fd, std::filesystem::path ruta) : fd_(fd), ruta_(std::move(ruta)) {}
  // Removed while still locked: whoever opens the name later gets a new file.
  ~cerrojoPosix() override {
    ::unlink(ruta_.c_str());
    ::close(fd_);
  }
  cerrojoPosix(const cerrojoPosix&) = delete;
  cerrojoPosix& operator=(const cerrojoPosix&) = delete;

 private:
  const int fd_;
  const std::filesystem::path ruta_;
};

error errorDe(const char* operacion, const std::filesystem::path& ruta, int numero) {
  return error(formato("%s %s: %s", operacion, ruta.c_str(), causa(numero).c_str()));
}

}  // namespace

resultado_o<std::unique_ptr<cerrojo>> tomarCerrojo(const std::filesystem::path& ruta) {
  // A few rounds are plenty: each lost one means a holder removed the file
  // between our open and our lock.
  for (int ronda = 0; ronda < 16; ++ronda) {
    const int fd = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return falla(errorDe("open", ruta, errno));
    int hecho;
    while ((hecho = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (hecho != 0) {
      const int numero = errno;
      ::close(fd);
      if (numero == EWOULDBLOCK) return std::unique_ptr<cerrojo>();
      return falla(errorDe("flock", ruta, numero));
    }
    struct stat abierto {
    }, nombrado{};
    if (::fstat(fd, &abierto) == 0 && ::lstat(ruta.c_str(), &nombrado) == 0 && abierto.st_dev == nombrado.st_dev &&
        abierto.st_ino == nombrado.st_ino) {
      return std::unique_ptr<cerrojo>(new cerrojoPosix(fd, ruta));
    }
    ::close(fd);
  }
  return falla(errorDe("flock", ruta, EAGAIN));
}

}  // namespace velarta::sistema
