/*
 * Checks the visible stamp of a PDF signature, from its options to its drawing. selloDe turns
 * parsed options into a stamp, no stamp or an error; textoSello fills the $$ variables of a
 * template from the certificate, the options and the signing time; anchoDe and partir measure and
 * break the text, and dibujar writes the form object. Tests that print dates need a known local
 * time, so they run on a fixture that fixes the zone, while those on widths, lines and drawing
 * build a stamp by hand. Certificates with unusual subjects are made on the spot with OpenSSL.
 */
#include "pades/sello.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <ctime>

#include "general/opciones_firma.hpp"
#include "pades/apoyo_pades.hpp"

namespace {

using velarta::opciones;
using velarta::sello;

const velarta::certificado& hoja() {
  // Static, so the reference returned stays valid and the identity is asked for once.
  static const auto c = prueba::identidadDePruebas().cadena[0];
  return c;
}

// 5 March 2024 09:07:01 in Madrid.
velarta::instante cuando() { return std::chrono::sys_seconds{std::chrono::seconds{1709626021}}; }

class Sello : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zone is spelled out as a POSIX rule, so no zone database is needed. CET-1 means one hour
    // ahead of UTC, and summer time runs from the last Sunday of March to the last of October. 5
    // March falls outside it, so 08:07:01 UTC reads 09:07:01.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // Makes the C library take up the new TZ; local times could otherwise still follow the zone
    // read earlier.
    tzset();
  }
};

// try_emplace leaves a key that is already there, even with an empty value, so a case can spoil
// one coordinate and still get the rest of a valid box, 100 wide and 50 high.
opciones caja(opciones p) {
  p.try_emplace("signaturePositionOnPageLowerLeftX", "10");
  p.try_emplace("signaturePositionOnPageLowerLeftY", "20");
  p.try_emplace("signaturePositionOnPageUpperRightX", "110");
  p.try_emplace("signaturePositionOnPageUpperRightY", "70");
  return p;
}

// The lower-left x decides whether there is a stamp at all. When it is absent or empty the other
// options are not judged, so an unknown variable, a size of 900 and page 0 raise no error here.
TEST_F(Sello, SinLaXInferiorNoHaySello) {
  for (const auto& p : {opciones{}, opciones{{"signaturePositionOnPageLowerLeftX", ""}, {"layer2Text", "$$FOO$$"}},
                        opciones{{"layer2FontSize", "900"}, {"signaturePage", "0"}}}) {
    const auto s = velarta::selloDe(velarta::opcionesFirmaDe(p).sello, hoja(), cuando());
    ASSERT_TRUE(s) << s.error().texto();
    // Two layers: the result succeeded, and the optional inside it is empty because no stamp was
    // asked for.
    EXPECT_FALSE(s->has_value());
  }
}

TEST_F(Sello, LasOpcionesDanElSello) {
  struct caso {
    const char* nombre;
    opciones p;
    double letra;
    bool helvetica, borde;
    int pagina;
  };
  // Flags match by exact text: just "1" selects Helvetica or the border, while "01", "2" and
  // "true" do not. Numbers are parsed, so 1e1 is size 10 and +3 is page 3. The size stays 0 when
  // it is missing or empty, and page -1 is kept as a negative number.
  const std::vector<caso> casos = {
      {"por defecto", caja({}), 0, false, false, 1},
      {"Helvetica con borde", caja({{"layer2FontFamily", "1"}, {"selloBorde", "1"}}), 0, true, true, 1},
      {"otras familias son Courier", caja({{"layer2FontFamily", "01"}, {"selloBorde", "true"}}), 0, false, false, 1},
      {"familia 0", caja({{"layer2FontFamily", "0"}, {"selloBorde", "01"}}), 0, false, false, 1},
      {"familia 2", caja({{"layer2FontFamily", "2"}, {"selloBorde", "2"}}), 0, false, false, 1},
      {"letra 72", caja({{"layer2FontSize", "72"}}), 72, false, false, 1},
      {"letra 1e1", caja({{"layer2FontSize", "1e1"}}), 10, false, false, 1},
      {"letra vacía", caja({{"layer2FontSize", ""}}), 0, false, false, 1},
      {"página -1", caja({{"signaturePage", "-1"}}), 0, false, false, -1},
      {"página +3", caja({{"signaturePage", "+3"}}), 0, false, false, 3},
      {"página 1000000", caja({{"signaturePage", "1000000"}}), 0, false, false, 1000000},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto s = velarta::selloDe(velarta::opcionesFirmaDe(c.p).sello, hoja(), cuando());
    ASSERT_TRUE(s) << s.error().texto();
    ASSERT_TRUE(s->has_value());
    EXPECT_EQ((*s)->letra, c.letra);
    EXPECT_EQ((*s)->helvetica, c.helvetica);
    EXPECT_EQ((*s)->borde, c.borde);
    EXPECT_EQ((*s)->pagina, c.pagina);
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // commas inside the braces.
    EXPECT_EQ((*s)->caja, (std::array<double, 4>{10, 20, 110, 70}));
  }
}

