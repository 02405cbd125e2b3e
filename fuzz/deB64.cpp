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

// The decoding read one character at a time, with no short road for runs of
// whole groups: the decoders must give its bytes, or fail at its position.
// `letras` is the alphabet; for the tolerant reading, the text's "+" and "/"
// are first rewritten as "-" and "_" when it holds either of those.
struct lectura {
  bool bien = true;
  std::string bytes;
  std::size_t posicion = 0;
};

bool salto(char c) { return c == '\r' || c == '\n'; }

lectura leerDeUnoEnUno(std::string_view texto, std::string_view letras, bool relleno) {
  lectura r;
  const auto falla = [&r](std::size_t en) {
    r.bien = false;
    r.posicion = en;
    return r;
  };
  const std::size_t fin = texto.size();
  std::size_t si = 0;
  while (si < fin) {
    unsigned v[4] = {};
    int j = 0;
    bool acabado = false;
    while (j < 4) {
      if (si == fin) {
        if (j == 0) return r;
        if (j == 1 || relleno) return falla(si - static_cast<std::size_t>(j));
        acabado = true;
        break;
      }
      const char c = texto[si++];
      const std::size_t valor = letras.find(c);
      if (valor != std::string_view::npos) {
        v[j++] = static_cast<unsigned>(valor);
        continue;
      }
      if (salto(c)) continue;
      if (!relleno || c != '=' || j < 2) return falla(si - 1);
      if (j == 2) {
        while (si < fin && salto(texto[si])) ++si;
        if (si == fin) return falla(fin);
        if (texto[si] != '=') return falla(si - 1);
        ++si;
      }
      while (si < fin && salto(texto[si])) ++si;
      if (si < fin) return falla(si);
      acabado = true;
      break;
    }
    const unsigned grupo = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
    r.bytes += static_cast<char>(grupo >> 16);
    if (j >= 3) r.bytes += static_cast<char>(grupo >> 8 & 0xff);
    if (j == 4) r.bytes += static_cast<char>(grupo & 0xff);
    if (acabado) break;
  }
  return r;
}

constexpr std::string_view kEstandar = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void comoDeUnoEnUno(const velarta::resultado_o<std::string>& r, const lectura& l) {
  exigir(r.has_value() == l.bien);
  if (r) {
    exigir(*r == l.bytes);
  } else {
    exigir(r.error().texto() == "illegal base64 data at input byte " + std::to_string(l.posicion));
  }
}

lectura tolerante(std::string_view texto) {
  while (!texto.empty() && (texto.back() == '=' || salto(texto.back()))) texto.remove_suffix(1);
  if (texto.find_first_of("-_") == std::string_view::npos) return leerDeUnoEnUno(texto, kEstandar, false);
  std::string mezcla(texto);
  for (char& c : mezcla) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return leerDeUnoEnUno(mezcla, kUrl, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view texto(reinterpret_cast<const char*>(datos), largo);

  // Every decoder against the reading one character at a time.
  comoDeUnoEnUno(velarta::deB64(texto), tolerante(texto));
  comoDeUnoEnUno(velarta::deBase64(texto), leerDeUnoEnUno(texto, kEstandar, true));
  comoDeUnoEnUno(velarta::deBase64(texto, velarta::alfabeto::url), leerDeUnoEnUno(texto, kUrl, true));
  comoDeUnoEnUno(velarta::deBase64SinRelleno(texto, velarta::alfabeto::estandar),
                 leerDeUnoEnUno(texto, kEstandar, false));
  comoDeUnoEnUno(velarta::deBase64SinRelleno(texto, velarta::alfabeto::url), leerDeUnoEnUno(texto, kUrl, false));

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
