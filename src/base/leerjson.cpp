#include "base/leerjson.hpp"

#include <cassert>
#include <limits>

#include "base/texto.hpp"

namespace velarta {

namespace {

using objetoJSON = valorJSON::object_t;

// Builds the value from nlohmann's SAX events so that an object keeps each
// member where it appeared, repeated names included (nlohmann's own builder
// would overwrite the first occurrence in place and lose the order that
// decides which one is last).
//
// An open object gathers its members in a vector of movable pairs and becomes
// the ordered map only when it closes, all members moved in at once: the
// map's own vector holds pairs with a const name, which its growth would copy
// whole, and a copy of a deeply nested member recurses once per level (5,000
// levels overflowed the stack). Nothing here copies a value.
class constructor final : public nlohmann::json_sax<valorJSON> {
 public:
  valorJSON raiz;
  std::string fallo;

  bool null() override { return poner(valorJSON(nullptr)); }
  bool boolean(bool v) override { return poner(valorJSON(v)); }
  bool number_integer(number_integer_t v) override { return poner(valorJSON(v)); }
  bool number_unsigned(number_unsigned_t v) override { return poner(valorJSON(v)); }
  bool number_float(number_float_t v, const string_t&) override { return poner(valorJSON(v)); }
  bool string(string_t& v) override { return poner(valorJSON(std::move(v))); }
  bool binary(binary_t&) override { return rechazar("valor binario"); }

