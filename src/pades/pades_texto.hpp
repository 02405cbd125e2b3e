// Small pieces of PDF syntax the PDF signer writes.
#pragma once

#include <string>
#include <string_view>

#include "p12/firmante.hpp"

namespace velarta {

// A text string (ISO 32000-1, 7.9.2.2): a literal string when every byte is
// ASCII, with "\" before "\", "(" and ")" and CR written as "\r"; otherwise a
// hex string of UTF-16BE with the byte-order mark FE FF.
std::string textoPDF(std::string_view utf8);

}  // namespace velarta
