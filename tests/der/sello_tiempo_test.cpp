/*
 * Checks, with byte strings built by hand, the code that writes an RFC 3161 time-stamp request,
 * takes the token out of the reply, and reads the TSTInfo inside that token. Small helpers nest
 * DER elements from the inside out: the fields of a TSTInfo, then the signed-data layers around
 * it, then the reply around those. Tests start from a valid default and change a part of it, so
 * that a refusal can be tied to that part. Most refusals are compared with the exact Spanish
 * message, so a change of wording in the library shows up here. No network or signature is
 * involved.
 */
#include "der/sello_tiempo.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "der/der.hpp"
#include "der/oid.hpp"

namespace {

namespace tsp = velarta::tsp;
namespace der = velarta::der;
using velarta::funcionHash;

std::string sec(std::string_view c) { return der::elementoDER(der::kSecuencia, c); }
std::string octetos(std::string_view c) { return der::elementoDER(der::kCadenaDeOctetos, c); }

// The parts of a TSTInfo, each a whole DER element ("" leaves it out).
struct partes {
  std::string version = der::entero(1);
  std::string politica = *der::oid("1.2.3.4.1");
  // The hash algorithm identifier comes first, with its explicit NULL parameters, and then a
  // 32-byte hash to fit SHA-256. The length 2 is passed because the NULL element ends in a zero
  // byte, which would otherwise end the C string early.
  std::string imprint =
      sec(sec(std::string(velarta::oid::kSha256) + std::string("\x05\x00", 2)) + octetos(std::string(32, 'h')));
  std::string serie = der::entero(77);
  std::string hora = der::elementoDER(0x18, "20270103010203.5Z");
  std::string precision;
  // Empty by default because DER leaves out a field that has its default value, here FALSE.
  std::string orden;
  // The top bit is set on purpose: the INTEGER then needs a leading zero byte to stay positive, so
  // its content takes nine bytes instead of eight.
  std::string nonce = der::entero(0x8000000000000001ull);
  std::string resto;
};

// The order of the concatenation is the order of the fields in the standard. An empty part adds no
// bytes, which is how an optional field is left out.
std::string tstInfo(const partes& p) {
  return sec(p.version + p.politica + p.imprint + p.serie + p.hora + p.precision + p.orden + p.nonce + p.resto);
}

// A TimeStampToken's outer layers around `info`, with an empty signer set
// (the reader of the contents does not look at signers).
std::string token(std::string_view info,
                  std::string_view tipo = "\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x01\x04") {
  // `tipo` is a whole OID element, tag and length included, so it is copied as it is. A test
  // passes another type here to get a token that is well formed but holds something else.
  std::string encap(tipo);
  encap += der::elementoDER(der::contexto(0), octetos(info));
  const std::string sd =
      der::entero(3) + der::elementoDER(der::kConjunto, "") + sec(encap) + der::elementoDER(der::kConjunto, "");
  return sec(std::string(velarta::oid::kDatosFirmados) + der::elementoDER(der::contexto(0), sec(sd)));
}

TEST(PeticionDeSello, EscribeLaPeticionDeRfc3161) {
  tsp::peticion p;
  p.huella = std::string(32, '\x11');
  p.politica = "1.2.3.4.1";
  p.nonce = 0x8000000000000001ull;
  auto d = tsp::peticionDER(p);
  ASSERT_TRUE(d) << d.error().texto();
  der::lector todo(*d);
  auto r = todo.entrar(der::kSecuencia);
  // After the SEQUENCE is entered the outer reader must be empty, which shows that nothing follows
  // the request.
  ASSERT_TRUE(r && todo.vacio());
  // Each read moves forward, so the order of these checks is also a check of the field order.
  // `completo` compares the element with its tag and length, `contenido` only the bytes inside.
  EXPECT_EQ(r->leer(der::kEntero)->completo, der::entero(1));
  auto imprint = r->entrar(der::kSecuencia);
  ASSERT_TRUE(imprint);
  auto alg = imprint->entrar(der::kSecuencia);
  EXPECT_EQ(alg->leer(der::kOid)->completo, velarta::oid::kSha256);
  EXPECT_EQ(imprint->leer(der::kCadenaDeOctetos)->contenido, p.huella);
  EXPECT_EQ(r->leer(der::kOid)->completo, *der::oid("1.2.3.4.1"));
  // Positive: a leading zero byte before the set top bit.
  EXPECT_EQ(r->leer(der::kEntero)->contenido, std::string("\x00\x80\x00\x00\x00\x00\x00\x00\x01", 9));
  // A BOOLEAN with content FF, the one form DER allows for TRUE: the request asks for the
  // authority's certificate to come with the token.
  EXPECT_EQ(r->leer(0x01)->contenido, "\xFF");
  EXPECT_TRUE(r->vacio());
  EXPECT_EQ(tsp::contenidoDelNonce(p.nonce), std::string("\x00\x80\x00\x00\x00\x00\x00\x00\x01", 9));

  p.politica.clear();
  auto sinPolitica = tsp::peticionDER(p);
  ASSERT_TRUE(sinPolitica);
  EXPECT_EQ(sinPolitica->find(*der::oid("1.2.3.4.1")), std::string::npos);
}

TEST(PeticionDeSello, RechazaLoQueNoSePuedePedir) {
  struct caso {
    const char* nombre;
    tsp::peticion p;
    // With nullptr the call must still fail, but its message is not compared.
    const char* error;
  };
  // The other values of each case are valid, so the intended check is the one reached: the zero
  // nonce, for instance, goes with a full 64-byte SHA-512 hash. The policy "7" fails because an
  // OID needs at least two arcs.
  const caso casos[] = {
      {"huella corta",
       {funcionHash::sha256, std::string(20, 'a'), "", 5},
       "la huella que se quiere sellar no tiene el largo de su resumen"},
      {"nonce cero",
       {funcionHash::sha512, std::string(64, 'a'), "", 0},
       "el número único de la petición de sello no puede ser cero"},
      {"política sin arcos", {funcionHash::sha256, std::string(32, 'a'), "7", 5}, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto d = tsp::peticionDER(c.p);
    ASSERT_FALSE(d);
    if (c.error) {
      EXPECT_EQ(d.error().texto(), c.error);
    }
  }
}

// `estado` holds the contents of the status SEQUENCE, so the optional text and failure bits are
// appended to the status number by the caller. An empty `tok` gives a reply without a token.
std::string respuesta(std::string_view estado, std::string_view tok) { return sec(sec(estado) + std::string(tok)); }

TEST(RespuestaDeSello, AceptaLoConcedidoYExplicaElRechazo) {
  const std::string tok = token(tstInfo({}));
  struct caso {
    const char* nombre;
    std::string entrada;
    const char* error;  // nullptr: the token comes out
  };
  // The quotes inside the text are there to check that the error message escapes what the
  // authority says.
  const std::string texto = sec(der::elementoDER(der::kUtf8, "no \"quiero\""));
  // The first byte of a BIT STRING counts the unused bits at its end. So 07 80 leaves one bit,
  // number 0, while 00 00 01 has sixteen bits with only number 15 set; the two must give different
  // reasons.
  const caso casos[] = {
      {"concedido", respuesta(der::entero(0), tok), nullptr},
      {"concedido con cambios", respuesta(der::entero(1), tok), nullptr},
      {"rechazo con motivo y texto",
       respuesta(der::entero(2) + texto + der::elementoDER(der::kCadenaDeBits, std::string("\x07\x80", 2)), ""),
       "la autoridad de sellado ha rechazado la petición (estado 2: rechazo; motivo: algoritmo no reconocido; dice "
       "\"no \\\"quiero\\\"\")"},
      {"política no aceptada",
       respuesta(der::entero(2) + der::elementoDER(der::kCadenaDeBits, std::string("\x00\x00\x01", 3)), ""),
       "la autoridad de sellado ha rechazado la petición (estado 2: rechazo; motivo: política no aceptada)"},
      {"en espera", respuesta(der::entero(3), ""),
       "la autoridad de sellado ha rechazado la petición (estado 3: en espera)"},
      {"estado desconocido", respuesta(der::entero(9), ""),
       "la autoridad de sellado ha rechazado la petición (estado 9)"},
      {"concedido sin sello", respuesta(der::entero(0), ""),
       "la autoridad de sellado concede el sello pero no lo envía"},
      {"bytes detrás", respuesta(der::entero(0), tok) + "x",
       "la respuesta de la autoridad de sellado no es DER válido"},
      {"estado negativo", respuesta(std::string("\x02\x01\xFF", 3), tok),
       "la respuesta de la autoridad de sellado no es DER válido"},
      {"estado no mínimo", respuesta(std::string("\x02\x02\x00\x00", 4), tok),
       "la respuesta de la autoridad de sellado no es DER válido"},
      {"texto que no es UTF8String", respuesta(der::entero(2) + sec(der::elementoDER(der::kIa5, "x")), ""),
       "la respuesta de la autoridad de sellado no es DER válido"},
      {"html", "<html>", "la respuesta de la autoridad de sellado no es DER válido"},
      {"vacía", "", "la respuesta de la autoridad de sellado no es DER válido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto t = tsp::tokenDeRespuesta(c.entrada);
    if (!c.error) {
      ASSERT_TRUE(t) << t.error().texto();
      // The token must come out byte for byte, with its own tag and length.
      EXPECT_EQ(*t, tok);
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().texto(), c.error);
    }
  }
}

TEST(HoraDelSello, FraccionesDeCualquierLargo) {
  using namespace std::chrono;
  const auto base = sys_days(year(2027) / 1 / 3) + hours(1) + minutes(2) + seconds(3);
  std::string fraccion;
  // Twelve digits go past the nine that nanoseconds can hold, so the loop covers both padding and
  // cutting.
  for (int digitos = 0; digitos <= 12; ++digitos) {
    SCOPED_TRACE(digitos);
    std::string t = "20270103010203";
    long long nanos = 0;
    if (digitos > 0) {
      // Ending in 7 keeps the fraction valid, since DER forbids a final zero. Three digits give
      // "117".
      fraccion = std::string(static_cast<std::size_t>(digitos - 1), '1') + "7";
      t += "." + fraccion;
      // Builds exactly nine digits: "117" becomes 117000000, and with twelve digits only the first
      // nine count, giving 111111111. The test on `digitos` also keeps the index inside the
      // string.
      for (int i = 0; i < 9; ++i) nanos = nanos * 10 + (i < digitos ? fraccion[static_cast<std::size_t>(i)] - '0' : 0);
    }
    const auto h = tsp::leerHoraGeneralizada(t + "Z");
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, base + duration_cast<system_clock::duration>(nanoseconds(nanos)));
  }
}

TEST(HoraDelSello, RechazaLoQueDerNoEscribe) {
  // Some of these are valid in looser forms of the type, such as a time zone offset or a comma.
  // Others have the right shape but an impossible value: 30 February passes a plain 1 to 31 check
  // on the day, so the calendar has to be consulted.
  for (const char* t :
       {"20270103010203.50Z", "20270103010203.Z", "20270103010203", "2027010301020Z", "20270103010203+0100",
        "20271303010203Z", "20270230010203Z", "20270103240203Z", "20270103016003Z", "20270103010260Z",
        "2027O103010203Z", "20270103010203,5Z", "18990103010203Z", "20270103010203.5aZ"}) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(tsp::leerHoraGeneralizada(t));
  }
}

