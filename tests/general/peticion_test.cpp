/*
 * Checks the reading of what a site sends: the link and its query, Base64 data, property lines and
 * the list of allowed option names, and also the writing of the reply. A link goes through a check
 * of its prefix, is split into pairs and has its escapes decoded, with some values left raw for a
 * later step. The tables fix exact error texts and, where an input is wrong in two ways, which
 * error is given. One test runs the two forms of the link reader side by side, so that they stay
 * in agreement.
 */
#include "general/peticion.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "base/texto.hpp"

namespace {

using velarta::opciones;

// One link and its outcome. `esperado` is not looked at when an error is expected.
struct casoParametros {
  const char* nombre;
  std::string enlace;
  opciones esperado;  // when `error` is empty
  std::string error;
};

// The prefix is matched exactly, case included, with at most one "/" before the "?". The query is
// cut at each "&" and a piece at its first "=", so "a=b=c" is a with "b=c". An empty piece counts
// as an empty name: "sign?" gives one such entry and "sign?&" repeats it, which is an error. A
// repeated name is quoted up to 20 characters.
TEST(Parametros, PrefijoYSeparacion) {
  // In the last case both `a` entries share a name and the second has a broken escape. The
  // repetition is reported, so names are checked before a piece's value is decoded.
  const casoParametros casos[] = {
      {"con interrogación", "afirma://sign?op=sign&id=1", {{"op", "sign"}, {"id", "1"}}, ""},
      {"con barra", "afirma://sign/?op=sign&id=1", {{"op", "sign"}, {"id", "1"}}, ""},
      {"consulta vacía", "afirma://sign?", {{"", ""}}, ""},
      {"sin igual", "afirma://sign?headless&x=", {{"headless", ""}, {"x", ""}}, ""},
      {"solo el primer igual separa", "afirma://sign?a=b=c", {{"a", "b=c"}}, ""},
      {"pieza vacía al final", "afirma://sign?a=1&", {{"a", "1"}, {"", ""}}, ""},
      {"nombres con mayúsculas distintos", "afirma://sign?A=1&a=2", {{"A", "1"}, {"a", "2"}}, ""},
      {"operación en mayúsculas", "afirma://SIGN?op=sign", {}, "operación no admitida"},
      {"esquema en mayúsculas", "AFIRMA://sign?op=sign", {}, "operación no admitida"},
      {"letras de más", "afirma://signx?op=sign", {}, "operación no admitida"},
      {"otra operación", "afirma://cosign?op=sign", {}, "operación no admitida"},
      {"sin interrogación", "afirma://sign", {}, "operación no admitida"},
      {"barra sin interrogación", "afirma://sign/", {}, "operación no admitida"},
      {"dos barras", "afirma://sign//?a=1", {}, "operación no admitida"},
      {"vacío", "", {}, "operación no admitida"},
      {"repetido", "afirma://sign?id=1&op=sign&id=2", {}, "parámetro repetido: \"id\""},
      {"vacío repetido", "afirma://sign?&", {}, "parámetro repetido: \"\""},
      {"repetido largo se corta a 20",
       "afirma://sign?" + std::string(30, 'n') + "=1&" + std::string(30, 'n') + "=2",
       {},
       "parámetro repetido: \"" + std::string(20, 'n') + "\""},
      {"repetido con comillas y eñes", "afirma://sign?año\"x=1&año\"x=2", {}, R"(parámetro repetido: "año\"x")"},
      {"repetido gana al escape roto", "afirma://sign?a=1&a=%zz", {}, "parámetro repetido: \"a\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::parametros(c.enlace, "sign");
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().texto();
      EXPECT_EQ(*r, c.esperado);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().texto(), c.error);
    }
  }
}

