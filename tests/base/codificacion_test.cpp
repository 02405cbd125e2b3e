/*
 * Checks single-byte character encodings, looked up by WHATWG label or taken as plain ISO-8859-1.
 * A lookup gives an encoding or an error; the encoding then converts whole strings to UTF-8 and
 * back, and fails on a byte or character that has no counterpart. The tables are compared byte by
 * byte with Python's codecs, and the errors by their exact text. The last test covers the
 * conversion that writes a numeric reference for what does not fit.
 */
#include "base/codificacion.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "base/apoyo.hpp"
#include "base/texto.hpp"

namespace {

using velarta::codificacion;

// A label matches whatever its case and the ASCII white space around it, and nombre() gives the
// canonical name rather than the alias asked for: "l9" and "iso-8859-15" both end as
// "ISO-8859-15".
TEST(Codificacion, EtiquetasDeLaTablaWHATWG) {
  struct caso {
    const char* etiqueta;
    const char* nombre;
  };
  const caso casos[] = {
      {"latin1", "windows-1252"},  // the WHATWG reading, not ISO-8859-1
      {"ISO-8859-1", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {" \t\nWindows-1252\f ", "windows-1252"},  // ASCII white space around, any case
      {"iso-8859-2", "ISO-8859-2"},
      {"iso-8859-9", "windows-1254"},
      {"iso-8859-11", "windows-874"},
      {"iso-8859-8-i", "ISO-8859-8-I"},
      {"iso-8859-8", "ISO-8859-8"},
      {"l9", "ISO-8859-15"},
      {"iso-8859-15", "ISO-8859-15"},
      {"iso-8859-16", "ISO-8859-16"},
      {"cp1250", "windows-1250"},
      {"x-cp1258", "windows-1258"},
      {"iso-8859-6-e", "ISO-8859-6"},
      {"koi8-r", "KOI8-R"},
  };
  for (const caso& c : casos) {
    SCOPED_TRACE(c.etiqueta);
    const auto r = codificacion::porEtiqueta(c.etiqueta);
    // The lookup must have succeeded before r is dereferenced below. What follows << is evaluated
    // only on failure, when there is an error to ask for.
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(r->nombre(), c.nombre);
  }
}

TEST(Codificacion, EtiquetasDesconocidas) {
  // utf-8 is a WHATWG label, but not of a single-byte encoding.
  for (const char* e : {"iso-8859-12", "iso-8859-99", "utf-8", "", "latin-1", "windows1252"}) {
    SCOPED_TRACE(e);
    const auto r = codificacion::porEtiqueta(e);
    ASSERT_FALSE(r.has_value());
    // The error quotes the label just as it was given. The left operand is a std::string so that +
    // joins texts, since two char pointers cannot be added.
    EXPECT_EQ(r.error().texto(), std::string("codificación desconocida: ") + e);
  }
}

TEST(Codificacion, Latin1EsCadaByteSuPuntoDeCodigo) {
  const auto l = codificacion::latin1();
  EXPECT_EQ(l.nombre(), "ISO-8859-1");
  std::string todos;
  // push_back keeps the zero byte, at which a string built from a C literal would end.
  for (int b = 0; b < 256; ++b) todos.push_back(static_cast<char>(b));
  const auto u = l.aUTF8(todos);
  ASSERT_TRUE(u.has_value());
  std::string esperado;
  // U+0000 to U+007F take one byte in UTF-8 and U+0080 to U+00FF take two, so the 256 input bytes
  // become 128 + 256 = 384.
  for (char32_t c = 0; c < 256; ++c) velarta::escribirRuna(esperado, c);
  EXPECT_EQ(*u, esperado);
  EXPECT_EQ(l.aUTF8("\x80").value(), "\u0080");  // not the euro sign
  EXPECT_EQ(l.deUTF8(esperado).value(), todos);
  EXPECT_NE(l, codificacion::porEtiqueta("iso-8859-1").value());
}

// Python's codecs, an independent set of tables, agree with ours wherever
// they give a character. Where they give none, the WHATWG index either gives
// none too or, for the windows-* code pages, the C1 control of the same number.
// Three bytes are where the WHATWG index departs on purpose: KOI8-U 0xAE and
// 0xBE (ў and Ў, where RFC 2319 has box-drawing characters) and windows-1255
// 0xCA (U+05BA, which Microsoft's table lacks).
TEST(Codificacion, TablasIgualesALasDePython) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const std::pair<const char*, const char*> pares[] = {
      {"ISO-8859-2", "iso8859_2"},   {"ISO-8859-3", "iso8859_3"},   {"ISO-8859-4", "iso8859_4"},
      {"ISO-8859-5", "iso8859_5"},   {"ISO-8859-6", "iso8859_6"},   {"ISO-8859-7", "iso8859_7"},
      {"ISO-8859-8", "iso8859_8"},   {"ISO-8859-10", "iso8859_10"}, {"ISO-8859-13", "iso8859_13"},
      {"ISO-8859-14", "iso8859_14"}, {"ISO-8859-15", "iso8859_15"}, {"ISO-8859-16", "iso8859_16"},
      {"windows-874", "cp874"},      {"windows-1250", "cp1250"},    {"windows-1251", "cp1251"},
      {"windows-1252", "cp1252"},    {"windows-1253", "cp1253"},    {"windows-1254", "cp1254"},
      {"windows-1255", "cp1255"},    {"windows-1256", "cp1256"},    {"windows-1257", "cp1257"},
      {"windows-1258", "cp1258"},    {"IBM866", "cp866"},           {"KOI8-R", "koi8_r"},
      {"KOI8-U", "koi8_u"},          {"macintosh", "mac_roman"},    {"x-mac-cyrillic", "mac_cyrillic"},
  };
  // Prints one line per codec: its name, then 128 decimal code points for bytes 128 to 255. With
  // 'replace', a byte the codec leaves undefined prints as 65533 (U+FFFD) instead of raising an
  // exception.
  std::string programa =
      "import sys\n"
      "for n in sys.argv[1:]:\n"
      "    print(n, ' '.join(str(ord(bytes([b]).decode(n, 'replace'))) for b in range(128, 256)))\n";
  std::vector<std::string> args = {"-c", programa};
  // The codec names follow the program, so they are sys.argv[1:] there, and the output lines come
  // in the order of pares.
  for (const auto& p : pares) args.push_back(p.second);
  const auto s = prueba::ejecutarPrograma("/usr/bin/python3", args);
  ASSERT_EQ(s.codigo, 0) << s.err;
  std::istringstream lineas(s.out);
  for (const auto& [nombre, python] : pares) {
    SCOPED_TRACE(nombre);
    std::string n;
    lineas >> n;
    // The name read back shows that the stream is still in step with pares; one number too many or
    // too few in the line before would surface here.
    ASSERT_EQ(n, python);
    const auto c = codificacion::porEtiqueta(nombre).value();
    ASSERT_EQ(c.nombre(), nombre);
    for (int b = 0x80; b < 0x100; ++b) {
      SCOPED_TRACE(b);
      unsigned suyo = 0;
      // Read before the exceptions below, so that their continue does not leave this number behind
      // for the next byte.
      lineas >> suyo;
      const auto nuestro = c.aUTF8(std::string(1, static_cast<char>(b)));
      const std::string_view n2 = nombre;
      // n2 is a string_view so that == compares the text and not the pointers.
      if (n2 == "KOI8-U" && (b == 0xAE || b == 0xBE)) {
        EXPECT_EQ(nuestro.value(), b == 0xAE ? "\u045E" : "\u040E");
        continue;
      }
      if (n2 == "windows-1255" && b == 0xCA) {
        EXPECT_EQ(nuestro.value(), "\u05BA");
        continue;
      }
      // Python has a character here. For byte 0x80 of cp1252 it prints 8364, and our table has to
      // give U+20AC in UTF-8.
      if (suyo != 0xFFFD) {
        std::string esperado;
        velarta::escribirRuna(esperado, suyo);
        EXPECT_EQ(nuestro.value(), esperado);
      } else if (nuestro) {
        // Only Python lacks a character here. Byte 0x81 of windows-1252 is such a case: ours gives
        // U+0081, the bytes C2 81.
        EXPECT_TRUE(std::string_view(nombre).starts_with("windows-"));
        std::string c1;
        velarta::escribirRuna(c1, static_cast<char32_t>(b));
        EXPECT_EQ(*nuestro, c1);
      }
      // A mapped byte comes back to itself.
      if (nuestro) {
        EXPECT_EQ(c.deUTF8(*nuestro).value(), std::string(1, static_cast<char>(b)));
      }
    }
  }
}

TEST(Codificacion, ErroresDeConversion) {
  struct caso {
    const char* nombre;
    const char* etiqueta;  // nullptr: ISO-8859-1 proper
    bool haciaUTF8;
    std::string entrada;
    std::string error;
  };
  const caso casos[] = {
      {"hueco de ISO-8859-3", "iso-8859-3", true, "ab\xA5", "byte 0xA5 sin carácter en ISO-8859-3 en la posición 2"},
      {"hueco de windows-1253", "windows-1253", true, "\xAA",
       "byte 0xAA sin carácter en windows-1253 en la posición 0"},
      {"euro en ISO-8859-1", nullptr, false, "a\u20AC", "el carácter U+20AC no cabe en ISO-8859-1"},
      {"euro en ISO-8859-2", "iso-8859-2", false, "\u20AC", "el carácter U+20AC no cabe en ISO-8859-2"},
      {"fuera del plano básico", "windows-1252", false, "\U0001F600", "el carácter U+1F600 no cabe en windows-1252"},
      {"UTF-8 roto", "windows-1252", false, "a\xC3", "UTF-8 no válido en la posición 1"},
      {"sustituto codificado", "windows-1252", false, "\xED\xA0\x80", "UTF-8 no válido en la posición 0"},
  };
  for (const caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // ISO-8859-1 proper needs latin1(), because its label leads to windows-1252, where the euro
    // fits and the expected error would not come.
    const auto cod = c.etiqueta ? codificacion::porEtiqueta(c.etiqueta).value() : codificacion::latin1();
    const auto r = c.haciaUTF8 ? cod.aUTF8(c.entrada) : cod.deUTF8(c.entrada);
    ASSERT_FALSE(r.has_value());
    // Positions count bytes from 0: in "ab\xA5" the bad byte is at 2, and in "a\xC3" the lead byte
    // without its continuation is at 1.
    EXPECT_EQ(r.error().texto(), c.error);
  }
}

TEST(Codificacion, IdaYVuelta) {
  const auto c = codificacion::porEtiqueta("iso-8859-15").value();
  const std::string texto = "Año 2024: 10 \u20AC, \u0160\u017E <a b=\"c\"/>\n";
  const auto bytes = c.deUTF8(texto).value();
  // The four characters outside ASCII shrink to one byte each: ñ to F1, the euro to A4, U+0160 to
  // A6 and U+017E to B8. A hex escape takes in every hex digit after it, so each one here is
  // followed by a character that is not one.
  EXPECT_EQ(bytes, "A\xF1o 2024: 10 \xA4, \xA6\xB8 <a b=\"c\"/>\n");
  EXPECT_EQ(c.aUTF8(bytes).value(), texto);
}

}  // namespace

