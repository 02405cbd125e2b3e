#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/apoyo.hpp"
#include "base/texto.hpp"

namespace {

using velarta::alfabeto;

// RFC 4648 §10 test vectors, and bytes that need "+" and "/" (or "-" and "_").
TEST(Base64, CodificaComoElRFC) {
  struct caso {
    std::string datos, estandar, url;
  };
  // 0xfb 0xff 0xbf splits into the six-bit values 62, 63, 62, 63, the two where the alphabets
  // differ. The last row gives its length because a plain literal turned into a string stops at
  // the first zero byte.
  const caso casos[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg=="},
      {"fo", "Zm8=", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg=="},
      {"fooba", "Zm9vYmE=", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {std::string("\x00\x00\x00\xff", 4), "AAAA/w==", "AAAA_w=="},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(velarta::citar(c.datos));
    EXPECT_EQ(velarta::aBase64(c.datos), c.estandar);
    EXPECT_EQ(velarta::aBase64(c.datos, alfabeto::url), c.url);
    const auto vuelta = velarta::deBase64(c.estandar);
    ASSERT_TRUE(vuelta.has_value()) << vuelta.error().texto();
    EXPECT_EQ(*vuelta, c.datos);
    const auto vueltaUrl = velarta::deBase64(c.url, alfabeto::url);
    ASSERT_TRUE(vueltaUrl.has_value()) << vueltaUrl.error().texto();
    EXPECT_EQ(*vueltaUrl, c.datos);
  }
}

// The same bytes as the openssl command line encodes them.
TEST(Base64, CoincideConOpenSSL) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  prueba::carpetaTemporal t;
  std::string datos;
  // 131 is odd, so 256 consecutive steps yield every byte value once. 1000 leaves one byte over
  // the groups of three, so the text ends in "==".
  for (int i = 0; i < 1000; ++i) datos += static_cast<char>((i * 131 + 7) % 256);
  prueba::escribir(t / "datos", datos);
  // -A writes a single line with no line feed, which lets the output be compared as it is.
  const auto s = prueba::ejecutarPrograma("openssl", {"base64", "-A", "-in", (t / "datos").string()});
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_EQ(velarta::aBase64(datos), s.out);
  const auto vuelta = velarta::deBase64(s.out);
  ASSERT_TRUE(vuelta.has_value());
  EXPECT_EQ(*vuelta, datos);
  // openssl's wrapped form, one line feed every 64 characters.
  const auto envuelto = prueba::ejecutarPrograma("openssl", {"base64", "-in", (t / "datos").string()});
  ASSERT_EQ(envuelto.codigo, 0) << envuelto.err;
  const auto deEnvuelto = velarta::deBase64(envuelto.out);
  ASSERT_TRUE(deEnvuelto.has_value()) << deEnvuelto.error().texto();
  EXPECT_EQ(*deEnvuelto, datos);
}

struct casoDecodificar {
  const char* nombre;
  std::string texto;
  std::string datos;  // when `error` is empty
  std::string error;
};

// A failed ASSERT leaves only this function, so the caller's loop goes on to the remaining rows.
void comprobar(const casoDecodificar& c, const velarta::resultado_o<std::string>& r) {
  SCOPED_TRACE(std::string(c.nombre) + " " + velarta::citar(c.texto));
  if (c.error.empty()) {
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(*r, c.datos);
  } else {
    ASSERT_FALSE(r.has_value()) << velarta::citar(*r);
    EXPECT_EQ(r.error().texto(), c.error);
  }
}

// Positions count from 0 and include line breaks.
std::string en(int n) { return "illegal base64 data at input byte " + std::to_string(n); }

// Padded decoding. The error position is the index of the bad character; for
// a final group cut short, the text's length minus that group's characters;
// for a missing second "=", the text's length; for a wrong character after
// the first "=", the index just before that character; after the padding,
// the index of what follows it.
TEST(Base64, ConRellenoYSusPosicionesDeError) {
  // For an incomplete group the position is the text's length minus the characters read of that
  // group: "QUJDQQ" gives 6 - 2 = 4, and "QUJDQ" with a line feed gives 6 - 1 = 5. A wrong
  // character after the first "=" is placed one byte before itself: x at 3 is reported as 2. In
  // "QR==" the second letter is 010001; its last four bits fall outside the byte and are dropped,
  // giving "A" as "QQ==" does.
  const casoDecodificar casos[] = {
      {"vacío", "", "", ""},
      {"solo saltos", "\r\n\n", "", ""},
      {"dos iguales", "QQ==", "A", ""},
      {"un igual", "QUI=", "AB", ""},
      {"sin relleno que falte", "QUJD", "ABC", ""},
      {"saltos dentro", "QU\nJ\r\nD", "ABC", ""},
      {"saltos entre los iguales", "QQ=\r\n=", "A", ""},
      {"saltos antes de los iguales", "QQ\n==", "A", ""},
      {"saltos al final", "QQ==\r\n", "A", ""},
      {"bits de sobra se ignoran", "QR==", "A", ""},
      {"carácter ajeno", "QU*D", "", en(2)},
      {"espacio", "QUJD QQ==", "", en(4)},
      {"alfabeto url en estándar", "QU-D", "", en(2)},
      {"un carácter suelto", "QUJDQ", "", en(4)},
      {"un carácter y un salto", "QUJDQ\n", "", en(5)},
      {"dos sin relleno", "QUJDQQ", "", en(4)},
      {"tres sin relleno", "QUI", "", en(0)},
      {"un igual donde van dos", "QQ=", "", en(3)},
      {"otro carácter tras el primer igual", "QQ=x", "", en(2)},
      {"otro carácter tras igual y salto", "QQ=\nx", "", en(3)},
      {"igual tras un carácter", "Q===", "", en(1)},
      {"igual al principio", "====", "", en(0)},
      {"tres iguales", "QQ===", "", en(4)},
      {"dos iguales tras tres", "QUI==", "", en(4)},
      {"datos tras el relleno", "QQ==QUJD", "", en(4)},
      {"datos tras relleno y salto", "QUI=\nQ", "", en(5)},
  };
  for (const auto& c : casos) comprobar(c, velarta::deBase64(c.texto));
}

// Decoding without padding: a final group of 2 or 3 characters stands for 1
// or 2 bytes; a lone final character is an error at the text's length minus
// one (CR and LF counted), any "=" or foreign byte at its own index.
TEST(Base64, SinRellenoYSusPosicionesDeError) {
  // Here "=" is just a foreign character, so "QQ==" fails at 2 though its first two letters would
  // decode alone.
  const casoDecodificar casos[] = {
      {"vacío", "", "", ""},
      {"dos", "QQ", "A", ""},
      {"tres", "QUI", "AB", ""},
      {"cuatro y dos", "QUJDQQ", "ABCA", ""},
      {"saltos en medio", "Q\nU\rI", "AB", ""},
      {"uno suelto", "Q", "", en(0)},
      {"uno suelto tras un grupo", "QUJDQ", "", en(4)},
      {"uno suelto y saltos", "QUJD\r\nQ\r\n", "", en(8)},
      {"un igual no es del alfabeto", "QQ==", "", en(2)},
      {"carácter ajeno", "QUJD#", "", en(4)},
      {"byte alto", "QU\xc3\xb1", "", en(2)},
  };
  for (const auto& c : casos) comprobar(c, velarta::deBase64SinRelleno(c.texto, alfabeto::estandar));

  const casoDecodificar url[] = {
      {"alfabeto url", "-_-_", "\xfb\xff\xbf", ""},
      {"dos caracteres", "-w", "\xfb", ""},
      {"más no es url", "-+", "", en(1)},
      {"barra no es url", "/_", "", en(0)},
  };
  for (const auto& c : url) comprobar(c, velarta::deBase64SinRelleno(c.texto, alfabeto::url));
}

}  // namespace

namespace {

// Base64 the slow way, six bits at a time from a bit count, to check the
// encoder against a different method.
std::string porBits(const std::string& datos, const char* letras) {
  std::string salida;
  const std::size_t bits = datos.size() * 8;
  for (std::size_t b = 0; b < bits; b += 6) {
    unsigned v = 0;
    for (std::size_t k = b; k < b + 6; ++k) {
      // Bits past the end count as 0. For "f" (01100110) the groups are 011001 = 25, "Z", and 10
      // followed by four zeros = 32, "g"; the padding loop then completes "Zg==".
      const bool uno = k < bits && (static_cast<unsigned char>(datos[k / 8]) >> (7 - k % 8) & 1);
      v = v << 1 | (uno ? 1u : 0u);
    }
    salida += letras[v];
  }
  while (salida.size() % 4 != 0) salida += '=';
  return salida;
}

}  // namespace

// Every length around the groups of three, and a long text: encoded as the
// bit-by-bit method does, appended after what a string holds, and read back.
TEST(Base64, CadaLargoYLoQueSeAnade) {
  const char* estandar = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const char* url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::vector<std::size_t> largos;
  // 0 to 40 passes many times through the remainders 0, 1 and 2 of a division by three; the long
  // sizes leave 1, 2 and 2.
  for (std::size_t n = 0; n <= 40; ++n) largos.push_back(n);
  largos.push_back(100'003);
  largos.push_back((4 << 20) + 1);  // encoded in pieces on several cores
  largos.push_back((12 << 20) + 2);
  for (const std::size_t n : largos) {
    SCOPED_TRACE(n);
    std::string datos(n, '\0');
    // Mixing n into the value makes the content start differently from one length to the next.
    for (std::size_t i = 0; i < n; ++i) datos[i] = static_cast<char>((i * 151 + n * 7 + 3) % 256);
    const std::string esperado = porBits(datos, estandar);
    EXPECT_EQ(velarta::aBase64(datos), esperado);
    EXPECT_EQ(velarta::aBase64(datos, alfabeto::url), porBits(datos, url));
    std::string conAlgo = "ya había|";
    velarta::anadirBase64(conAlgo, datos, alfabeto::url);
    EXPECT_EQ(conAlgo, "ya había|" + porBits(datos, url));
    const auto vuelta = velarta::deBase64(esperado);
    ASSERT_TRUE(vuelta.has_value()) << vuelta.error().texto();
    EXPECT_EQ(*vuelta, datos);
    // deB64 gets the url alphabet without being told which one it is.
    const auto tolerante = velarta::deB64(porBits(datos, url));
    ASSERT_TRUE(tolerante.has_value()) << tolerante.error().texto();
    EXPECT_EQ(*tolerante, datos);
  }
}

// Long runs of whole groups are read on a short road: what follows them is
// read, and its errors placed, as in a short text.
TEST(Base64, TrasMuchosGruposLoMismoQueEnUnTextoCorto) {
  const std::string grupos = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "QUJD";
    return s;
  }();
  std::string abc;
  for (int i = 0; i < 1000; ++i) abc += "ABC";
  const std::size_t n = grupos.size();
  // n is 4000, a multiple of four, so these positions are the short-text ones plus 4000: "QUI"
  // alone fails at 0, and here at 4003 - 3 = 4000. In the last row the line feed makes the first
  // group five bytes long, so the later groups start at 5, 9 and so on, off the multiples of four.
  const casoDecodificar estricto[] = {
      {"solo grupos", grupos, abc, ""},
      {"un carácter suelto", grupos + "Q", "", en(n)},
      {"tres sin relleno", grupos + "QUI", "", en(n)},
      {"espacio", grupos + " QUJD", "", en(n)},
      {"espacio dentro de un grupo", grupos + "QU JD", "", en(n + 2)},
      {"dos iguales", grupos + "QQ==", abc + "A", ""},
      {"datos tras el relleno", grupos + "QQ==QUJD", "", en(n + 4)},
      {"otro carácter tras el primer igual", grupos + "QQ=x", "", en(n + 2)},
      {"saltos entre grupos", grupos + "\r\n" + grupos, abc + abc, ""},
      {"un salto dentro de un grupo", "QU\nJD" + grupos, "ABC" + abc, ""},
  };
  for (const auto& c : estricto) comprobar(c, velarta::deBase64(c.texto));
  const casoDecodificar tolerante[] = {
      {"mezcla de alfabetos", grupos + "-_+/" + grupos, abc + "\xfb\xff\xbf" + abc, ""},
      {"punto tras muchos grupos", grupos + "-_.", "", en(n + 2)},
      {"dos sin relleno al final", grupos + "QQ", abc + "A", ""},
  };
  for (const auto& c : tolerante) comprobar(c, velarta::deB64(c.texto));
}
