/*
 * Checks the DER reader and writer on their own, with inputs and outputs spelled out as bytes. The
 * reader must refuse encodings that BER allows and DER does not, each with its own message, and
 * must advance by whole elements. The writer is tested at the points where a length, an OID arc or
 * an integer needs one more byte, and one of its elements is read back by the reader.
 */
#include "der/der.hpp"

#include <gtest/gtest.h>

namespace {

using velarta::der::lector;

// Takes ints so that values such as 0xFF can stand in the braces without a narrowing error, and
// appends one character at a time so that zero bytes are kept.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}

TEST(LectorDer, RechazaLoQueNoEsDerEstricto) {
  struct caso {
    const char* nombre;
    std::string entrada;
    const char* error;
  };
  // Gives the case 04 82 00 80 the full 128 bytes it announces. Its only fault is then the length
  // form, which should be 81 80, and it cannot be mistaken for truncated data.
  const std::string largo128(128, 'x');
  const caso casos[] = {
      {"vacío", "", "DER no válido: datos truncados"},
      {"solo la etiqueta", bytes({0x30}), "DER no válido: datos truncados"},
      {"contenido más corto que su longitud", bytes({0x04, 0x03, 1, 2}), "DER no válido: datos truncados"},
      {"longitud indefinida (BER)", bytes({0x30, 0x80, 0, 0}), "DER no válido: longitud indefinida"},
      {"cinco bytes de longitud", bytes({0x04, 0x85, 0, 0, 0, 0, 1, 0}), "DER no válido: longitud demasiado larga"},
      {"forma larga para una longitud corta", bytes({0x04, 0x81, 0x05, 1, 2, 3, 4, 5}),
       "DER no válido: longitud no mínima"},
      {"cero de más en la longitud", bytes({0x04, 0x82, 0x00, 0x80}) + largo128, "DER no válido: longitud no mínima"},
      {"etiqueta de varios bytes", bytes({0x1F, 0x81, 0x01, 0x00}), "DER no válido: etiqueta de varios bytes"},
      {"etiqueta 0", bytes({0x00, 0x00}), "DER no válido: etiqueta 0"},
      {"longitud que no cabe", bytes({0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 1}), "DER no válido: datos truncados"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    lector l(c.entrada);
    // Four length bytes are the most the reader takes. A fifth is refused by its count, even
    // though its value here is only 256, while 84 FF FF FF FF passes that limit and fails because
    // the data is missing.
    const auto e = l.leerElemento();
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().texto(), c.error);
  }
}

TEST(LectorDer, DaElElementoConSuCabeceraYSinEllaYAvanza) {
  const std::string largo200(200, 'a');
  const std::string entrada = bytes({0x30, 0x03, 0x02, 0x01, 0x07}) + bytes({0x04, 0x81, 0xC8}) + largo200;
  lector l(entrada);
  auto s = l.leerElemento();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->etiqueta, 0x30);
  // The first element takes 5 bytes, 2 of them header, so completo and contenido differ by the 30
  // 03 in front.
  EXPECT_EQ(s->completo, entrada.substr(0, 5));
  EXPECT_EQ(s->contenido, entrada.substr(2, 3));
  // Looking at the next tag does not consume it, so the read that follows still finds the same
  // element. Its length, 81 C8, is 200.
  EXPECT_TRUE(l.mira(0x04));
  auto o = l.leer(0x04);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->contenido, largo200);
  EXPECT_TRUE(l.vacio());

  lector otro(entrada);
  // Entering gives a reader limited to the SEQUENCE's content and moves the outer one past the
  // whole element, which is why the last check finds 04 next and not 30.
  auto hijo = otro.entrar(0x30);
  ASSERT_TRUE(hijo);
  auto n = hijo->leer(0x02);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->contenido, bytes({0x07}));
  EXPECT_TRUE(hijo->vacio());
  EXPECT_FALSE(otro.leer(0x30).has_value()) << "la etiqueta que sigue es 04";
}