TEST_F(Sello, LasOpcionesMalasDanSuMensaje) {
  struct caso {
    const char* nombre;
    opciones p;
    std::string error;
  };
  // Limits are tried from just outside: 72.5 against the accepted 72, page 1000001 against
  // 1000000. The message repeats the value as given, so " 12" leaves two spaces after the colon. A
  // coordinate that is missing or no finite number is named, but a box without area is not: right
  // x 10 equals left x 10, and top y 5 lies below bottom y 20.
  const std::vector<caso> casos = {
      {"letra 72.5", caja({{"layer2FontSize", "72.5"}}), "tamaño de letra no válido: 72.5"},
      {"letra 0.5", caja({{"layer2FontSize", "0.5"}}), "tamaño de letra no válido: 0.5"},
      {"letra NaN", caja({{"layer2FontSize", "NaN"}}), "tamaño de letra no válido: NaN"},
      {"letra doce", caja({{"layer2FontSize", "doce"}}), "tamaño de letra no válido: doce"},
      {"letra con espacio", caja({{"layer2FontSize", " 12"}}), "tamaño de letra no válido:  12"},
      {"falta la y de arriba", caja({{"signaturePositionOnPageUpperRightY", ""}}),
       "posición del sello no válida: UpperRightY"},
      {"x inferior no numérica", caja({{"signaturePositionOnPageLowerLeftX", "diez"}}),
       "posición del sello no válida: LowerLeftX"},
      {"coordenada infinita", caja({{"signaturePositionOnPageUpperRightX", "inf"}}),
       "posición del sello no válida: UpperRightX"},
      {"sin anchura", caja({{"signaturePositionOnPageUpperRightX", "10"}}), "posición del sello no válida"},
      {"alto negativo", caja({{"signaturePositionOnPageUpperRightY", "5"}}), "posición del sello no válida"},
      {"página 0", caja({{"signaturePage", "0"}}), "página del sello no admitida: 0"},
      {"página 1000001", caja({{"signaturePage", "1000001"}}), "página del sello no admitida: 1000001"},
      {"página 1.5", caja({{"signaturePage", "1.5"}}), "página del sello no admitida: 1.5"},
      {"página +-1", caja({{"signaturePage", "+-1"}}), "página del sello no admitida: +-1"},
      {"variable desconocida", caja({{"layer2Text", "$$FOO$$"}}), "el texto del sello lleva una variable desconocida"},
      // The template goes first, then the font, then the box, then the page.
      {"el texto antes que la letra", caja({{"layer2Text", "$$"}, {"layer2FontSize", "0"}}),
       "el texto del sello lleva una variable desconocida"},
      {"la letra antes que la caja", caja({{"layer2FontSize", "0"}, {"signaturePositionOnPageLowerLeftY", "y"}}),
       "tamaño de letra no válido: 0"},
      {"la caja antes que la página", caja({{"signaturePositionOnPageLowerLeftY", "y"}, {"signaturePage", "0"}}),
       "posición del sello no válida: LowerLeftY"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto s = velarta::selloDe(velarta::opcionesFirmaDe(c.p).sello, hoja(), cuando());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().texto(), c.error);
  }
}

