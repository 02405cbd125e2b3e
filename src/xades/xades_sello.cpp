// Level B-T of XAdES: the SignatureTimeStamp written by the signer, and
// added afterwards to the signatures of a signed document in place, through
// anadirPropiedadesSinFirmar.
#include "base/base64.hpp"
#include "base/texto.hpp"
#include "xades/xades.hpp"
#include "xml/c14n.hpp"

namespace velarta {

namespace {

std::string nombre(std::string_view prefijo, std::string_view local) {
  return prefijo.empty() ? std::string(local) : std::string(prefijo) + ":" + std::string(local);
}

}  // namespace

// Hashes the canonical form of the whole element, tags and inherited namespaces included, not just
// its Base64 text. The result is the raw digest.
resultado_o<std::string> huellaDelValorDeFirma(const nodo& valor, funcionHash h) {
  resumidor r(h);
  if (auto e = escribirCanonico(valor, [&r](std::string_view p) { r.anadir(p); }); !e)
    return std::unexpected(e.error());
  return r.terminar();
}

// capas says how many parents to write around the stamp: 0 none, 1 UnsignedSignatureProperties, 2
// UnsignedProperties around that too. px is used without being declared, so the text must go where
// it is already bound.
std::string selloDeTiempoXML(std::string_view token, std::string_view id, int capas, std::string_view px,
                             std::string_view pds) {
  const std::string usp = nombre(px, "UnsignedSignatureProperties");
  const std::string up = nombre(px, "UnsignedProperties");
  const std::string sts = nombre(px, "SignatureTimeStamp");
  const std::string ets = nombre(px, "EncapsulatedTimeStamp");
  std::string s;
  if (capas >= 2) s += "<" + up + ">";
  if (capas >= 1) s += "<" + usp + ">";
  s += "<" + sts + " Id=\"" + escaparAtributo(id) + "\">";
  // Without a usable XML-DSig prefix in scope, the element declares ds itself. Either branch
  // leaves the tag open for the Algorithm attribute.
  s += pds.empty() ? "<ds:CanonicalizationMethod xmlns:ds=\"" + std::string(xades::kDsig) + "\""
                   : "<" + nombre(pds, "CanonicalizationMethod");
  s += " Algorithm=\"" + std::string(xades::kC14n) + "\"/>";
  s += "<" + ets + ">";
  anadirBase64(s, token);
  s += "</" + ets + "></" + sts + ">";
  if (capas >= 1) s += "</" + usp + ">";
  if (capas >= 2) s += "</" + up + ">";
  return s;
}

resultado_o<std::string> conSelloDeTiempoXML(std::string_view firmado, const sellador& sellar, funcionHash h) {
  // Tells apart the two reasons for an empty result: no signatures at all, or none left to stamp.
  bool hayFirmas = false;
  auto r = anadirPropiedadesSinFirmar(firmado, [&](const firmaAmpliable& f) -> resultado_o<std::optional<std::string>> {
    hayFirmas = true;
    // A signature already stamped is skipped before sellar is called, so no second token is
    // requested for it.
    if (hijoEn(f.sinFirmar, xades::kXades, "SignatureTimeStamp")) return std::nullopt;
    const nodo* valor = hijoEn(&f.firma, xades::kDsig, "SignatureValue");
    if (valor == nullptr)
      return falla(formato("la firma %s no tiene ds:SignatureValue", citar(f.firma.atributo("Id")).c_str()));
    auto huella = huellaDelValorDeFirma(*valor, h);
    if (!huella) return std::unexpected(huella.error());
    auto token = sellar(h, *huella);
    if (!token) return std::unexpected(token.error());
    // Zero layers, because anadirPropiedadesSinFirmar adds the missing parents itself; any other
    // value would nest them twice.
    return selloDeTiempoXML(*token, "SignatureTimeStamp-" + uuid(), 0, f.px, f.pds);
  });
  if (!r) return std::unexpected(r.error());
  if (!*r && hayFirmas) return falla("todas las firmas del XML tienen ya sello de tiempo");
  if (!*r) return falla("el XML no tiene ninguna firma");
  return std::move(**r);
}

}  // namespace velarta