TEST(InfoDelSello, LeeCadaCampo) {
  partes p;
  p.precision = sec(der::entero(1));
  p.orden = std::string("\x01\x01\xFF", 3);
  // The optional authority name: a directory name, tagged 4, inside the field's own tag 0. Here
  // the name is empty.
  p.resto = der::elementoDER(der::contexto(0), der::elementoDER(der::contexto(4), sec("")));
  auto tok = token(tstInfo(p));
  auto info = tsp::tstInfoDe(tok);
  ASSERT_TRUE(info) << info.error().texto();
  auto i = tsp::leerTSTInfo(*info);
  ASSERT_TRUE(i) << i.error().texto();
  EXPECT_EQ(i->politica, "1.2.3.4.1");
  EXPECT_EQ(i->algoritmo, velarta::oid::kSha256);
  EXPECT_EQ(i->huella, std::string(32, 'h'));
  // The serial number is given as content bytes, not as a number: 77 is 4D.
  EXPECT_EQ(i->serie, "\x4D");
  EXPECT_EQ(i->horaTexto, "20270103010203.5Z");
  EXPECT_EQ(i->nonce, tsp::contenidoDelNonce(0x8000000000000001ull));
  p.nonce.clear();
  auto sinNonce = tsp::leerTSTInfo(tstInfo(p));
  ASSERT_TRUE(sinNonce);
  EXPECT_FALSE(sinNonce->nonce);
}