TEST_F(Sello, LaPlantillaSeRellena) {
  // The contact holds $$ and yet harms no template below, because no variable inserts it:
  // $$CONTACT$$ itself is among the unknown ones.
  const opciones p = {{"signReason", "Aprobación"}, {"signatureProductionCity", "Mérida"}, {"signerContact", "$$X"}};
  struct caso {
    const char* plantilla;
    std::string texto;
  };
  // In a date pattern, quoted letters are copied as they are, and MMMM is no month name but MM
  // twice, hence 0303. A variable whose attribute the certificate lacks becomes empty text, so six
  // of the seven in a row leave just their bars. A single $ is ordinary text.
  const std::vector<caso> casos = {
      {"$$SIGNDATE$$", "05/03/2024 09:07:01"},
      {"$$SIGNDATE=yyyy-MM-dd$$", "2024-03-05"},
      {"$$SIGNDATE=hh 'h'$$", "09 h"},
      {"$$SIGNDATE=MMMM yy HH:mm:ss Z z$$", "0303 24 09:07:01 +0100 CET"},
      {"a $$SIGNDATE=dd$$ y $$SIGNDATE$$", "a 05 y 05/03/2024 09:07:01"},
      {"$$SUBJECTCN$$ / $$ISSUERCN$$", "Ciudadana de Pruebas / Autoridad intermedia de pruebas"},
      {"$$ORGANIZATION$$|$$OU$$|$$OUS$$|$$GIVENNAME$$|$$SURNAME$$|$$TITLE$$|$$PSEUDONYM$$", "Velarta Pruebas||||||"},
      {"$$SUBJECTDN$$", "SERIALNUMBER=IDCES-00000000T,CN=Ciudadana de Pruebas,O=Velarta Pruebas,C=ES"},
      {"$$REASON$$ en $$LOCATION$$", "Aprobación en Mérida"},
      {"sin variables, con $ suelto", "sin variables, con $ suelto"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.plantilla);
    const auto t = velarta::textoSello(c.plantilla, velarta::opcionesFirmaDe(p).sello, hoja(), cuando());
    ASSERT_TRUE(t) << t.error().texto();
    EXPECT_EQ(*t, c.texto);
  }
  // The serial number is written in decimal.
  const auto serie = velarta::textoSello("$$CERTSERIAL$$", velarta::opcionesFirmaDe(p).sello, hoja(), cuando());
  ASSERT_TRUE(serie);
  EXPECT_EQ(*serie, "4097");  // 0x1001, the second certificate the test authority issued
  // Names are matched by exact case, and an opening $$ without its closing pair gives the same
  // error as an unknown name.
  for (const char* mala : {"$$", "$$FOO$$", "$$SIGNDATE", "$$CONTACT$$", "$$subjectcn$$"}) {
    SCOPED_TRACE(mala);
    const auto t = velarta::textoSello(mala, velarta::opcionesFirmaDe(p).sello, hoja(), cuando());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().texto(), "el texto del sello lleva una variable desconocida");
  }
}

// One subject attribute as the certificate holds it: the dotted type, the
// ASN.1 universal tag of the value and its content octets (for a SEQUENCE,
// its whole encoding, as OpenSSL keeps it).
struct atributoDePrueba {
  const char* oid;
  int tipo;
  std::string valor;
};

