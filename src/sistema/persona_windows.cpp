// The peer check on Windows: the owning process of the client's row of the
// IPv4 connection table, and the user SID of its token against this
// process's.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sistema/persona.hpp"
#include "sistema/comun_windows.hpp"

namespace velarta {

namespace {

constexpr DWORD kTablaConexiones = 4;  // TCP_TABLE_OWNER_PID_CONNECTIONS
constexpr int kLlamadasMaximas = 5;
constexpr ULONG kFamiliaIPv4 = 2;  // AF_INET

using funcionTabla = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, ULONG, ULONG);

// GetExtendedTcpTable from the system folder's iphlpapi.dll only, so a DLL
// planted beside the program is never loaded.
funcionTabla tablaExtendida() {
  static const funcionTabla f = [] {
    HMODULE m = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (m == nullptr) return funcionTabla(nullptr);
    return reinterpret_cast<funcionTabla>(reinterpret_cast<void*>(GetProcAddress(m, "GetExtendedTcpTable")));
  }();
  return f;
}

// The table, grown to the size Windows asks for, at most five calls.
std::optional<std::string> tablaTCP() {
  const funcionTabla f = tablaExtendida();
  if (f == nullptr) return std::nullopt;
  std::string buffer(65536, '\0');
  for (int i = 0; i < kLlamadasMaximas; ++i) {
    DWORD largo = static_cast<DWORD>(buffer.size());
    const DWORD r = f(buffer.data(), &largo, FALSE, kFamiliaIPv4, kTablaConexiones, 0);
    if (r == NO_ERROR) {
      buffer.resize(std::min<std::size_t>(buffer.size(), largo));
      return buffer;
    }
    if (r != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    buffer.assign(largo, '\0');
  }
  return std::nullopt;
}

using handle = manija;

// The TOKEN_USER of a token: the buffer starts at 50 bytes and grows to the
// size Windows reports.
std::optional<std::vector<unsigned char>> usuarioDe(HANDLE token) {
  std::vector<unsigned char> b(50);
  for (int i = 0; i < 2; ++i) {
    DWORD largo = 0;
    if (GetTokenInformation(token, TokenUser, b.data(), static_cast<DWORD>(b.size()), &largo)) return b;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || largo <= b.size()) return std::nullopt;
    b.resize(largo);
  }
  return std::nullopt;
}

std::optional<std::vector<unsigned char>> usuarioDelProceso(HANDLE proceso) {
  HANDLE t = nullptr;
  if (!OpenProcessToken(proceso, TOKEN_QUERY, &t)) return std::nullopt;
  const handle token(t);
  return usuarioDe(token.get());
}

}  // namespace

bool deEsteUsuario(std::uint32_t pid) {
  // Declared first so that the token (inside usuarioDelProceso) is closed
  // before the process handle.
  const handle proceso(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!proceso) return false;
  const auto suyo = usuarioDelProceso(proceso.get());
  if (!suyo) return false;
  const auto mio = usuarioDelProceso(GetCurrentProcess());
  if (!mio) return false;
  const auto* a = reinterpret_cast<const TOKEN_USER*>(suyo->data());
  const auto* b = reinterpret_cast<const TOKEN_USER*>(mio->data());
  return EqualSid(a->User.Sid, b->User.Sid) != FALSE;
}

bool mismaPersona(std::string_view par, std::string_view local) {
  const auto cliente = leerExtremo(par);
  const auto servicio = leerExtremo(local);
  if (!cliente || !servicio) return false;
  const auto tabla = tablaTCP();
  if (!tabla) return false;
  const auto pid = procesoEnTablaWindows(*tabla, *cliente, *servicio);
  return pid && deEsteUsuario(*pid);
}

}  // namespace velarta
