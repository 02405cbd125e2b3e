/*
 * Covers the reading of JSON requests in two steps. First the text is parsed into a tree that
 * keeps repeated members in their order; then a reader matches the members of an object with a
 * list of expected fields, ignoring case, and checks their types. Values are afterwards asked for
 * by the field's declared name, not by the spelling in the text. Further tests set the limit on
 * nesting and make sure that deep input within it does not overflow a small stack.
 */
#include "base/leerjson.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using velarta::campoJSON;
using velarta::lectorJSON;
using velarta::leerJSON;
using velarta::tipoJSON;
using velarta::valorJSON;

// Parses `texto` and reads it for `campos`; the test fails on any error.
struct leido {
  // Declared before the reader, so it is destroyed after it and the reader never outlives the
  // value it was made from.
  valorJSON valor;
  // Empty if either step failed; error then says why. The tests check it before they use it.
  std::optional<lectorJSON> lector;
  std::string error;
};

leido leer(const std::string& texto, std::vector<campoJSON> campos, bool estricto = false) {
  leido l;
  auto v = leerJSON(texto);
  // Text that does not parse and members that do not fit end up in the same error field, so a case
  // can expect either without knowing which step refused it.
  if (!v) {
    l.error = v.error().texto();
    return l;
  }
  l.valor = std::move(*v);
  auto r = lectorJSON::leer(l.valor, std::move(campos), estricto);
  if (!r) {
    l.error = r.error().texto();
    return l;
  }
  l.lector.emplace(std::move(*r));
  return l;
}

