// Long-term validation data in a CAdES signature: certificates and
// revocation data added to the unsigned outer SignedData (cades.hpp), and
// the reading and writing of that outer part, which the archive timestamp
// shares.
#include <algorithm>

#include "cades/cades.hpp"
#include "cades/cades_interno.hpp"
#include "der/der.hpp"
#include "der/oid.hpp"

namespace velarta {

namespace {

// `contenido` with each of `nuevos` it does not hold yet appended.
std::string conNuevos(std::string_view contenido, const std::vector<std::string_view>& viejos,
                      const std::vector<std::string>& nuevos) {
  std::string r(contenido);
  // Grows along with `r`, so a value repeated inside `nuevos` is appended once too. Its views
  // point into `viejos` and `nuevos`, not into `r`, whose buffer may move as it grows.
  std::vector<std::string_view> hay = viejos;
  for (const auto& n : nuevos) {
    // Elements are compared as whole encodings, byte for byte.
    if (std::find(hay.begin(), hay.end(), n) != hay.end()) continue;
    r += n;
    hay.push_back(n);
  }
  return r;
}

}  // namespace

// Splits by reading one complete element after another. Empty content gives an empty vector, while
// nullopt means that some element could not be read. The results are views, so the bytes behind
// `contenido` must outlive them.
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

resultado_o<datosFirmados> leerDatosFirmados(std::string_view firma) {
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
  datosFirmados d;
  auto version = sd->leer(der::kEntero);
  // A failed read is handed down the chain in place of the next one, so testing `encapsulado`
  // covers all three.
  auto algoritmos = version ? sd->leer(der::kConjunto) : version;
  auto encapsulado = algoritmos ? sd->leer(der::kSecuencia) : algoritmos;
  if (!encapsulado) return no();
  d.version = version->completo;
  d.versionValor = version->contenido;
  d.algoritmos = algoritmos->completo;
  d.encapsulado = encapsulado->completo;
  // Both fields are optional but ordered: with [1] before [0], the [0] is left over and the SET
  // read below refuses it. The contents are kept without their header, so elements can be appended
  // before wrapping them again.
  for (auto [etiqueta, destino] : {std::pair{der::contexto(0), &d.certificados}, {der::contexto(1), &d.listas}}) {
    if (!sd->mira(etiqueta)) continue;
    auto e = sd->leer(etiqueta);
    if (!e) return no();
    *destino = e->contenido;
  }
  auto firmantes = sd->leer(der::kConjunto);
  // Checking here that the three contents split into elements is what lets anadirValidacionCAdES
  // dereference elementosDe without a test.
  if (!firmantes || !sd->vacio() || !elementosDe(d.certificados) || !elementosDe(d.listas) ||
      !elementosDe(firmantes->contenido))
    return no();
  d.firmantes = firmantes->contenido;
  return d;
}

// Builds from the inside out, so each enclosing length is computed from the new content. From `d`
// come just the digest algorithms and the encapsulated content; the caller passes the rest,
// changed or not.
std::string montarDatosFirmados(std::string_view version, const datosFirmados& d, std::string_view certificados,
                                std::string_view listas, std::string_view firmantes) {
  std::string cuerpo(version);
  cuerpo += d.algoritmos;
  cuerpo += d.encapsulado;
  // An empty field is left out altogether instead of written with length zero.
  if (!certificados.empty()) cuerpo += der::elementoDER(der::contexto(0), certificados);
  if (!listas.empty()) cuerpo += der::elementoDER(der::contexto(1), listas);
  cuerpo += der::elementoDER(der::kConjunto, firmantes);
  const std::string datos = der::elementoDER(der::kSecuencia, cuerpo);
  return der::elementoDER(der::kSecuencia,
                          std::string(oid::kDatosFirmados) + der::elementoDER(der::contexto(0), datos));
}

resultado_o<std::string> anadirValidacionCAdES(std::string_view firma, const std::vector<std::string>& certificados,
                                               const std::vector<std::string>& crls,
                                               const std::vector<std::string>& ocsp) {
  auto d = leerDatosFirmados(firma);
  if (!d) return std::unexpected(d.error());
  const auto certsViejos = *elementosDe(d->certificados);
  const auto listasViejas = *elementosDe(d->listas);
  std::vector<std::string> revocacion = crls;
  // CRLs go in as they are, but an OCSP response needs the [1] wrapper with its format OID.
  // Wrapping before conNuevos lets it match a response already stored in that form.
  for (const auto& r : ocsp)
    revocacion.push_back(der::elementoDER(der::contexto(1), std::string(oid::kRevocacionOCSP) + r));
  const std::string nuevosCerts = conNuevos(d->certificados, certsViejos, certificados);
  const std::string nuevasListas = conNuevos(d->listas, listasViejas, revocacion);

  // Version 5 once an `other` revocation format is there (RFC 5652 §5.1);
  // a higher one is kept.
  std::string v(d->version);
  const bool otras = !ocsp.empty() || std::any_of(listasViejas.begin(), listasViejas.end(), [](std::string_view e) {
    return static_cast<unsigned char>(e[0]) == der::contexto(1);
  });
  // A version content of 01 or 03 becomes 5, and 05 stays. Without an `other` entry the version is
  // copied.
  if (otras && (d->versionValor.size() != 1 || static_cast<unsigned char>(d->versionValor[0]) < 5)) v = der::entero(5);
  // The signers pass through unchanged, so their signatures still match.
  return montarDatosFirmados(v, *d, nuevosCerts, nuevasListas, d->firmantes);
}

}  // namespace velarta
