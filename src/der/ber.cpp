// BER to DER (X.690 §8 read, §10 written).
#include "der/ber.hpp"

#include <cstddef>

#include "der/der.hpp"
#include "der/oid.hpp"

namespace velarta::der {

namespace {

// Bounds the recursion between aDER and leerHijos: a nesting level can cost just two input bytes,
// so a small input could otherwise exhaust the stack.
constexpr int kProfundidadMaxima = 32;
constexpr std::uint8_t kConstruido = 0x20;
constexpr std::uint8_t kOctetosConstruidos = 0x24;
constexpr std::uint8_t kContenidoCifrado = 0x80;  // [0] IMPLICIT OCTET STRING, primitive
std::unexpected<error> danado() { return falla("BER no válido"); }

struct cabeceraBER {
  std::uint8_t etiqueta = 0;
  bool indefinida = false;
  std::size_t largo = 0;  // definite lengths only
  std::size_t ocupa = 0;  // bytes of tag and length
};

// X.690 §8.1.2-§8.1.3. Non-minimal definite lengths are accepted (BER).
resultado_o<cabeceraBER> leerCabecera(std::string_view datos) {
  if (datos.size() < 2) return danado();
  cabeceraBER c;
  c.etiqueta = static_cast<std::uint8_t>(datos[0]);
  // Five low bits set announce a tag number in further bytes, which the single `etiqueta` byte
  // cannot hold.
  if ((c.etiqueta & 0x1F) == 0x1F) return danado();
  const auto l = static_cast<std::uint8_t>(datos[1]);
  c.ocupa = 2;
  if (l < 0x80) {
    c.largo = l;
  } else if (l == 0x80) {
    // A primitive's content may itself contain two zero bytes, so an end marker could not be told
    // apart from it.
    if ((c.etiqueta & kConstruido) == 0) return danado();
    c.indefinida = true;
    return c;
  } else {
    const std::size_t bytes = l & 0x7F;
    // Four bytes at most keep the shifts below within 32 bits. For example, 82 01 00 gives `largo`
    // 256 and `ocupa` 4.
    if (bytes > 4 || bytes > datos.size() - 2) return danado();
    for (std::size_t i = 0; i < bytes; ++i) c.largo = c.largo << 8 | static_cast<std::uint8_t>(datos[2 + i]);
    c.ocupa += bytes;
  }
  // Compared by subtraction, since adding `largo` to `ocupa` could wrap where size_t has 32 bits.
  // Past this check, callers can slice `largo` bytes.
  if (c.largo > datos.size() - c.ocupa) return danado();
  return c;
}

// The children of a constructed element, each converted. With a definite
// length they fill `valor` exactly; with an indefinite one they run up to the
// end-of-contents octets (§8.1.5), which are consumed. Returns the children
// and the input after the element.
resultado_o<std::pair<std::vector<std::string>, std::string_view>> leerHijos(std::string_view valor, bool indefinida,
                                                                             int profundidad) {
  std::vector<std::string> hijos;
  while (true) {
    if (indefinida) {
      // Nested indefinite elements consume their own marker inside aDER, so a 00 00 seen here
      // closes this element. If input ends without one, the next aDER call fails on its header.
      if (valor.size() >= 2 && valor[0] == '\0' && valor[1] == '\0') {
        valor.remove_prefix(2);
        break;
      }
    } else if (valor.empty()) {
      break;
    }
    auto hijo = aDER(valor, profundidad + 1);
    if (!hijo) return std::unexpected(hijo.error());
    hijos.push_back(std::move(hijo->der));
    valor = hijo->resto;
  }
  return std::pair{std::move(hijos), valor};
}

// RFC 5652 §6.1 EncryptedContentInfo { id-data, algorithm, [0] IMPLICIT
// OCTET STRING }: BER may write the [0] constructed and in pieces; DER wants
// it primitive (§10.2).
resultado_o<void> unirContenidoCifrado(std::vector<std::string>& hijos) {
  // Recognised by shape alone, as aDER tries this on every SEQUENCE; one that does not match is
  // left as it is, without error.
  if (hijos.size() != 3 || hijos[0] != oid::kDatos || hijos[2].empty() ||
      static_cast<std::uint8_t>(hijos[2][0]) != contexto(0)) {
    return {};
  }
  lector l(hijos[2]);
  auto cero = l.leer(contexto(0));
  if (!cero || !l.vacio()) return danado();
  // A0 08 04 02 AA BB 04 02 CC DD becomes 80 04 AA BB CC DD. If the [0] holds anything but octet
  // strings, juntar gives nothing and the child stays untouched.
  if (auto unido = juntar({std::string(cero->contenido)})) hijos[2] = elementoDePiezas(kContenidoCifrado, {*unido});
  return {};
}

}  // namespace

std::string elementoDePiezas(std::uint8_t etiqueta, const std::vector<std::string>& piezas) {
  std::size_t largo = 0;
  for (const auto& p : piezas) largo += p.size();
  std::string salida;
  salida.reserve(largoCabecera(largo) + largo);
  escribirCabecera(salida, etiqueta, largo);
  for (const auto& p : piezas) salida += p;
  return salida;
}

// Pieces that were themselves constructed arrive here already joined, because aDER converts
// children before their parent.
std::optional<std::string> juntar(const std::vector<std::string>& piezas) {
  std::string valor;
  for (const auto& p : piezas) {
    lector l(p);
    while (!l.vacio()) {
      auto e = l.leer(kCadenaDeOctetos);
      if (!e) return std::nullopt;
      valor.append(e->contenido);
    }
  }
  return valor;
}

// Bytes after the element are not an error: they come back in `resto`, from which leerHijos reads
// the next sibling.
resultado_o<convertido> aDER(std::string_view datos, int profundidad) {
  if (profundidad > kProfundidadMaxima) return danado();
  auto c = leerCabecera(datos);
  if (!c) return std::unexpected(c.error());
  const std::string_view tras = datos.substr(c->ocupa);

  // Only the header of a primitive is rewritten: 04 81 01 AA becomes 04 01 AA.
  if ((c->etiqueta & kConstruido) == 0) {
    return convertido{elementoDePiezas(c->etiqueta, {std::string(tras.substr(0, c->largo))}), tras.substr(c->largo)};
  }

  std::vector<std::string> hijos;
  std::string_view resto;
  if (c->indefinida) {
    auto h = leerHijos(tras, true, profundidad);
    if (!h) return std::unexpected(h.error());
    hijos = std::move(h->first);
    resto = h->second;
  } else {
    // The slice keeps children from reading past their parent's end, so what follows the element
    // has to be taken from `tras`.
    auto h = leerHijos(tras.substr(0, c->largo), false, profundidad);
    if (!h) return std::unexpected(h.error());
    hijos = std::move(h->first);
    resto = tras.substr(c->largo);
  }

  // 24 80 04 01 AA 04 01 BB 00 00 becomes 04 02 AA BB.
  if (c->etiqueta == kOctetosConstruidos) {
    auto unido = juntar(hijos);
    if (!unido) return danado();
    return convertido{elementoDePiezas(kCadenaDeOctetos, {*unido}), resto};
  }
  if (c->etiqueta == kSecuencia) {
    if (auto r = unirContenidoCifrado(hijos); !r) return std::unexpected(r.error());
  }
  // The length is recounted from the converted children, whose sizes may differ from the input's.
  return convertido{elementoDePiezas(c->etiqueta, hijos), resto};
}

}  // namespace velarta::der