// dat left in the link: a view into it, the map without it, and the same
// errors in the same order as the copying form.
TEST(Parametros, ElDocumentoSeQuedaEnElEnlace) {
  // `dat` is expected exactly as it stands in the link, escapes included, while other values are
  // decoded: "a=%41" reads as "A".
  struct caso {
    const char* nombre;
    std::string enlace;
    opciones resto;                  // when `error` is empty
    std::optional<std::string> dat;  // the same
    std::string error;
  };
  const caso casos[] = {
      {"en medio",
       "afirma://sign?format=CAdES&dat=QUJD%41&idsession=s",
       {{"format", "CAdES"}, {"idsession", "s"}},
       "QUJD%41",
       ""},
      {"vacío", "afirma://sign?dat=&a=1", {{"a", "1"}}, "", ""},
      {"sin igual", "afirma://sign?dat", {}, "", ""},
      {"no está", "afirma://sign?a=%41", {{"a", "A"}}, std::nullopt, ""},
      {"repetido", "afirma://sign?dat=QQ&a=1&dat=Qg", {}, std::nullopt, "parámetro repetido: \"dat\""},
      {"escape roto antes del repetido",
       "afirma://sign?dat=QQ&a=%zz&dat=Qg",
       {},
       std::nullopt,
       "invalid URL escape \"%zz\""},
      {"repetido antes del escape roto",
       "afirma://sign?dat=QQ&dat=Qg&a=%zz",
       {},
       std::nullopt,
       "parámetro repetido: \"dat\""},
      {"otra operación", "afirma://save?dat=QQ", {}, std::nullopt, "operación no admitida"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Starts with an old value, so a link without `dat` must clear it and not merely leave it
    // alone.
    std::optional<std::string_view> dat = "de antes";
    const auto r = velarta::parametros(c.enlace, "sign", dat);
    // The form without the third argument leaves `dat` in the map, and must agree on errors as
    // well as on values.
    const auto copiado = velarta::parametros(c.enlace, "sign");
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().texto(), c.error);
      ASSERT_FALSE(copiado.has_value());
      EXPECT_EQ(copiado.error().texto(), c.error);
      // On a failure only the errors are compared; what `dat` holds is left open.
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(*r, c.resto);
    // Present but empty and absent are different results: "dat=" and a bare "dat" give an empty
    // view, and no `dat` at all gives none.
    ASSERT_EQ(dat.has_value(), c.dat.has_value());
    ASSERT_TRUE(copiado.has_value()) << copiado.error().texto();
    if (!c.dat) {
      EXPECT_FALSE(copiado->contains("dat"));
      continue;
    }
    EXPECT_EQ(*dat, *c.dat);
    // An empty view need not point anywhere in particular, so its position is checked only when it
    // has bytes.
    if (!dat->empty()) {  // a view into the link, not a copy
      EXPECT_GE(dat->data(), c.enlace.data());
      EXPECT_LE(dat->data() + dat->size(), c.enlace.data() + c.enlace.size());
    }
    // Adding `dat` to the map without it must give exactly the map of the copying form.
    opciones conDat = c.resto;
    conDat.emplace("dat", *c.dat);
    EXPECT_EQ(*copiado, conDat);
  }
}

// Hexadecimal digits are accepted in either case and "+" is not a space. The values of dat,
// properties and ksb64 are kept raw, so even a broken escape in them is not an error, and the
// exemption goes by exact name: DAT is decoded.
TEST(Parametros, EscapesPorcentuales) {
  struct caso {
    const char* nombre;
    std::string consulta;
    std::string clave, valor;  // when `error` is empty
    std::string error;
  };
  // A failure quotes the "%" and up to two bytes after it, fewer at the end of the text. Bytes are
  // counted, not letters: "%ñ" shows the whole ñ, which has two bytes, but after "%a" only its
  // first byte fits. With two broken escapes the first is reported.
  const caso casos[] = {
      {"espacio", "filename=mi%20informe.pdf", "filename", "mi informe.pdf", ""},
      {"más se queda", "filename=a+b", "filename", "a+b", ""},
      {"hexadecimal en minúsculas", "filename=%c3%b1", "filename", "ñ", ""},
      {"hexadecimal en mayúsculas", "filename=%C3%B1", "filename", "ñ", ""},
      {"más escapado", "filename=a%2Bb", "filename", "a+b", ""},
      {"byte nulo", "filename=a%00b", "filename", std::string("a\0b", 3), ""},
      {"dat tal cual", "dat=QQ%2B%2F==", "dat", "QQ%2B%2F==", ""},
      {"properties tal cual", "properties=a%3Db", "properties", "a%3Db", ""},
      {"ksb64 tal cual", "ksb64=%zz", "ksb64", "%zz", ""},
      {"dat con escape roto no falla", "dat=%", "dat", "%", ""},
      {"DAT no es dat", "DAT=%2B", "DAT", "+", ""},
      {"dos no hexadecimales", "filename=a%zzb", "", "", R"(invalid URL escape "%zz")"},
      {"uno hexadecimal y otro no", "filename=%4g", "", "", R"(invalid URL escape "%4g")"},
      {"por al final", "filename=abc%", "", "", R"(invalid URL escape "%")"},
      {"por y uno al final", "filename=abc%4", "", "", R"(invalid URL escape "%4")"},
      {"el primero roto manda", "filename=%zz%yy", "", "", R"(invalid URL escape "%zz")"},
      {"byte de una eñe cortado", "filename=%a\xc3\xb1", "", "", R"(invalid URL escape "%a\xc3")"},
      {"eñe entera", "filename=%\xc3\xb1", "", "", R"(invalid URL escape "%ñ")"},
      {"comillas", "filename=%\"", "", "", R"(invalid URL escape "%\"")"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::parametros("afirma://sign?" + c.consulta, "sign");
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().texto();
      // There is one piece in each query, so begin() below is the entry under test.
      ASSERT_EQ(r->size(), 1u);
      EXPECT_EQ(r->begin()->first, c.clave);
      EXPECT_EQ(r->begin()->second, c.valor);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().texto(), c.error);
    }
  }
}

