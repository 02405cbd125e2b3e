// The signature-time-stamp added to the SignerInfos of a CMS signature. The
// signed parts are copied, never re-encoded: only the unsignedAttrs of each
// signer and the lengths of the layers around them change.
#include "cades/cades_sello.hpp"

#include <optional>
#include <vector>

#include "cades/cades.hpp"
#include "cades/cades_interno.hpp"
#include "der/der.hpp"
#include "der/oid.hpp"

namespace velarta {

namespace {

// A SignerInfo (RFC 5652 §5.3) cut where the unsigned attributes go.
struct firmanteCortado {
  std::string_view firmado;                   // version … signature, as written
  std::string_view valor;                     // the signature value
  std::optional<funcionHash> hash;            // its digestAlgorithm, when Velarta knows it
  std::optional<std::string_view> sinFirmar;  // content of unsignedAttrs [1]
};

resultado_o<firmanteCortado> cortar(std::string_view firmante) {
  der::lector exterior(firmante);
  auto s = exterior.entrar(der::kSecuencia);
  if (!s || !exterior.vacio()) return falla(kNoAmpliable);
  const std::string_view contenido = s->resto();
  // version, sid, digestAlgorithm, [signedAttrs], signatureAlgorithm.
  bool bien = s->leer(der::kEntero) && s->leerElemento().has_value();
  auto alg = bien ? s->leer(der::kSecuencia) : resultado_o<der::elemento>(falla(kNoAmpliable));
  bien = alg.has_value();
  if (bien && s->mira(der::contexto(0))) bien = s->leerElemento().has_value();
  bien = bien && s->leer(der::kSecuencia);
  auto valor = bien ? s->leer(der::kCadenaDeOctetos) : resultado_o<der::elemento>(falla(kNoAmpliable));
  if (!valor) return falla(kNoAmpliable);
  firmanteCortado c;
  c.firmado = contenido.substr(0, contenido.size() - s->resto().size());
  c.valor = valor->contenido;
  der::lector a(alg->contenido);
  if (auto o = a.leer(der::kOid))
    if (const filaResumen* fila = filaPor(&filaResumen::oidDER, o->completo)) c.hash = fila->hash;
  if (s->mira(der::contexto(1))) {
    auto u = s->leer(der::contexto(1));
    if (!u) return falla(kNoAmpliable);
    c.sinFirmar = u->contenido;
  }
  if (!s->vacio()) return falla(kNoAmpliable);
  return c;
}

// Whether the unsigned attributes (a SET OF content) hold a signature-time-stamp.
resultado_o<bool> tieneSello(std::string_view sinFirmar) {
  der::lector r(sinFirmar);
  while (!r.vacio()) {
    auto a = r.entrar(der::kSecuencia);
    if (!a) return falla(kNoAmpliable);
    auto tipo = a->leer(der::kOid);
    if (!tipo) return falla(kNoAmpliable);
    if (tipo->completo == oid::kSelloDeFirma) return true;
  }
  return false;
}

// One SignerInfo with its timestamp, or as it was when it has one; `h`
// nullopt: the digest the signer itself used (SHA-256 when unknown).
resultado_o<std::string> sellarFirmante(std::string_view firmante, const sellador& sellar,
                                        std::optional<funcionHash> h, bool& anadido) {
  auto c = cortar(firmante);
  if (!c) return std::unexpected(c.error());
  if (c->sinFirmar) {
    auto tiene = tieneSello(*c->sinFirmar);
    if (!tiene) return std::unexpected(tiene.error());
    if (*tiene) return std::string(firmante);
  }
  auto sello = atributoDeSello(c->valor, h.value_or(c->hash.value_or(funcionHash::sha256)), sellar);
  if (!sello) return std::unexpected(sello.error());
  anadido = true;
  return conAtributoSinFirmar(firmante, *sello);
}

// conSelloDeTiempo with the hash chosen per signer; `alguno` tells whether
// any signer got a timestamp.
resultado_o<std::string> sellarTodos(std::string_view cms, const sellador& sellar, std::optional<funcionHash> h,
                                     bool& alguno) {
  // ContentInfo { signedData, [0] { SignedData { …, signerInfos SET } } }.
  der::lector r(cms);
  auto ci = r.entrar(der::kSecuencia);
  if (!ci || !r.vacio()) return falla(kNoAmpliable);
  auto tipo = ci->leer(der::kOid);
  if (!tipo || tipo->completo != oid::kDatosFirmados) return falla(kNoAmpliable);
  auto explicito = ci->entrar(der::contexto(0));
  if (!explicito || !ci->vacio()) return falla(kNoAmpliable);
  auto sd = explicito->entrar(der::kSecuencia);
  if (!sd || !explicito->vacio()) return falla(kNoAmpliable);
  const std::string_view cuerpo = sd->resto();
  // version, digestAlgorithms, encapContentInfo, [certificates], [crls].
  bool bien = sd->leer(der::kEntero) && sd->leer(der::kConjunto) && sd->leer(der::kSecuencia);
  for (unsigned n : {0u, 1u})
    if (bien && sd->mira(der::contexto(n))) bien = sd->leerElemento().has_value();
  const std::string_view delante = cuerpo.substr(0, cuerpo.size() - sd->resto().size());
  auto firmantes = bien ? sd->entrar(der::kConjunto) : resultado_o<der::lector>(falla(kNoAmpliable));
  if (!firmantes || !sd->vacio()) return falla(kNoAmpliable);
  std::string nuevos;
  while (!firmantes->vacio()) {
    auto f = firmantes->leer(der::kSecuencia);
    if (!f) return falla(kNoAmpliable);
    auto sellado = sellarFirmante(f->completo, sellar, h, alguno);
    if (!sellado) return std::unexpected(sellado.error());
    nuevos += *sellado;
  }
  std::string contenido(delante);
  contenido += der::elementoDER(der::kConjunto, nuevos);
  std::string info(tipo->completo);
  info += der::elementoDER(der::contexto(0), der::elementoDER(der::kSecuencia, contenido));
  return der::elementoDER(der::kSecuencia, info);
}

}  // namespace

resultado_o<std::string> conAtributoSinFirmar(std::string_view firmante, std::string_view atributo) {
  auto c = cortar(firmante);
  if (!c) return std::unexpected(c.error());
  std::string sinFirmar(c->sinFirmar.value_or(std::string_view()));
  sinFirmar.append(atributo);
  std::string contenido(c->firmado);
  contenido += der::elementoDER(der::contexto(1), sinFirmar);
  return der::elementoDER(der::kSecuencia, contenido);
}

resultado_o<std::string> atributoDeSello(std::string_view firma, funcionHash h, const sellador& sellar) {
  auto token = sellar(h, resumir(h, firma));
  if (!token) return std::unexpected(token.error());
  der::lector t(*token);
  if (!t.leer(der::kSecuencia) || !t.vacio())
    return falla("la autoridad de sellado de tiempo devolvió un sello que no es DER");
  return atributoCMS(oid::kSelloDeFirma, *token);
}

resultado_o<std::string> conSelloDeTiempo(std::string_view cms, const sellador& sellar, funcionHash h) {
  bool alguno = false;
  return sellarTodos(cms, sellar, h, alguno);
}

resultado_o<std::string> sellarFirmantes(std::string_view firma, const sellador& sellar) {
  bool alguno = false;
  auto r = sellarTodos(firma, sellar, std::nullopt, alguno);
  if (r && !alguno) return falla("la firma ya tiene sello de tiempo en todos sus firmantes");
  return r;
}

resultado_o<std::string> resumenPrevioDe(const fuente& f, std::uint64_t desde, std::uint64_t n, funcionHash h) {
  resumidor r(h);
  auto hecho = f.recorrer(desde, n, [&r](std::string_view pieza) -> resultado_o<void> {
    r.anadir(pieza);
    return {};
  });
  if (!hecho) return std::unexpected(hecho.error());
  return r.terminar();
}

}  // namespace velarta
