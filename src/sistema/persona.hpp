// Whether the process at the client end of a loopback TCP connection runs as
// this program's user: the only proof a legacy page (protocol 3, no session)
// gives that it is the user's own browser.
//
// Windows (persona_windows.cpp): the IPv4 connection table with owning
// process ids (GetExtendedTcpTable from iphlpapi.dll of the system folder),
// then the user SID of that process's token against this process's.
// Other systems (persona_posix.cpp): Linux's own table, /proc/net/tcp, whose
// rows carry the owner's uid, against this process's effective uid.
// Every failure on the way answers no.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velarta {

// `par` is the peer's "address:port", `local` the service's end of the same
// connection. The row sought is the client's side: local end = `par`, remote
// end = `local`. Addresses are IPv4 only; an IPv6 form (IPv4-mapped too)
// answers no.
bool mismaPersona(std::string_view par, std::string_view local);

// Whether process `pid` runs as this program's user.
bool deEsteUsuario(std::uint32_t pid);

// An IPv4 endpoint as the connection tables hold it.
struct extremoIPv4 {
  std::uint32_t direccion = 0;  // a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d
  std::uint16_t puerto = 0;
  bool operator==(const extremoIPv4&) const = default;
};

// "a.b.c.d:port" in dotted decimal, each part without sign or spaces, port
// 0–65535; anything else (IPv6 and "[…]" forms included) gives nothing.
std::optional<extremoIPv4> leerExtremo(std::string_view texto);

// The owner (uid) of the row of a /proc/net/tcp text whose local end is
// `cliente` and whose remote end is `servicio`; nothing when no row matches
// or the text does not read as that table.
std::optional<std::uint32_t> duenoEnTablaTCP(std::string_view tabla, const extremoIPv4& cliente,
                                             const extremoIPv4& servicio);

// The owning process id of the row of a MIB_TCPTABLE_OWNER_PID buffer (the
// Windows layout: a little-endian row count, then 24-byte rows) whose local
// end is `cliente` and remote end `servicio`. Rows are read while the count
// lasts and whole rows remain in `tabla`.
std::optional<std::uint32_t> procesoEnTablaWindows(std::string_view tabla, const extremoIPv4& cliente,
                                                   const extremoIPv4& servicio);

}  // namespace velarta