// Every form of the same data reads back as the same bytes.
TEST(DeB64, FormasEquivalentes) {
  // These bytes are chosen so that both characters on which the two alphabets differ appear in the
  // encoded text.
  const std::string datos = "\xfb\xff\xbf\x01\x02\xfe";  // encodes with "+" and "/"
  const std::string estandar = velarta::aBase64(datos);
  ASSERT_EQ(estandar, "+/+/AQL+");
  // The alphabets may be mixed within one text, and line breaks may fall between groups.
  const std::vector<std::pair<const char*, std::string>> formas = {
      {"estándar", estandar},
      {"url", "-_-_AQL-"},
      {"mezcla de guion y barra", "-/-/AQL-"},
      {"mezcla de más y subrayado", "+_+_AQL+"},
      {"con saltos de 4 en 4", "+/+/\r\nAQL+\r\n"},
      {"saltos solo LF", "+/+/\nAQL+\n"},
  };
  for (const auto& [nombre, texto] : formas) {
    SCOPED_TRACE(nombre);
    const auto r = velarta::deB64(texto);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(*r, datos);
  }
}

// Line breaks and any amount of "=" at the end are dropped before decoding, so "QQ", "QQ==" and
// "QQ=====" all read as "A", and text made of nothing else reads as empty. An "=" followed by more
// data is an error.
TEST(DeB64, RellenoYFinalesDeLinea) {
  struct caso {
    const char* nombre;
    std::string texto, datos, error;
  };
  // Offsets in the errors count the bytes of the input as received, line breaks included. In
  // "QUJD\nQ" the lone last character is at 5, and without the break it would be at 4. One
  // character left over is an error because its six bits do not fill a byte.
  const caso casos[] = {
      {"sin relleno", "QQ", "A", ""},
      {"con relleno", "QQ==", "A", ""},
      {"relleno de más", "QQ=====", "A", ""},
      {"mezcla al final", "QQ=\r\n=\n\r", "A", ""},
      {"un igual de dos", "QUI=", "AB", ""},
      {"url con relleno", "-w==", "\xfb", ""},
      {"vacío", "", "", ""},
      {"solo relleno", "==\r\n", "", ""},
      {"solo saltos", "\n", "", ""},
      {"un carácter", "Q", "", "illegal base64 data at input byte 0"},
      {"un carácter con relleno", "QUJDQ===", "", "illegal base64 data at input byte 4"},
      {"un carácter tras un salto", "QUJD\nQ", "", "illegal base64 data at input byte 5"},
      {"igual en medio", "QQ==QQ", "", "illegal base64 data at input byte 2"},
      {"espacio", "QU JD", "", "illegal base64 data at input byte 2"},
      {"espacio al final", "QUJD ", "", "illegal base64 data at input byte 4"},
      {"punto en url", "-w.", "", "illegal base64 data at input byte 2"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::deB64(c.texto);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().texto();
      EXPECT_EQ(*r, c.datos);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().texto(), c.error);
    }
  }
}