// Every spelling of a name feeds the same field, and the last value that is not null wins, even
// over an earlier exact match. Reading a text field that is absent or null gives "" and no error.
TEST(LeerJSON, NombresSinDistinguirMayusculas) {
  struct caso {
    const char* nombre;
    std::string json;
    std::string formato;  // what the field "Formato" reads
  };
  const caso casos[] = {
      {"exacto", R"({"Formato":"a"})", "a"},
      {"minúsculas", R"({"formato":"a"})", "a"},
      {"mayúsculas", R"({"FORMATO":"a"})", "a"},
      {"el último gana", R"({"Formato":"a","formato":"b"})", "b"},
      {"el último gana aunque sea exacto el primero", R"({"formato":"b","Formato":"a"})", "a"},
      {"repetido exacto", R"({"Formato":"a","Formato":"c"})", "c"},
      {"null no borra", R"({"Formato":"a","formato":null})", "a"},
      {"solo null", R"({"Formato":null})", ""},
      {"ausente", R"({"otro":"x"})", ""},
      {"parecido no vale", R"({"Formatos":"x"})", ""},
      {"tres grafías, gana la última", R"({"Formato":"a","FORMATO":"b","formato":"c"})", "c"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto l = leer(c.json, {{"Formato", tipoJSON::texto}});
    ASSERT_TRUE(l.lector) << l.error;
    EXPECT_EQ(l.lector->texto("Formato"), c.formato);
  }

  // Folding beyond ASCII: the Kelvin sign matches "k", the long s matches "s",
  // but the Turkish dotless i does not match "i".
  const auto l =
      leer("{\"\u212Aind\":\"1\",\"\u017Fize\":\"2\",\"\u0131d\":\"3\",\"AÑO\":\"4\"}",
           {{"kind", tipoJSON::texto}, {"size", tipoJSON::texto}, {"id", tipoJSON::texto}, {"año", tipoJSON::texto}});
  ASSERT_TRUE(l.lector) << l.error;
  EXPECT_EQ(l.lector->texto("kind"), "1");
  EXPECT_EQ(l.lector->texto("size"), "2");
  // The member with the dotless i is just an unknown one, which this reader ignores because it is
  // not strict.
  EXPECT_FALSE(l.lector->esta("id"));
  EXPECT_EQ(l.lector->texto("año"), "4");
}

TEST(LeerJSON, CoincidenciaExactaPrimero) {
  // Two fields that differ only in case: each takes its exact name; a third
  // spelling goes to the first of them.
  const auto l = leer(R"({"A":"mayúscula","a":"minúscula"})", {{"a", tipoJSON::texto}, {"A", tipoJSON::texto}});
  ASSERT_TRUE(l.lector) << l.error;
  EXPECT_EQ(l.lector->texto("a"), "minúscula");
  EXPECT_EQ(l.lector->texto("A"), "mayúscula");

  const auto m = leer(R"({"Ab":"1","aB":"2"})", {{"ab", tipoJSON::texto}, {"AB", tipoJSON::texto}});
  ASSERT_TRUE(m.lector) << m.error;
  // Neither "Ab" nor "aB" is an exact name, so both go to "ab", the first field declared, and the
  // later value "2" wins. "AB" gets nothing, although it matches just as well when case is
  // ignored.
  EXPECT_EQ(m.lector->texto("ab"), "2");
  EXPECT_EQ(m.lector->texto("AB"), "");
}

// Every occurrence of a member is checked, so a wrong type fails even if a later one with the
// right type would replace it. For an integer the way it is written counts: 1.0 and 1e2 are
// refused although they are whole numbers, and so is 9223372036854775808, one more than an int64
// holds.
TEST(LeerJSON, TiposEquivocadosSonErrores) {
  struct caso {
    const char* nombre;
    std::string json;
    tipoJSON tipo;
    std::string error;  // empty: accepted
  };
  const caso casos[] = {
      {"texto", R"({"x":"1"})", tipoJSON::texto, ""},
      {"número por texto", R"({"x":1})", tipoJSON::texto, R"(el miembro "x" tiene que ser texto)"},
      {"el nombre tal como vino", R"({"X":1})", tipoJSON::texto, R"(el miembro "X" tiene que ser texto)"},
      {"aunque el último esté bien", R"({"x":1,"x":"a"})", tipoJSON::texto, R"(el miembro "x" tiene que ser texto)"},
      {"booleano", R"({"x":true})", tipoJSON::booleano, ""},
      {"texto por booleano", R"({"x":"true"})", tipoJSON::booleano, R"(el miembro "x" tiene que ser true o false)"},
      {"entero", R"({"x":-42})", tipoJSON::entero, ""},
      {"menos cero", R"({"x":-0})", tipoJSON::entero, ""},
      {"máximo de int64", R"({"x":9223372036854775807})", tipoJSON::entero, ""},
      {"más allá de int64", R"({"x":9223372036854775808})", tipoJSON::entero,
       R"(el miembro "x" tiene que ser un número entero)"},
      {"con decimales", R"({"x":1.0})", tipoJSON::entero, R"(el miembro "x" tiene que ser un número entero)"},
      {"con exponente", R"({"x":1e2})", tipoJSON::entero, R"(el miembro "x" tiene que ser un número entero)"},
      {"número", R"({"x":1.5e3})", tipoJSON::numero, ""},
      {"texto por número", R"({"x":"1"})", tipoJSON::numero, R"(el miembro "x" tiene que ser un número)"},
      {"objeto", R"({"x":{}})", tipoJSON::objeto, ""},
      {"lista por objeto", R"({"x":[]})", tipoJSON::objeto, R"(el miembro "x" tiene que ser un objeto)"},
      {"lista", R"({"x":[1,"a"]})", tipoJSON::lista, ""},
      {"objeto por lista", R"({"x":{}})", tipoJSON::lista, R"(el miembro "x" tiene que ser una lista)"},
      {"mapa", R"({"x":{"a":1}})", tipoJSON::mapa, ""},
      {"texto por mapa", R"({"x":"a"})", tipoJSON::mapa, R"(el miembro "x" tiene que ser un objeto)"},
      {"cualquiera", R"({"x":[{"y":null}]})", tipoJSON::cualquiera, ""},
      {"null vale por todo", R"({"x":null})", tipoJSON::entero, ""},
      {"un desconocido no se mira", R"({"y":1})", tipoJSON::texto, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto l = leer(c.json, {{"x", c.tipo}});
    // Accepted cases expect an empty error, so this one comparison covers both outcomes.
    EXPECT_EQ(l.error, c.error);
  }
}

TEST(LeerJSON, ValoresLeidos) {
  const auto l = leer(R"({"t":"á\u00f1\n","b":true,"e":-7,"n":2.5,"l":[1,2],"l":[3],"c":null})",
                      {{"t", tipoJSON::texto},
                       {"b", tipoJSON::booleano},
                       {"e", tipoJSON::entero},
                       {"n", tipoJSON::numero},
                       {"l", tipoJSON::lista},
                       {"c", tipoJSON::cualquiera},
                       {"falta", tipoJSON::cualquiera}});
  ASSERT_TRUE(l.lector) << l.error;
  const lectorJSON& r = *l.lector;
  EXPECT_EQ(r.texto("t"), "áñ\n");
  EXPECT_TRUE(r.booleano("b"));
  EXPECT_EQ(r.entero("e"), -7);
  EXPECT_EQ(r.numero("n"), 2.5);
  const auto lista = r.lista("l");  // a later array replaces the earlier one
  ASSERT_EQ(lista.size(), 1u);
  // The list holds pointers to its elements, hence the extra dereference.
  EXPECT_EQ(*lista[0], 3);
  // A member given as null is there; a missing one is not.
  EXPECT_TRUE(r.esta("c"));
  ASSERT_NE(r.crudo("c"), nullptr);
  EXPECT_TRUE(r.crudo("c")->is_null());
  // With esta and crudo a caller can tell a null member from a missing one, which texto alone
  // would not show.
  EXPECT_FALSE(r.esta("falta"));
  EXPECT_EQ(r.crudo("falta"), nullptr);
}

TEST(LeerJSON, ListaYMapaConNull) {
  const auto l = leer(R"({"l":[1],"l":null,"m":{"a":1,"b":2},"m":{"b":3,"c":4},"v":{"a":1},"v":null})",
                      {{"l", tipoJSON::lista}, {"m", tipoJSON::mapa}, {"v", tipoJSON::mapa}});
  ASSERT_TRUE(l.lector) << l.error;
  // A null after the list empties it, whereas for a text field a later null changes nothing.
  EXPECT_TRUE(l.lector->lista("l").empty());
  const auto m = l.lector->mapa("m");
  // Repeated maps are merged entry by entry: a stays 1 from the first, b becomes 3 and c is added,
  // three in all. The null after "v" discards what came before it.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(*m.at("a"), 1);
  EXPECT_EQ(*m.at("b"), 3);
  EXPECT_EQ(*m.at("c"), 4);
  EXPECT_TRUE(l.lector->mapa("v").empty());
  // Map names are exact: "A" and "a" are two entries.
  const auto n = leer(R"({"m":{"a":1,"A":2}})", {{"m", tipoJSON::mapa}});
  ASSERT_TRUE(n.lector) << n.error;
  EXPECT_EQ(n.lector->mapa("m").size(), 2u);
}

TEST(LeerJSON, ObjetosAnidadosSeMezclan) {
  const auto l = leer(R"({"params":{"name":"a","Arguments":{"x":1}},"PARAMS":{"name":"b"},"params":null})",
                      {{"params", tipoJSON::objeto}});
  ASSERT_TRUE(l.lector) << l.error;
  // The three occurrences are read as one object: the name comes from "PARAMS", the arguments
  // survive from the first, and the final null removes neither.
  const auto p = l.lector->objeto("params", {{"name", tipoJSON::texto}, {"arguments", tipoJSON::cualquiera}});
  ASSERT_TRUE(p.has_value()) << p.error().texto();
  EXPECT_EQ(p->texto("name"), "b");
  ASSERT_NE(p->crudo("arguments"), nullptr);
  EXPECT_EQ(p->crudo("arguments")->dump(), R"({"x":1})");
  // Absent reads as an empty object; nested errors come out of `objeto`.
  const auto vacio = leer(R"({})", {{"params", tipoJSON::objeto}});
  ASSERT_TRUE(vacio.lector);
  // An absent object can be read like a present one, so callers need no check before they look at
  // its fields.
  const auto q = vacio.lector->objeto("params", {{"name", tipoJSON::texto}});
  ASSERT_TRUE(q.has_value());
  EXPECT_FALSE(q->esta("name"));
  const auto malo = leer(R"({"params":{"name":5}})", {{"params", tipoJSON::objeto}});
  // The first reader only checks that "params" is an object. The fields inside it are not known
  // until objeto is called, so the bad name is reported there.
  ASSERT_TRUE(malo.lector);
  const auto e = malo.lector->objeto("params", {{"name", tipoJSON::texto}});
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().texto(), R"(el miembro "name" tiene que ser texto)");
}

// Strict reading refuses members that match no field, but names still match without regard to
// case, so "Documento" is a known one. In the error the name is quoted as JSON, with its inner
// quote escaped.
TEST(LeerJSON, Estricto) {
  const std::vector<campoJSON> campos = {{"documento", tipoJSON::texto}, {"cofirmar", tipoJSON::booleano}};
  struct caso {
    const char* nombre;
    std::string json;
    bool estricto;
    std::string error;
  };
  const caso casos[] = {
      {"conocidos", R"({"Documento":"a","cofirmar":false})", true, ""},
      {"desconocido tolerado", R"({"documento":"a","otro":1})", false, ""},
      {"desconocido rechazado", R"({"documento":"a","otro":1})", true, R"(miembro desconocido: "otro")"},
      {"desconocido con comillas", R"({"o\"tro":1})", true, R"(miembro desconocido: "o\"tro")"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(leer(c.json, campos, c.estricto).error, c.error);
  }
}

