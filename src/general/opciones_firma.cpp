/*
 * Turns the loose option map of a request into typed settings and picks the signature policy from
 * them. A constant table pairs each key with a function returning a reference to its field, and
 * opcionesFirmaDe walks that table to copy the values across. politicaDe then reads those
 * settings, either building a known policy or assembling one from the caller's own values.
 * soloConocidas stands apart: it checks names only, so a caller wanting strictness has to run it
 * on the map itself. Nothing is kept between calls.
 */
#include "general/opciones_firma.hpp"

#include "base/texto.hpp"
#include "der/resumen.hpp"

namespace velarta {

namespace {

// Each built-in policy below names SHA-1 through this URI, also when its digest is the huellaCMS
// one; it is read from the hash table at compile time.
constexpr std::string_view kSha1XMLDSig = filaDe(funcionHash::sha1).uri;

// One row a key: adding an option is a line here and its name in the
// format's list above.
constexpr campoDeOpcion kCampos[] = {
    {"expPolicy", "CXP", [](opcionesFirma& o) -> std::string& { return o.politicaIntegrada; }},
    {"policyIdentifier", "CXP", [](opcionesFirma& o) -> std::string& { return o.politicaId; }},
    {"policyIdentifierHash", "CXP", [](opcionesFirma& o) -> std::string& { return o.politicaHash; }},
    {"policyIdentifierHashAlgorithm", "CXP", [](opcionesFirma& o) -> std::string& { return o.politicaAlgoritmo; }},
    {"policyQualifier", "CXP", [](opcionesFirma& o) -> std::string& { return o.politicaUrl; }},
    {"policyDescription", "CXP", [](opcionesFirma& o) -> std::string& { return o.politicaDescripcion; }},
    {"includeOnlySignningCertificate", "CXP", [](opcionesFirma& o) -> std::string& { return o.soloCertificado; }},
    {"profile", "CXP", [](opcionesFirma& o) -> std::string& { return o.perfil; }},
    {"mode", "CXP", [](opcionesFirma& o) -> std::string& { return o.modo; }},
    {"format", "CXP", [](opcionesFirma& o) -> std::string& { return o.colocacion; }},
    {"referencesDigestMethod", "X", [](opcionesFirma& o) -> std::string& { return o.resumenReferencias; }},
    {"signerClaimedRoles", "X", [](opcionesFirma& o) -> std::string& { return o.papeles; }},
    {"signatureSubFilter", "P", [](opcionesFirma& o) -> std::string& { return o.subfiltro; }},
    {"certificationLevel", "P", [](opcionesFirma& o) -> std::string& { return o.certificacion; }},
    {"obfuscateCertText", "P", [](opcionesFirma& o) -> std::string& { return o.datosOcultos; }},
    {"visibleSignature", "P", [](opcionesFirma& o) -> std::string& { return o.firmaVisible; }},
    {"layer2Text", "P", [](opcionesFirma& o) -> std::string& { return o.sello.plantilla; }},
    {"layer2FontFamily", "P", [](opcionesFirma& o) -> std::string& { return o.sello.familia; }},
    {"layer2FontSize", "P", [](opcionesFirma& o) -> std::string& { return o.sello.tamano; }},
    {"selloBorde", "P", [](opcionesFirma& o) -> std::string& { return o.sello.borde; }},
    {"signaturePage", "P", [](opcionesFirma& o) -> std::string& { return o.sello.pagina; }},
    {"signaturePositionOnPageLowerLeftX", "P", [](opcionesFirma& o) -> std::string& { return o.sello.posicion[0]; }},
    {"signaturePositionOnPageLowerLeftY", "P", [](opcionesFirma& o) -> std::string& { return o.sello.posicion[1]; }},
    {"signaturePositionOnPageUpperRightX", "P", [](opcionesFirma& o) -> std::string& { return o.sello.posicion[2]; }},
    {"signaturePositionOnPageUpperRightY", "P", [](opcionesFirma& o) -> std::string& { return o.sello.posicion[3]; }},
    {"signReason", "P", [](opcionesFirma& o) -> std::string& { return o.sello.razon; }},
    {"signatureProductionCity", "P", [](opcionesFirma& o) -> std::string& { return o.sello.lugar; }},
    {"signerContact", "P", [](opcionesFirma& o) -> std::string& { return o.sello.contacto; }},
    {"signatureField", "P", [](opcionesFirma& o) -> std::string& { return o.campoFirma; }},
    {"nivel", "CXP", [](opcionesFirma& o) -> std::string& { return o.nivel; }},
    {"tsa", "CXP", [](opcionesFirma& o) -> std::string& { return o.tsa; }},
};

}  // namespace

resultado_o<void> soloConocidas(const opciones& p, std::string_view admitidas) {
  // Padding both ends lets the first and last names match like the middle ones: in " nivel tsa "
  // the search for " tsa " succeeds, while "ts" becomes " ts " and does not.
  const std::string lista = " " + std::string(admitidas) + " ";
  // Counted, not judged by the joined text: an unknown empty name joins to
  // nothing but is still unknown.
  std::size_t cuantas = 0;
  std::string desconocidas;
  for (const auto& [nombre, valor] : p) {  // the map keeps names in byte order
    if (nombre == "headless" || nombre == "filter" || nombre == "filters" || nombre.starts_with("filters.")) continue;
    if (lista.find(" " + nombre + " ") != std::string::npos) continue;
    // The count decides the comma, so an empty name still shows as a gap: "" and "x" give ", x".
    if (cuantas++ > 0) desconocidas += ", ";
    desconocidas += nombre;
  }
  if (cuantas == 0) return {};
  return falla("opciones de firma desconocidas: " + mostrar(desconocidas));
}

std::span<const campoDeOpcion> camposDeOpciones() { return kCampos; }

opcionesFirma opcionesFirmaDe(const opciones& p) {
  opcionesFirma o;
  // Walking the rows rather than the map drops keys without a row, such as applySystemDate, even
  // though the format lists admit them.
  for (const auto& c : kCampos)
    if (const auto v = p.find(c.clave); v != p.end()) c.campo(o) = v->second;
  return o;
}

resultado_o<std::optional<politica>> politicaDe(const opcionesFirma& o, std::string_view formato) {
  // A built-in name wins: policyIdentifier and its companions are not looked at when expPolicy has
  // a value, and an unknown name is an error instead of a fallback to them.
  if (const std::string& integrada = o.politicaIntegrada; !integrada.empty()) {
    // The policies of the Spanish General State Administration (AGE), as
    // published by the Ministry; the digest is the SHA-1 of the document.
    if (integrada == "FirmaAGE") {
      // Rows are taken by position, so reordering kPoliticasConocidas would silently swap
      // policies.
      const auto& p19 = kPoliticasConocidas[0];
      return politica{"urn:oid:" + std::string(p19.id), std::string(kSha1XMLDSig), std::string(p19.huellaCMS),
                      std::string(p19.url), ""};
    }
    if (integrada == "FirmaAGE18") {
      // Version 1.8 was published with a different digest for its XAdES form.
      const auto& p18 = kPoliticasConocidas[1];
      // The comparison is exact, so formato has to be normalised before: "XADES" as requested
      // would get huellaCMS.
      const std::string_view resumen = formato == "XAdES" ? p18.huellaXML : p18.huellaCMS;
      return politica{"urn:oid:" + std::string(p18.id), std::string(kSha1XMLDSig), std::string(resumen),
                      std::string(p18.url), ""};
    }
    return falla("política de firma desconocida: " + mostrar(integrada));
  }
  // No identifier means no policy, and that is a success; a hash or qualifier given alone is
  // ignored without an error.
  if (o.politicaId.empty()) return std::optional<politica>();
  // Identifier, hash and algorithm go together, whereas the qualifier and description may stay
  // empty.
  if (o.politicaHash.empty() || o.politicaAlgoritmo.empty()) return falla("la política de firma llega incompleta");
  return politica{o.politicaId, o.politicaAlgoritmo, o.politicaHash, o.politicaUrl, o.politicaDescripcion};
}

resultado_o<std::optional<politica>> politicaDe(const opciones& p, std::string_view formato) {
  return politicaDe(opcionesFirmaDe(p), formato);
}

// Identified by the address where the Spanish Ministry publishes it.
politica politicaFacturaE() {
  const auto& f = kPoliticasConocidas[2];
  // The identifier is copied without the "urn:oid:" prefix used above, since it is already an
  // address.
  return politica{std::string(f.id), std::string(kSha1XMLDSig), std::string(f.huellaXML), "", ""};
}

}  // namespace velarta
