// Where the signing identity comes from (a PKCS#12 file named in the
// environment, or the Windows store), how its chain is completed from the
// certificates at hand and the data folder's `cadena.pem`, and the
// `certificado` command that shows it.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "der/certificado.hpp"
#include "base/archivo.hpp"
#include "base/error.hpp"
#include "p12/firmante.hpp"

namespace velarta {

// Where the identity comes from, as the process was started: a PKCS#12 file
// (VELARTA_P12, password VELARTA_CLAVE), or the system's certificate store.
struct origenDeIdentidad {
  std::string p12;         // the file's path as UTF-8 text; empty: the store
  std::string contrasena;  // the file's password, empty when none was given
  // The store's identity: its chain completed from `extra`; `interactivo`
  // allows the selection dialog. Absent: the store is never asked.
  std::function<resultado_o<firmante>(const std::vector<certificado>& extra, bool interactivo)> almacen;
  // How the PKCS#12 file and `cadena.pem` are read (only regular files; the
  // data folder's own only when they are the user's).
  disco archivos;
};

// The identity: from the PKCS#12 file of `origen` when it names one,
// otherwise from the store (`dialogo` allows its selection dialog).
// Both complete the chain with the certificates of `cadena.pem` in `carpetaDatos`;
// the file's identity has "archivo RUTA" as its origen.
// Without `dialogo` the chain must end in a self-issued certificate, or
// "falta el certificado de la autoridad «CN del emisor»: hay que añadirlo a
// RUTA/cadena.pem". Other errors: those of autoridades, "VELARTA_P12: %w"
// when the file cannot be read, those of cargarP12 and the store unchanged.
// Validity is left to the caller (firmante::vigente).
resultado_o<firmante> elCertificado(const origenDeIdentidad& origen, const std::filesystem::path& carpetaDatos,
                                    bool dialogo);

// The certificates of `carpetaDatos`/cadena.pem in file order: the content of every
// PEM block, whatever its label, read as one DER certificate; no file gives
// none. A block that is not a certificate: "cadena.pem: %w". Other failures
// to read the file come back as the file system's error.
resultado_o<std::vector<certificado>> autoridades(const std::filesystem::path& carpetaDatos,
                                                  const disco& archivos = {});

// The decoded contents of the PEM blocks (RFC 7468) of `texto`, in order.
// Text outside blocks, and blocks without their END line or whose Base64 is
// broken, are skipped as text.
std::vector<std::string> bloquesPEM(std::string_view texto);

// Whether `padre` issued `hijo`: its subject is `hijo`'s issuer byte for byte,
// OpenSSL's issuer check accepts it (key identifiers, keyCertSign where a key
// usage is given), a version 3 `padre` is a CA by its basic constraints, and
// its key verifies `hijo`'s signature.
bool emitidoPor(const certificado& hijo, const certificado& padre);

// The chain from `hoja`: while the last certificate is not self-issued, the
// last certificate of `pool` that issued it is appended; it stops when none
// did, and holds at most 9 certificates.
std::vector<certificado> cadenaDe(const certificado& hoja, const std::vector<certificado>& pool);

// The four lines of the `certificado` command, each ending in a line break:
// the signer's common name, "emitido por " and its issuer's, "caduca el "
// and the end of validity in UTC as dd-mm-yyyy, "certificados en la cadena: "
// and the length of the chain. Empty for an identity without certificates.
std::string lineasDelCertificado(const firmante& f);

// The `certificado` command: the identity of `carpetaDatos` without dialog, its
// four lines on `salida` and "origen: " with where it is kept (the file, the
// user's database, a card), then whether it can sign: its validity at `ahora`
// and an RSA key ("solo se admiten certificados RSA"), so a certificate that
// cannot sign is shown, then refused.
resultado_o<void> mostrarCertificado(const origenDeIdentidad& origen, const std::filesystem::path& carpetaDatos,
                                     instante ahora, std::ostream& salida);

}  // namespace velarta
