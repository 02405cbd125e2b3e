// BER to DER (X.690 §8 read, §10 written), for files that outside tools write
// in BER (PKCS#12 from older exporters: indefinite lengths, octet strings in
// pieces).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velarta::der {

// One BER element converted to DER.
struct convertido {
  std::string der;         // the element in DER
  std::string_view resto;  // the input bytes after the element
};

// Converts the one BER element that starts `datos` to DER (X.690 §10 from
// §8): lengths rewritten minimal, indefinite lengths closed, constructed
// OCTET STRINGs joined into one primitive, the constructed [0] encrypted
// content of an EncryptedContentInfo (RFC 5652 §6.1, id-data) made the
// primitive [0] that DER requires. SET values keep their order. At most 32
// levels below the top (`profundidad` counts from 0). Refuses, with "BER no
// válido": truncated input, high-tag-number tags, an indefinite length on a
// primitive, more than 4 length bytes.
resultado_o<convertido> aDER(std::string_view datos, int profundidad);

// One DER element: `etiqueta`, the minimal length of the joined pieces, the
// joined pieces.
std::string elementoDePiezas(std::uint8_t etiqueta, const std::vector<std::string>& piezas);

// The concatenated values of the primitive OCTET STRINGs (tag 0x04) that the
// pieces hold one after another; nothing when a piece holds anything else.
// No pieces, or only empty ones, give an empty string.
std::optional<std::string> juntar(const std::vector<std::string>& piezas);

}  // namespace velarta::der
