// Base64 (RFC 4648) in the standard (§4) and URL-safe (§5) alphabets.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velarta {

enum class alfabeto { estandar, url };

// Encodes with "=" padding.
std::string aBase64(std::string_view datos, alfabeto a = alfabeto::estandar);
// The same, appended to `salida` (no encoded copy is made apart).
void anadirBase64(std::string& salida, std::string_view datos, alfabeto a = alfabeto::estandar);

// Strict decoding with padding as RFC 4648 writes it; CR and LF are skipped.
// Error: "illegal base64 data at input byte N", N a byte index into `texto`
// (skipped CR and LF counted): an invalid character at its own index; a
// final group the text ends inside without its padding at the length of the
// text minus the characters of that group; a misplaced "=" at its index, a
// missing second "=" at the length of the text, a wrong character after the
// first "=" at the index just before it, anything after the padding at its
// index.
resultado_o<std::string> deBase64(std::string_view texto, alfabeto a = alfabeto::estandar);

// Decoding without padding (a final group of 2 or 3 characters stands for 1
// or 2 bytes); CR and LF are skipped. Same error text.
resultado_o<std::string> deBase64SinRelleno(std::string_view texto, alfabeto a);

// Tolerant Base64: trailing "=", CR and LF removed, CR and LF skipped, the
// URL-safe alphabet when "-" or "_" appear, no padding required.
// Error: "illegal base64 data at input byte N".
resultado_o<std::string> deB64(std::string_view texto);

}  // namespace velarta
