/*
 * Tests a JSON writer: values are built in memory and written either on one line or indented by
 * one space a level. Objects come in two kinds, one sorted by name and one that keeps the order in
 * which members were added, and ready-made JSON text can be taken in once it has been checked.
 * Most results are compared with exact texts, so a change of a single byte in the output fails;
 * nlohmann's parser serves as a second opinion on whether the text reads back the same.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace {

using velarta::json::cadena;
using velarta::json::valor;

// entrada is a std::string because some inputs contain a zero byte, which a char pointer could not
// carry.
struct casoCadena {
  const char* nombre;
  std::string entrada;
  std::string esperado;
};

// The expected texts follow the writer's escaping: " and \ escaped, \n \r \t by
// name, every other control character (\b and \f too) as \u00XX in lower-case
// hex, < > & U+2028 U+2029 as \u escapes, each byte outside UTF-8 as U+FFFD.
TEST(Json, CadenasConSuEscape) {
  using namespace std::string_literals;
  const casoCadena casos[] = {
      {"vacía", "", R"("")"},
      {"llana", "Hola, mundo", R"("Hola, mundo")"},
      {"comillas y barra", "a\"b\\c/d", R"("a\"b\\c/d")"},
      {"saltos y tabulador", "a\nb\rc\td", R"("a\nb\rc\td")"},
      {"retroceso y avance de página", "\b\f", R"("\u0008\u000c")"},
      {"otros de control", "\x01\x1f", R"("\u0001\u001f")"},
      {"cero", "a\0b"s, R"("a\u0000b")"},
      {"DEL se deja", "\x7f", "\"\x7f\""},
      {"HTML", "<a href=\"x\">&amp;", R"("\u003ca href=\"x\"\u003e\u0026amp;")"},
      {"fin de línea de JavaScript", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"vecinos de U+2028 se dejan", "\u2027\u202a", "\"\u2027\u202a\""},
      {"UTF-8 válido se deja", "ñ€😀", "\"ñ€😀\""},
      {"U+FFFD válido se deja", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"byte suelto",
       "a\xff"
       "b",
       R"("a\ufffdb")"},
      {"continuación suelta", "\x80", R"("\ufffd")"},
      {"secuencia cortada al final", "\xc3", R"("\ufffd")"},
      {"secuencia cortada antes de ASCII", "\xc3(", R"("\ufffd(")"},
      {"de tres cortada: cada byte", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"forma larga de dos", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"forma larga de tres", "\xe0\x80\x80", R"("\ufffd\ufffd\ufffd")"},
      {"forma larga de cuatro", "\xf0\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"suplente", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"por encima de U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"primero de cinco", "\xf8\x88\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd\ufffd")"},
      {"último válido", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(cadena(c.entrada), c.esperado);
    // A string value has to take the same escaping path as the free function.
    EXPECT_EQ(valor(c.entrada).compacto(), c.esperado);
  }
}

// An independent reader gives back the very text for every valid UTF-8 input.
TEST(Json, UnLectorIndependienteRecuperaElTexto) {
  using namespace std::string_literals;
  const std::string textos[] = {
      "",
      "C:\\Users\\ana\\Mis documentos\\a&b <c>.pdf",
      "línea\nsiguiente\r\n\ttab",
      "\0\x01\x1f\x7f"s,
      "\u2028\u2029 y \"comillas\"",
      "😀 ñ €",
  };
  for (const auto& t : textos) {
    SCOPED_TRACE(t);
    EXPECT_EQ(nlohmann::json::parse(cadena(t)).get<std::string>(), t);
  }
}

TEST(Json, Escalares) {
  const struct {
    const char* nombre;
    // The constructor chosen decides the kind of value: true must not be written as 1, and the
    // largest unsigned number must not pass through a signed type, where it would turn into -1. A
    // char pointer converts to bool more readily than to std::string, so "x" needs an overload of
    // its own.
    valor v;
    const char* esperado;
  } casos[] = {
      {"nulo", valor(), "null"},
      {"nulo explícito", valor(nullptr), "null"},
      {"verdadero", valor(true), "true"},
      {"falso", valor(false), "false"},
      {"cero", valor(0), "0"},
      {"negativo", valor(-42), "-42"},
      {"mínimo de 64 bits", valor(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"máximo sin signo", valor(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {"tamaño", valor(std::size_t{1234567}), "1234567"},
      {"cadena de C", valor("x"), R"("x")"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(c.v.compacto(), c.esperado);
    // A scalar has nothing to indent, so both forms agree.
    EXPECT_EQ(c.v.sangrado(), c.esperado);
  }
}

TEST(Json, UnMapaOrdenaPorBytesYUnRegistroGuardaElOrden) {
  // Byte order: "" < "B" < "a" < "ab" < "b" < "é" (0xC3 above every ASCII byte).
  const valor m = valor::mapa().con("b", 1).con("é", 2).con("a", 3).con("", 4).con("B", 5).con("ab", 6);
  EXPECT_EQ(m.compacto(), R"({"":4,"B":5,"a":3,"ab":6,"b":1,"é":2})");

  // The same con() calls on a registro keep the order in which they were made, with "Bytes" last
  // although it would sort first.
  const valor r = valor::registro().con("Formato", "CAdES").con("Documento", "d").con("Firmado", "f").con("Bytes", 3);
  EXPECT_EQ(r.compacto(), R"({"Formato":"CAdES","Documento":"d","Firmado":"f","Bytes":3})");
}

TEST(Json, UnNombreRepetidoConservaSuSitioYTomaElUltimoValor) {
  // The second "z" changes the value in place and does not move to the end; in the sorted map
  // below its place follows from the name anyway.
  EXPECT_EQ(valor::registro().con("z", 1).con("a", 2).con("z", 3).compacto(), R"({"z":3,"a":2})");
  EXPECT_EQ(valor::mapa().con("z", 1).con("a", 2).con("z", 3).compacto(), R"({"a":2,"z":3})");
}

TEST(Json, LosNombresSeEscapanComoLasCadenas) {
  // Names go through the same escaping as values, including that of < and &.
  EXPECT_EQ(valor::mapa().con("a<b", "&").compacto(), R"({"a\u003cb":"\u0026"})");
}

TEST(Json, ListasYObjetosAnidados) {
  valor l = valor::lista({1, "dos", valor()});
  // anadir can be chained. Each nested list or object counts as one element, so the size is 3 + 2
  // = 5.
  l.anadir(valor::lista()).anadir(valor::mapa());
  EXPECT_EQ(l.compacto(), R"([1,"dos",null,[],{}])");
  EXPECT_EQ(l.tamano(), 5u);
  const valor lote = valor::mapa().con(
      "signs",
      valor::lista({valor::registro().con("id", "1").con("result", "DONE_AND_SAVED").con("signature", "QUJD")}));
  EXPECT_EQ(lote.compacto(), R"({"signs":[{"id":"1","result":"DONE_AND_SAVED","signature":"QUJD"}]})");
}

// What json.MarshalIndent(v, "", " ") writes: one space a level, ": " after
// names, empty objects and lists on one line; the punctuation inside strings
// is left alone.
TEST(Json, SangradoDeUnEspacio) {
  const valor v = valor::mapa()
                      .con("d", valor::lista())
                      .con("a", valor::lista({1, valor::mapa()}))
                      .con("b", valor::mapa().con("c", "x, y: {z} [\"]\\"))
                      .con("e", valor::mapa().con("f", valor::lista({valor::lista({true})})));
  // Each line has as many spaces as there are open brackets around it: true sits inside the outer
  // object, "e", "f" and the inner list, hence four. Members come sorted, although "d" was added
  // first.
  EXPECT_EQ(v.sangrado(),
            "{\n"
            " \"a\": [\n"
            "  1,\n"
            "  {}\n"
            " ],\n"
            " \"b\": {\n"
            "  \"c\": \"x, y: {z} [\\\"]\\\\\"\n"
            " },\n"
            " \"d\": [],\n"
            " \"e\": {\n"
            "  \"f\": [\n"
            "   [\n"
            "    true\n"
            "   ]\n"
            "  ]\n"
            " }\n"
            "}");
  EXPECT_EQ(valor::mapa().sangrado(), "{}");
  // Indenting may add only white space between tokens, so both texts must parse to equal values.
  EXPECT_EQ(nlohmann::json::parse(v.sangrado()), nlohmann::json::parse(v.compacto()));
}

TEST(Json, TextoCrudoSeCompactaYSeEscapaComoEnGo) {
  const struct {
    const char* nombre;
    const char* entrada;
    const char* esperado;
  } casos[] = {
      {"número tal cual", " 1.50 ", "1.50"},
      {"exponente tal cual", "1E+2", "1E+2"},
      {"cadena con escapes", R"( "a\"b, c\\" )", R"("a\"b, c\\")"},
      {"objeto en su orden", "{ \"b\" : [1, 2 ] ,\n\t\"a\":\"<x>\" }", R"({"b":[1,2],"a":"\u003cx\u003e"})"},
      {"espacios dentro de cadenas se quedan", R"(["a  b"])", R"(["a  b"])"},
      {"fin de línea de JavaScript", "\"\u2028\"", R"("\u2028")"},
      {"escape unicode se deja", R"("\u00e9")", R"("\u00e9")"},
      {"nulo", "null", "null"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto v = valor::crudo(c.entrada);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->compacto(), c.esperado);
  }
  auto id = valor::crudo(" { \"k\" : [ 7 ] } ");
  ASSERT_TRUE(id.has_value());
  // The raw value is laid out again at its place in the tree: the 7 lies three levels deep and
  // gets three spaces.
  EXPECT_EQ(valor::mapa().con("jsonrpc", "2.0").con("id", *id).sangrado(),
            "{\n \"id\": {\n  \"k\": [\n   7\n  ]\n },\n \"jsonrpc\": \"2.0\"\n}");
}

TEST(Json, TextoCrudoQueNoEsJSONSeRechaza) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes. Without it the entry "1\0]" would end at the zero and be
  // plain "1", which is valid.
  const std::string malos[] = {
      "",         " ", "{", "[1]x", "{'a':1}", "1 2", "\"a\nb\"", "[1,]", "\"\xff\"",
      "1\0]"s,     // a zero byte, which nlohmann's reader takes for the end
      "\"a\0\""s,  // a zero byte inside a string
  };
  for (const std::string& m : malos) {
    SCOPED_TRACE(m);
    auto v = valor::crudo(m);
    ASSERT_FALSE(v.has_value());
    // The message is the same for every kind of bad text and gives no position.
    EXPECT_EQ(v.error().texto(), "JSON no válido");
  }
}

}  // namespace
