// Small text helpers shared by every unit: message formatting and the quoted
// form in which messages show outside text (double quotes, backslash escapes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velarta {

// printf-style formatting into a std::string (std::format is not available
// with this compiler). Only for the program's own message formats.
// MinGW-w64 formats as C99 does (__USE_MINGW_ANSI_STDIO), not as msvcrt:
// its checks are gnu_printf's, where plain printf would mean msvcrt's.
#if defined(__MINGW32__)
#define VELARTA_PRINTF gnu_printf
#else
#define VELARTA_PRINTF printf
#endif
std::string formato(const char* plantilla, ...) __attribute__((format(VELARTA_PRINTF, 1, 2)));

// The quoted form of `s`: double quotes around it; backslash, double quote and
// the control characters written as escapes (\n, \t, \x01 …); characters that
// are not printable written as \uXXXX or \UXXXXXXXX; bytes that are not valid
// UTF-8 written as \xNN. With `maxCaracteres`, only that many leading
// characters (not bytes; an invalid byte counts as one) are quoted, so
// citar(s, 20) is the "%.20q" of the messages.
std::string citar(std::string_view s, std::size_t maxCaracteres = std::string_view::npos);

// An outside value as a message echoes it: printable characters as they are;
// control and other non-printable characters escaped as citar does (\n,
// \x1b, \u009b …), bytes that are not UTF-8 as \xNN; only the first
// `maxCaracteres` characters, then "…" when there were more. So a value
// can neither drive the terminal nor flood it.
inline constexpr std::size_t kMaximoMostrado = 200;
std::string mostrar(std::string_view s, std::size_t maxCaracteres = kMaximoMostrado);

// Reads one UTF-8 character at `s[pos]`. Returns its code point and sets
// `largo` to the bytes it takes; an invalid or truncated sequence gives
// U+FFFD with `largo` 1, so every byte is consumed exactly once.
char32_t leerRuna(std::string_view s, std::size_t pos, std::size_t& largo);

// Appends the UTF-8 form of `c` to `salida`; a surrogate or a value above
// U+10FFFF, which have none, is written as U+FFFD.
void escribirRuna(std::string& salida, char32_t c);

// The bytes in hexadecimal, two digits a byte, lower-case unless `mayusculas`.
std::string enHex(std::string_view bytes, bool mayusculas = false);

// Upper- and lower-case forms, character by character with the simple
// Unicode mappings (so "sí" ⇄ "SÍ"; lengths in characters never change).
// Invalid bytes are kept as they are.
std::string mayusculas(std::string_view s);
std::string minusculas(std::string_view s);

// Equal ignoring letter case: character by character under simple case
// folding (`plegar` of unicode.hpp), so "K" matches the Kelvin sign but the
// Turkish "İ" and "ı" match only themselves; invalid bytes match only
// the same byte.
bool igualesSinCaso(std::string_view a, std::string_view b);

}  // namespace velarta
