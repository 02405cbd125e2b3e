// firmarPDF with the program's own CMS builder. Kept apart from the rest of
// the unit so that code using only the PDF signer does not need the builder.
#include "pades/pades.hpp"
#include "pades/pades_interno.hpp"

namespace velarta {

namespace {

piezasPDF propias() {
  piezasPDF piezas;
  piezas.cms = [](std::string_view resumen, const firmador& k, const std::vector<certificado>& c, const opcionesCMS& op,
                  instante t) { return cmsCon(std::nullopt, resumen, k, c, op, t); };
  return piezas;
}

}  // namespace

resultado_o<std::string> firmarPDF(std::string_view datos, const firmador& clave,
                                   const std::vector<certificado>& cadena, const std::optional<sello>& estampa,
                                   opcionesCMS o, instante cuando) {
  return firmarPDFCon(propias(), datos, clave, cadena, estampa, std::move(o), cuando);
}

resultado_o<void> firmarPDF(const fuente& entrada, sumidero& s, const firmador& clave,
                            const std::vector<certificado>& cadena, const std::optional<sello>& estampa, opcionesCMS o,
                            instante cuando) {
  return firmarPDFCon(propias(), entrada, s, clave, cadena, estampa, std::move(o), cuando);
}

}  // namespace velarta
