// The peer check on Linux: /proc/net/tcp lists every IPv4 TCP socket with
// the uid that owns it; the client's row is compared with this process's
// effective uid. Other POSIX systems without that file always answer no.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sistema/persona.hpp"

namespace velarta {

namespace {

std::optional<std::string> leerTodo(const char* ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) return std::nullopt;
  return s.str();
}

}  // namespace

bool mismaPersona(std::string_view par, std::string_view local) {
  const auto cliente = leerExtremo(par);
  const auto servicio = leerExtremo(local);
  if (!cliente || !servicio) return false;
  const auto tabla = leerTodo("/proc/net/tcp");
  if (!tabla) return false;
  const auto dueno = duenoEnTablaTCP(*tabla, *cliente, *servicio);
  return dueno && *dueno == static_cast<std::uint32_t>(geteuid());
}

bool deEsteUsuario(std::uint32_t pid) {
  // "Uid:\treal\teffective\tsaved\tfs" of /proc/PID/status (proc(5)).
  const auto estado = leerTodo(("/proc/" + std::to_string(pid) + "/status").c_str());
  if (!estado) return false;
  std::istringstream lineas(*estado);
  for (std::string linea; std::getline(lineas, linea);) {
    if (!linea.starts_with("Uid:")) continue;
    std::istringstream campos(linea.substr(4));
    unsigned long real = 0, efectivo = 0;
    if (!(campos >> real >> efectivo)) return false;
    return efectivo == static_cast<unsigned long>(geteuid());
  }
  return false;
}

}  // namespace velarta
