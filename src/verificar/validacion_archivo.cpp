// The XAdES archive timestamp (ETSI EN 319 132-1 §5.5.2, the
// xades141:ArchiveTimeStamp of ETSI TS 101 903 1.4.1): a token over the
// canonical parts of the signature and what its references point at, so that
// the signature and its validation data outlast their algorithms and keys.
// In the verifier's unit because the references are dereferenced as the
// verifier does it.
#include "base/base64.hpp"
#include "xades/xades.hpp"
#include "verificar/validacion.hpp"
#include "verificar/verificar_c14n.hpp"
#include "verificar/verificar_interno.hpp"

namespace velarta {

namespace {

bool es(const nodo& n, std::string_view espacio, std::string_view local) {
  if (n.local != local) return false;
  const auto ambito = n.ambito();
  const auto i = ambito->find(n.prefijo);
  return i != ambito->end() && i->second == espacio;
}

std::vector<const nodo*> hijosElemento(const nodo* n) {
  std::vector<const nodo*> r;
  if (n)
    for (const auto& h : n->hijos)
      if (const auto* e = std::get_if<nodo*>(&h)) r.push_back(*e);
  return r;
}

// The input of the archive timestamp (EN 319 132-1 §5.5.2.2) of the
// signature `f` added to `r`: each reference's data after its transforms, in
// order; then, canonical, SignedInfo, SignatureValue, KeyInfo, every
// unsigned signature property so far, and every ds:Object but the one
// holding the QualifyingProperties.
resultado_o<void> entradaDelSello(resumidor& r, const firmaAmpliable& f, const fuente* datos) {
  const nodo* objeto = f.propiedades.padre;
  const nodo* info = hijoEn(&f.firma, xades::kDsig, "SignedInfo");
  const nodo* valor = hijoEn(&f.firma, xades::kDsig, "SignatureValue");
  if (!info || !valor) return falla("no es una firma XAdES que se pueda ampliar");
  for (const nodo* ref : hijosElemento(info)) {
    if (!es(*ref, xades::kDsig, "Reference")) continue;
    std::string cubre;
    if (auto e = anadirReferencia(r, f.doc, f.firma, *ref, datos, cubre); !e) return e;
  }
  for (const nodo* n : {info, valor, hijoEn(&f.firma, xades::kDsig, "KeyInfo")})
    if (n)
      if (auto e = anadirCanonico(r, *n); !e) return e;
  for (const nodo* p : hijosElemento(f.sinFirmar))
    if (auto e = anadirCanonico(r, *p); !e) return e;
  for (const nodo* o : hijosElemento(&f.firma))
    if (o != objeto && es(*o, xades::kDsig, "Object"))
      if (auto e = anadirCanonico(r, *o); !e) return e;
  return {};
}

}  // namespace

resultado_o<std::string> sellarArchivoXAdES(std::string_view xml, const fuente* datos, const sellador& sellar,
                                            funcionHash h) {
  // Each signature gets its own timestamp, over its own parts as the
  // document came: the others' new properties are no part of them.
  auto r = anadirPropiedadesSinFirmar(xml, [&](const firmaAmpliable& f) -> resultado_o<std::optional<std::string>> {
    resumidor entrada(h);
    if (auto e = entradaDelSello(entrada, f, datos); !e) return std::unexpected(e.error());
    auto token = sellar(h, entrada.terminar());
    if (!token) return std::unexpected(token.error());
    const std::string p = f.px.empty() ? "" : f.px + ":";
    std::string s = "<xades141:ArchiveTimeStamp xmlns:xades141=\"";
    s += xades::kXades141;
    s += "\"><ds:CanonicalizationMethod xmlns:ds=\"";
    s += xades::kDsig;
    s += "\" Algorithm=\"";
    s += xades::kC14n;
    s += "\"/><" + p + "EncapsulatedTimeStamp>" + aBase64(*token) + "</" + p +
         "EncapsulatedTimeStamp></xades141:ArchiveTimeStamp>";
    return s;
  });
  if (!r) return std::unexpected(r.error());
  if (!*r) return falla("no es una firma XAdES que se pueda ampliar");
  return std::move(**r);
}

}  // namespace velarta
