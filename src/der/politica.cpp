#include "der/politica.hpp"

#include "base/texto.hpp"
#include "der/resumen.hpp"

namespace velarta {

namespace {
constexpr std::string_view kSha1XMLDSig = filaDe(funcionHash::sha1).uri;
}  // namespace

resultado_o<std::optional<politica>> politicaDe(const opciones& p, std::string_view formato) {
  const auto valor = [&p](std::string_view clave) -> std::string {
    const auto v = p.find(clave);
    return v == p.end() ? std::string() : v->second;
  };

  if (const std::string integrada = valor("expPolicy"); !integrada.empty()) {
    // The policies of the Spanish General State Administration (AGE), as
    // published by the Ministry; the digest is the SHA-1 of the document.
    if (integrada == "FirmaAGE") {
      return politica{"urn:oid:2.16.724.1.3.1.1.2.1.9", std::string(kSha1XMLDSig), "G7roucf600+f03r/o0bAOQ6WAs0=",
                      "https://sede.administracion.gob.es/politica_de_firma_anexo_1.pdf", ""};
    }
    if (integrada == "FirmaAGE18") {
      // Version 1.8 was published with a different digest for its XAdES form.
      const char* resumen = formato == "XAdES" ? "V8lVVNGDCPen6VELRD1Ja8HARFk=" : "7SxX3erFuH31TvAw9LZ70N7p1vA=";
      return politica{"urn:oid:2.16.724.1.3.1.1.2.1.8", std::string(kSha1XMLDSig), resumen,
                      "http://administracionelectronica.gob.es/es/ctt/politicafirma/politica_firma_AGE_v1_8.pdf", ""};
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
