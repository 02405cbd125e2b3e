// The local timestamp authority of tests/e2e/sellos/autoridad.py, started on
// 127.0.0.1 for one test and stopped with it. POSIX only (posix_spawn, kill).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/apoyo.hpp"
#include "base/apoyo_puerto.hpp"
#include "p12/apoyo_pki.hpp"

extern char** environ;

namespace prueba {

class autoridadDePrueba final {
 public:
  // With `tls` (a certificate PEM file and its key), it serves HTTPS; `dir`
  // is the PKI whose sello.pem/.key sign the good tokens.
  explicit autoridadDePrueba(std::vector<std::string> tls = {}, const std::filesystem::path& dir = pki()) {
    const std::string script = (fuentes() / "tests" / "e2e" / "sellos" / "autoridad.py").string();
    const std::string puerto = (carpeta_ / "puerto").string();
    const std::string registro = (carpeta_ / "registro").string();
    const std::string pkiDir = dir.string();
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_addopen(&acciones, 2, registro.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<const char*> args = {"python3", script.c_str(), "--pki", pkiDir.c_str(), "--puerto", puerto.c_str()};
    if (tls.size() == 2) {
      args.push_back("--tls");
      args.push_back(tls[0].c_str());
      args.push_back(tls[1].c_str());
    }
    args.push_back(nullptr);
    const int r = posix_spawnp(&pid_, "python3", &acciones, nullptr, const_cast<char* const*>(args.data()), environ);
    posix_spawn_file_actions_destroy(&acciones);
    if (r != 0) throw std::runtime_error("no se puede lanzar autoridad.py");
    for (int i = 0; i < 200 && puerto_ == 0; ++i) {
      std::ifstream f(puerto);
      if (!(f >> puerto_)) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (puerto_ == 0) throw std::runtime_error("autoridad.py no escucha: " + leer(registro));
  }
  ~autoridadDePrueba() {
    ::kill(pid_, SIGTERM);
    int estado = 0;
    ::waitpid(pid_, &estado, 0);
  }
  autoridadDePrueba(const autoridadDePrueba&) = delete;
  autoridadDePrueba& operator=(const autoridadDePrueba&) = delete;

  int puerto() const { return puerto_; }
  // The address of one mode ("bien", "nonce", …).
  std::string url(const std::string& modo = "bien") const {
    return "http://127.0.0.1:" + std::to_string(puerto_) + "/" + modo;
  }
  // What it was asked, one line per request: "POST /bien application/timestamp-query".
  std::string peticiones() const { return leer(carpeta_ / "registro"); }

 private:
  carpetaTemporal carpeta_;
  pid_t pid_ = -1;
  int puerto_ = 0;
};

}  // namespace prueba
