// Strict DER (X.690 §10) reading and minimal-length DER writing.
//
// The reader is a cursor over bytes that belong to the caller: every value it
// hands out is a view into those bytes, so what must be copied into a new
// structure (names, certificates, signer infos) is copied byte for byte,
// never re-encoded. It accepts only single-byte tags (the high-tag-number
// form is refused), definite lengths in minimal form with at most 4 length
// bytes, and elements that fit in what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velarta::der {

inline constexpr std::uint8_t kEntero = 0x02;
inline constexpr std::uint8_t kCadenaDeBits = 0x03;
inline constexpr std::uint8_t kCadenaDeOctetos = 0x04;
inline constexpr std::uint8_t kNulo = 0x05;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kUtf8 = 0x0C;
inline constexpr std::uint8_t kIa5 = 0x16;
inline constexpr std::uint8_t kUtcTime = 0x17;
inline constexpr std::uint8_t kSecuencia = 0x30;
inline constexpr std::uint8_t kConjunto = 0x31;
// Context-specific constructed [n]: 0xA0 + n.
inline constexpr std::uint8_t contexto(unsigned n) { return static_cast<std::uint8_t>(0xA0 + n); }

// One element as it stands in the input.
struct elemento {
  std::uint8_t etiqueta = 0;
  std::string_view completo;   // tag, length and content
  std::string_view contenido;  // the content alone
};

// The header of one element: its tag, the bytes of tag and length, and the
// length of its content.
struct cabeza {
  std::uint8_t etiqueta = 0;
  std::size_t bytes = 0;
  std::uint64_t largo = 0;
};
// The most bytes a header the reader accepts can take (tag, 0x84, 4 bytes).
inline constexpr std::size_t kCabezaMaxima = 6;

// The header that begins `inicio` (its first bytes, up to kCabezaMaxima),
// under the reader's rules, for an element that must fit in the
// `disponibles` bytes left from its start. For data read in pieces.
resultado_o<cabeza> leerCabeza(std::string_view inicio, std::uint64_t disponibles);

class lector final {
 public:
  explicit lector(std::string_view datos) : resto_(datos) {}

  bool vacio() const { return resto_.empty(); }
  std::string_view resto() const { return resto_; }

  // The tag of the next element, without consuming it; 0 when empty.
  std::uint8_t mirarEtiqueta() const { return resto_.empty() ? 0 : static_cast<std::uint8_t>(resto_[0]); }
  bool mira(std::uint8_t etiqueta) const { return !resto_.empty() && mirarEtiqueta() == etiqueta; }

  // The next element, whatever its tag.
  resultado_o<elemento> leerElemento();
  // The next element, which must carry `etiqueta`.
  resultado_o<elemento> leer(std::uint8_t etiqueta);
  // A cursor over the content of the next element, which must carry `etiqueta`.
  resultado_o<lector> entrar(std::uint8_t etiqueta);

 private:
  std::string_view resto_;
};

// Writing. Lengths are always minimal definite lengths.
// The header (tag and length) of an element whose content is `largo` bytes.
std::string cabecera(std::uint8_t etiqueta, std::size_t largo);
// Appends the header to `salida` (for content written afterwards in place,
// so large contents are not copied twice).
void escribirCabecera(std::string& salida, std::uint8_t etiqueta, std::size_t largo);
// The size of that header.
std::size_t largoCabecera(std::size_t largo);
// A whole element: header and `contenido`.
std::string elementoDER(std::uint8_t etiqueta, std::string_view contenido);

// The DER OBJECT IDENTIFIER (tag included) of dotted arcs ("1.2.840.113549").
// Refuses what X.690 cannot carry: fewer than 2 arcs, a first arc above 2, a
// second arc of 40 or more under a first arc of 0 or 1.
resultado_o<std::string> oid(const std::vector<std::uint64_t>& arcos);
resultado_o<std::string> oid(std::string_view puntos);

// A DER INTEGER (tag included) of a non-negative value.
std::string entero(std::uint64_t valor);

// The arcs of an OID content (without tag and length), dotted; "" when malformed.
std::string oidEnTexto(std::string_view contenido);

}  // namespace velarta::der
