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

std::optional<funcionHash> hashDeURI(std::string_view texto) {
  const std::string t = minusculas(texto);
  if (t == "http://www.w3.org/2000/09/xmldsig#sha1" || t == "sha1" || t == "sha-1") return funcionHash::sha1;
  if (t == "http://www.w3.org/2001/04/xmlenc#sha256" || t == "sha-256" || t == "sha256") return funcionHash::sha256;
  if (t == "http://www.w3.org/2001/04/xmlenc#sha512" || t == "sha-512" || t == "sha512") return funcionHash::sha512;
  return std::nullopt;
}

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
