// The XAdES signature template: its fixed text, the issuer name in RFC 2253
// form, identifiers, digests, the policy and role elements and the time.
#include "xades/xades.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

#include <set>

#include "xades/apoyo_xades.hpp"
#include "base/base64.hpp"
#include "der/der.hpp"

namespace {

using velarta::datosXAdES;
namespace der = velarta::der;

// DER helpers for hand-made names.
std::string oidDe(const char* puntos) { return *der::oid(puntos); }
std::string atv(const char* tipo, std::uint8_t etiqueta, std::string_view valor) {
  return der::elementoDER(der::kSecuencia, oidDe(tipo) + der::elementoDER(etiqueta, valor));
}
// Takes one or more atv() results joined together and keeps them in the order given, without
// sorting.
std::string rdn(const std::string& atributos) { return der::elementoDER(der::kConjunto, atributos); }
// Takes rdn() results joined in stored order, the reverse of the order in which RFC 2253 writes
// them. An empty argument gives a valid name with no parts.
std::string nombre(const std::string& rdns) { return der::elementoDER(der::kSecuencia, rdns); }
// ASN.1 universal tags of the string types. These are primitive, so the byte is the tag number
// itself: 0x1E is 30, BMPString.
constexpr std::uint8_t kImprimible = 0x13, kUtf8 = 0x0C, kTeletex = 0x14, kBmp = 0x1E, kIa5 = 0x16, kNumerica = 0x12,
                       kGeneral = 0x1B;

TEST(NombreRFC2253, EscribeCadaTipoYEscapa) {
  struct caso {
    const char* nombre;
    std::string der;
    std::string esperado;
  };
  const caso casos[] = {
      {"del último al primero, con coma escapada",
       nombre(rdn(atv("2.5.4.6", kImprimible, "ES")) + rdn(atv("2.5.4.10", kUtf8, "Org")) +
              rdn(atv("2.5.4.3", kUtf8, "A,B"))),
       "CN=A\\,B,O=Org,C=ES"},
      {"varios valores en un conjunto, en el orden guardado",
       nombre(rdn(atv("2.5.4.3", kUtf8, "b") + atv("2.5.4.10", kUtf8, "a"))), "CN=b+O=a"},
      {"tipo sin nombre corto en hexadecimal del DER entero", nombre(rdn(atv("2.5.4.5", kImprimible, "X1"))),
       "2.5.4.5=#13025831"},
      {"todos los nombres cortos",
       nombre(rdn(atv("0.9.2342.19200300.100.1.25", kIa5, "es")) + rdn(atv("0.9.2342.19200300.100.1.1", kUtf8, "u")) +
              rdn(atv("2.5.4.9", kUtf8, "Calle")) + rdn(atv("2.5.4.7", kUtf8, "Vigo")) +
              rdn(atv("2.5.4.8", kUtf8, "PO")) + rdn(atv("2.5.4.11", kUtf8, "TI"))),
       "OU=TI,ST=PO,L=Vigo,STREET=Calle,UID=u,DC=es"},
      {"caracteres especiales", nombre(rdn(atv("2.5.4.3", kUtf8, "a\\b\"c+d<e>f;g"))),
       "CN=a\\\\b\\\"c\\+d\\<e\\>f\\;g"},
      {"almohadilla y espacio al principio, espacio al final", nombre(rdn(atv("2.5.4.3", kUtf8, "#a b "))),
       "CN=\\#a b\\ "},
      {"espacio inicial", nombre(rdn(atv("2.5.4.3", kUtf8, " x"))), "CN=\\ x"},
      {"almohadilla en medio sin escapar", nombre(rdn(atv("2.5.4.3", kUtf8, "a#"))), "CN=a#"},
      {"un solo espacio", nombre(rdn(atv("2.5.4.3", kUtf8, " "))), "CN=\\ "},
      {"UTF8String con acentos", nombre(rdn(atv("2.5.4.3", kUtf8, "Raíz"))), "CN=Raíz"},
      {"BMPString", nombre(rdn(atv("2.5.4.3", kBmp, std::string("\0R\0\xE9\xD8\x3D\xDE\x00", 8)))),
       "CN=Ré\xF0\x9F\x98\x80"},
      {"TeletexString como Latin-1", nombre(rdn(atv("2.5.4.3", kTeletex, "Ra\xEDz"))), "CN=Raíz"},
      {"GeneralString como Latin-1", nombre(rdn(atv("2.5.4.3", kGeneral, "\xF1"))), "CN=ñ"},
      {"NumericString", nombre(rdn(atv("2.5.4.3", kNumerica, "12 3"))), "CN=12 3"},
      {"PrintableString con un carácter que no admite", nombre(rdn(atv("2.5.4.3", kImprimible, "a@b"))),
       "2.5.4.3=#1303614062"},
      {"NumericString con letras", nombre(rdn(atv("2.5.4.3", kNumerica, "1a"))), "2.5.4.3=#12023161"},
      {"IA5String con un byte alto", nombre(rdn(atv("2.5.4.3", kIa5, "\xE9"))), "2.5.4.3=#1601e9"},
      {"UTF8String no válido", nombre(rdn(atv("2.5.4.3", kUtf8, "\xC3"))), "2.5.4.3=#0c01c3"},
      {"BMPString impar", nombre(rdn(atv("2.5.4.3", kBmp, "abc"))), "2.5.4.3=#1e03616263"},
      {"BMPString con un sustituto suelto", nombre(rdn(atv("2.5.4.3", kBmp, std::string("\xDC\x00", 2)))),
       "2.5.4.3=#1e02dc00"},
      {"un valor que no es texto", nombre(rdn(atv("2.5.4.3", der::kEntero, "\x05"))), "2.5.4.3=#020105"},
      {"un carácter que XML no admite", nombre(rdn(atv("2.5.4.3", kUtf8, "a\x01"))), "2.5.4.3=#0c026101"},
      {"nombre vacío", nombre(""), ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::nombreRFC2253(c.der);
    // Stops here on failure, because the next line reads the value.
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(*r, c.esperado);
  }
}

TEST(NombreRFC2253, RechazaLoQueNoEsUnNombre) {
  // Valid by itself, so that in the case that uses it the extra byte is the only reason for
  // refusal.
  const std::string bueno = nombre(rdn(atv("2.5.4.3", kUtf8, "a")));
  struct caso {
    const char* nombre;
    std::string der;
    std::string error;
  };
  // There are two kinds of error. When the outer sequence cannot be split into whole elements, the
  // text is the general "nombre X.500 ilegible". When an element inside has the wrong shape, the
  // DER reader's own message comes through. In the truncated case 31 05 announces five bytes and
  // only one follows. In the badly coded OID the last byte, 84, has its high bit set, which
  // promises another byte that is not there.
  const caso casos[] = {
      {"vacío", "", "nombre X.500 ilegible"},
      {"no es una secuencia", rdn(atv("2.5.4.3", kUtf8, "a")), "nombre X.500 ilegible"},
      {"bytes detrás", bueno + "\x05", "nombre X.500 ilegible"},
      {"un elemento truncado dentro", nombre(std::string("\x31\x05\x30", 3)), "nombre X.500 ilegible"},
      {"un RDN que no es un conjunto", nombre(atv("2.5.4.3", kUtf8, "a")), "DER no válido: etiqueta inesperada"},
      {"un atributo que no es una secuencia", nombre(rdn(oidDe("2.5.4.3"))), "DER no válido: etiqueta inesperada"},
      {"un atributo sin valor", nombre(rdn(der::elementoDER(der::kSecuencia, oidDe("2.5.4.3")))),
       "DER no válido: datos truncados"},
      {"un atributo con datos de más",
       nombre(rdn(der::elementoDER(der::kSecuencia,
                                   oidDe("2.5.4.3") + der::elementoDER(kUtf8, "a") + der::elementoDER(kUtf8, "b")))),
       "DER no válido: datos sobrantes"},
      {"un tipo que no es un OID",
       nombre(rdn(der::elementoDER(der::kSecuencia, der::elementoDER(kUtf8, "x") + der::elementoDER(kUtf8, "a")))),
       "DER no válido: etiqueta inesperada"},
      {"un OID mal codificado",
       nombre(rdn(
           der::elementoDER(der::kSecuencia, der::elementoDER(der::kOid, "\x55\x84") + der::elementoDER(kUtf8, "a")))),
       "DER no válido: identificador de objeto mal formado"},
      // The last RDN is read first: its error is the one returned.
      {"el error del último RDN primero", nombre(rdn(oidDe("2.5.4.3")) + atv("2.5.4.3", kUtf8, "a")),
       "DER no válido: etiqueta inesperada"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::nombreRFC2253(c.der);
    // `*r` is evaluated only when the assertion fails, which is when there is a value to show.
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(r.error().texto(), c.error);
  }
}

TEST(NombreRFC2253, ElEmisorDeLaPKIDePruebas) {
  const auto id = prueba::identidad("firma");
  // Element 0 of the chain is the signer's certificate, so its issuer is the intermediate
  // authority. This checks the function on DER taken from a certificate instead of built by the
  // helpers above.
  const auto r = velarta::nombreRFC2253(id.cadena[0].emisorDER());
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  EXPECT_EQ(*r, "CN=Autoridad intermedia de pruebas,O=Velarta Pruebas,C=ES");
}

TEST(Uuid, EsDeLaVersion4YNoSeRepite) {
  std::set<std::string> vistos;
  for (int i = 0; i < 2000; ++i) {
    const std::string u = velarta::uuid();
    SCOPED_TRACE(u);
    // Must stop on a wrong length, since positions 14 and 19 are read below.
    ASSERT_EQ(u.size(), 36u);
    for (std::size_t j = 0; j < u.size(); ++j) {
      // The hyphens separate groups of 8, 4, 4, 4 and 12 digits: 8, then 8+1+4 = 13, then 18 and
      // 23. Elsewhere only lower-case hexadecimal is accepted.
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        EXPECT_EQ(u[j], '-');
      } else {
        EXPECT_NE(std::string_view("0123456789abcdef").find(u[j]), std::string_view::npos);
      }
    }
    // The first digit of the third group is the version.
    EXPECT_EQ(u[14], '4');
    // The first digit of the fourth group holds the variant: its two high bits are 1 and 0, which
    // leaves 8, 9, a or b.
    EXPECT_NE(std::string_view("89ab").find(u[19]), std::string_view::npos);
    vistos.insert(u);
  }
  // A version 4 identifier has 122 random bits, so a repeat among 2000 would point to the random
  // source and not to chance.
  EXPECT_EQ(vistos.size(), 2000u);
}

TEST(Huella, SHA512SoloConElMetodoDeXMLEncryption) {
  // The digests of "abc" in base64: 32 bytes take 44 characters and 64 bytes take 88, so the two
  // cannot be confused.
  const std::string sha256 = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
  const std::string sha512 = "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==";
  // The method's address is compared whole, and anything other than the first one gives SHA-256,
  // including the addresses of SHA-1 and SHA-384 and the empty text. A caller that needs another
  // digest cannot get it by passing its address.
  const std::pair<std::string, std::string> casos[] = {
      {"http://www.w3.org/2001/04/xmlenc#sha512", sha512},
      {"http://www.w3.org/2001/04/xmlenc#sha256", sha256},
      {"http://www.w3.org/2000/09/xmldsig#sha1", sha256},
      {"http://www.w3.org/2001/04/xmldsig-more#sha384", sha256},
      {"", sha256},
  };
  for (const auto& [alg, esperado] : casos) {
    SCOPED_TRACE(alg);
    EXPECT_EQ(velarta::huella(alg, "abc"), esperado);
  }
}

TEST(HoraXAdES, ZonaCeroConZYLasDemasConSuDesfase) {
  using std::chrono::seconds;
  // 2024-03-05T08:07:01Z
  const velarta::instante t{seconds(1709626021)};
  // The offset is added to the time before the date is written, so the day can change: 08:07:01
  // plus 16 hours is 00:07:01 on the 6th, and minus 9 hours is 23:07:01 on the 4th. With -19800
  // seconds the sign is written once and the rest comes from the magnitude, -05:30, never with a
  // second sign in the minutes.
  const std::pair<long, std::string> casos[] = {
      {0, "2024-03-05T08:07:01Z"},
      {3600, "2024-03-05T09:07:01+01:00"},
      {-5 * 3600 - 1800, "2024-03-05T02:37:01-05:30"},
      {5 * 3600 + 45 * 60, "2024-03-05T13:52:01+05:45"},
      {16 * 3600, "2024-03-06T00:07:01+16:00"},
      {-9 * 3600, "2024-03-04T23:07:01-09:00"},
  };
  for (const auto& [desfase, esperado] : casos) {
    SCOPED_TRACE(esperado);
    EXPECT_EQ(velarta::horaXAdES(t, seconds(desfase)), esperado);
  }
  // Fractions of a second are not written.
  EXPECT_EQ(velarta::horaXAdES(t + std::chrono::milliseconds(999), seconds(0)), "2024-03-05T08:07:01Z");
}

TEST(HoraXAdES, ElDesfaseLocalSigueALaZonaDelSistema) {
  const velarta::instante verano{std::chrono::seconds(1720000000)};    // July 2024
  const velarta::instante invierno{std::chrono::seconds(1705000000)};  // January 2024
  const char* antes = std::getenv("TZ");
  // Copied at once, because setenv may invalidate the text that getenv returned. From here on
  // `antes` only tells whether the variable existed.
  const std::string guardada = antes ? antes : "";
  setenv("TZ", "UTC0", 1);
  // Makes the C library read TZ again. Without it some conversions may go on using the previous
  // zone.
  tzset();
  // The checks between here and the end are EXPECT on purpose of order: a failure must not skip
  // the lines that restore the zone.
  EXPECT_EQ(velarta::desfaseLocal(verano).count(), 0);
  // POSIX counts offsets westwards, so CET-1 is one hour east of UTC. Summer time runs from the
  // last Sunday of March to the last Sunday of October, which gives 7200 seconds in July and 3600
  // in January. Both instants are asked under the same TZ, so the offset has to come from the
  // instant given and not from the present one.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  EXPECT_EQ(velarta::desfaseLocal(verano).count(), 7200);
  EXPECT_EQ(velarta::desfaseLocal(invierno).count(), 3600);
  // A positive offset is west of UTC: 3:30 gives -(3 * 3600 + 1800) = -12600. The angle brackets
  // allow a sign and digits in the zone's name.
  setenv("TZ", "<-0330>3:30", 1);
  tzset();
  EXPECT_EQ(velarta::desfaseLocal(invierno).count(), -12600);
  // A variable that did not exist is removed and not set to empty, because an empty TZ is a
  // setting of its own and would hide the system's zone.
  if (antes)
    setenv("TZ", guardada.c_str(), 1);
  else
    unsetenv("TZ");
  // The tests that run later in this process would otherwise keep the last zone set above.
  tzset();
}

TEST(Politica, ElementoCompletoVacioYSinDireccion) {
  struct caso {
    const char* nombre;
    std::optional<velarta::politica> pol;
    std::string esperado;
  };
  const std::string sha1 = "http://www.w3.org/2000/09/xmldsig#sha1";
  // The values of `politica` are identifier, digest method, digest, address and description, while
  // in the XML the description comes before the digest. No policy gives an empty text, which can
  // be joined to others as it is. A missing description still leaves an empty element, but a
  // missing address removes the whole SigPolicyQualifiers. The last case shows two kinds of
  // escaping: in the attribute the quote and "<" are replaced and ">" stays, while in element text
  // ">" is replaced too.
  const caso casos[] = {
      {"sin política", std::nullopt, ""},
      {"completa",
       velarta::politica{"urn:oid:2.16.724.1.3.1.1.2.1.9", sha1,
                         "G7roucf600+f03r/o0bAOQ6WAs0=", "https://example.org/politica.pdf", "Política"},
       "<xades:SignaturePolicyIdentifier><xades:SignaturePolicyId><xades:SigPolicyId><xades:Identifier>"
       "urn:oid:2.16.724.1.3.1.1.2.1.9</xades:Identifier><xades:Description>Política</xades:Description>"
       "</xades:SigPolicyId><xades:SigPolicyHash><ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/"
       "xmldsig#sha1\"/><ds:DigestValue>G7roucf600+f03r/o0bAOQ6WAs0=</ds:DigestValue></xades:SigPolicyHash>"
       "<xades:SigPolicyQualifiers><xades:SigPolicyQualifier><xades:SPURI>https://example.org/politica.pdf"
       "</xades:SPURI></xades:SigPolicyQualifier></xades:SigPolicyQualifiers></xades:SignaturePolicyId>"
       "</xades:SignaturePolicyIdentifier>"},
      {"sin descripción ni dirección", velarta::politica{"urn:oid:1.2", sha1, "AA==", "", ""},
       "<xades:SignaturePolicyIdentifier><xades:SignaturePolicyId><xades:SigPolicyId><xades:Identifier>"
       "urn:oid:1.2</xades:Identifier><xades:Description/></xades:SigPolicyId><xades:SigPolicyHash>"
       "<ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><ds:DigestValue>AA=="
       "</ds:DigestValue></xades:SigPolicyHash></xades:SignaturePolicyId></xades:SignaturePolicyIdentifier>"},
      {"valores que hay que escapar", velarta::politica{"a&b", "x\"<y>", "<h>", "u?a=1&b=2", "d<>"},
       "<xades:SignaturePolicyIdentifier><xades:SignaturePolicyId><xades:SigPolicyId><xades:Identifier>"
       "a&amp;b</xades:Identifier><xades:Description>d&lt;&gt;</xades:Description></xades:SigPolicyId>"
       "<xades:SigPolicyHash><ds:DigestMethod Algorithm=\"x&quot;&lt;y>\"/><ds:DigestValue>&lt;h&gt;"
       "</ds:DigestValue></xades:SigPolicyHash><xades:SigPolicyQualifiers><xades:SigPolicyQualifier>"
       "<xades:SPURI>u?a=1&amp;b=2</xades:SPURI></xades:SigPolicyQualifier></xades:SigPolicyQualifiers>"
       "</xades:SignaturePolicyId></xades:SignaturePolicyIdentifier>"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(velarta::xml(c.pol), c.esperado);
  }
}

TEST(RolReclamado, UnSoloRolConElTextoEntero) {
  // The argument is the content of a single ClaimedRole.
  EXPECT_EQ(velarta::rolReclamado("emisor"),
            "<xades:SignerRole><xades:ClaimedRoles><xades:ClaimedRole>emisor</xades:ClaimedRole>"
            "</xades:ClaimedRoles></xades:SignerRole>");
  // The comma does not split the text into two roles, and the markup characters are escaped.
  EXPECT_EQ(velarta::rolReclamado("a, b & <c>"),
            "<xades:SignerRole><xades:ClaimedRoles><xades:ClaimedRole>a, b &amp; &lt;c&gt;</xades:ClaimedRole>"
            "</xades:ClaimedRoles></xades:SignerRole>");
}

TEST(DatosXAdES, ValoresIniciales) {
  // Nothing is assigned, so the values below come from the type's own initialisers. `alg` starts
  // empty: whoever fills the record has to set the digest method.
  const datosXAdES d;
  EXPECT_EQ(d.alg, "");
  EXPECT_EQ(d.algFirma, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");
  // Begins with a space because it is written straight after the Id attribute of ds:Reference.
  EXPECT_EQ(d.referencia, " URI=\"\"");
  // The first transform removes only the signature that contains the reference. The XPath one
  // drops each ds:Signature in the document, so a cosignature added later does not change the
  // digest of the first.
  EXPECT_EQ(d.transf,
            "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
            "<ds:Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
            "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><ds:XPath "
            "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">not(ancestor-or-self::ds:Signature)</ds:XPath>"
            "</ds:Transform>");
  EXPECT_EQ(d.objeto, "");
  EXPECT_EQ(d.oid, "1.2.840.10003.5.109.10");
  EXPECT_EQ(d.mime, "text/xml");
  EXPECT_EQ(d.codif, "");
  EXPECT_EQ(d.extra, "");
  // The first two constants repeat the start of the default `transf`, so a change in one must be
  // made in the other.
  EXPECT_EQ(velarta::xades::kTransformadaFirmaEnvuelta,
            "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>");
  EXPECT_EQ(velarta::xades::kTransformadaC14n,
            "<ds:Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>");
  EXPECT_EQ(velarta::xades::kTransformadaBase64,
            "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#base64\"/>");
}

// The serial number in decimal and the RSA parameters, read with OpenSSL.
std::string serie(const velarta::certificado& c) {
  // The serial number still belongs to the certificate, but the BIGNUM made from it is new and is
  // freed below.
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(c.x509()), nullptr);
  char* d = BN_bn2dec(bn);
  // Copied into a string before the C text is released, which needs OPENSSL_free because OpenSSL
  // allocated it.
  std::string s = d;
  OPENSSL_free(d);
  BN_free(bn);
  return s;
}
std::string parametroRSA(const velarta::certificado& c, const char* nombre) {
  // Null asks OpenSSL to allocate the number, which this function then has to free.
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(X509_get0_pubkey(c.x509()), nombre, &bn);
  // The shortest length, with no leading zero byte, as XML-DSig wants, unlike a DER INTEGER. For
  // the exponent 65537 the three bytes 01 00 01 become AQAB.
  std::string s(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(s.data()));
  BN_free(bn);
  return velarta::aBase64(s);
}

// The values are short and distinct, so that one written in the wrong place shows at once in the
// comparison. textoFirma copies the digests and the signature as they are and does not compute
// them, which is why texts like these are enough. The fields not set here keep their initial
// values.
datosXAdES registro() {
  datosXAdES d;
  d.alg = "http://www.w3.org/2001/04/xmlenc#sha256";
  d.idFirma = "X";
  d.idRef = "Y";
  d.hora = "2024-03-05T09:07:01+01:00";
  d.digDoc = "DOC=";
  d.digProps = "PROPS=";
  d.digKeyInfo = "KI=";
  d.firma = "FIRMA==";
  return d;
}

TEST(TextoFirma, LaFormaFijaEnteraConLaCadena) {
  const auto id = prueba::identidad("firma");
  datosXAdES d = registro();
  // `objeto` and `extra` are XML already and go in as they are, while `codif` and `mime` are plain
  // text and must come out escaped. Each of the four gets a value different from its initial one.
  d.objeto = "<ds:Object>o</ds:Object>";
  d.extra = "<x/>";
  d.codif = "cod&";
  d.mime = "a/b&c";
  const auto r = velarta::textoFirma(id.cadena, d);
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  // Used four times below: in the three references and in the digest of the signing certificate.
  const std::string alg = "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>";
  std::string certs;
  // The certificates follow the order of the chain, with the signer's first.
  for (const auto& c : id.cadena) certs += "<ds:X509Certificate>" + velarta::aBase64(c.der()) + "</ds:X509Certificate>";
  // The whole text is compared byte by byte, because the references cover parts of it: a space
  // more or an attribute in another place would change the digests of KeyInfo or SignedProperties.
  // The namespace ds is declared again on QualifyingProperties, although the Signature already has
  // it, and that repetition is part of the fixed form.
  const std::string esperado =
      "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"Signature-X-Signature\">"
      "<ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
      "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
      "<ds:Reference Id=\"Reference-Y\" URI=\"\"><ds:Transforms>" +
      d.transf + "</ds:Transforms>" + alg +
      "<ds:DigestValue>DOC=</ds:DigestValue></ds:Reference>"
      "<ds:Reference Type=\"http://uri.etsi.org/01903#SignedProperties\" URI=\"#Signature-X-SignedProperties\">" +
      alg +
      "<ds:DigestValue>PROPS=</ds:DigestValue></ds:Reference>"
      "<ds:Reference URI=\"#Signature-X-KeyInfo\">" +
      alg +
      "<ds:DigestValue>KI=</ds:DigestValue></ds:Reference>"
      "</ds:SignedInfo><ds:SignatureValue Id=\"Signature-X-SignatureValue\">FIRMA==</ds:SignatureValue>"
      "<ds:KeyInfo Id=\"Signature-X-KeyInfo\"><ds:X509Data>" +
      certs +
      "</ds:X509Data><ds:KeyValue><ds:RSAKeyValue>"
      "<ds:Modulus>" +
      parametroRSA(id.cadena[0], "n") +
      "</ds:Modulus><ds:Exponent>AQAB</ds:Exponent>"
      "</ds:RSAKeyValue></ds:KeyValue></ds:KeyInfo><ds:Object>o</ds:Object>"
      "<ds:Object><xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" "
      "Id=\"Signature-X-QualifyingProperties\" Target=\"#Signature-X-Signature\" "
      "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><xades:SignedProperties Id=\"Signature-X-SignedProperties\">"
      "<xades:SignedSignatureProperties><xades:SigningTime>2024-03-05T09:07:01+01:00</xades:SigningTime>"
      "<xades:SigningCertificate><xades:Cert><xades:CertDigest>" +
      alg + "<ds:DigestValue>" + velarta::aBase64(velarta::resumir(velarta::funcionHash::sha256, id.cadena[0].der())) +
      "</ds:DigestValue></xades:CertDigest><xades:IssuerSerial><ds:X509IssuerName>CN=Autoridad intermedia de "
      "pruebas,O=Velarta Pruebas,C=ES</ds:X509IssuerName><ds:X509SerialNumber>" +
      serie(id.cadena[0]) +
      "</ds:X509SerialNumber></xades:IssuerSerial></xades:Cert></xades:SigningCertificate><x/>"
      "</xades:SignedSignatureProperties><xades:SignedDataObjectProperties><xades:DataObjectFormat "
      "ObjectReference=\"#Reference-Y\"><xades:Description/><xades:ObjectIdentifier><xades:Identifier "
      "Qualifier=\"OIDAsURN\">urn:oid:1.2.840.10003.5.109.10</xades:Identifier><xades:Description/>"
      "</xades:ObjectIdentifier><xades:MimeType>a/b&amp;c</xades:MimeType><xades:Encoding>cod&amp;"
      "</xades:Encoding></xades:DataObjectFormat></xades:SignedDataObjectProperties></xades:SignedProperties>"
      "</xades:QualifyingProperties></ds:Object></ds:Signature>";
  EXPECT_EQ(*r, esperado);
}

TEST(TextoFirma, CodificacionVaciaReferenciaYSoloLaHoja) {
  const auto id = prueba::identidad("firma");
  datosXAdES d = registro();
  // With its own attributes the reference replaces the default URI entirely; the text goes in
  // unchanged between the Id and the end of the tag.
  d.referencia = " Type=\"t\" URI=\"#CONTENT-1\"";
  // Also chooses the function for the certificate's digest, checked below. The signature method is
  // a separate field and is not altered by it.
  d.alg = "http://www.w3.org/2001/04/xmlenc#sha512";
  // A chain of one: only the signer's certificate is passed, so the intermediate must not appear
  // in X509Data.
  const auto r = velarta::textoFirma({id.cadena[0]}, d);
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  EXPECT_NE(r->find("<ds:Reference Id=\"Reference-Y\" Type=\"t\" URI=\"#CONTENT-1\"><ds:Transforms>"),
            std::string::npos);
  // An empty encoding leaves an empty element in place instead of removing it.
  EXPECT_NE(r->find("</xades:MimeType><xades:Encoding/></xades:DataObjectFormat>"), std::string::npos);
  EXPECT_EQ(r->find("<ds:X509Certificate>" + velarta::aBase64(id.cadena[1].der())), std::string::npos);
  EXPECT_NE(r->find("<ds:DigestValue>" +
                    velarta::aBase64(velarta::resumir(velarta::funcionHash::sha512, id.cadena[0].der())) +
                    "</ds:DigestValue></xades:CertDigest>"),
            std::string::npos);
  // Position 0 means that nothing goes before the signature, not even an XML declaration, so the
  // text can be inserted in another document.
  EXPECT_EQ(r->find("<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"Signature-X-Signature\">"), 0u);
}

TEST(TextoFirma, SoloClavesRSA) {
  // The template writes the public key as a modulus and an exponent, which an EC key does not
  // have. The refusal therefore has to come as an error, before any text is returned.
  const auto id = prueba::identidad("ecdsa");
  const auto r = velarta::textoFirma(id.cadena, registro());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texto(), "solo se admiten certificados RSA");
}

}  // namespace
