// PKCS#12 (RFC 7292) files: from the file's bytes and password to a signing
// identity.
//
// The decoding proper (integrity MAC, bag decryption, key and certificates)
// is OpenSSL's. OpenSSL is only ever given DER: a file written in BER
// (indefinite lengths, octet strings in pieces) is first brought to DER here,
// and because its integrity MAC covers the exact bytes of the authenticated
// safe, that MAC is checked over the bytes as read and a new one is written
// over the converted bytes. A file already in DER reaches OpenSSL unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "der/ber.hpp"
#include "der/certificado.hpp"
#include "base/error.hpp"
#include "p12/firmante.hpp"
#include "der/resumen.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace velarta {

// The identity in the PKCS#12 file `archivo` protected by `contrasena` (UTF-8).
// `clave` of the result is the file's one private key, `cadena` is built by
// cadenaDe from the leaf and a pool of the file's other certificates (file
// order) followed by `extra`. The leaf is the first certificate of the file,
// in file order, whose public key is the private key's: files written by NSS
// put the authorities first. `cargar` stays empty.
// Errors: those of p12EnDER; "no se puede abrir el certificado: %w" when the
// decoder refuses the bytes (its own text in %w); "el certificado no trae
// clave de firma" when the key cannot sign. No message carries the password.
resultado_o<firmante> cargarP12(std::string_view archivo, std::string_view contrasena,
                                const std::vector<certificado>& extra);

// The bytes to hand to the decoder: `archivo` itself when it is one DER
// element, otherwise its DER conversion (what follows the top-level element
// is dropped); when the authenticated safe itself had to be converted, the
// MAC of the bytes as read is checked with `contrasena` and the PFX is rebuilt in
// DER with a new MAC (same algorithm, salt and iteration count).
// Errors: "el archivo del certificado está dañado", "tipo de protección del
// certificado no admitido: %v" (the MAC's OID, dotted), "la contraseña del
// certificado no es correcta", "no se puede calcular el código de integridad
// del certificado" (OpenSSL failed while writing the new MAC).
resultado_o<std::string> p12EnDER(std::string_view archivo, std::string_view contrasena);

// The bound on every iteration count a file gives (MAC, PBKDF2, PKCS#12
// encryption): enough for any real file, and a file cannot hold the program
// for minutes.
inline constexpr long long kIteracionesMaximas = 10'000'000;
// 1 to kIteracionesMaximas.
bool iteracionesAdmitidas(long long n);

// der::aDER (BER to DER) with this unit's message for any failure: "el
// archivo del certificado está dañado".
resultado_o<der::convertido> aDER(std::string_view datos, int profundidad);

// The PKCS#12 integrity MAC (RFC 7292 appendix B.2 with ID byte 3, then
// HMAC) of `datos` with hash `h`, the password `contrasena` (UTF-8; written as
// UTF-16BE with surrogate pairs plus two zero bytes), `sal` and `iteraciones`
// (at least 1). A password that is not UTF-8 is taken byte by byte as Latin-1.
// Empty when OpenSSL fails.
std::string selloP12(funcionHash h, std::string_view contrasena, std::string_view sal, std::string_view datos,
                     std::uint32_t iteraciones);

// The PFX fields read when a converted file must be rebuilt (RFC 7292 §4):
// views into the DER bytes given to leerPFX.
struct camposPFX {
  std::string_view version;        // the INTEGER element, whole
  std::string_view segura;         // the authenticated safe: the OCTET STRING's value
  std::string_view oidMac;         // the content of the MAC algorithm's OBJECT IDENTIFIER
  std::string_view parametrosMac;  // what follows that OID in its AlgorithmIdentifier
  std::string_view resumen;        // the stored MAC
  std::string_view sal;            // macSalt
  std::uint32_t iteraciones = 1;   // 1 when absent
};

// Reads those fields from a DER PFX; what follows iterations, macData or the
// PFX is ignored. Error: "el archivo del certificado está dañado" (a field
// missing or malformed, contentType other than id-data, no macData,
// iterations outside 1 to 10,000,000).
resultado_o<camposPFX> leerPFX(std::string_view der);

// What the decoder takes out of a PKCS#12 file.
struct contenidoP12 {
  std::shared_ptr<EVP_PKEY> clave;  // the one private key
  certificado hoja;                 // the first certificate whose public key is that key's
  std::vector<certificado> otros;   // the other certificates, in file order
};

// The decoder: OpenSSL reads the DER PFX `der`, checks its integrity MAC
// with `contrasena` (PBMAC1, RFC 9579, which OpenSSL 3.0 cannot check, is checked
// here), decrypts its bags and returns the key and certificates. A file
// without macData has no integrity to check. Iteration counts outside 1 to
// 10,000,000 are refused before any hashing. The errors are its own texts
// (the caller wraps them); none carries the password.
resultado_o<contenidoP12> abrirP12(std::string_view der, std::string_view contrasena);

}  // namespace velarta
