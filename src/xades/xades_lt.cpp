// Long-term validation data in XAdES signatures: CertificateValues and
// RevocationValues appended to their UnsignedSignatureProperties (ETSI EN
// 319 132-1 §5.5.1, §5.5.2) by anadirPropiedadesSinFirmar.
#include <vector>

#include "base/base64.hpp"
#include "xades/xades.hpp"

namespace velarta {

namespace {

std::string elemento(const std::string& p, std::string_view local, std::string_view dentro) {
  return "<" + p + std::string(local) + ">" + std::string(dentro) + "</" + p + std::string(local) + ">";
}

// The text of the new properties, with `p` the prefix and its colon.
std::string valores(const std::string& p, const std::vector<std::string>& certificados,
                    const std::vector<std::string>& crls, const std::vector<std::string>& ocsp) {
  std::string r;
  if (!certificados.empty()) {
    std::string dentro;
    for (const auto& c : certificados) dentro += elemento(p, "EncapsulatedX509Certificate", aBase64(c));
    r += elemento(p, "CertificateValues", dentro);
  }
  if (!crls.empty() || !ocsp.empty()) {
    std::string listas, respuestas;
    for (const auto& c : crls) listas += elemento(p, "EncapsulatedCRLValue", aBase64(c));
    for (const auto& o : ocsp) respuestas += elemento(p, "EncapsulatedOCSPValue", aBase64(o));
    std::string dentro;
    if (!listas.empty()) dentro += elemento(p, "CRLValues", listas);
    if (!respuestas.empty()) dentro += elemento(p, "OCSPValues", respuestas);
    r += elemento(p, "RevocationValues", dentro);
  }
  return r;
}

}  // namespace

resultado_o<std::string> anadirValidacionXAdES(std::string_view xml, const std::vector<std::string>& certificados,
                                               const std::vector<std::string>& crls,
                                               const std::vector<std::string>& ocsp) {
  // Every signature gets the data: each one is validated on its own.
  auto r = anadirPropiedadesSinFirmar(xml, [&](const firmaAmpliable& f) -> resultado_o<std::optional<std::string>> {
    return valores(f.px.empty() ? "" : f.px + ":", certificados, crls, ocsp);
  });
  if (!r) return std::unexpected(r.error());
  if (!*r) return falla("no es una firma XAdES que se pueda ampliar");
  return std::move(**r);
}

}  // namespace velarta
