// firmarPDF with the program's own CMS builder. Kept apart from the rest of
// the unit so that code using only the PDF signer does not need the builder.
#include "pades/pades.hpp"

namespace velarta {

resultado_o<std::string> firmarPDF(std::string_view datos, const firmador& clave,
                                   const std::vector<certificado>& cadena, const std::optional<sello>& estampa,
                                   opcionesCMS o, instante cuando) {
  piezasPDF piezas;
  piezas.cms = [](std::string_view resumen, const firmador& k, const std::vector<certificado>& c,
                  const opcionesCMS& op, instante t) { return cmsCon(std::nullopt, resumen, k, c, op, t); };
  return firmarPDFCon(piezas, datos, clave, cadena, estampa, std::move(o), cuando);
}

}  // namespace velarta
