// The user's certificates on Linux, behind the store operations of
// p12/almacen.hpp: the user's NSS database (~/.pki/nssdb, where Chromium
// keeps them) and every token of the PKCS#11 modules the system registers
// with p11-kit (smart cards such as the DNIe through OpenSC), each through
// PKCS#11 (sistema/pkcs11.hpp). Included only by *_posix.cpp files and tests.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/hora.hpp"
#include "sistema/almacen.hpp"
#include "sistema/pkcs11.hpp"

namespace velarta {

// One line of the certificate choice dialog.
struct filaDeEleccion {
  std::string titular, emisor, caduca, origen;  // caduca: dd-mm-yyyy
};

struct configuracionLinux {
  std::string velartaCert;  // VELARTA_CERT as given
  reloj ahora;
  std::filesystem::path baseDeDatos;         // the user's NSS database folder; empty: none
  std::string moduloNSS = "libsoftokn3.so";  // NSS's module, which opens a database as a token
  std::vector<std::string> modulos;          // the token modules: p11-kit's proxy, or those named
  bool modulosOpcionales = false;            // a module that cannot be loaded is not reported
  std::filesystem::path autoridades;         // the system's authorities (PEM); empty: none
  pkcs11::pedidorDePin pedirPin;             // the PIN or password dialog
  // The choice dialog over `filas`: the index chosen, none when cancelled.
  std::function<std::optional<std::size_t>(const std::vector<filaDeEleccion>& filas)> elegir;
};

// The identity of those stores, chosen by delAlmacen (p12/almacen.hpp): its
// chain completed from the tokens' own certificates, `extra`, then the
// system's authorities. Its origen is "tarjeta «ETIQUETA»" or "base de datos
// de certificados del usuario (RUTA)". With no database and no token: "no hay
// ningún certificado de firma: indique en VELARTA_P12…"; with them but no
// candidate: "no hay ningún certificado de firma en vigor en …", naming
// where it looked and the modules that failed.
fuenteDelAlmacen almacenDeLinux(configuracionLinux c);

// The text of the PKCS#11 initialisation that opens `carpeta` (an NSS sql:
// database) read-only; none when the folder's name holds a quote.
std::optional<std::string> parametrosNSS(const std::filesystem::path& carpeta);

}  // namespace velarta