TEST(LeerJSON, TextosQueNoSonUnObjetoJSON) {
  struct caso {
    const char* nombre;
    std::string json;
    std::string prefijo;  // the error begins with it
  };
  const caso casos[] = {
      {"vacío", "", "JSON no válido: "},
      {"sin cerrar", "{", "JSON no válido: "},
      {"datos detrás", R"({"a":1} x)", "JSON no válido: "},
      {"dos valores", "{} {}", "JSON no válido: "},
      {"coma final", R"({"a":1,})", "JSON no válido: "},
      {"comentario", "{} // x", "JSON no válido: "},
      {"comillas simples", "{'a':1}", "JSON no válido: "},
      {"NaN", R"({"a":NaN})", "JSON no válido: "},
      {"UTF-8 inválido", "{\"a\":\"\xff\"}", "JSON no válido: "},
      {"control sin escapar", "{\"a\":\"\x01\"}", "JSON no válido: "},
      {"marca de orden de bytes", "\xEF\xBB\xBF{}", "JSON no válido: marca de orden de bytes al principio"},
      {"lista", "[1]", "se esperaba un objeto JSON"},
      {"null", "null", "se esperaba un objeto JSON"},
      {"texto", R"("a")", "se esperaba un objeto JSON"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto l = leer(c.json, {});
    EXPECT_FALSE(l.lector);
    // Only the beginning is compared, which leaves the parser free in the detail it adds after the
    // colon. A list such as [1] is valid JSON and parses; it is the reader that refuses it, with
    // the other message.
    EXPECT_TRUE(l.error.starts_with(c.prefijo)) << l.error;
  }
  const auto blancos = leer(" \t\r\n{}\n ", {});
  EXPECT_TRUE(blancos.lector) << blancos.error;
}

TEST(LeerJSON, ProfundidadMaxima) {
  // For n = 2 this gives "[[]]", two levels.
  const auto anidado = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // The limit is inclusive: 10000 levels pass and one more is refused.
  EXPECT_TRUE(leerJSON(anidado(10000)).has_value());
  const auto r = leerJSON(anidado(10001));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texto(), "JSON no válido: más de 10000 niveles de anidamiento");
  // The same limit for objects: 10001 of them, each the member "a" of the one around it, with a 1
  // in the middle.
  std::string objetos;
  for (int i = 0; i < 10001; ++i) objetos += "{\"a\":";
  objetos += "1" + std::string(10001, '}');
  const auto o = leerJSON(objetos);
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error().texto(), "JSON no válido: más de 10000 niveles de anidamiento");
}

