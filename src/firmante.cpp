#include "firmante.hpp"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace velarta {

resultado_o<void> firmante::asegurar() {
  if (clave || !cargar) return {};
  auto cargado = cargar();
  if (!cargado) return std::unexpected(cargado.error());
  clave = cargado->clave;
  cadena = cargado->cadena;
  return {};
}

resultado_o<void> firmante::vigente(instante cuando) const {
  if (cadena.empty()) return falla("no hay ningún certificado cargado");
  const certificado& propio = cadena.front();
  // RFC 5280 §4.1.2.5: the period includes both of its ends.
  if (cuando < propio.desde() || cuando > propio.hasta()) return falla("el certificado está caducado");
  X509* x = propio.x509();
  const bool conUso = X509_get_ext_by_NID(x, NID_key_usage, -1) >= 0;
  if (!conUso) return {};
  // A key-usage extension OpenSSL could not read gives no permission at all.
  const bool leido = (X509_get_extension_flags(x) & EXFLAG_KUSAGE) != 0;
  const std::uint32_t uso = leido ? X509_get_key_usage(x) : 0;
  if ((uso & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) != 0) return {};
  return falla("el certificado no es de firma");
}

}  // namespace velarta
