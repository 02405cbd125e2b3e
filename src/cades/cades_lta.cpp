// The CAdES archive timestamp: an archive-time-stamp-v3 unsigned attribute
// (ETSI EN 319 122-1 §5.5.3) on each SignerInfo, its token carrying the
// ats-hash-index-v3 (§5.5.2) that says which certificates, revocation data
// and unsigned attributes it covers.
//
// Plan, per signer: the hash index of the SignedData's certificates and crls
// and of the signer's unsigned attribute values; the imprint over the
// eContentType, the content's digest, the signer's fields up to its
// signature and the index; the token asked for it; the index put into the
// token's own SignerInfo as an unsigned attribute (the token's signature
// does not cover it); the token appended to the signer's unsigned
// attributes. Every other byte is copied.
#include "cades/cades.hpp"
#include "cades/cades_interno.hpp"
#include "der/der.hpp"
#include "der/oid.hpp"

namespace velarta {

namespace {

// id-aa-ets-archiveTimestampV3 and id-aa-ATSHashIndex-v3 (EN 319 122-1 §5.5.2, §5.5.3).
constexpr std::string_view kSelloDeArchivoV3 = oid::bytes("\x06\x06\x04\x00\x8D\x45\x02\x04");
constexpr std::string_view kIndiceV3 = oid::bytes("\x06\x07\x04\x00\x81\x95\x32\x01\x05");

// A SignerInfo taken apart: what its signature value ends, and its
// unsigned attributes' content.
struct firmanteLeido {
  std::string firmado;         // version, sid, digestAlgorithm, signedAttrs, signatureAlgorithm, signature
  std::string_view sinFirmar;  // the content of unsignedAttrs [1] ("" when absent)
};

resultado_o<firmanteLeido> leerFirmante(std::string_view completo) {
  const auto no = [] { return falla(kNoAmpliable); };
  der::lector l(completo);
  auto s = l.entrar(der::kSecuencia);
  if (!s || !l.vacio()) return no();
  firmanteLeido f;
  while (!s->vacio() && !s->mira(der::contexto(1))) {
    auto e = s->leerElemento();
    if (!e) return no();
    f.firmado += e->completo;
  }
  if (!s->vacio()) {
    auto e = s->leer(der::contexto(1));
    if (!e || !s->vacio() || !elementosDe(e->contenido)) return no();
    f.sinFirmar = e->contenido;
  }
  if (f.firmado.empty()) return no();
  return f;
}

// `firmante` (a whole SignerInfo) with `atributo` after its unsigned attributes.
std::string conAtributo(const firmanteLeido& f, std::string_view atributo) {
  return der::elementoDER(der::kSecuencia, f.firmado + der::elementoDER(der::contexto(1), std::string(f.sinFirmar) +
                                                                                              std::string(atributo)));
}

std::string indices(funcionHash h, std::string_view contenido) {
  std::string r;
  const auto elementos = elementosDe(contenido).value_or(std::vector<std::string_view>{});
  for (const auto e : elementos) r += der::elementoDER(der::kCadenaDeOctetos, resumir(h, e));
  return der::elementoDER(der::kSecuencia, r);
}

// ATSHashIndexV3 (EN 319 122-1 §5.5.2): the digests of each certificate, of
// each revocation item and of each unsigned attribute value (its type's
// encoding followed by the value's).
resultado_o<std::string> indiceV3(funcionHash h, const datosFirmados& d, const firmanteLeido& f) {
  std::string valores;
  const auto atributos = elementosDe(f.sinFirmar).value_or(std::vector<std::string_view>{});
  for (const auto a : atributos) {
    der::lector l(a);
    auto atributo = l.entrar(der::kSecuencia);
    auto tipo = atributo ? atributo->leer(der::kOid) : std::unexpected(atributo.error());
    auto conjunto = tipo ? atributo->entrar(der::kConjunto) : std::unexpected(tipo.error());
    if (!conjunto || !atributo->vacio()) return falla(kNoAmpliable);
    while (!conjunto->vacio()) {
      auto v = conjunto->leerElemento();
      if (!v) return falla(kNoAmpliable);
      valores +=
          der::elementoDER(der::kCadenaDeOctetos, resumir(h, std::string(tipo->completo) + std::string(v->completo)));
    }
  }
  std::string cuerpo;
  if (h != funcionHash::sha256) algoritmo(cuerpo, oidDeResumen(h));  // sha256 is the DEFAULT, left out
  cuerpo += indices(h, d.certificados) + indices(h, d.listas) + der::elementoDER(der::kSecuencia, valores);
  return der::elementoDER(der::kSecuencia, cuerpo);
}

// The digest of the signed content: eContent's octets, or `separado`.
resultado_o<std::string> resumenDelContenido(funcionHash h, const datosFirmados& d,
                                             std::optional<std::string_view> separado) {
  der::lector l(d.encapsulado);
  auto encap = l.entrar(der::kSecuencia);
  auto tipo = encap ? encap->leer(der::kOid) : std::unexpected(encap.error());
  if (!tipo) return falla(kNoAmpliable);
  if (encap->vacio()) {
    if (!separado) return falla("la firma no lleva los datos dentro: hace falta el documento firmado");
    return resumir(h, *separado);
  }
  auto explicito = encap->entrar(der::contexto(0));
  auto octetos = explicito ? explicito->leer(der::kCadenaDeOctetos) : std::unexpected(explicito.error());
  if (!octetos || !explicito->vacio() || !encap->vacio()) return falla(kNoAmpliable);
  return resumir(h, octetos->contenido);
}

// The token with `indice` as an unsigned attribute of its one SignerInfo.
resultado_o<std::string> tokenConIndice(std::string_view token, std::string_view indice) {
  auto t = leerDatosFirmados(token);
  if (!t) return falla("el sello de tiempo recibido no se puede leer");
  auto uno = elementosDe(t->firmantes);
  if (!uno || uno->size() != 1) return falla("el sello de tiempo recibido no se puede leer");
  auto f = leerFirmante((*uno)[0]);
  if (!f) return falla("el sello de tiempo recibido no se puede leer");
  const std::string firmante = conAtributo(*f, atributoCMS(kIndiceV3, indice));
  return montarDatosFirmados(t->version, *t, t->certificados, t->listas, firmante);
}

}  // namespace

resultado_o<std::string> sellarArchivoCAdES(std::string_view firma, std::optional<std::string_view> separado,
                                            const sellador& sellar, funcionHash h) {
  auto d = leerDatosFirmados(firma);
  if (!d) return std::unexpected(d.error());
  auto contenido = resumenDelContenido(h, *d, separado);
  if (!contenido) return std::unexpected(contenido.error());
  der::lector l(d->encapsulado);
  const std::string tipo(l.entrar(der::kSecuencia)->leer(der::kOid)->completo);
  std::string firmantes;
  const auto todos = elementosDe(d->firmantes).value_or(std::vector<std::string_view>{});
  for (const auto completo : todos) {
    auto f = leerFirmante(completo);
    if (!f) return std::unexpected(f.error());
    auto indice = indiceV3(h, *d, *f);
    if (!indice) return std::unexpected(indice.error());
    resumidor r(h);
    r.anadir(tipo);
    r.anadir(*contenido);
    r.anadir(f->firmado);
    r.anadir(*indice);
    auto token = sellar(h, r.terminar());
    if (!token) return std::unexpected(token.error());
    auto completoToken = tokenConIndice(*token, *indice);
    if (!completoToken) return std::unexpected(completoToken.error());
    firmantes += conAtributo(*f, atributoCMS(kSelloDeArchivoV3, *completoToken));
  }
  return montarDatosFirmados(d->version, *d, d->certificados, d->listas, firmantes);
}

}  // namespace velarta
