// The signature-policy-identifier attribute of CAdES-EPES (RFC 5126 §5.8.1).
#include <cstdint>

#include "base/base64.hpp"
#include "cades/cades.hpp"
#include "der/oid.hpp"
#include "der/der.hpp"
#include "base/texto.hpp"

namespace velarta {

namespace {

// An arc stops growing once past this value, so it fits every OID writer.
constexpr std::uint64_t kArcoMaximo = 16'777'216;

// The arcs of a policy identifier: "urn:oid:" (any case, RFC 3061) is
// optional; an empty piece counts as 0.
resultado_o<std::vector<std::uint64_t>> arcosDe(std::string_view id) {
  std::string texto = minusculas(id);
  std::string_view resto = texto;
  if (resto.size() >= 8 && resto.starts_with("urn:oid:")) resto.remove_prefix(8);
  std::vector<std::uint64_t> arcos;
  while (true) {
    const std::size_t fin = resto.find('.');
    std::uint64_t valor = 0;
    for (const char c : resto.substr(0, fin)) {
      if (c < '0' || c > '9' || valor > kArcoMaximo) return falla("identificador de política no válido");
      valor = valor * 10 + static_cast<std::uint64_t>(c - '0');
    }
    arcos.push_back(valor);
    if (fin == std::string_view::npos) break;
    resto.remove_prefix(fin + 1);
  }
  return arcos;
}

}  // namespace

resultado_o<std::string> cms(const politica& pol) {
  const auto h = hashDeURI(pol.alg);
  const auto valor = deBase64(pol.hash, alfabeto::estandar);
  auto arcos = arcosDe(pol.id);
  if (!arcos) return std::unexpected(arcos.error());
  if (!h || !valor || arcos->size() < 2) return falla("política de firma no válida");

  auto id = der::oid(*arcos);
  if (!id) return std::unexpected(id.error());
  // SigPolicyHash ::= OtherHashAlgAndValue { hashAlgorithm, hashValue }.
  std::string resumen;
  algoritmo(resumen, oidDeResumen(*h));
  resumen += der::elementoDER(der::kCadenaDeOctetos, *valor);

  std::string contenido = *id;
  contenido += der::elementoDER(der::kSecuencia, resumen);
  if (!pol.url.empty()) {
    // SigPolicyQualifierInfo { id-spq-ets-uri, SPuri IA5String }.
    std::string calificador(oid::kUriDePolitica);
    calificador += der::elementoDER(der::kIa5, pol.url);
    contenido += der::elementoDER(der::kSecuencia, der::elementoDER(der::kSecuencia, calificador));
  }
  return der::elementoDER(der::kSecuencia, contenido);
}

}  // namespace velarta
