// Level T of CAdES: the signature-time-stamp unsigned attribute (RFC 5126
// §6.1.1), over the signature value of a SignerInfo being made or of one
// that already exists. Signed bytes are never touched.
#include "cades/cades.hpp"

#include "cades/cades_interno.hpp"
#include "der/der.hpp"
#include "der/oid.hpp"

#include <optional>
#include <vector>

namespace velarta {

namespace {

constexpr const char* kNoAmpliable = "no es una firma CAdES que se pueda ampliar";

// One SignerInfo with a signature-time-stamp added when it lacks one; nullopt
// when it does not read. `anadido` tells whether it was added.
resultado_o<std::string> sellarUno(const der::elemento& firmante, const sellador& sellar, bool& anadido) {
  der::lector r(firmante.contenido);
  std::string antes;  // every field up to the signature value, copied
  std::optional<funcionHash> h;
  std::string_view valor, sinFirmar;
  bool conSinFirmar = false;
  for (int campo = 0; !r.vacio(); ++campo) {
    auto e = r.leerElemento();
    if (!e) return falla(kNoAmpliable);
    if (campo == 2 && e->etiqueta == der::kSecuencia) {
      der::lector alg(e->contenido);
      auto o = alg.leer(der::kOid);
      const filaResumen* fila = o ? filaPor(&filaResumen::oidDER, o->completo) : nullptr;
      if (fila) h = fila->hash;
    }
    if (!valor.empty()) {
      // Only unsignedAttrs [1] may follow the signature value (RFC 5652 §5.3).
      if (e->etiqueta != der::contexto(1) || conSinFirmar || !r.vacio()) return falla(kNoAmpliable);
      sinFirmar = e->contenido;
      conSinFirmar = true;
      continue;
    }
    if (e->etiqueta == der::kCadenaDeOctetos && campo >= 4) valor = e->contenido;
    antes.append(e->completo);
  }
  if (valor.empty() || !h) return falla(kNoAmpliable);
  // Already stamped: kept as it is.
  der::lector atributos(sinFirmar);
  while (!atributos.vacio()) {
    auto a = atributos.entrar(der::kSecuencia);
    if (!a) return falla(kNoAmpliable);
    auto tipo = a->leer(der::kOid);
    if (!tipo) return falla(kNoAmpliable);
    if (tipo->completo == oid::kSelloDeFirma) return std::string(firmante.completo);
  }
  auto sello = atributoDeSello(valor, *h, sellar);
  if (!sello) return std::unexpected(sello.error());
  // Appended after the attributes already there, which keep their bytes and
  // place: unsigned attributes are outside the signature.
  std::string nuevos(sinFirmar);
  nuevos += *sello;
  antes += der::elementoDER(der::contexto(1), nuevos);
  anadido = true;
  return der::elementoDER(der::kSecuencia, antes);
}

}  // namespace

resultado_o<std::string> atributoDeSello(std::string_view firma, funcionHash h, const sellador& sellar) {
  auto token = sellar(h, resumir(h, firma));
  if (!token) return std::unexpected(token.error());
  return atributoCMS(oid::kSelloDeFirma, *token);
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

resultado_o<std::string> sellarFirmantes(std::string_view firma, const sellador& sellar) {
  der::lector todo(firma);
  auto ci = todo.entrar(der::kSecuencia);
  if (!ci || !todo.vacio()) return falla(kNoAmpliable);
  auto tipo = ci->leer(der::kOid);
  if (!tipo || tipo->completo != oid::kDatosFirmados) return falla(kNoAmpliable);
  auto explicito = ci->entrar(der::contexto(0));
  if (!explicito || !ci->vacio()) return falla(kNoAmpliable);
  auto sd = explicito->entrar(der::kSecuencia);
  if (!sd || !explicito->vacio()) return falla(kNoAmpliable);
  // version, digestAlgorithms, encapContentInfo, certificates, crls:
  // copied; the signerInfos SET is the last element.
  const std::string_view cuerpo = sd->resto();
  std::vector<der::elemento> partes;
  while (!sd->vacio()) {
    auto e = sd->leerElemento();
    if (!e) return falla(kNoAmpliable);
    partes.push_back(*e);
  }
  if (partes.size() < 4 || partes.back().etiqueta != der::kConjunto) return falla(kNoAmpliable);
  const std::size_t hastaFirmantes = cuerpo.size() - partes.back().completo.size();
  auto firmantes = std::optional<der::lector>(der::lector(partes.back().contenido));
  std::string nuevos;
  bool alguno = false;
  while (!firmantes->vacio()) {
    auto s = firmantes->leer(der::kSecuencia);
    if (!s) return falla(kNoAmpliable);
    bool anadido = false;
    auto hecho = sellarUno(*s, sellar, anadido);
    if (!hecho) return std::unexpected(hecho.error());
    alguno |= anadido;
    nuevos += *hecho;
  }
  if (!alguno) return falla("la firma ya tiene sello de tiempo en todos sus firmantes");
  std::string contenidoSd(cuerpo.substr(0, hastaFirmantes));
  contenidoSd += der::elementoDER(der::kConjunto, nuevos);
  std::string contenidoCi(tipo->completo);
  contenidoCi += der::elementoDER(der::contexto(0), der::elementoDER(der::kSecuencia, contenidoSd));
  return der::elementoDER(der::kSecuencia, contenidoCi);
}

}  // namespace velarta