// A character the encoding lacks becomes a decimal reference: U+20AC is 8364 and U+1D11E is
// 119070. With soloASCII even ñ, which both encodings have, is written as &#241;. An ampersand
// already in the text is left alone, so "&amp;" is not escaped again.
TEST(Codificacion, ReferenciasParaLoQueNoCabe) {
  const auto w1252 = velarta::codificacion::porEtiqueta("windows-1252").value();
  const auto latin1 = velarta::codificacion::latin1();
  struct caso {
    const char* nombre;
    velarta::codificacion cod;
    bool soloASCII;
    std::string entrada;
    std::string salida;
  };
  const caso casos[] = {
      {"ISO-8859-1: euro y ele polaca", latin1, false, "ñ€Ł", "\xF1&#8364;&#321;"},
      {"windows-1252 tiene el euro", w1252, false, "ñ€Ł", "\xF1\x80&#321;"},
      {"US-ASCII: todo lo que no es ASCII", w1252, true, "a ñ€", "a &#241;&#8364;"},
      {"fuera del plano básico", latin1, false, "\U0001D11E", "&#119070;"},
      {"ASCII intacto", latin1, true, "<a b='&amp;'>", "<a b='&amp;'>"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = c.cod.deUTF8ConReferencias(c.entrada, c.soloASCII);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(*r, c.salida);
  }
  // References stand in for characters that do not fit, not for broken input: C3 followed by "("
  // is no character, so the whole conversion fails at byte 2.
  const auto roto = latin1.deUTF8ConReferencias("ab\xC3(", false);
  ASSERT_FALSE(roto.has_value());
  EXPECT_EQ(roto.error().texto(), "UTF-8 no válido en la posición 2");
}