TEST(InfoDelSello, RechazaLoMalFormado) {
  struct caso {
    const char* nombre;
    partes p;
    const char* error;
  };
  std::vector<caso> casos;
  const char* mala = "el sello de tiempo tiene un TSTInfo mal formado";
  // Each case starts from fresh valid parts and `cambio` alters them, so no change carries over to
  // the next case.
  auto con = [&](const char* nombre, auto cambio, const char* error) {
    caso c{nombre, {}, error};
    cambio(c.p);
    casos.push_back(c);
  };
  con(
      "versión 2", [](partes& p) { p.version = der::entero(2); }, mala);
  con(
      "sin política", [](partes& p) { p.politica.clear(); }, mala);
  // The content byte 80 has its top bit set, so it reads as -128.
  con(
      "nonce negativo", [](partes& p) { p.nonce = std::string("\x02\x01\x80", 3); }, mala);
  con(
      "nonce cero", [](partes& p) { p.nonce = der::entero(0); }, mala);
  con(
      "nonce no mínimo", [](partes& p) { p.nonce = std::string("\x02\x02\x00\x05", 4); }, mala);
  // Writing out the default value is an error in DER, even though the meaning would be the same.
  con(
      "ordering FALSE escrito", [](partes& p) { p.orden = std::string("\x01\x01\x00", 3); }, mala);
  con(
      "hora UTCTime", [](partes& p) { p.hora = der::elementoDER(der::kUtcTime, "270103010203Z"); }, mala);
  con(
      "hora con cero final", [](partes& p) { p.hora = der::elementoDER(0x18, "20270103010203.50Z"); },
      "la hora del sello de tiempo está mal escrita");
  con(
      "campo desconocido al final", [](partes& p) { p.resto = der::entero(5); }, mala);
  con(
      "imprint sin huella", [](partes& p) { p.imprint = sec(sec(std::string(velarta::oid::kSha256))); }, mala);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto i = tsp::leerTSTInfo(tstInfo(c.p));
    ASSERT_FALSE(i);
    EXPECT_EQ(i.error().texto(), c.error);
  }
  EXPECT_EQ(tsp::leerTSTInfo(tstInfo({}) + "x").error().texto(), mala);
}

TEST(InfoDelSello, SoloDeUnTokenDeDatosFirmadosConTSTInfo) {
  const std::string info = tstInfo({});
  // All the layers parse here and only the content type differs, hence a message other than the
  // one for broken DER.
  EXPECT_EQ(tsp::tstInfoDe(token(info, velarta::oid::kDatos)).error().texto(),
            "el sello de tiempo no contiene un TSTInfo");
  EXPECT_EQ(tsp::tstInfoDe(token(info) + "x").error().texto(), "el sello de tiempo no es DER válido");
  EXPECT_EQ(tsp::tstInfoDe("").error().texto(), "el sello de tiempo no es DER válido");
  const std::string tok = token(info);
  // Cuts the token at every length short of the whole, zero included. The outer length then
  // promises more bytes than there are, and the reader must refuse it.
  for (std::size_t n = 0; n < tok.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(tsp::tstInfoDe(std::string_view(tok).substr(0, n)));
  }
}

}  // namespace
