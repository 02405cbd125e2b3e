// JSON text as the program writes it, byte for byte one fixed form, because
// the peers (pages, assistants, whoever reads the signature log) compare it:
//
// - strings: "\"" and "\\" escaped; \n, \r and \t by name; every other control
//   character as \u00XX (lower-case hex); "<", ">", "&", U+2028 and U+2029 as
//   \u003c, \u003e, \u0026, \u2028, \u2029; each byte that does not belong to
//   a well-formed UTF-8 sequence (RFC 3629 §4) as \ufffd; everything else,
//   DEL included, as it is;
// - a map writes its members in ascending byte order of name, a record in the
//   order they were added (a struct's declaration order);
// - compact by default (no white space at all), or indented: each member and
//   element on a line of its own, one space per level of nesting, ": " after
//   a name, and an empty object or list written "{}" or "[]".
//
// A value is built as a small tree and written once:
//
//   auto v = json::valor::mapa()
//                .con("hora", "2026-03-05T17:04:09+01:00")
//                .con("firma", json::valor());   // null
//   registro.escribir(v.compacto() + "\n");
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velarta::json {

// Appends the JSON string literal of `s` (quotes included) to `salida`, with
// the escaping described above. Never fails: bytes that are not UTF-8 become
// \ufffd, one per byte.
void escribirCadena(std::string& salida, std::string_view s);

// The JSON string literal of `s`, as escribirCadena writes it.
std::string cadena(std::string_view s);

// One JSON value: null, a boolean, an integer, a string, a list, a map, a
// record, or raw JSON text taken as it is. Values are plain data: copied,
// moved and compared by nothing but their written text.
class valor final {
 public:
  // null.
  valor() = default;
  valor(std::nullptr_t) {}

  valor(bool b) : tipo_(tipo::booleano), booleano_(b) {}

  // Integers are written in decimal, as they are (no floating point here:
  // nothing the program writes needs it).
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) valor(T n) {
    if constexpr (std::is_signed_v<T>) {
      tipo_ = tipo::entero;
      entero_ = static_cast<std::int64_t>(n);
    } else {
      tipo_ = tipo::natural;
      natural_ = static_cast<std::uint64_t>(n);
    }
  }

  // A string, any bytes (see escribirCadena).
  valor(const char* s) : tipo_(tipo::cadena), texto_(s) {}
  valor(std::string_view s) : tipo_(tipo::cadena), texto_(s) {}
  valor(std::string s) : tipo_(tipo::cadena), texto_(std::move(s)) {}

  // A list with these elements (more with anadir).
  static valor lista(std::vector<valor> elementos = {});

  // An empty object whose members are written sorted by name.
  static valor mapa();

  // An empty object whose members are written in the order they are added.
  static valor registro();

  // Raw JSON text put in place as it is: the request's "id" sent back
  // exactly, a document read elsewhere. White space outside strings is
  // dropped and "<", ">", "&", U+2028, U+2029 inside strings escaped as
  // above, so the raw text has the form of the rest. Fails with "JSON no válido" when `texto` is
  // not exactly one JSON value.
  static resultado_o<valor> crudo(std::string_view texto);

  // Adds the member `nombre` to a map or a record (a caller error on any
  // other value). A name already present keeps its place and takes the new
  // value, so the last one wins. Returns the object, for chaining.
  valor& con(std::string_view nombre, valor v) &;
  valor&& con(std::string_view nombre, valor v) &&;

  // Appends `v` to a list (a caller error on any other value).
  valor& anadir(valor v) &;
  valor&& anadir(valor v) &&;

  bool esNulo() const { return tipo_ == tipo::nulo; }

  // Number of members or elements of an object or a list; 0 otherwise.
  std::size_t tamano() const { return elementos_.size(); }

  // The compact JSON text.
  std::string compacto() const;

  // The JSON text indented with one space per level: every member and
  // element on its own line, ": " between name and value, empty objects and
  // lists kept as {} and [].
  std::string sangrado() const;

  // Appends the compact text to `salida`.
  void escribirEn(std::string& salida) const;

 private:
  enum class tipo { nulo, booleano, entero, natural, cadena, lista, mapa, registro, crudo };

  tipo tipo_ = tipo::nulo;
  bool booleano_ = false;
  std::int64_t entero_ = 0;
  std::uint64_t natural_ = 0;
  std::string texto_;                 // string, or raw text already compacted
  std::vector<std::string> nombres_;  // member names, parallel to elementos_
  std::vector<valor> elementos_;      // list elements or member values
};

// Re-indents compact JSON text as valor's indented form: each member and
// element on its own line, one space per level, ": " after a name, "{}" and
// "[]" kept together. `compacto` must be what valor::compacto
// wrote.
std::string sangrar(std::string_view compacto);

}  // namespace velarta::json