// A certificate whose subject is `sujeto`, in that order, one attribute per
// relative distinguished name; signed with a throwaway P-256 key.
velarta::certificado certificadoCon(const std::vector<atributoDePrueba>& sujeto) {
  // Made once and shared by the certificates built here; it is never freed, so it lasts as long as
  // the process.
  static EVP_PKEY* const clave = EVP_EC_gen("P-256");
  X509* x = X509_new();
  // The field counts from zero, so 2 stands for X.509 version 3.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  // Points inside the certificate, so entries are added in place and the name must not be freed
  // separately.
  X509_NAME* n = X509_get_subject_name(x);
  for (const auto& a : sujeto) {
    // The 1 accepts dotted numbers and no names.
    ASN1_OBJECT* o = OBJ_txt2obj(a.oid, 1);
    const auto* v = reinterpret_cast<const unsigned char*>(a.valor.data());
    // The -1 appends at the end and the 0 starts a new relative distinguished name, which keeps
    // the order of `sujeto`. With a plain ASN.1 tag as type the bytes are stored as given, without
    // conversion.
    EXPECT_EQ(X509_NAME_add_entry_by_OBJ(n, o, a.tipo, v, static_cast<int>(a.valor.size()), -1, 0), 1) << a.oid;
    // The entry keeps its own copy of the object, so this one has to be freed.
    ASN1_OBJECT_free(o);
  }
  // Issuer and subject are the same and the key signs itself, so no authority is needed.
  X509_set_issuer_name(x, n);
  X509_set_pubkey(x, clave);
  EXPECT_GT(X509_sign(x, clave, EVP_sha256()), 0);
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself; it is freed below, after its bytes
  // have been copied into the string.
  const int largo = i2d_X509(x, &der);
  auto c = velarta::certificado::deDER(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(largo)));
  OPENSSL_free(der);
  X509_free(x);
  if (!c) throw std::runtime_error(c.error().texto());
  return *c;
}

