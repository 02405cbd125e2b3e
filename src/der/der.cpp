/*
 * Reads DER as views into the caller's bytes and writes elements into new strings. In reading,
 * leerCabeza checks a header, leerElemento cuts the element and advances the cursor, and leer and
 * entrar check the tag first; a failed read leaves the cursor where it was. In writing,
 * largoCabecera must agree with what escribirCabecera emits, and both OIDs and integers build
 * their content before elementoDER wraps it.
 */
#include "der/der.hpp"

#include <charconv>

#include "base/texto.hpp"

namespace velarta::der {

namespace {
std::unexpected<error> errorDer(const char* que) { return falla(formato("DER no válido: %s", que)); }
}  // namespace

resultado_o<cabeza> leerCabeza(std::string_view inicio, std::uint64_t disponibles) {
  // X.690 §8.1.2: one identifier octet; the high-tag-number form (low five
  // bits all set) is not used by anything this program reads.
  if (disponibles < 2 || inicio.size() < 2) return errorDer("datos truncados");
  const auto etiqueta = static_cast<std::uint8_t>(inicio[0]);
  if ((etiqueta & 0x1F) == 0x1F) return errorDer("etiqueta de varios bytes");
  // mirarEtiqueta returns 0 for an empty cursor, so no accepted element carries that tag.
  if (etiqueta == 0) return errorDer("etiqueta 0");
  const auto primero = static_cast<std::uint8_t>(inicio[1]);
  cabeza c{etiqueta, 2, 0};
  if (primero < 0x80) {
    c.largo = primero;
  } else {
    // §8.1.3.5 long form; §10.1: definite and minimal. 0x80 is the indefinite form.
    const std::size_t bytes = primero & 0x7F;
    if (bytes == 0) return errorDer("longitud indefinida");
    if (bytes > 4) return errorDer("longitud demasiado larga");
    if (disponibles < 2 + bytes || inicio.size() < 2 + bytes) return errorDer("datos truncados");
    for (std::size_t i = 0; i < bytes; ++i) c.largo = c.largo << 8 | static_cast<std::uint8_t>(inicio[2 + i]);
    // Two forms are not minimal: a leading zero byte, as in 82 00 90, and a long form for a value
    // under 128, as in 81 7F.
    if (static_cast<std::uint8_t>(inicio[2]) == 0) return errorDer("longitud no mínima");
    if (c.largo < 0x80) return errorDer("longitud no mínima");
    c.bytes = 2 + bytes;
  }
  // The checks above ensure disponibles is at least c.bytes, so the subtraction cannot wrap.
  if (c.largo > disponibles - c.bytes) return errorDer("datos truncados");
  return c;
}

resultado_o<elemento> lector::leerElemento() {
  const auto c = leerCabeza(resto_.substr(0, kCabezaMaxima), resto_.size());
  if (!c) return std::unexpected(c.error());
  // The length was checked against resto_.size(), so the cast loses nothing and the cuts below
  // stay in range.
  const auto largo = static_cast<std::size_t>(c->largo);
  elemento e;
  e.etiqueta = c->etiqueta;
  e.completo = resto_.substr(0, c->bytes + largo);
  e.contenido = resto_.substr(c->bytes, largo);
  resto_.remove_prefix(c->bytes + largo);
  return e;
}

resultado_o<elemento> lector::leer(std::uint8_t etiqueta) {
  if (resto_.empty()) return errorDer("datos truncados");
  if (mirarEtiqueta() != etiqueta) return errorDer("etiqueta inesperada");
  return leerElemento();
}

// This cursor moves past the whole element, while the returned one covers only its content.
resultado_o<lector> lector::entrar(std::uint8_t etiqueta) {
  auto e = leer(etiqueta);
  if (!e) return std::unexpected(e.error());
  return lector(e->contenido);
}

std::size_t largoCabecera(std::size_t largo) {
  std::size_t n = 2;
  if (largo >= 0x80) {
    // One more byte for each significant byte of the length: 127 takes 2 in all, 128 takes 3 and
    // 256 takes 4.
    for (std::size_t l = largo; l > 0; l >>= 8) ++n;
  }
  return n;
}

void escribirCabecera(std::string& salida, std::uint8_t etiqueta, std::size_t largo) {
  salida += static_cast<char>(etiqueta);
  if (largo < 0x80) {
    salida += static_cast<char>(largo);
    return;
  }
  int bytes = 0;
  for (std::size_t l = largo; l > 0; l >>= 8) ++bytes;
  salida += static_cast<char>(0x80 | bytes);
  // Most significant byte first: 300 is 0x012C and is written 82 01 2C.
  for (int i = bytes - 1; i >= 0; --i) salida += static_cast<char>(largo >> (8 * i) & 0xFF);
}

std::string cabecera(std::uint8_t etiqueta, std::size_t largo) {
  std::string s;
  escribirCabecera(s, etiqueta, largo);
  return s;
}

std::string elementoDER(std::uint8_t etiqueta, std::string_view contenido) {
  std::string s;
  s.reserve(largoCabecera(contenido.size()) + contenido.size());
  escribirCabecera(s, etiqueta, contenido.size());
  s.append(contenido);
  return s;
}

namespace {
// Base-128 with the continuation bit (X.690 §8.19.2).
void escribirArco(std::string& salida, std::uint64_t v) {
  // 64 bits in groups of 7 need at most 10 bytes.
  char tmp[10];
  int n = 0;
  // The body runs at least once, so an arc of 0 still writes one byte.
  do {
    tmp[n++] = static_cast<char>(v & 0x7F);
    v >>= 7;
  } while (v > 0);
  // The groups were stored lowest first and go out in reverse, with the continuation bit on all
  // but the last: 113549 splits into 6, 0x77, 0x0D and is written 86 F7 0D.
  for (int i = n - 1; i >= 0; --i) salida += static_cast<char>(tmp[i] | (i > 0 ? 0x80 : 0));
}
}  // namespace

resultado_o<std::string> oid(const std::vector<std::uint64_t>& arcos) {
  // §8.19.4: the first two arcs share one subidentifier, 40·X + Y.
  if (arcos.size() < 2) return falla("identificador de objeto con menos de dos arcos");
  if (arcos[0] > 2) return falla("identificador de objeto con el primer arco mayor que 2");
  if (arcos[0] < 2 && arcos[1] >= 40) return falla("identificador de objeto con el segundo arco fuera de rango");
  // The first arc adds at most 80, so the sum below cannot overflow.
  if (arcos[1] > UINT64_MAX - 80) return falla("identificador de objeto con un arco demasiado grande");
  std::string contenido;
  escribirArco(contenido, arcos[0] * 40 + arcos[1]);
  for (std::size_t i = 2; i < arcos.size(); ++i) escribirArco(contenido, arcos[i]);
  return elementoDER(kOid, contenido);
}

resultado_o<std::string> oid(std::string_view puntos) {
  std::vector<std::uint64_t> arcos;
  while (true) {
    const std::size_t fin = puntos.find('.');
    const std::string_view pieza = puntos.substr(0, fin);
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(pieza.data(), pieza.data() + pieza.size(), v);
    // An empty piece refuses "1..2" and a final dot, ec refuses values over 64 bits, and p refuses
    // trailing characters such as "2x".
    if (pieza.empty() || ec != std::errc() || p != pieza.data() + pieza.size()) {
      return falla("identificador de objeto mal escrito");
    }
    arcos.push_back(v);
    if (fin == std::string_view::npos) break;
    puntos.remove_prefix(fin + 1);
  }
  return oid(arcos);
}

std::string entero(std::uint64_t valor) {
  // Two's complement, minimal: a leading zero byte only when the top bit is set.
  std::string contenido;
  // Starting at 1 gives the value 0 its one content byte.
  int bytes = 1;
  for (std::uint64_t v = valor >> 8; v > 0; v >>= 8) ++bytes;
  // 127 is written 7F but 128 is written 00 80, since a lone 80 would read as negative.
  if (valor >> (8 * bytes - 1) & 1) contenido += '\0';
  for (int i = bytes - 1; i >= 0; --i) contenido += static_cast<char>(valor >> (8 * i) & 0xFF);
  return elementoDER(kEntero, contenido);
}

std::string oidEnTexto(std::string_view contenido) {
  std::string salida;
  std::uint64_t v = 0;
  bool primero = true;
  // A last byte with the continuation bit set would leave an arc unfinished.
  if (contenido.empty() || (static_cast<std::uint8_t>(contenido.back()) & 0x80)) return {};
  for (std::size_t i = 0; i < contenido.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(contenido[i]);
    // v is 0 only at the start of an arc, because a leading zero group is refused right here.
    if (v == 0 && b == 0x80) return {};  // §8.19.2: no leading 0x80 octets
    // The top seven bits must be free before the shift, or the arc would lose them.
    if (v > (UINT64_MAX >> 7)) return {};
    v = v << 7 | (b & 0x7F);
    if (b & 0x80) continue;
    if (primero) {
      // Undoes 40·X + Y. Only X = 2 allows Y of 40 or more, so from 80 up everything belongs to 2:
      // 42 gives 1.2 and 1079 gives 2.999.
      const std::uint64_t x = v < 40 ? 0 : v < 80 ? 1 : 2;
      salida += std::to_string(x) + "." + std::to_string(v - 40 * x);
      primero = false;
    } else {
      salida += "." + std::to_string(v);
    }
    v = 0;
  }
  return salida;
}

}  // namespace velarta::der
