// CMS signed-data (RFC 5652) in DER with the CAdES signed attributes: a whole
// file attached or detached, the CMS inside a PAdES signature, and co-signing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificado.hpp"
#include "error.hpp"
#include "firmante.hpp"
#include "orden.hpp"
#include "resumen.hpp"

namespace velarta {

// The options of one CMS signature.
struct opcionesCMS {
  funcionHash hash = funcionHash::sha256;
  std::optional<politica> pol;  // adds the signature-policy-identifier attribute
  bool soloCert = false;        // only the signer's certificate in `certificates`
  bool dentro = false;          // firmarCAdES: content inside (attached)
  bool enPDF = false;           // leaves out signing-time and content-hints
  std::string razon;            // reason, location and contact: for the PDF
  std::string lugar;            // signature dictionary, not written into the CMS
  std::string contacto;
};

// The signature value: RSA only ("solo se admiten certificados RSA"); the
// digest of `datos` with `h`, signed by the identity's signer.
resultado_o<std::string> firmarBytes(const firmador& clave, funcionHash h, std::string_view datos);

// The DER ContentInfo of a CAdES signature of `contenido`.
resultado_o<std::string> firmarCAdES(std::string_view contenido, const firmador& clave,
                                     const std::vector<certificado>& cadena, const opcionesCMS& o,
                                     instante cuando);

// The DER ContentInfo for a content whose digest is `resumen`; `contenido`
// goes inside when given (PAdES passes none).
resultado_o<std::string> cmsCon(std::optional<std::string_view> contenido, std::string_view resumen,
                                const firmador& clave, const std::vector<certificado>& cadena,
                                const opcionesCMS& o, instante cuando);

// Adds a signer to the existing DER signature `firma`; refusals read
// "no es una firma CAdES que se pueda ampliar".
resultado_o<std::string> cofirmarCAdES(std::string_view firma, const firmador& clave,
                                       const std::vector<certificado>& cadena, const opcionesCMS& o,
                                       instante cuando);

}  // namespace velarta