TEST_F(Sello, ElNombreDelSujetoAgrupaEscapaYDaEnHexLoQueNoTieneNombreCorto) {
  struct caso {
    const char* nombre;
    std::vector<atributoDePrueba> sujeto;
    std::string dn;
  };
  // 130 bytes no longer fit the short form of a DER length, which ends at 127. The length is
  // written 81 82, one length byte with the value 0x82, and the letter x is 78 in hex.
  const std::string largo(130, 'x');
  std::string largoEnHex;
  for (std::size_t i = 0; i < largo.size(); ++i) largoEnHex += "78";
  // Known types come out in a fixed order. Repeated OU and C values are joined with +, while CN
  // and SERIALNUMBER keep the last. A # is escaped just at the start of a value, and a space at
  // its start or end. Types without a short name follow the known ones in the string, last
  // attribute first. The bit string a0 becomes 030205a0: tag, length 2, 5 unused bits and the
  // byte.
  const std::vector<caso> casos = {
      {"los conocidos agrupados y en su orden, el último CN y el último número de serie",
       {{"2.5.4.6", V_ASN1_PRINTABLESTRING, "ES"},
        {"2.5.4.3", V_ASN1_UTF8STRING, "Primero"},
        {"2.5.4.11", V_ASN1_UTF8STRING, "A"},
        {"2.5.4.5", V_ASN1_PRINTABLESTRING, "IDCES-1"},
        {"2.5.4.10", V_ASN1_UTF8STRING, "Org"},
        {"2.5.4.17", V_ASN1_UTF8STRING, "06800"},
        {"2.5.4.9", V_ASN1_UTF8STRING, "Calle Mayor 1"},
        {"2.5.4.7", V_ASN1_UTF8STRING, "Mérida"},
        {"2.5.4.8", V_ASN1_UTF8STRING, "Badajoz"},
        {"2.5.4.11", V_ASN1_UTF8STRING, "B"},
        {"2.5.4.6", V_ASN1_PRINTABLESTRING, "PT"},
        {"2.5.4.5", V_ASN1_PRINTABLESTRING, "IDCES-2"},
        {"2.5.4.3", V_ASN1_UTF8STRING, "Segundo"}},
       "SERIALNUMBER=IDCES-2,CN=Segundo,OU=A+OU=B,O=Org,POSTALCODE=06800,STREET=Calle Mayor 1,L=Mérida,"
       "ST=Badajoz,C=ES+C=PT"},
      {"escapes de RFC 4514",
       {{"2.5.4.3", V_ASN1_UTF8STRING, "#Ana, \"B\"+C<D>;E\\F #"},
        {"2.5.4.10", V_ASN1_UTF8STRING, " Org "},
        {"2.5.4.11", V_ASN1_UTF8STRING, "Uno  dos#"}},
       "CN=\\#Ana\\, \\\"B\\\"\\+C\\<D\\>\\;E\\\\F #,OU=Uno  dos#,O=\\ Org\\ "},
      {"sin nombre corto: OID y DER en hex, en orden inverso y antes que los conocidos",
       {{"2.5.4.42", V_ASN1_UTF8STRING, "Ana (A.) = 1?"},  // all printable: a PrintableString
        {"2.5.4.3", V_ASN1_UTF8STRING, "Ana Núñez"},
        {"1.2.840.113549.1.9.1", V_ASN1_IA5STRING, "ana@example.org"},            // "@" is not: a UTF8String
        {"2.5.4.4", V_ASN1_BMPSTRING, std::string("\0N\0\xfa\0\xf1\0e\0z", 10)},  // "Núñez" as UTF-8
        {"2.5.4.12", V_ASN1_UTF8STRING, "Jefa, \"de\" #1"},                       // nothing escaped in the hex form
        {"2.5.4.13", V_ASN1_PRINTABLESTRING, largo}},                             // a length in long form
       "CN=Ana Núñez,2.5.4.13=#138182" + largoEnHex +
           ",2.5.4.12=#0c0d4a6566612c2022646522202331,2.5.4.4=#0c074ec3bac3b1657a,"
           "1.2.840.113549.1.9.1=#0c0f616e61406578616d706c652e6f7267,2.5.4.42=#130d416e612028412e29203d20313f"},
      {"valores que no son texto: su codificación DER tal cual",
       {{"2.5.4.3", V_ASN1_UTF8STRING, "Ana"},
        {"1.3.6.1.4.1.99999.1", V_ASN1_SEQUENCE, std::string("\x30\x03\x02\x01\x05", 5)},
        {"1.3.6.1.4.1.99999.2", V_ASN1_BIT_STRING, std::string("\xa0", 1)}},
       "CN=Ana,1.3.6.1.4.1.99999.2=#030205a0,1.3.6.1.4.1.99999.1=#3003020105"},
      {"sin atributos", {}, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto cert = certificadoCon(c.sujeto);
    EXPECT_EQ(velarta::nombreDistinguido(cert), c.dn);
    // The brackets make an empty name visible as [], and the same name must come out through the
    // variable as from nombreDistinguido.
    const auto t = velarta::textoSello("[$$SUBJECTDN$$]", {}, cert, cuando());
    ASSERT_TRUE(t) << t.error().texto();
    EXPECT_EQ(*t, "[" + c.dn + "]");
  }
}

// Every variable that names one attribute takes the last of its type that
// is text, the common name as the others: a value that is no text cannot
// be shown, and the one before it is the most particular left.
TEST_F(Sello, CadaVariableTomaElUltimoValorDeTexto) {
  // A DER SEQUENCE holding the integer 5, which has no reading as text.
  const std::string noTexto("\x30\x03\x02\x01\x05", 5);
  // For each of the five types the text comes first and the SEQUENCE later, so taking simply the
  // last value would give no text.
  const auto cert = certificadoCon({{"2.5.4.3", V_ASN1_UTF8STRING, "Ana"},
                                    {"2.5.4.42", V_ASN1_UTF8STRING, "Eva"},
                                    {"2.5.4.4", V_ASN1_UTF8STRING, "Núñez"},
                                    {"2.5.4.12", V_ASN1_UTF8STRING, "Jefa"},
                                    {"2.5.4.65", V_ASN1_UTF8STRING, "Seudo"},
                                    {"2.5.4.3", V_ASN1_SEQUENCE, noTexto},
                                    {"2.5.4.42", V_ASN1_SEQUENCE, noTexto},
                                    {"2.5.4.4", V_ASN1_SEQUENCE, noTexto},
                                    {"2.5.4.12", V_ASN1_SEQUENCE, noTexto},
                                    {"2.5.4.65", V_ASN1_SEQUENCE, noTexto}});
  const auto t =
      velarta::textoSello("$$SUBJECTCN$$|$$GIVENNAME$$|$$SURNAME$$|$$TITLE$$|$$PSEUDONYM$$", {}, cert, cuando());
  ASSERT_TRUE(t) << t.error().texto();
  EXPECT_EQ(*t, "Ana|Eva|Núñez|Jefa|Seudo");
}

// A $$ that arrives inside a certificate value is neither expanded nor printed. The inner text
// even spells a known variable, and the whole stamp is still refused, both through the common name
// and through the full subject.
TEST_F(Sello, UnValorDelCertificadoConDosDolaresNoPasa) {
  const auto cert = certificadoCon({{"2.5.4.3", V_ASN1_UTF8STRING, "Ana $$SUBJECTCN$$"}});
  for (const char* plantilla : {"$$SUBJECTCN$$", "$$SUBJECTDN$$"}) {
    SCOPED_TRACE(plantilla);
    const auto t = velarta::textoSello(plantilla, {}, cert, cuando());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().texto(), "el texto del sello lleva una variable desconocida");
  }
}

