// The long-term additions on arbitrary signatures: the first byte picks the
// format (C CAdES, X XAdES, anything else PAdES), the rest is the signature,
// outside input. Whatever it is, each call refuses it or keeps what it had:
// CAdES gives a CMS OpenSSL reads whole, unchanged by a second pass, and
// read whole again with archive timestamps; XAdES
// gives the input with pieces put in (one a signature, an empty-element tag
// opened for it at most) that reads as XML when the input did; PAdES gives the input as its prefix and a store
// its catalog names.

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "cades/cms_entero.hpp"
#include "cades/cades.hpp"
#include "pades/pades.hpp"
#include "xades/xades.hpp"
#include "p12/autofirmado.hpp"

namespace {

// A real certificate: OpenSSL reads what goes into a CMS's certificates.
// The CRL and the OCSP response need only be DER (CMS crls take an `other`
// of any content; OpenSSL checks a CertificateList, so CAdES gets none).
const std::vector<std::string> kCerts = {prueba::hacerAutofirmado({.nombre = {{"CN", "fuzz"}}}).certificado.der()};
const std::vector<std::string> kListas = {std::string("\x30\x03\x02\x01\x02", 5)};
const std::vector<std::string> kOcsp = {std::string("\x30\x03\x0A\x01\x00", 5)};

// A SignedData with one signer, as a timestamp token is, for the archive
// timestamp's sealer.
const std::string& tokenDePrueba() {
  static const std::string t = [] {
    const auto a = prueba::hacerAutofirmado({.nombre = {{"CN", "sellos"}}});
    const velarta::claveEnMemoria clave(a.clave.get());
    const auto cuando = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    return *velarta::firmarCAdES("token", clave, {a.certificado}, {}, cuando);
  }();
  return t;
}

void cades(std::string_view firma) {
  const auto r = velarta::anadirValidacionCAdES(firma, kCerts, {}, kOcsp);
  if (!r) return;
  const auto otra = velarta::anadirValidacionCAdES(*r, kCerts, {}, kOcsp);
  if (!otra || *otra != *r) std::abort();
  // OpenSSL must read what it read before.
  if (prueba::esCMS(firma) && !prueba::esCMS(*r)) std::abort();
  const auto sellar = [](velarta::funcionHash, std::string_view) -> velarta::resultado_o<std::string> {
    return tokenDePrueba();
  };
  const auto archivada =
      velarta::sellarArchivoCAdES(*r, std::string_view("datos"), sellar, velarta::funcionHash::sha256);
  if (archivada && prueba::esCMS(*r) && !prueba::esCMS(*archivada)) std::abort();
}

void xades(std::string_view xml) {
  const auto r = velarta::anadirValidacionXAdES(xml, kCerts, kListas, kOcsp);
  if (!r) return;
  // Every byte of the input is there in order, but the '/' of an "/>" that
  // was opened.
  std::size_t i = 0;
  for (const char c : *r) {
    if (i < xml.size() && c == xml[i]) {
      ++i;
    } else if (i + 1 < xml.size() && xml[i] == '/' && xml[i + 1] == '>' && c == '>') {
      i += 2;
    }
  }
  if (r->size() <= xml.size() || i != xml.size()) std::abort();
  if (velarta::leerXML(xml) && !velarta::leerXML(*r)) std::abort();
}

void pades(std::string_view pdf) {
  auto s = velarta::sumidero::memoria();
  if (!velarta::anadirValidacionPAdES(velarta::fuente::deBytes(pdf), s, kCerts, kListas, kOcsp)) return;
  const auto r = s.tomar();
  if (r.substr(0, pdf.size()) != pdf) std::abort();
  auto d = velarta::pdf::abrir(r);
  if (!d || !d->catalogo().clave("DSS").esDiccionario()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  if (largo == 0) return 0;
  const std::string_view resto(reinterpret_cast<const char*>(datos) + 1, largo - 1);
  if (datos[0] == 'C')
    cades(resto);
  else if (datos[0] == 'X')
    xades(resto);
  else
    pades(resto);
  return 0;
}
