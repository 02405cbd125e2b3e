// Signs fuzzed data in every placement with a throwaway key and checks that
// each signed document re-reads as XML, that an enveloped signature leaves
// the rest of the input as it was, and that the result can be co-signed.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "p12/autofirmado.hpp"
#include "xades/xades.hpp"
#include "xml/xml.hpp"

namespace {

struct identidadDePrueba {
  std::unique_ptr<prueba::firmadorRapido> clave;
  std::vector<velarta::certificado> cadena;
};

// Made once; the name carries what XML and RFC 4514 must escape.
const identidadDePrueba& identidad() {
  static const identidadDePrueba id = [] {
    const auto a = prueba::hacerAutofirmado({.nombre = {{"C", "ES"}, {"CN", "Prueba, & <ñ>"}}, .serie = 4660});
    identidadDePrueba i;
    i.clave = std::make_unique<prueba::firmadorRapido>(a.clave.get());
    i.cadena.push_back(a.certificado);
    return i;
  }();
  return id;
}

velarta::resultado_o<std::string> firmar(std::string_view datos, velarta::colocacion donde, bool cofirmar) {
  velarta::opcionesXML o;
  o.donde = donde;
  o.cofirmar = cofirmar;
  o.rol = "emisor";
  const auto& id = identidad();
  return velarta::firmarXML(datos, *id.clave, id.cadena, o, velarta::instante{}, std::chrono::seconds(3600));
}

std::size_t altos(std::string_view s) {
  std::size_t n = 0;
  for (const char b : s) n += static_cast<unsigned char>(b) >= 0x80;
  return n;
}

// The signed document re-reads as XML, and in a document that declares
// US-ASCII the signature adds no byte above 0x7F (the reader itself, which
// reads that label as windows-1252, would not notice one).
void comprobarXML(const std::string& firmado, std::string_view entrada) {
  if (!velarta::leerXML(firmado)) std::abort();
  if (velarta::declaraASCII(firmado) && altos(firmado) > altos(entrada)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  // The first byte chooses the placement, so that each run signs once or twice.
  if (largo == 0) return 0;
  using velarta::colocacion;
  constexpr colocacion kColocaciones[] = {colocacion::envuelta, colocacion::envolvente, colocacion::separada,
                                          colocacion::facturae};
  const colocacion donde = kColocaciones[datos[0] % 4];
  const bool cofirmarLaEntrada = (datos[0] & 4) != 0;
  const std::string_view entrada(reinterpret_cast<const char*>(datos + 1), largo - 1);
  if (cofirmarLaEntrada) {
    // The input itself may already hold signatures.
    if (const auto r = firmar(entrada, donde, true)) comprobarXML(*r, entrada);
    return 0;
  }
  const auto r = firmar(entrada, donde, false);
  if (!r) return 0;
  comprobarXML(*r, entrada);
  if (donde == colocacion::envuelta || donde == colocacion::facturae) {
    // Everything outside the signature stays as it was.
    const auto cierre = static_cast<std::size_t>(velarta::leerXML(entrada).value().cierre);
    if (r->compare(0, cierre, entrada.substr(0, cierre)) != 0) std::abort();
    if (r->compare(r->size() - (entrada.size() - cierre), std::string::npos, entrada.substr(cierre)) != 0) {
      std::abort();
    }
  }
  if (donde == colocacion::envolvente) {
    // An enveloping signature cannot be co-signed.
    if (firmar(*r, colocacion::envuelta, true)) std::abort();
    return 0;
  }
  const auto otra = firmar(*r, donde, true);
  if (otra) {
    comprobarXML(*otra, *r);
  } else if (!otra.error().texto().starts_with("el identificador ") &&
             !otra.error().texto().starts_with("illegal base64 data")) {
    // Only a CONTENT element of the input itself (a repeated Id, bad
    // Base64) may stop the co-signature of what was just signed.
    std::abort();
  }
  return 0;
}
