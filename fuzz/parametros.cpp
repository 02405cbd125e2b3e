// parametros on any link: it fails only with its three messages, and what
// it reads, written back as a query, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "general/peticion.hpp"

namespace {

void exigir(bool condicion) {
  if (!condicion) std::abort();
}

bool crudo(std::string_view nombre) { return nombre == "dat" || nombre == "properties" || nombre == "ksb64"; }

std::string codificar(std::string_view valor) {
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  for (const char c : valor) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '+') {
      s += c;
    } else {
      s += '%';
      s += hex[b >> 4];
      s += hex[b & 15];
    }
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  if (largo == 0) return 0;
  // The first byte chooses between the bytes as the whole link and the
  // bytes as the query of a well-formed one, which reaches the query rules.
  const std::string_view resto(reinterpret_cast<const char*>(datos) + 1, largo - 1);
  const std::string enlace = (datos[0] & 1) ? "afirma://sign?" + std::string(resto) : std::string(resto);
  const auto r = velarta::parametros(enlace, "sign");
  // The form that leaves dat in the link agrees with the copying one: the
  // same error, or the same map but for dat, whose value is a view into the link.
  std::optional<std::string_view> dat;
  const auto sinDat = velarta::parametros(enlace, "sign", dat);
  exigir(sinDat.has_value() == r.has_value());
  if (!r) {
    exigir(sinDat.error().texto() == r.error().texto());
  } else {
    auto conDat = *sinDat;
    exigir(!conDat.contains("dat"));
    exigir(dat.has_value() == r->contains("dat"));
    if (dat) {
      exigir(dat->empty() ||
             (dat->data() >= enlace.data() && dat->data() + dat->size() <= enlace.data() + enlace.size()));
      conDat.emplace("dat", std::string(*dat));
    }
    exigir(conDat == *r);
  }
  if (!r) {
    const std::string& t = r.error().texto();
    exigir(t == "operación no admitida" || t.starts_with("parámetro repetido: \"") ||
           t.starts_with("invalid URL escape \""));
    return 0;
  }
  exigir(enlace.starts_with("afirma://sign?") || enlace.starts_with("afirma://sign/?"));
  std::string consulta;
  for (const auto& [nombre, valor] : *r) {
    exigir(nombre.find_first_of("&=") == std::string::npos);
    if (crudo(nombre)) exigir(enlace.find(nombre + "=" + valor) != std::string::npos || valor.empty());
    if (!consulta.empty()) consulta += '&';
    consulta += nombre + "=" + (crudo(nombre) ? valor : codificar(valor));
  }
  const auto otra = velarta::parametros("afirma://sign/?" + consulta, "sign");
  exigir(otra && *otra == *r);
  return 0;
}
