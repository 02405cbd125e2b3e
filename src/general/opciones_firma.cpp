#include "general/opciones_firma.hpp"

#include "base/texto.hpp"
#include "der/resumen.hpp"

namespace velarta {

namespace {

constexpr std::string_view kSha1XMLDSig = filaDe(funcionHash::sha1).uri;

// One row a key: adding an option is a line here and its name in the
// format's list above.
#define VELARTA_CAMPO(clave, formatos, miembro) \
  campoDeOpcion{clave, formatos, [](opcionesFirma& o) -> std::string& { return o.miembro; }}
constexpr campoDeOpcion kCampos[] = {
    VELARTA_CAMPO("expPolicy", "CXP", politicaIntegrada),
    VELARTA_CAMPO("policyIdentifier", "CXP", politicaId),
    VELARTA_CAMPO("policyIdentifierHash", "CXP", politicaHash),
    VELARTA_CAMPO("policyIdentifierHashAlgorithm", "CXP", politicaAlgoritmo),
    VELARTA_CAMPO("policyQualifier", "CXP", politicaUrl),
    VELARTA_CAMPO("policyDescription", "CXP", politicaDescripcion),
    VELARTA_CAMPO("includeOnlySignningCertificate", "CXP", soloCertificado),
    VELARTA_CAMPO("profile", "CXP", perfil),
    VELARTA_CAMPO("mode", "CXP", modo),
    VELARTA_CAMPO("format", "CXP", colocacion),
    VELARTA_CAMPO("referencesDigestMethod", "X", resumenReferencias),
    VELARTA_CAMPO("signerClaimedRoles", "X", papeles),
    VELARTA_CAMPO("signatureSubFilter", "P", subfiltro),
    VELARTA_CAMPO("certificationLevel", "P", certificacion),
    VELARTA_CAMPO("obfuscateCertText", "P", datosOcultos),
    VELARTA_CAMPO("visibleSignature", "P", firmaVisible),
    VELARTA_CAMPO("layer2Text", "P", sello.plantilla),
    VELARTA_CAMPO("layer2FontFamily", "P", sello.familia),
    VELARTA_CAMPO("layer2FontSize", "P", sello.tamano),
    VELARTA_CAMPO("selloBorde", "P", sello.borde),
    VELARTA_CAMPO("signaturePage", "P", sello.pagina),
    VELARTA_CAMPO("signaturePositionOnPageLowerLeftX", "P", sello.posicion[0]),
    VELARTA_CAMPO("signaturePositionOnPageLowerLeftY", "P", sello.posicion[1]),
    VELARTA_CAMPO("signaturePositionOnPageUpperRightX", "P", sello.posicion[2]),
    VELARTA_CAMPO("signaturePositionOnPageUpperRightY", "P", sello.posicion[3]),
    VELARTA_CAMPO("signReason", "P", sello.razon),
    VELARTA_CAMPO("signatureProductionCity", "P", sello.lugar),
    VELARTA_CAMPO("signerContact", "P", sello.contacto),
};
#undef VELARTA_CAMPO

}  // namespace

resultado_o<void> soloConocidas(const opciones& p, std::string_view admitidas) {
  const std::string lista = " " + std::string(admitidas) + " ";
  // Counted, not judged by the joined text: an unknown empty name joins to
  // nothing but is still unknown.
  std::size_t cuantas = 0;
  std::string desconocidas;
  for (const auto& [nombre, valor] : p) {  // the map keeps names in byte order
    if (nombre == "headless" || nombre == "filter" || nombre == "filters" || nombre.starts_with("filters.")) continue;
    if (lista.find(" " + nombre + " ") != std::string::npos) continue;
    if (cuantas++ > 0) desconocidas += ", ";
    desconocidas += nombre;
  }
  if (cuantas == 0) return {};
  return falla("opciones de firma desconocidas: " + mostrar(desconocidas));
}

std::span<const campoDeOpcion> camposDeOpciones() { return kCampos; }

opcionesFirma opcionesFirmaDe(const opciones& p) {
  opcionesFirma o;
  for (const auto& c : kCampos)
    if (const auto v = p.find(c.clave); v != p.end()) c.campo(o) = v->second;
  return o;
}

resultado_o<std::optional<politica>> politicaDe(const opcionesFirma& o, std::string_view formato) {
  if (const std::string& integrada = o.politicaIntegrada; !integrada.empty()) {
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
  if (o.politicaId.empty()) return std::optional<politica>();
  if (o.politicaHash.empty() || o.politicaAlgoritmo.empty()) return falla("la política de firma llega incompleta");
  return politica{o.politicaId, o.politicaAlgoritmo, o.politicaHash, o.politicaUrl, o.politicaDescripcion};
}

resultado_o<std::optional<politica>> politicaDe(const opciones& p, std::string_view formato) {
  return politicaDe(opcionesFirmaDe(p), formato);
}

// Identified by the address where the Spanish Ministry publishes it.
politica politicaFacturaE() {
  return politica{"http://www.facturae.es/politica_de_firma_formato_facturae/politica_de_firma_formato_facturae_v3_1.pdf",
                  std::string(kSha1XMLDSig), "Ohixl6upD6av8N7pEvDABhEL6hM=", "", ""};
}

}  // namespace velarta
