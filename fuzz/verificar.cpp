// verificarFirmas on arbitrary bytes: the file to check is outside input
// for every reader the verifier has (CMS, XML signatures, PDF signature
// dictionaries and their later updates). Whatever it is, the call gives a
// verdict for each signature or a Spanish error, and the report writes.
// The same bytes go to the revocation readers as an OCSP response, a CRL,
// a CMS `other` revocation choice and CAdES values: the seeds' chains lead
// to no trusted root here, so the whole-file road alone would not reach them.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/fuente.hpp"
#include "verificar/apoyo_confianza.hpp"
#include "verificar/verificar.hpp"
#include "verificar/verificar_interno.hpp"

namespace {

void revocacion(std::string_view bytes) {
  velarta::revocacionEmbebida r;
  velarta::otraRevocacionCMS(bytes, r.ocsps);
  velarta::valoresCAdES(bytes, bytes, r);
  r.ocsps.emplace_back(bytes);
  r.crls.emplace_back(bytes);
  X509* ca = autoridadDePrueba().x509();
  velarta::firmaVerificada f;
  velarta::comprobarRevocacion({ca, ca}, {ca}, r, confianzaDePrueba().ahora, confianzaDePrueba().ahora, f);
  if (f.revocacion.empty() || f.estadoRevocacion.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view bytes(reinterpret_cast<const char*>(datos), largo);
  revocacion(bytes);
  // Half of the input as a detached signature's data, so that path runs too.
  const velarta::fuente archivo = velarta::fuente::deBytes(bytes);
  const velarta::fuente firmado = velarta::fuente::deBytes(bytes.substr(largo / 2));
  auto informe = velarta::verificarFirmas(archivo, &firmado, confianzaDePrueba());
  if (!informe) {
    if (informe.error().texto().empty()) __builtin_trap();
    return 0;
  }
  if (informe->firmas.empty()) __builtin_trap();
  (void)velarta::textoDelInforme(*informe);
  (void)velarta::jsonDelInforme(*informe).compacto();
  return 0;
}
