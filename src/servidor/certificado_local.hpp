// The local TLS identity: a private authority that can vouch for 127.0.0.1
// and nothing else, and the server certificate it signed for the loopback
// WebSocket service. The authority's key lives only in memory while the pair
// is made, so nothing more can ever be issued under it once it is trusted.
#pragma once

#include <filesystem>
#include <string>

#include "base/archivo.hpp"
#include "base/error.hpp"
#include "base/hora.hpp"
#include "der/certificado.hpp"

namespace velarta {

// The three PEM texts of a new pair.
struct parLocal {
  std::string autoridad;  // "CERTIFICATE": the authority, self-signed
  std::string servidor;   // "CERTIFICATE": the TLS server certificate for 127.0.0.1
  std::string clave;      // "PRIVATE KEY": the server's key in PKCS#8
};

// Makes a new pair: two fresh P-256 keys, serials drawn below 2^120, ECDSA
// with SHA-256, validity from an hour before `ahora()` to five calendar
// years after it (the clock read again for the server). The authority is a
// CA of path length 0 for certificate signing only, with critical name
// constraints that permit 127.0.0.1/32 and exclude every DNS name, e-mail
// address and URI; the server certificate is for digital signature and TLS
// server authentication, with the IP address 127.0.0.1 as its only name.
// Errors: OpenSSL's text of the step that failed.
resultado_o<parLocal> crearCertificadoLocal(const reloj& ahora);

// The local authority in use and the full path of its file.
struct autoridadLocal {
  certificado ca;
  std::filesystem::path ruta;  // DATOS/local-ca.pem
};

// The local authority of the data folder `carpetaDatos`. When local-ca.pem does not
// exist, a new pair is made and written owner-only through `d` in the order
// local-clave.pem, local-cert.pem, local-ca.pem, so that an interrupted run
// leaves no authority behind; an existing local-ca.pem is used unchanged
// (the other two files are not looked at). It is read through `d` as a file
// of the data folder (the user's own, writable by no one else, an ordinary
// file: leerDeDatos). Errors: the file system's and d's refusals,
// "local-ca.pem está dañado" when it holds no PEM block, the parser's for a
// block that is not a certificate, "el certificado local no es de Velarta:
// borre RUTA y vuelva a instalar" when soloDeAqui refuses it.
resultado_o<autoridadLocal> preparar(const std::filesystem::path& carpetaDatos, const disco& d, const reloj& ahora);

// Whether `c` is restricted to this machine exactly as the local authority
// is made: a CA of path length 0 whose key usage is certificate signing
// alone, with critical name constraints (and no other critical extension
// OpenSSL does not know) that permit exactly the IP range 127.0.0.1/32 and
// no DNS name, e-mail address or URI, and exclude exactly one empty DNS
// name, one empty e-mail address and one empty URI.
bool soloDeAqui(const certificado& c);

// The TLS server identity of the data folder, as PEM texts that parse: the
// certificate of local-cert.pem and the key of local-clave.pem. Errors:
// "falta «velarta preparar»: %w" wrapping the file system's, the parser's, or
// d's refusal of a file that is not the user's own ordinary file (the two are
// read with leerDeDatos).
struct identidadTLS {
  std::string certificadoPEM;
  std::string clavePEM;  // PKCS#8
};
resultado_o<identidadTLS> cargarIdentidadTLS(const std::filesystem::path& carpetaDatos, const disco& d);

}  // namespace velarta
