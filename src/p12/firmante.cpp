/*
 * Loads an identity on demand, judges whether its first certificate may sign, and makes RSA
 * signatures while leaving the private-key operation to the firmador interface. The RSA test reads
 * only the public key's DER, so it works the same wherever the private key lives, and both signing
 * and the length calculation go through it.
 */
#include "p12/firmante.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "der/der.hpp"
#include "der/oid.hpp"
#include "der/openssl.hpp"

namespace velarta {

namespace {

// Whether a DER SubjectPublicKeyInfo (RFC 5280 §4.1.2.7) holds an
// rsaEncryption key; RSASSA-PSS keys and every other kind are not.
bool esRSA(std::string_view spki) {
  der::lector r(spki);
  auto info = r.entrar(der::kSecuencia);
  if (!info) return false;
  auto alg = info->entrar(der::kSecuencia);
  if (!alg) return false;
  auto id = alg->leer(der::kOid);
  return id && id->completo == oid::kRsa;
}

}  // namespace

resultado_o<void> firmante::asegurar() {
  if (clave || !cargar) return {};
  auto cargado = cargar();
  if (!cargado) return std::unexpected(cargado.error());
  // Reached only after a successful load, so an error leaves these fields as they were. `cargar`
  // itself is kept.
  clave = cargado->clave;
  cadena = cargado->cadena;
  origen = cargado->origen;
  return {};
}

resultado_o<void> firmante::vigente(instante cuando) const {
  if (cadena.empty()) return falla("no hay ningún certificado cargado");
  const certificado& propio = cadena.front();
  // RFC 5280 §4.1.2.5: the period includes both of its ends.
  if (cuando < propio.desde() || cuando > propio.hasta()) return falla("el certificado está caducado");
  X509* x = propio.x509();
  // A certificate without a key-usage extension is unrestricted and passes. Presence is tested
  // apart from the value because X509_get_key_usage returns all bits set when the extension was
  // not recorded, which would pass the mask below.
  const bool conUso = X509_get_ext_by_NID(x, NID_key_usage, -1) >= 0;
  if (!conUso) return {};
  // A key-usage extension OpenSSL could not read gives no permission at all.
  const bool leido = (X509_get_extension_flags(x) & EXFLAG_KUSAGE) != 0;
  const std::uint32_t uso = leido ? X509_get_key_usage(x) : 0;
  if ((uso & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) != 0) return {};
  return falla("el certificado no es de firma");
}

resultado_o<void> claveAdmitida(const firmador& clave) {
  if (!esRSA(clave.clavePublica())) return falla("solo se admiten certificados RSA");
  return {};
}

resultado_o<std::string> firmarBytes(const firmador& clave, funcionHash h, std::string_view datos) {
  if (auto admitida = claveAdmitida(clave); !admitida) return std::unexpected(admitida.error());
  return clave.firmarResumen(h, resumir(h, datos));
}

std::size_t largoDeFirma(const firmador& clave) {
  const std::string spki = clave.clavePublica();
  if (!esRSA(spki)) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(spki.data());
  const openssl::clave k(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
  if (!k) return 0;
  // For RSA this is the modulus length in bytes: a 2048-bit key gives 256.
  const int n = EVP_PKEY_get_size(k.get());
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace velarta
