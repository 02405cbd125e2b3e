#include "der/politica.hpp"

#include "base/texto.hpp"
#include "der/resumen.hpp"

namespace velarta {

namespace {
constexpr std::string_view kSha1XMLDSig = filaDe(funcionHash::sha1).uri;
}  // namespace

politica politicaFacturaE() {
  const auto& f = kPoliticasConocidas[2];
  return politica{std::string(f.id), std::string(kSha1XMLDSig), std::string(f.huellaXML), "", ""};
}

resultado_o<std::optional<politica>> politicaDe(const opciones& p, std::string_view formato) {
  const auto valor = [&p](std::string_view clave) -> std::string {
    const auto v = p.find(clave);
    return v == p.end() ? std::string() : v->second;
  };

  if (const std::string integrada = valor("expPolicy"); !integrada.empty()) {
    // The policies of the Spanish General State Administration (AGE), as
    // published by the Ministry; the digest is the SHA-1 of the document.
    if (integrada == "FirmaAGE") {
      const auto& p19 = kPoliticasConocidas[0];
      return politica{"urn:oid:" + std::string(p19.id), std::string(kSha1XMLDSig), std::string(p19.huellaCMS),
                      std::string(p19.url), ""};
    }
    if (integrada == "FirmaAGE18") {
      // Version 1.8 was published with a different digest for its XAdES form.
      const auto& p18 = kPoliticasConocidas[1];
      const std::string_view resumen = formato == "XAdES" ? p18.huellaXML : p18.huellaCMS;
      return politica{"urn:oid:" + std::string(p18.id), std::string(kSha1XMLDSig), std::string(resumen),
                      std::string(p18.url), ""};
    }
    return falla("política de firma desconocida: " + mostrar(integrada));
  }

  const std::string id = valor("policyIdentifier");
  if (id.empty()) return std::optional<politica>();
  const std::string hash = valor("policyIdentifierHash");
  const std::string alg = valor("policyIdentifierHashAlgorithm");
  if (hash.empty() || alg.empty()) return falla("la política de firma llega incompleta");
  return politica{id, alg, hash, valor("policyQualifier"), valor("policyDescription")};
}

}  // namespace velarta