// Declared here because the test below hands it to a thread before its definition.
void cincoMilNiveles();

// Runs `f` on a thread whose stack holds `bytes`: 1 MiB is what a Windows
// thread gets by default, and requests are parsed on worker threads.
void conPilaDe(std::size_t bytes, const std::function<void()>& f) {
  pthread_attr_t atributos;
  ASSERT_EQ(pthread_attr_init(&atributos), 0);
  // std::thread offers no way to choose the stack size, so the thread is made with pthread calls.
  ASSERT_EQ(pthread_attr_setstacksize(&atributos, bytes), 0);
  pthread_t hilo;
  // pthread_create passes just one void pointer, so the function travels on the heap and the new
  // thread takes ownership of it.
  auto* tarea = new std::function<void()>(f);
  ASSERT_EQ(pthread_create(
                &hilo, &atributos,
                [](void* p) -> void* {
                  // Frees the function when the thread's work is over, also if the call throws.
                  std::unique_ptr<std::function<void()>> t(static_cast<std::function<void()>*>(p));
                  (*t)();
                  return nullptr;
                },
                tarea),
            0);
  // Waits for the thread, so that its failures are recorded before the test ends.
  pthread_join(hilo, nullptr);
  pthread_attr_destroy(&atributos);
}

TEST(LeerJSON, CincoMilNivelesSinDesbordarLaPila) {
  // Within the limit, however the levels are built, on a 1 MiB stack: nothing
  // is copied while parsing (a copy of a deep member recurses once per
  // level), so neither Windows' small stacks nor the sanitizer build's larger
  // frames overflow.
  conPilaDe(1 << 20, [] { cincoMilNiveles(); });
}