  bool start_object(std::size_t) override { return abrir(valorJSON::object(), true); }
  bool key(string_t& nombre) override {
    auto& miembros = pila_.back().miembros;
    miembros.emplace_back(std::move(nombre), valorJSON());
    pendiente_ = &miembros.back().second;
    return true;
  }
  bool end_object() override {
    marco& m = pila_.back();
    auto& mapa = static_cast<objetoJSON::Container&>(m.destino->get_ref<objetoJSON&>());
    mapa.reserve(m.miembros.size());
    for (auto& [nombre, valor] : m.miembros) mapa.emplace_back(std::move(nombre), std::move(valor));
    return cerrar();
  }
  bool start_array(std::size_t) override { return abrir(valorJSON::array(), false); }
  bool end_array() override { return cerrar(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return rechazar(e.what());
  }

 private:
  // An open object or array: where it lies, and an object's members so far.
  struct marco {
    valorJSON* destino;
    bool objeto;
    std::vector<std::pair<std::string, valorJSON>> miembros;
  };

  bool rechazar(std::string texto) {
    // The first message is kept; returning false tells the parser to stop.
    if (fallo.empty()) fallo = std::move(texto);
    return false;
  }

  // Where the next value goes: the root, the end of the open array, or the
  // member whose name was just read.
  valorJSON* sitio() {
    if (pila_.empty()) return &raiz;
    marco& abierto = pila_.back();
    if (!abierto.objeto) {
      auto& lista = abierto.destino->get_ref<valorJSON::array_t&>();
      lista.emplace_back();
      return &lista.back();
    }
    return pendiente_;
  }

  bool poner(valorJSON v) {
    *sitio() = std::move(v);
    return true;
  }

  bool abrir(valorJSON v, bool objeto) {
    if (pila_.size() >= kProfundidadJSON) return rechazar("más de 10000 niveles de anidamiento");
    valorJSON* s = sitio();
    *s = std::move(v);
    // Stays valid: nothing is added to its parent until it closes (a member
    // vector that grows meanwhile moves its pairs, and each value's own
    // storage with them, without copying).
    pila_.push_back({s, objeto, {}});
    return true;
  }

  bool cerrar() {
    pila_.pop_back();
    return true;
  }

  std::vector<marco> pila_;
  valorJSON* pendiente_ = nullptr;
};

std::string_view descripcion(tipoJSON t) {
  switch (t) {
    case tipoJSON::texto: return "texto";
    case tipoJSON::booleano: return "true o false";
    case tipoJSON::entero: return "un número entero";
    case tipoJSON::numero: return "un número";
    case tipoJSON::objeto:
    case tipoJSON::mapa: return "un objeto";
    case tipoJSON::lista: return "una lista";
    case tipoJSON::cualquiera: return "cualquier valor";
  }
  return "";
}

bool esDelTipo(const valorJSON& v, tipoJSON t) {
  if (v.is_null()) return true;
  switch (t) {
    case tipoJSON::texto: return v.is_string();
    case tipoJSON::booleano: return v.is_boolean();
    case tipoJSON::entero:
      // An integer is written with digits only and fits int64: "1.0" and
      // "1e2" are not integers, and neither is anything past int64.
      return v.is_number_integer() &&
             (!v.is_number_unsigned() ||
              v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    case tipoJSON::numero: return v.is_number();
    case tipoJSON::objeto:
    case tipoJSON::mapa: return v.is_object();
    case tipoJSON::lista: return v.is_array();
    case tipoJSON::cualquiera: return true;
  }
  return false;
}

// The field a member name goes to: the one with exactly that name, or else
// the first equal to it ignoring case; -1 when none.
int campoDe(const std::vector<campoJSON>& campos, std::string_view nombre) {
  // A full pass for exact names comes first, so an earlier field differing only in case cannot
  // take the member. With fields "ID" and "id", the name "id" goes to the second and "Id" to the
  // first.
  for (std::size_t i = 0; i < campos.size(); ++i) {
    if (campos[i].nombre == nombre) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < campos.size(); ++i) {
    if (igualesSinCaso(campos[i].nombre, nombre)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

resultado_o<valorJSON> leerJSON(std::string_view texto) {
  // nlohmann skips a UTF-8 byte-order mark; a JSON text sent over a network
  // may not begin with one (RFC 8259 §8.1), so it is refused.
  if (texto.starts_with("\xEF\xBB\xBF")) return falla("JSON no válido: marca de orden de bytes al principio");
  constructor c;
  bool bien = false;
  try {
    // The last two arguments demand that the whole input be consumed and that comments be treated
    // as errors.
    bien = valorJSON::sax_parse(texto.begin(), texto.end(), &c, valorJSON::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return falla(std::string("JSON no válido: ") + e.what());
  }
  // The builder's own message is preferred; the fixed text serves when parsing stopped without
  // one.
  if (!bien) return falla("JSON no válido: " + (c.fallo.empty() ? std::string("texto incompleto") : c.fallo));
  return std::move(c.raiz);
}

resultado_o<lectorJSON> lectorJSON::leer(const valorJSON& objeto, std::vector<campoJSON> campos, bool estricto) {
  if (!objeto.is_object()) return falla("se esperaba un objeto JSON");
  std::vector<miembro> miembros;
  // Takes addresses inside the object itself, not copies; the bindings must remain references.
  for (const auto& [nombre, valor] : objeto.get_ref<const objetoJSON&>()) miembros.emplace_back(&nombre, &valor);
  return desde(std::move(miembros), std::move(campos), estricto);
}

resultado_o<lectorJSON> lectorJSON::desde(std::vector<miembro> miembros, std::vector<campoJSON> campos, bool estricto) {
  lectorJSON l;
  l.valores_.resize(campos.size());
  for (const auto& [nombre, valor] : miembros) {
    const int i = campoDe(campos, *nombre);
    if (i < 0) {
      if (estricto) return falla("miembro desconocido: " + citar(*nombre));
      continue;
    }
    const tipoJSON t = campos[static_cast<std::size_t>(i)].tipo;
    if (!esDelTipo(*valor, t)) {
      return falla(formato("el miembro %s tiene que ser %s", citar(*nombre).c_str(), descripcion(t).data()));
    }
    l.valores_[static_cast<std::size_t>(i)].push_back(valor);
  }
  l.campos_ = std::move(campos);
  return l;
}

// Finds a field by its declared name, exactly; the case rule applies to document names alone.
// Asking for an undeclared field is a caller error: it trips the assertion, or yields an empty
// list where assertions are disabled.
const std::vector<const valorJSON*>& lectorJSON::apariciones(std::string_view campo, tipoJSON tipo) const {
  for (std::size_t i = 0; i < campos_.size(); ++i) {
    if (campos_[i].nombre == campo) {
      assert(tipo == tipoJSON::cualquiera || campos_[i].tipo == tipo);
      (void)tipo;
      return valores_[i];
    }
  }
  assert(!"campo no declarado");
  static const std::vector<const valorJSON*> ninguno;
  return ninguno;
}

// Searches from the end, so 5 followed by null still gives 5, whereas crudo would return the null.
const valorJSON* lectorJSON::ultimoNoNulo(std::string_view campo, tipoJSON tipo) const {
  const auto& a = apariciones(campo, tipo);
  for (auto v = a.rbegin(); v != a.rend(); ++v) {
    if (!(*v)->is_null()) return *v;
  }
  return nullptr;
}

bool lectorJSON::esta(std::string_view campo) const { return !apariciones(campo, tipoJSON::cualquiera).empty(); }

const valorJSON* lectorJSON::crudo(std::string_view campo) const {
  const auto& a = apariciones(campo, tipoJSON::cualquiera);
  return a.empty() ? nullptr : a.back();
}

std::string lectorJSON::texto(std::string_view campo) const {
  const valorJSON* v = ultimoNoNulo(campo, tipoJSON::texto);
  return v ? v->get<std::string>() : std::string();
}

bool lectorJSON::booleano(std::string_view campo) const {
  const valorJSON* v = ultimoNoNulo(campo, tipoJSON::booleano);
  return v ? v->get<bool>() : false;
}

std::int64_t lectorJSON::entero(std::string_view campo) const {
  const valorJSON* v = ultimoNoNulo(campo, tipoJSON::entero);
  return v ? v->get<std::int64_t>() : 0;
}

// Integers are accepted too and converted, so 3 reads as 3.0.
double lectorJSON::numero(std::string_view campo) const {
  const valorJSON* v = ultimoNoNulo(campo, tipoJSON::numero);
  return v ? v->get<double>() : 0.0;
}

std::vector<const valorJSON*> lectorJSON::lista(std::string_view campo) const {
  std::vector<const valorJSON*> elementos;
  const valorJSON* v = crudo(campo);
  if (v == nullptr || v->is_null()) return elementos;
  // The field must be declared as lista: crudo does not check the type, and get_ref throws on
  // anything but an array.
  for (const auto& e : v->get_ref<const valorJSON::array_t&>()) elementos.push_back(&e);
  return elementos;
}

// The occurrences {"a":1}, null, {"b":2} leave only "b", while {"a":1}, {"a":2,"b":3} give "a" as
// 2 and "b" as 3. The keys are copied, but the values still point into the tree.
std::map<std::string, const valorJSON*, std::less<>> lectorJSON::mapa(std::string_view campo) const {
  std::map<std::string, const valorJSON*, std::less<>> m;
  for (const valorJSON* v : apariciones(campo, tipoJSON::mapa)) {
    if (v->is_null()) {
      m.clear();
      continue;
    }
    for (const auto& [nombre, valor] : v->get_ref<const objetoJSON&>()) m.insert_or_assign(nombre, &valor);
  }
  return m;
}

// Joins the members of all occurrences into one list and matches it like a single object. The new
// reader points into the parsed tree, not into this reader, so it may outlive this one.
resultado_o<lectorJSON> lectorJSON::objeto(std::string_view campo, std::vector<campoJSON> campos, bool estricto) const {
  std::vector<miembro> miembros;
  for (const valorJSON* v : apariciones(campo, tipoJSON::objeto)) {
    if (v->is_null()) continue;
    for (const auto& [nombre, valor] : v->get_ref<const objetoJSON&>()) miembros.emplace_back(&nombre, &valor);
  }
  return desde(std::move(miembros), std::move(campos), estricto);
}

}  // namespace velarta