TEST(Anchos, HelveticaCourierYDescomposicion) {
  // `h` measures in Helvetica; `c` keeps the defaults, which are Courier without a border.
  sello h;
  h.helvetica = true;
  const sello c;
  struct caso {
    char32_t letra;
    int helvetica;
  };
  // Widths are in thousandths of the font size. An accented letter takes the width of its base: é
  // that of e, Ñ that of N, Á that of A. Ω, the tab and the ohm sign, which decomposes to Ω, get
  // 556. In Courier the answer is 600 throughout.
  for (const auto& k : std::vector<caso>{{U' ', 278},
                                         {U'\'', 191},
                                         {U'`', 333},
                                         {U'@', 1015},
                                         {U'W', 944},
                                         {U'i', 222},
                                         {U'|', 260},
                                         {U'~', 584},
                                         {U'7', 556},
                                         {U'é', 556},
                                         {U'Ñ', 722},
                                         {U'Ω', 556},
                                         {U'\t', 556},
                                         {U'\u2126', 556},
                                         {U'Á', 667}}) {
    // C++20 deletes the stream output of char32_t, so the trace shows the code point as a number.
    SCOPED_TRACE(static_cast<unsigned>(k.letra));
    EXPECT_EQ(h.anchoDe(k.letra), k.helvetica);
    EXPECT_EQ(c.anchoDe(k.letra), 600);
  }
}

