// Reading the two connection tables; the same on every system, so both are
// tested everywhere.
#include <charconv>
#include <cstring>
#include <sstream>
#include <string>

#include "sistema/persona.hpp"

namespace velarta {

namespace {

bool numero(std::string_view t, unsigned maximo, unsigned base, unsigned& valor) {
  if (t.empty()) return false;
  const auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), valor, base);
  return ec == std::errc() && fin == t.data() + t.size() && valor <= maximo;
}

std::uint32_t mayorPrimero(const unsigned char* b) {
  return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

// "0100007F:1F90": the address as the kernel's %08X of the network-order
// word in this machine's byte order, then the port in hexadecimal.
std::optional<extremoIPv4> extremoDeLinux(std::string_view t) {
  if (t.size() != 13 || t[8] != ':') return std::nullopt;
  unsigned palabra = 0, puerto = 0;
  if (!numero(t.substr(0, 8), 0xFFFFFFFFu, 16, palabra) || !numero(t.substr(9), 0xFFFF, 16, puerto)) {
    return std::nullopt;
  }
  const std::uint32_t crudo = palabra;
  unsigned char bytes[4];
  std::memcpy(bytes, &crudo, 4);
  return extremoIPv4{mayorPrimero(bytes), static_cast<std::uint16_t>(puerto)};
}

}  // namespace

std::optional<extremoIPv4> leerExtremo(std::string_view texto) {
  const std::size_t dosPuntos = texto.rfind(':');
  if (dosPuntos == std::string_view::npos) return std::nullopt;
  unsigned puerto = 0;
  if (!numero(texto.substr(dosPuntos + 1), 65535, 10, puerto)) return std::nullopt;
  std::string_view resto = texto.substr(0, dosPuntos);
  std::uint32_t direccion = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t punto = i < 3 ? resto.find('.') : resto.size();
    if (punto == std::string_view::npos) return std::nullopt;
    unsigned parte = 0;
    if (punto > 3 || !numero(resto.substr(0, punto), 255, 10, parte)) return std::nullopt;
    direccion = (direccion << 8) | parte;
    resto = i < 3 ? resto.substr(punto + 1) : std::string_view();
  }
  return extremoIPv4{direccion, static_cast<std::uint16_t>(puerto)};
}

std::optional<std::uint32_t> duenoEnTablaTCP(std::string_view tabla, const extremoIPv4& cliente,
                                             const extremoIPv4& servicio) {
  std::istringstream lineas{std::string(tabla)};
  std::string linea;
  if (!std::getline(lineas, linea)) return std::nullopt;  // the column titles
  while (std::getline(lineas, linea)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid …
    std::istringstream campos(linea);
    std::string sl, local, remoto, estado, colas, temporizador, reintentos, uid;
    if (!(campos >> sl >> local >> remoto >> estado >> colas >> temporizador >> reintentos >> uid)) continue;
    const auto l = extremoDeLinux(local), r = extremoDeLinux(remoto);
    if (!l || !r || *l != cliente || *r != servicio) continue;
    unsigned dueno = 0;
    if (!numero(uid, 0xFFFFFFFFu, 10, dueno)) return std::nullopt;
    return dueno;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> procesoEnTablaWindows(std::string_view tabla, const extremoIPv4& cliente,
                                                   const extremoIPv4& servicio) {
  constexpr std::size_t kFila = 24;
  if (tabla.size() < 4) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(tabla.data());
  const auto menorPrimero = [](const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
  };
  // dwLocalPort and dwRemotePort: the port in network order in the low 16 bits.
  const auto puerto = [](const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); };
  const std::uint32_t filas = menorPrimero(b);
  for (std::uint32_t i = 0; i < filas && 4 + kFila * (i + 1) <= tabla.size(); ++i) {
    const unsigned char* f = b + 4 + kFila * i;
    const extremoIPv4 local{mayorPrimero(f + 4), puerto(f + 8)};
    const extremoIPv4 remoto{mayorPrimero(f + 12), puerto(f + 16)};
    if (local == cliente && remoto == servicio) return menorPrimero(f + 20);
  }
  return std::nullopt;
}

}  // namespace velarta
