// deB64 on any text, and the Base64 codec's round trips on any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "general/peticion.hpp"

namespace {

void exigir(bool condicion) {
  if (!condicion) std::abort();
}

// A decoding error names a byte position inside the text or its end.
void comprobarError(const velarta::error& e, std::size_t largo) {
  constexpr std::string_view prefijo = "illegal base64 data at input byte ";
  const std::string& t = e.texto();
  exigir(t.starts_with(prefijo));
  const std::string numero = t.substr(prefijo.size());
  exigir(!numero.empty() && numero.find_first_not_of("0123456789") == std::string::npos);
  exigir(std::stoull(numero) <= largo);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view texto(reinterpret_cast<const char*>(datos), largo);

  // Tolerant decoding of arbitrary text; what it decodes encodes and decodes back.
  const auto tolerante = velarta::deB64(texto);
  if (tolerante) {
    exigir(tolerante->size() <= largo / 4 * 3 + 2);
    for (const auto a : {velarta::alfabeto::estandar, velarta::alfabeto::url}) {
      const auto vuelta = velarta::deB64(velarta::aBase64(*tolerante, a));
      exigir(vuelta && *vuelta == *tolerante);
    }
  } else {
    comprobarError(tolerante.error(), largo);
  }

  // Strict decoding succeeds only where the tolerant one gives the same bytes.
  for (const auto a : {velarta::alfabeto::estandar, velarta::alfabeto::url}) {
    const auto estricto = velarta::deBase64(texto, a);
    if (estricto) {
      exigir(tolerante && *tolerante == *estricto);
    } else {
      comprobarError(estricto.error(), largo);
    }
    const auto crudo = velarta::deBase64SinRelleno(texto, a);
    if (!crudo) comprobarError(crudo.error(), largo);
  }

  // The input as bytes survives every encoding.
  for (const auto a : {velarta::alfabeto::estandar, velarta::alfabeto::url}) {
    const std::string b64 = velarta::aBase64(texto, a);
    exigir(b64.size() == (largo + 2) / 3 * 4);
    const auto estricto = velarta::deBase64(b64, a);
    exigir(estricto && *estricto == texto);
    const auto tolerado = velarta::deB64(b64);
    exigir(tolerado && *tolerado == texto);
    const std::string sinRelleno = b64.substr(0, b64.find('='));
    const auto crudo = velarta::deBase64SinRelleno(sinRelleno, a);
    exigir(crudo && *crudo == texto);
  }
  return 0;
}
