// Long-term validation data in a CAdES signature: certificates and
// revocation data added to the unsigned outer SignedData (cades.hpp).
#include <algorithm>

#include "cades/cades.hpp"
#include "cades/cades_interno.hpp"
#include "der/der.hpp"
#include "der/oid.hpp"

namespace velarta {

namespace {

// The elements of a SET's content, whole, in order; nullopt when it does not read.
std::optional<std::vector<std::string_view>> elementosDe(std::string_view contenido) {
  std::vector<std::string_view> r;
  der::lector l(contenido);
  while (!l.vacio()) {
    auto e = l.leerElemento();
    if (!e) return std::nullopt;
    r.push_back(e->completo);
  }
  return r;
}

// `contenido` with each of `nuevos` it does not hold yet appended.
std::string conNuevos(std::string_view contenido, const std::vector<std::string_view>& viejos,
                      const std::vector<std::string>& nuevos) {
  std::string r(contenido);
  std::vector<std::string_view> hay = viejos;
  for (const auto& n : nuevos) {
    if (std::find(hay.begin(), hay.end(), n) != hay.end()) continue;
    r += n;
    hay.push_back(n);
  }
  return r;
}

}  // namespace

resultado_o<std::string> anadirValidacionCAdES(std::string_view firma, const std::vector<std::string>& certificados,
                                               const std::vector<std::string>& crls,
                                               const std::vector<std::string>& ocsp) {
  const auto no = [] { return falla(kNoAmpliable); };
  der::lector todo(firma);
  auto info = todo.entrar(der::kSecuencia);
  if (!info || !todo.vacio()) return no();
  auto tipo = info->leer(der::kOid);
  if (!tipo || tipo->completo != oid::kDatosFirmados) return no();
  auto explicito = info->entrar(der::contexto(0));
  if (!explicito || !info->vacio()) return no();
  auto sd = explicito->entrar(der::kSecuencia);
  if (!sd || !explicito->vacio()) return no();
  auto version = sd->leer(der::kEntero);
  auto algoritmos = version ? sd->leer(der::kConjunto) : version;
  auto encapsulado = algoritmos ? sd->leer(der::kSecuencia) : algoritmos;
  if (!encapsulado) return no();
  std::string_view certs, listas;  // contents of [0] and [1], when there
  if (sd->mira(der::contexto(0))) {
    auto e = sd->leer(der::contexto(0));
    if (!e) return no();
    certs = e->contenido;
  }
  if (sd->mira(der::contexto(1))) {
    auto e = sd->leer(der::contexto(1));
    if (!e) return no();
    listas = e->contenido;
  }
  auto firmantes = sd->leer(der::kConjunto);
  if (!firmantes || !sd->vacio()) return no();
  const auto certsViejos = elementosDe(certs);
  const auto listasViejas = elementosDe(listas);
  if (!certsViejos || !listasViejas) return no();

  std::vector<std::string> revocacion = crls;
  for (const auto& r : ocsp)
    revocacion.push_back(der::elementoDER(der::contexto(1), std::string(oid::kRevocacionOCSP) + r));
  const std::string nuevosCerts = conNuevos(certs, *certsViejos, certificados);
  const std::string nuevasListas = conNuevos(listas, *listasViejas, revocacion);

  // Version 5 once an `other` revocation format is there (RFC 5652 §5.1);
  // a higher one is kept.
  std::string v(version->completo);
  const bool otras = !ocsp.empty() || std::any_of(listasViejas->begin(), listasViejas->end(), [](std::string_view e) {
    return static_cast<unsigned char>(e[0]) == der::contexto(1);
  });
  if (otras && (version->contenido.size() != 1 || static_cast<unsigned char>(version->contenido[0]) < 5))
    v = der::entero(5);
  std::string cuerpo = v;
  cuerpo += algoritmos->completo;
  cuerpo += encapsulado->completo;
  if (!nuevosCerts.empty()) cuerpo += der::elementoDER(der::contexto(0), nuevosCerts);
  if (!nuevasListas.empty()) cuerpo += der::elementoDER(der::contexto(1), nuevasListas);
  cuerpo += firmantes->completo;
  const std::string datos = der::elementoDER(der::kSecuencia, cuerpo);
  return der::elementoDER(der::kSecuencia,
                          std::string(oid::kDatosFirmados) + der::elementoDER(der::contexto(0), datos));
}

}  // namespace velarta
