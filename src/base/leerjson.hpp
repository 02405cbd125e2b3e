// Reading JSON that comes from outside (a page's batch, JSON-RPC lines, tool
// arguments, automatico.json) with one set of rules: member names are
// matched without regard to letter case, an exact match first; a repeated
// member's last value wins; a member of the wrong type is an error; unknown
// members are ignored unless the caller asks otherwise. The library's
// exceptions stop here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace velarta {

// A parsed JSON value. Objects keep every member in document order,
// repeated names included; read them through `lectorJSON`, which applies
// the rules above (nlohmann's own find/at/[] see the first of repeated names).
using valorJSON = nlohmann::ordered_json;

// Nesting deeper than this is refused: a value this deep is no request of a
// page or an assistant, and the reader's recursion stays bounded.
inline constexpr std::size_t kProfundidadJSON = 10000;

// Parses one whole JSON text (RFC 8259): white space may surround the value,
// nothing else may follow it, and a leading byte-order mark, comments and
// invalid UTF-8 are refused. Errors: "JSON no válido: " followed by the
// parser's own text, or by "más de 10000 niveles de anidamiento".
resultado_o<valorJSON> leerJSON(std::string_view texto);

// What a declared member must hold. JSON null is admitted for every type and
// reads as the member's absence, except as noted at the getters.
enum class tipoJSON {
  texto,       // a string
  booleano,    // true or false
  entero,      // an integer in the range of int64 written without fraction or exponent
  numero,      // any number
  objeto,      // an object, read in turn with `objeto`
  lista,       // an array
  mapa,        // an object whose names are kept exactly (no case rule)
  cualquiera,  // any value, kept raw
};

struct campoJSON {
  std::string_view nombre;
  tipoJSON tipo;
};

// The members of one JSON object matched to a declared list of fields: each
// member goes to the field of
// exactly its name, or else to the first field whose name is equal to it
// ignoring case (simple case folding); the last member that goes to a field
// gives its value. Keeps pointers into the value it reads, which must
// outlive it; the field names must outlive it too.
class lectorJSON final {
 public:
  // Reads `objeto` for `campos`. Errors: "se esperaba un objeto JSON" when it
  // is not an object (null included); "el miembro %q tiene que ser %s" for a
  // member (any occurrence) of the wrong type, with "texto", "true o false",
  // "un número entero", "un número", "un objeto", "una lista"; with
  // `estricto`, "miembro desconocido: %q" for a member that goes to no field.
  static resultado_o<lectorJSON> leer(const valorJSON& objeto, std::vector<campoJSON> campos, bool estricto = false);

  // Whether some member went to the field, a null one included (so an "id"
  // given as null is there).
  bool esta(std::string_view campo) const;

  // The raw value of the field's last member, null included; nullptr when
  // no member went to it.
  const valorJSON* crudo(std::string_view campo) const;

  // The value of the field's last non-null member, or "", false, 0 when
  // there is none. The field must have been declared with that type.
  std::string texto(std::string_view campo) const;
  bool booleano(std::string_view campo) const;
  std::int64_t entero(std::string_view campo) const;
  double numero(std::string_view campo) const;

  // The elements of the field's last array; a later null empties it.
  std::vector<const valorJSON*> lista(std::string_view campo) const;

  // The members of the field's objects, names exact: every occurrence adds
  // its members to the ones before (a later name replaces the earlier
  // value), and a null occurrence empties the map.
  std::map<std::string, const valorJSON*, std::less<>> mapa(std::string_view campo) const;

  // The field's object read for `campos`, with the same rules. When the
  // member appears more than once, the members of every occurrence are read
  // in order, so later ones win; null occurrences change nothing, and none
  // at all reads as an empty object. Errors: those of `leer`.
  resultado_o<lectorJSON> objeto(std::string_view campo, std::vector<campoJSON> campos, bool estricto = false) const;

 private:
  using miembro = std::pair<const std::string*, const valorJSON*>;
  static resultado_o<lectorJSON> desde(std::vector<miembro> miembros, std::vector<campoJSON> campos, bool estricto);
  const std::vector<const valorJSON*>& apariciones(std::string_view campo, tipoJSON tipo) const;
  const valorJSON* ultimoNoNulo(std::string_view campo, tipoJSON tipo) const;

  std::vector<campoJSON> campos_;
  std::vector<std::vector<const valorJSON*>> valores_;  // per field, in document order
};

}  // namespace velarta