TEST(EscritorDer, LongitudesMinimas) {
  struct caso {
    std::size_t largo;
    std::string cabecera;
  };
  // Up to 127 the length is the byte itself; from 128 on, a first byte of 80 plus a count tells
  // how many follow. The largest case is 0x10000000, and since only the header is built it costs
  // no memory.
  const caso casos[] = {
      {0, bytes({0x04, 0x00})},
      {127, bytes({0x04, 0x7F})},
      {128, bytes({0x04, 0x81, 0x80})},
      {255, bytes({0x04, 0x81, 0xFF})},
      {256, bytes({0x04, 0x82, 0x01, 0x00})},
      {65536, bytes({0x04, 0x83, 0x01, 0x00, 0x00})},
      {268435456, bytes({0x04, 0x84, 0x10, 0x00, 0x00, 0x00})},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.largo);
    EXPECT_EQ(velarta::der::cabecera(0x04, c.largo), c.cabecera);
    // largoCabecera works out the size without building the header, so the two must agree at each
    // boundary.
    EXPECT_EQ(velarta::der::largoCabecera(c.largo), c.cabecera.size());
  }
  // What the writer makes, the strict reader reads back.
  const std::string contenido(300, 'z');
  const std::string e = velarta::der::elementoDER(0x04, contenido);
  lector l(e);
  auto leido = l.leer(0x04);
  ASSERT_TRUE(leido);
  EXPECT_EQ(leido->contenido, contenido);
}

TEST(EscritorDer, IdentificadoresDeObjetoYEnteros) {
  // id-data, and the arc 16 777 216 + 1 in base 128 (X.690 §8.19).
  EXPECT_EQ(*velarta::der::oid("1.2.840.113549.1.7.1"),
            bytes({0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01}));
  EXPECT_EQ(*velarta::der::oid("2.16.724.1.3.1.1.2.1.9"),
            bytes({0x06, 0x0A, 0x60, 0x85, 0x54, 0x01, 0x03, 0x01, 0x01, 0x02, 0x01, 0x09}));
  // The first two arcs share one number, 2 × 40 + 999 = 1079, which is 8 × 128 + 55 and gives 88
  // 37. Under a first arc of 2 the second may pass 39; under 0 or 1 it may not, as the cases below
  // show.
  EXPECT_EQ(*velarta::der::oid("2.999"), bytes({0x06, 0x02, 0x88, 0x37}));
  for (const char* malo : {"1", "3.1", "0.40", "1.40", "1..2", "1.2.", "1.a", ""}) {
    SCOPED_TRACE(malo);
    EXPECT_FALSE(velarta::der::oid(malo).has_value());
  }
  // oidEnTexto takes the content alone, so the tag and length are cut off first. It reports
  // malformed content with an empty string, not with an error value.
  EXPECT_EQ(velarta::der::oidEnTexto(velarta::der::oid("1.2.840.113549.1.9.16.2.47")->substr(2)),
            "1.2.840.113549.1.9.16.2.47");
  EXPECT_EQ(velarta::der::oidEnTexto(bytes({0x2A, 0x86})), "") << "último byte con el bit de continuación";

  EXPECT_EQ(velarta::der::entero(0), bytes({0x02, 0x01, 0x00}));
  EXPECT_EQ(velarta::der::entero(1), bytes({0x02, 0x01, 0x01}));
  EXPECT_EQ(velarta::der::entero(127), bytes({0x02, 0x01, 0x7F}));
  // INTEGER is signed, so 128 needs a zero in front or 80 would read as -128. In 2048 the first
  // byte is 08, its top bit is clear, and no zero is added.
  EXPECT_EQ(velarta::der::entero(128), bytes({0x02, 0x02, 0x00, 0x80}));
  EXPECT_EQ(velarta::der::entero(2048), bytes({0x02, 0x02, 0x08, 0x00}));
}

}  // namespace