void cincoMilNiveles() {
  // Half of the 10000 levels allowed, so a failure here is not the limit at work.
  constexpr int kNiveles = 5000;
  // Repeats a piece of text; opening and closing parts are repeated equally often so that the
  // brackets match.
  const auto repetir = [](std::string_view s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  const struct {
    const char* nombre;
    std::string json;
  } casos[] = {
      {"listas", repetir("[", kNiveles) + repetir("]", kNiveles)},
      {"objetos", repetir("{\"a\":", kNiveles) + "1" + repetir("}", kNiveles)},
      // Each level gains members after its deep one, so its member list grows.
      {"objetos con hermanos detrás",
       repetir("{\"a\":", kNiveles) + "1" + repetir(",\"b\":2,\"c\":3,\"a\":4}", kNiveles)},
      // Two levels a step.
      {"mezclados", repetir("[{\"x\":[],\"a\":", kNiveles / 2) + "null" + repetir(",\"z\":{}}]", kNiveles / 2)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto v = leerJSON(c.json);
    ASSERT_TRUE(v.has_value()) << v.error().texto();
    // Walked down without recursion: every level is there, members in order.
    int niveles = 0;
    const valorJSON* n = &*v;
    while (n->is_array() || n->is_object()) {
      // Counted before the check for an empty list, so the innermost one is included and 5000
      // brackets give 5000 levels.
      ++niveles;
      if (n->is_array()) {
        if (n->empty()) break;
        n = &n->front();
        // In the mixed case the only element of each list is the object that holds the next level.
        continue;
      }
      const auto& miembros = n->get_ref<const valorJSON::object_t&>();
      // Takes the first "a". In the case with siblings each object has a second one, the number 4,
      // and following that would end the walk after one level.
      const auto a = std::find_if(miembros.begin(), miembros.end(), [](const auto& m) { return m.first == "a"; });
      ASSERT_NE(a, miembros.end());
      n = &a->second;
    }
    EXPECT_GE(niveles, kNiveles);
  }
  const auto hermanos = leerJSON(R"({"a":{"a":1,"b":2},"b":[3],"a":5})");
  ASSERT_TRUE(hermanos.has_value());
  // A small text of the same shape, short enough to compare whole: the "a" that comes after the
  // nested object must neither replace it nor move.
  EXPECT_EQ(hermanos->dump(), R"({"a":{"a":1,"b":2},"b":[3],"a":5})");
}

// The parser itself neither merges repeated names nor folds case; both are left to the reader,
// which needs to see every occurrence to decide which one wins.
TEST(LeerJSON, LosRepetidosSeConservanEnOrden) {
  const auto v = leerJSON(R"({"a":1,"b":[true,{"c":null}],"a":2,"A":3})");
  ASSERT_TRUE(v.has_value()) << v.error().texto();
  EXPECT_EQ(v->dump(), R"({"a":1,"b":[true,{"c":null}],"a":2,"A":3})");
}

}  // namespace