// Lines end at CR, LF or both. Blanks around name and value are trimmed, Unicode ones too, and a
// line whose first non-blank is "#" or "!" is a comment. Only "=" separates, and a repeated name
// keeps its last value.
TEST(Propiedades, ReglasDeLasLineas) {
  struct caso {
    const char* nombre;
    std::string texto;
    opciones esperado;
  };
  // Backslashes are read from left to right: one before n makes a line break, and two before n
  // make one backslash and a plain n. Three give a backslash and then a break, and before other
  // letters they stay. Trimming comes before this step: in "a=x\n  " the break written as
  // backslash and n survives at the end, though a real one would have been trimmed.
  const caso casos[] = {
      {"vacío", "", {}},
      {"CRLF, comentarios y espacios alrededor del igual",
       "# comentario\r\n! otro\r\nformat = XAdES Enveloped \r\n\r\n  mode=implicit\r\n",
       {{"format", "XAdES Enveloped"}, {"mode", "implicit"}}},
      {"comentario tras espacios", "  #x=1\n\t!y=2\nz=3", {{"z", "3"}}},
      {"CR solo", "a=1\rb=2", {{"a", "1"}, {"b", "2"}}},
      {"barra y ene es salto", "layer2Text=uno\\ndos", {{"layer2Text", "uno\ndos"}}},
      {"dos barras y ene", "layer2Text=uno\\\\ndos", {{"layer2Text", "uno\\ndos"}}},
      {"tres barras y ene", "a=\\\\\\n", {{"a", "\\\n"}}},
      {"otras barras se quedan", "a=c:\\tmp\\x", {{"a", "c:\\tmp\\x"}}},
      {"barra final", "a=b\\", {{"a", "b\\"}}},
      {"barra y ene al final tras recortar", "a=x\\n  ", {{"a", "x\n"}}},
      {"el último gana", "a=1\na=2\nb=3\na=4", {{"a", "4"}, {"b", "3"}}},
      {"sin igual", "headless\n", {{"headless", ""}}},
      {"nombre vacío", "=valor", {{"", "valor"}}},
      {"solo el primer igual", "a==b=c", {{"a", "=b=c"}}},
      {"los dos puntos no separan", "a:b", {{"a:b", ""}}},
      {"sin continuación de línea", "a=uno\\\nb=dos", {{"a", "uno\\"}, {"b", "dos"}}},
      {"mayúsculas distintas", "Format=1\nformat=2", {{"Format", "1"}, {"format", "2"}}},
      {"blancos de Unicode alrededor", "\u00a0clave\u3000=\u2003valor\u00a0\u0085", {{"clave", "valor"}}},
      {"blanco de Unicode antes de almohadilla", "\u2028#no=1\nsi=1", {{"si", "1"}}},
      {"espacio de anchura cero no es blanco", "\u200ba=1", {{"\u200ba", "1"}}},
      {"blancos dentro se quedan", "a = b  c ", {{"a", "b  c"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(velarta::propiedades(c.texto), c.esperado);
  }
}

// Names must match whole and with the same case, so "form" is refused although it is part of
// "format". `headless`, `filter`, `filters` and names that begin with "filters." pass without
// being listed. The unknown names are reported together, sorted by byte, which puts capitals
// first: Format, alfa, zeta.
TEST(SoloConocidas, ListaAdmitida) {
  struct caso {
    const char* nombre;
    opciones p;
    std::string error;  // empty: accepted
  };
  const caso casos[] = {
      {"todas conocidas", {{"format", "x"}, {"mode", "y"}}, ""},
      {"siempre admitidas",
       {{"headless", ""}, {"filter", ""}, {"filters", ""}, {"filters.1", ""}, {"filters.", ""}},
       ""},
      {"ninguna", {}, ""},
      {"mayúscula y desconocida juntas, ordenadas",
       {{"format", ""}, {"zeta", ""}, {"Format", ""}, {"alfa", ""}},
       "opciones de firma desconocidas: Format, alfa, zeta"},
      {"parte de un nombre admitido", {{"form", ""}}, "opciones de firma desconocidas: form"},
      {"filtro parecido", {{"filtersx", ""}, {"Filters.1", ""}}, "opciones de firma desconocidas: Filters.1, filtersx"},
      {"nombre vacío", {{"", ""}}, "opciones de firma desconocidas: "},
      {"nombre vacío y otro", {{"", ""}, {"zz", ""}}, "opciones de firma desconocidas: , zz"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The allowed names are one text separated by spaces.
    const auto r = velarta::soloConocidas(c.p, "format mode");
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().texto();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().texto(), c.error);
    }
  }
}

// The parts are encoded with the URL alphabet but keep their "=" padding, so "\xfb\xff" becomes
// "-_8=". "|" is in neither alphabet and can therefore separate them. An empty part still takes
// its place, as in "Zg==||Zm8=", but no parts and one empty part both give an empty reply.
TEST(Respuesta, ElementosEnBase64UrlSeparadosPorBarra) {
  struct caso {
    const char* nombre;
    std::vector<std::string_view> partes;
    std::string respuesta;
  };
  const caso casos[] = {
      {"ninguno", {}, ""},
      {"uno vacío", {""}, ""},
      {"uno", {"\xfb\xff"}, "-_8="},
      {"dos", {"\xfb\xff", "f"}, "-_8=|Zg=="},
      {"vacío en medio", {"f", "", "fo"}, "Zg==||Zm8="},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(velarta::respuesta(c.partes), c.respuesta);
  }
}

}  // namespace