TEST(Partir, CortesDeLinea) {
  struct caso {
    const char* nombre;
    std::string texto;
    double ancho;
    std::vector<std::string> lineas;
  };
  // The default font is Courier, so a width divided by 600 gives the characters that fit: 9600
  // holds 16 and 1800 holds 3. In "uno dos tres" 4800 holds 8, which ends at the second space, and
  // the cut drops it. \r\n is one break, an empty paragraph stays as an empty line, and a width
  // under one character still takes one per line, so the split ends.
  const std::vector<caso> casos = {
      {"dieciséis caben, el decimoséptimo baja", "abcdefghijklmnopq", 9600, {"abcdefghijklmnop", "q"}},
      {"a b: solo caben a y el espacio", "a b", 1200, {"a", "b"}},
      {"palabra más larga que la línea", "abcdefgh", 1800, {"abc", "def", "gh"}},
      {"se corta en el último espacio", "uno dos tres", 4800, {"uno dos", "tres"}},
      {"espacios sobrantes", "uno    dos", 3000, {"uno", "dos"}},
      {"párrafos", "a\r\nb\rc\nd", 9600, {"a", "b", "c", "d"}},
      {"párrafo vacío", "a\n\nb", 9600, {"a", "", "b"}},
      {"vacío", "", 9600, {""}},
      {"un carácter más ancho que todo", "xy", 100, {"x", "y"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    sello s;
    s.texto = c.texto;
    EXPECT_EQ(s.partir(c.ancho), c.lineas);
  }
}

TEST(Dibujar, FlujoYObjetoExactos) {
  sello s;
  s.texto = "Firmado (por) \\ Ana\nÑandú Ω";
  // Same size as the box passed to dibujar but at another place. The BBox starts at 0 0, so the
  // position does not reach the drawing.
  s.caja = {0, 0, 150, 50};
  s.letra = 10.5;
  s.helvetica = true;
  s.borde = true;
  const auto o = s.dibujar({100, 200, 250, 250});
  ASSERT_TRUE(o);
  // With the border the two lines are centred: (2 × 10.5 + 50) × 0.5 − 10.5 × 1.06 = 24.37.
  // Parentheses and the backslash are escaped, and Ω, which WinAnsi lacks, becomes 1A. The literal
  // is split after \xD1 because the a of "and" would be read as another hex digit.
  const std::string contenido =
      "1 w 0 0 150.00 50.00 re S\n"
      "BT /F1 10.5 Tf 0 0 0 rg 10.5 TL 7.59 24.37 Td\n"
      "(Firmado \\(por\\) \\\\ Ana) Tj T*\n"
      "(\xD1"
      "and\xFA \x1A) Tj T*\n"
      "ET";
  // Length counts the content alone, not the line breaks placed before it and after it.
  EXPECT_EQ(*o,
            "<< /Type /XObject /Subtype /Form /FormType 1 /BBox [0 0 150.00 50.00] /Resources << /Font << /F1 "
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >> /Length " +
                std::to_string(contenido.size()) + " >>\nstream\n" + contenido + "\nendstream\n");

  // Draws with the defaults: no border, Courier and size 12. The first line starts 2 from the
  // left, at 50 − 2 − 12 = 36.
  sello sin;
  sin.texto = "x";
  const auto c = sin.dibujar({0, 0, 100, 50});
  ASSERT_TRUE(c);
  EXPECT_NE(c->find("/BaseFont /Courier "), std::string::npos);
  EXPECT_NE(c->find("stream\nBT /F1 12 Tf 0 0 0 rg 12 TL 2 36.00 Td\n(x) Tj T*\nET\nendstream\n"), std::string::npos)
      << *c;
  // With a border, one line of 12 in a box 50 high sits at (12 + 50) × 0.5 − 12.72.
  sin.borde = true;
  EXPECT_NE(sin.dibujar({0, 0, 100, 50})->find(" 7.59 18.28 Td\n"), std::string::npos);
}

TEST(Dibujar, LaAnchuraDeLineaSaleDeLaCajaElMargenYLaLetra) {
  // Courier 10 in a box 100 wide: W = (100 - 2 - 2) / 10 × 1000 = 9600 holds
  // sixteen characters; with the border's margin W = 9041 holds fifteen.
  struct caso {
    const char* nombre;
    bool borde;
    double letra;
    double x0;  // the box's lower-left x; it is 100 wide
    std::string lineas;
  };
  // Moving the box to x 250 must change nothing, since just its width counts. At size 20 the width
  // is 96 / 20 × 1000 = 4800, which holds eight letters, so 17 take three lines. The border's left
  // margin is 7.59 and the right one stays at 2: (100 − 7.59 − 2) / 10 × 1000 = 9041.
  const std::vector<caso> casos = {
      {"sin borde", false, 10, 0, "(abcdefghijklmnop) Tj T*\n(q) Tj T*\n"},
      {"sin borde, la caja en otro sitio", false, 10, 250, "(abcdefghijklmnop) Tj T*\n(q) Tj T*\n"},
      {"con borde", true, 10, 0, "(abcdefghijklmno) Tj T*\n(pq) Tj T*\n"},
      {"letra 20", false, 20, 0, "(abcdefgh) Tj T*\n(ijklmnop) Tj T*\n(q) Tj T*\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    sello s;
    s.texto = "abcdefghijklmnopq";
    s.letra = c.letra;
    s.borde = c.borde;
    const auto o = s.dibujar({c.x0, 700, c.x0 + 100, 760});
    ASSERT_TRUE(o);
    const auto desde = o->find(" Td\n");
    ASSERT_NE(desde, std::string::npos) << *o;
    // Skips the four characters of " Td\n" and compares to the end of the object, so an extra or
    // missing line fails too.
    EXPECT_EQ(o->substr(desde + 4), c.lineas + "ET\nendstream\n");
  }
}

}  // namespace
