// BER to DER, the PKCS#12 integrity MAC and the normalisation of PFX files.
#include "p12/p12.hpp"

#include <gtest/gtest.h>

#include "p12/apoyo_p12.hpp"
#include "der/der.hpp"

namespace {

using prueba::deHexa;
using prueba::hexa;
namespace d = velarta::der;

// Text expected for malformed or out-of-range input from aDER, leerPFX and p12EnDER alike. The
// tests compare whole messages, so a change of wording in the library has to be repeated here. A
// wrong password and an unsupported protection type have their own messages.
const std::string kDanado = "el archivo del certificado está dañado";
// A whole OID element in hex, 1.2.840.113549.1.7.1: tag 06, length 09 and nine value bytes, 11
// bytes in all. The outer lengths in the tables count it: 11, plus 2 for 3000, plus 5 for
// 8003aabbcc makes 18, hence the header 3012.
const std::string kIdData = "06092a864886f70d010701";

// `n` constructed elements nested one in another, innermost empty, in BER
// (indefinite) or in DER.
std::string anidado(int n, bool ber) {
  // The empty start is the content of the innermost element, and each pass wraps the previous
  // result once more. In DER, n = 2 gives 3000 and then 30023000.
  std::string s;
  for (int i = 0; i < n; ++i) s = ber ? prueba::indefinido(0x30, s) : d::elementoDER(0x30, s);
  return s;
}

// Each row is one input converted from depth 0, with both halves of the result checked: the DER of
// the first element and the bytes left after it.
TEST(AdER, ConvierteCadaFormaBERASuFormaDER) {
  struct caso {
    const char* nombre;
    std::string entrada;  // hex
    std::string salida;   // hex
    // Bytes after the first element, which come back as they were; empty when the input is exactly
    // one element.
    std::string resto;    // hex
  };
  // 200 is 0xc8, above the 127 that fits in a short length, so the minimal header is 81c8. The
  // input writes 8200c8, whose zero byte has to disappear.
  const std::string doscientos(400, 'a');  // 200 bytes of 0xAA in hex
  // The last rows pin down when a constructed [0] (a0) becomes a primitive one (80): it is in a
  // sequence of three children that begins with the id-data OID, and holds nothing but OCTET
  // STRINGs. An INTEGER inside, another OID or a fourth child each leave it as a0. Elsewhere,
  // pieces of an OCTET STRING are joined at any level shown, so aabb, a nested cc and an empty
  // piece give 0403aabbcc, while a BIT STRING stays in pieces and a SET keeps the order of its
  // input.
  const caso casos[] = {
      {"primitivo corto, sin cambios", "020105", "020105", ""},
      {"longitud larga no mínima", "02810105", "020105", ""},
      {"longitud de cuatro bytes", "048400000002aabb", "0402aabb", ""},
      {"longitud con ceros delante y valor largo", "048200c8" + doscientos, "0481c8" + doscientos, ""},
      {"secuencia de longitud indefinida",
       "3080020101"
       "0000",
       "3003020101", ""},
      {"lo que sigue al elemento queda aparte", "020105ffee", "020105", "ffee"},
      {"tras una longitud indefinida también",
       "30800000"
       "0102",
       "3000", "0102"},
      {"OCTET STRING en trozos, alguno construido otra vez",
       "2480"
       "0402aabb"
       "2480"
       "0401cc"
       "0000"
       "0400"
       "0000",
       "0403aabbcc", ""},
      {"OCTET STRING construido vacío", "24800000", "0400", ""},
      {"OCTET STRING construido de longitud definida", "24060401aa0401bb", "0402aabb", ""},
      {"SET sin ordenar",
       "3180"
       "020102"
       "020101"
       "0000",
       "3106020102020101", ""},
      {"BIT STRING construido sigue construido",
       "2380"
       "030200aa"
       "0000",
       "2304030200aa", ""},
      {"contenido cifrado [0] en trozos pasa a [0] primitivo",
       "3080" + kIdData +
           "3000"
           "a080"
           "0402aabb"
           "0401cc"
           "0000"
           "0000",
       "3012" + kIdData +
           "3000"
           "8003aabbcc",
       ""},
      {"[0] que no es de OCTET STRING se deja construido",
       "3080" + kIdData +
           "3000"
           "a080"
           "020101"
           "0000"
           "0000",
       "3012" + kIdData +
           "3000"
           "a003020101",
       ""},
      {"sin id-data el [0] se deja construido",
       "3080"
       "06032a0304"
       "3000"
       "a080"
       "0401aa"
       "0000"
       "0000",
       "300c06032a03043000a0030401aa", ""},
      {"contenido cifrado [0] vacío pasa a [0] primitivo vacío",
       "3080" + kIdData +
           "3000"
           "a080"
           "0000"
           "0000",
       "300f" + kIdData +
           "3000"
           "8000",
       ""},
      {"con cuatro hijos no es contenido cifrado",
       "3080" + kIdData +
           "3000"
           "a080"
           "0401aa"
           "0000"
           "0500"
           "0000",
       "3014" + kIdData +
           "3000"
           "a0030401aa"
           "0500",
       ""},
      {"etiqueta 0 con longitud definida dentro",
       "3002"
       "0000",
       "30020000", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string entrada = deHexa(c.entrada);
    const auto r = velarta::aDER(entrada, 0);
    // The assertion guards the uses of r below. It also returns from the whole test, so rows after
    // a failed conversion are not run.
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(hexa(r->der), c.salida);
    EXPECT_EQ(hexa(r->resto), c.resto);
  }
}

TEST(AdER, LongitudesMayoresSeEscribenMinimas) {
  // The sizes sit on both sides of each change in the length field: 127 is 7f, 128 is 8180, 255 is
  // 81ff, 256 is 820100, 65535 is 82ffff and 65536 is 83010000.
  for (const std::size_t n : {127u, 128u, 255u, 256u, 65535u, 65536u, 70000u}) {
    SCOPED_TRACE(n);
    const std::string valor(n, 'x');
    // Indefinite and in pieces of 1000 bytes.
    std::string piezas;
    // substr cuts the last piece short: 65535 bytes make 65 pieces of 1000 and one of 535, while
    // sizes up to 256 make a single piece.
    for (std::size_t i = 0; i < n; i += 1000) piezas += d::elementoDER(0x04, valor.substr(i, 1000));
    const auto r = velarta::aDER(prueba::indefinido(0x24, piezas), 0);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->der, d::elementoDER(0x04, valor));
  }
}

// The outermost element has the depth passed in and each level inside adds one. From 0, 33 levels
// end at depth 32, which is accepted, and a 34th would stand at 33, which is refused.
TEST(AdER, TreintaYTresNivelesSeConviertenYTreintaYCuatroNo) {
  const auto bien = velarta::aDER(anidado(33, true), 0);
  ASSERT_TRUE(bien.has_value());
  EXPECT_EQ(bien->der, anidado(33, false));
  const auto mal = velarta::aDER(anidado(34, true), 0);
  ASSERT_FALSE(mal.has_value());
  EXPECT_EQ(mal.error().texto(), kDanado);
  // The same bound counts from the depth the caller passes.
  EXPECT_FALSE(velarta::aDER(anidado(2, true), 32).has_value());
  // Two levels from 31 occupy depths 31 and 32 and pass; from 32 the inner one falls on 33 and the
  // whole conversion fails.
  EXPECT_TRUE(velarta::aDER(anidado(2, true), 31).has_value());
  // The limit is not only for nesting: a lone primitive INTEGER is refused when the caller already
  // starts at 33.
  EXPECT_FALSE(velarta::aDER(deHexa("020101"), 33).has_value());
}

// All malformed inputs give the same error, whichever rule they break and however deep the bad
// element lies.
TEST(AdER, RechazaLoQueNoEsUnElementoBER) {
  struct caso {
    const char* nombre;
    std::string entrada;  // hex
  };
  // Some rows are limits of forms accepted elsewhere: four length bytes convert, five do not, even
  // though the value they encode is just 1. In 3003 020201 01 the child claims two bytes but its
  // parent has one left; the 01 that follows is outside the parent and must not be borrowed. In
  // 308002010100 a single 00 remains, half of the end marker.
  const caso casos[] = {
      {"vacío", ""},
      {"un solo byte", "30"},
      {"valor truncado", "0403aabb"},
      {"etiqueta de número alto", "1f0100"},
      {"etiqueta de número alto construida", "3f810100"},
      {"cinco bytes de longitud", "04850000000001aa"},
      {"más bytes de longitud que datos", "048201"},
      {"longitud 0xff", "04ff"},
      {"longitud definida mayor que lo que queda", "0484000000ffaa"},
      {"longitud indefinida en un primitivo", "04800000"},
      {"falta el final de contenido", "3080020101"},
      {"final de contenido a medias", "308002010100"},
      {"OCTET STRING construido con un INTEGER",
       "2480"
       "020101"
       "0000"},
      {"OCTET STRING construido con un trozo BIT STRING",
       "2480"
       "030100"
       "0000"},
      {"hijo que se sale de su padre",
       "3003"
       "020201"
       "01"},
      {"hijo dañado dentro de una longitud indefinida",
       "3080"
       "1f0100"
       "0000"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::aDER(deHexa(c.entrada), 0);
    // If a bad input is accepted by mistake, the failure message shows the DER it was turned into.
    ASSERT_FALSE(r.has_value()) << hexa(r->der);
    EXPECT_EQ(r.error().texto(), kDanado);
  }
}

// The headers are literal hex, so the length encoding is checked against fixed bytes and not
// against another encoder.
TEST(Elemento, EscribeLaLongitudMinimaDeLasPiezasJuntas) {
  struct caso {
    std::size_t largo;
    std::string cabecera;  // hex
  };
  const caso casos[] = {{0, "0400"},     {1, "0401"},       {127, "047f"},       {128, "048180"},
                        {255, "0481ff"}, {256, "04820100"}, {65535, "0482ffff"}, {65536, "0483010000"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.largo);
    // The two pieces use different letters, so a swapped order would show. An odd size splits
    // unevenly: 255 gives 127 and 128, and 1 gives an empty first piece, which must add nothing.
    const std::string a(c.largo / 2, 'a');
    const std::string b(c.largo - c.largo / 2, 'b');
    EXPECT_EQ(velarta::der::elementoDePiezas(0x04, {a, b}), deHexa(c.cabecera) + a + b);
  }
  // With no pieces at all the element is still written, with length zero.
  EXPECT_EQ(velarta::der::elementoDePiezas(0x30, {}), deHexa("3000"));
}

TEST(Juntar, UneLosValoresODaNadaSiHayOtraCosa) {
  struct caso {
    const char* nombre;
    std::vector<std::string> piezas;       // hex
    // An empty string and nullopt differ: the first is a successful join of nothing, the second a
    // refusal.
    std::optional<std::string> resultado;  // hex
  };
  // A piece may hold several elements in a row: 0401aa0402bbcc contributes aa and then bbcc. One
  // element that is not a primitive OCTET STRING, or a stray 04 without its length, makes the
  // whole join fail, even after good values.
  const caso casos[] = {
      {"ninguna pieza", {}, ""},
      {"piezas vacías", {"", ""}, ""},
      {"varios OCTET STRING en una pieza", {"0401aa0402bbcc", "0400", "0401dd"}, "aabbccdd"},
      {"un INTEGER", {"0401aa", "020101"}, std::nullopt},
      {"un OCTET STRING construido", {"24030401aa"}, std::nullopt},
      {"bytes sueltos tras un OCTET STRING", {"0401aa04"}, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::vector<std::string> piezas;
    for (const auto& p : c.piezas) piezas.push_back(deHexa(p));
    const auto r = velarta::der::juntar(piezas);
    // Once both sides agree on having a value, the expected one can be dereferenced whenever r
    // holds something.
    ASSERT_EQ(r.has_value(), c.resultado.has_value());
    if (r) {
      EXPECT_EQ(hexa(*r), *c.resultado);
    }
  }
}

// HMAC keyed by OpenSSL's own PKCS#12 derivation over an explicit BMPString.
std::string macConBMP(const EVP_MD* md, const std::string& bmp, const std::string& sal, const std::string& datos,
                      int iteraciones) {
  // The digest size is also the length of the derived key: 32 bytes for SHA-256.
  const int largo = EVP_MD_get_size(md);
  unsigned char llave[EVP_MAX_MD_SIZE];
  // The _uni variant takes the password as ready-made UTF-16BE bytes, so the caller decides the
  // encoding and the closing zeros. The casts are there because the parameters are not const.
  // EXPECT is used because ASSERT cannot appear in a function that returns a value.
  EXPECT_EQ(
      PKCS12_key_gen_uni(reinterpret_cast<unsigned char*>(const_cast<char*>(bmp.data())), static_cast<int>(bmp.size()),
                         reinterpret_cast<unsigned char*>(const_cast<char*>(sal.data())), static_cast<int>(sal.size()),
                         PKCS12_MAC_ID, iteraciones, largo, llave, md),
      1);
  unsigned char r[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(md, llave, largo, reinterpret_cast<const unsigned char*>(datos.data()), datos.size(), r, &n);
  // The length is given explicitly because a MAC may contain zero bytes.
  return std::string(reinterpret_cast<char*>(r), n);
}

// Every combination is compared: 4 hashes by 5 passwords by 3 salts by 3 iteration counts, 180
// MACs.
TEST(SelloP12, CoincideConLaDerivacionDeOpenSSL) {
  struct hash {
    velarta::funcionHash h;
    const EVP_MD* md;
  };
  const hash hashes[] = {{velarta::funcionHash::sha1, EVP_sha1()},
                         {velarta::funcionHash::sha256, EVP_sha256()},
                         {velarta::funcionHash::sha384, EVP_sha384()},
                         {velarta::funcionHash::sha512, EVP_sha512()}};
  // The 200-letter password becomes 402 bytes once encoded and terminated, more than one hash
  // block, so the derivation has to add the running value to several blocks. The others cover an
  // empty password, two-byte UTF-8 and a character that needs a surrogate pair.
  const std::string claves[] = {"", "secreto", "contraseña", "ñ\U0001D11Ex", std::string(200, 'k')};
  // The derivation repeats the salt up to a whole number of blocks. 130 bytes exceed even the
  // 128-byte block of SHA-512 and fill 256; with the 64-byte block of SHA-256 they fill 192. An
  // empty salt adds no block.
  const std::string sales[] = {"", "sal", std::string(130, 's')};
  const std::string datos = "los datos que protege el código";
  for (const auto& h : hashes) {
    for (const auto& clave : claves) {
      for (const auto& sal : sales) {
        // With 1 the first digest is used as it is, and the higher counts hash it again.
        for (const int iteraciones : {1, 3, 2048}) {
          // The password goes in hex so that non-ASCII bytes stay readable in a failure message.
          SCOPED_TRACE(std::string(EVP_MD_get0_name(h.md)) + " clave " + hexa(clave) + " sal " +
                       std::to_string(sal.size()) + " iteraciones " + std::to_string(iteraciones));
          EXPECT_EQ(hexa(velarta::selloP12(h.h, clave, sal, datos, static_cast<std::uint32_t>(iteraciones))),
                    hexa(prueba::macOpenSSL(h.md, clave, sal, datos, iteraciones)));
        }
      }
    }
  }
}

// The encoding cannot be seen from outside, so it is tested through the MAC: the expected side
// derives its key from the exact bytes in the table, and one different byte would change the
// result.
TEST(SelloP12, LaContrasenaSeEscribeEnUTF16BEConParesSustitutosYDosCeros) {
  struct caso {
    const char* nombre;
    std::string clave;
    std::string bmp;  // hex
  };
  // U+1D11E minus 0x10000 is 0xD11E; its upper ten bits, 0x34, give d834 and its lower ten, 0x11E,
  // give dd1e. In the last row f1 would open a longer UTF-8 sequence but 41 cannot continue it, so
  // each byte becomes its own unit, 00f1 and 0041. The empty password still has its two zeros.
  const caso casos[] = {
      {"vacía", "", "0000"},
      {"ASCII", "ab", "006100620000"},
      {"ñ", "ñ", "00f10000"},
      {"carácter fuera del plano básico", "\U0001D11E", "d834dd1e0000"},
      {"mezcla", "a\U0001F600ñ", "0061d83dde0000f10000"},
      {"bytes que no son UTF-8 valen como Latin-1", "\xf1\x41", "00f100410000"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(hexa(velarta::selloP12(velarta::funcionHash::sha256, c.clave, "salsalsa", "datos", 5)),
              hexa(macConBMP(EVP_sha256(), deHexa(c.bmp), "salsalsa", "datos", 5)));
  }
}

// ---------- PFX fields ----------

std::string oidDER(const char* puntos) { return *d::oid(puntos); }

// Builds a MacData whose digest is just a word, enough for leerPFX, which reads the fields without
// verifying them. The extra bytes land right after the salt, where the iteration count goes; an
// empty string leaves the count out.
std::string mac(const std::string& oid, const std::string& extra) {
  return d::elementoDER(
      0x30, d::elementoDER(0x30, d::elementoDER(0x30, oid + deHexa("0500")) + d::elementoDER(0x04, "digest")) +
                d::elementoDER(0x04, "sal") + extra);
}

// Wraps the parts as version 3, the content type with its OCTET STRING under [0], and macData,
// which is already encoded; an empty macData omits the field.
std::string pfx(const std::string& tipo, const std::string& macData) {
  const std::string auth = d::elementoDER(0x30, tipo + d::elementoDER(0xA0, d::elementoDER(0x04, "la segura")));
  return d::elementoDER(0x30, d::entero(3) + auth + macData);
}

TEST(LeerPFX, LeeLosCamposYLasIteracionesPorDefecto) {
  const std::string idData = oidDER("1.2.840.113549.1.7.1");
  const std::string sha256 = oidDER("2.16.840.1.101.3.4.2.1");
  // The text after the PFX shows that bytes beyond the outer element do not make the reading fail.
  const std::string bytes = pfx(idData, mac(sha256, d::entero(2048))) + "ignorado";
  const auto con = velarta::leerPFX(bytes);
  ASSERT_TRUE(con.has_value());
  // The version and the MAC parameters keep their tag and length, while the safe, digest and salt
  // are bare values.
  EXPECT_EQ(hexa(con->version), "020103");
  EXPECT_EQ(con->segura, "la segura");
  EXPECT_EQ(d::oidEnTexto(con->oidMac), "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(hexa(con->parametrosMac), "0500");
  EXPECT_EQ(con->resumen, "digest");
  EXPECT_EQ(con->sal, "sal");
  EXPECT_EQ(con->iteraciones, 2048u);
  const std::string sinIteraciones = pfx(idData, mac(sha256, ""));
  const auto sin = velarta::leerPFX(sinIteraciones);
  ASSERT_TRUE(sin.has_value());
  // A missing count is read as 1.
  EXPECT_EQ(sin->iteraciones, 1u);
  // Ten million is the highest count accepted, and bytes after it inside MacData are tolerated.
  const std::string conTope = pfx(idData, mac(sha256, d::entero(10'000'000) + "tras"));
  const auto tope = velarta::leerPFX(conTope);
  ASSERT_TRUE(tope.has_value());
  EXPECT_EQ(tope->iteraciones, 10'000'000u);
}

TEST(LeerPFX, RechazaLoQueFaltaOSeSaleDeLosLimites) {
  const std::string idData = oidDER("1.2.840.113549.1.7.1");
  const std::string sha1 = oidDER("1.3.14.3.2.26");
  struct caso {
    const char* nombre;
    std::string bytes;
  };
  // The count must lie between 1 and 10,000,000. 0201ff is -1, and 02050100000001 is 4294967297,
  // which would turn into a valid 1 if it were cut to 32 bits. The last row is indefinite-length
  // BER, so leerPFX needs input already in DER.
  const caso casos[] = {
      {"sin macData", pfx(idData, "")},
      {"contentType signedData", pfx(oidDER("1.2.840.113549.1.7.2"), mac(sha1, ""))},
      {"cero iteraciones", pfx(idData, mac(sha1, d::entero(0)))},
      {"10.000.001 iteraciones", pfx(idData, mac(sha1, d::entero(10'000'001)))},
      {"iteraciones negativas", pfx(idData, mac(sha1, deHexa("0201ff")))},
      {"iteraciones enormes", pfx(idData, mac(sha1, deHexa("02050100000001")))},
      {"iteraciones que no son INTEGER", pfx(idData, mac(sha1, d::elementoDER(0x04, "x")))},
      {"sin OID de MAC",
       pfx(idData, d::elementoDER(0x30, d::elementoDER(0x30, d::elementoDER(0x30, "") + d::elementoDER(0x04, "m")) +
                                            d::elementoDER(0x04, "s")))},
      {"sin sal",
       pfx(idData, d::elementoDER(0x30, d::elementoDER(0x30, d::elementoDER(0x30, sha1) + d::elementoDER(0x04, "m"))))},
      {"versión que no es INTEGER", d::elementoDER(0x30, d::elementoDER(0x04, "3"))},
      {"[0] sin OCTET STRING",
       d::elementoDER(
           0x30, d::entero(3) + d::elementoDER(0x30, idData + d::elementoDER(0xA0, d::entero(1))) + mac(sha1, ""))},
      {"no es DER", deHexa("3080020103"
                           "0000")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::leerPFX(c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texto(), kDanado);
  }
}

// ---------- p12EnDER ----------

const std::string& derDePrueba(const std::string& clave = "secreto") {
  // One file per password is built and kept for the whole run. References returned earlier stay
  // valid because std::map does not move its elements when others are inserted.
  static std::map<std::string, std::string> hechos;
  // Indexing creates an empty entry for a new password, and the emptiness below means it has yet
  // to be built.
  auto& s = hechos[clave];
  if (s.empty()) {
    const auto& pki = prueba::pkiDePrueba();
    prueba::pedidoP12 p;
    p.clave = clave;
    p.llave = pki.firma.clave.get();
    p.certificados = {pki.firma.cert.get(), pki.intermedia.cert.get(), pki.raiz.cert.get()};
    s = prueba::armarP12(p);
  }
  return s;
}

// Input that is already DER comes back byte for byte. Its MAC is not examined, so MD5, PBMAC1 or
// no MAC at all raises no error here, though the first two are refused when the safe has to be
// converted.
TEST(P12EnDER, UnArchivoDERPasaSinCambiosTengaElMACQueTenga) {
  const auto& pki = prueba::pkiDePrueba();
  for (const auto integridad : {prueba::mac::sha256, prueba::mac::md5, prueba::mac::ninguno, prueba::mac::pbmac1}) {
    SCOPED_TRACE(static_cast<int>(integridad));
    prueba::pedidoP12 p;
    p.llave = pki.firma.clave.get();
    p.certificados = {pki.firma.cert.get()};
    p.integridad = integridad;
    const std::string der = prueba::armarP12(p);
    const auto r = velarta::p12EnDER(der, "otra contraseña");
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(*r, der);
  }
}

TEST(P12EnDER, LoQueSigueAlArchivoSeQuita) {
  const std::string& der = derDePrueba();
  // The password is wrong on purpose: removing the trailing bytes does not involve the MAC.
  const auto r = velarta::p12EnDER(der + "basura al final", "no se comprueba");
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  EXPECT_EQ(*r, der);
}

TEST(P12EnDER, BERFueraDeLaSeguraSeConvierteSinTocarElMAC) {
  prueba::pedidoBER b;
  // Only the wrapping is BER; the safe's own bytes are already DER. As the MAC covers those bytes,
  // it stays valid after the conversion.
  b.seguraEnBER = false;
  const std::string ber = prueba::pfxEnBER(derDePrueba(), b);
  // The MAC is not checked here, so a wrong password still gets through.
  const auto r = velarta::p12EnDER(ber, "equivocada");
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  EXPECT_NE(*r, ber);
  // Converting DER again changes nothing, so equality here shows that the result is already DER.
  EXPECT_EQ(velarta::aDER(*r, 0)->der, *r);
  const auto m = prueba::macDe(*r, "secreto");
  EXPECT_EQ(m.sal, "salBER01");
  EXPECT_TRUE(m.verifica);
  EXPECT_FALSE(prueba::macDe(*r, "equivocada").verifica);
}

// Converting the safe changes the bytes the MAC covers, so the old MAC is checked with the
// password first and a new one is then computed over the DER.
TEST(P12EnDER, SeguraEnBERSeComprueba_YSeReescribeConUnMACNuevo) {
  struct caso {
    const char* nombre;
    const EVP_MD* md;
    const char* oid;
    std::string clave;
  };
  const caso casos[] = {
      {"SHA-1", EVP_sha1(), "1.3.14.3.2.26", "secreto"},
      {"SHA-256", EVP_sha256(), "2.16.840.1.101.3.4.2.1", "secreto"},
      {"SHA-384", EVP_sha384(), "2.16.840.1.101.3.4.2.2", "secreto"},
      {"SHA-512", EVP_sha512(), "2.16.840.1.101.3.4.2.3", "secreto"},
      {"contraseña vacía", EVP_sha256(), "2.16.840.1.101.3.4.2.1", ""},
      {"contraseña con ñ y un carácter fuera del plano básico", EVP_sha256(), "2.16.840.1.101.3.4.2.1",
       "contraseña\U0001D11E"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::pedidoBER b;
    b.mac = c.md;
    b.clave = c.clave;
    b.iteraciones = 1000;
    const std::string ber = prueba::pfxEnBER(derDePrueba(c.clave), b);
    const auto r = velarta::p12EnDER(ber, c.clave);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(velarta::aDER(*r, 0)->der, *r);  // DER now
    const auto m = prueba::macDe(*r, c.clave);
    EXPECT_EQ(m.algoritmo, c.oid);
    // Algorithm, salt and iteration count are carried over from the input; what is recomputed is
    // the digest.
    EXPECT_EQ(m.sal, "salBER01");
    EXPECT_EQ(m.iteraciones, 1000);
    EXPECT_TRUE(m.verifica);
    // Unlike a file whose safe is already DER, here a wrong password must stop the conversion;
    // otherwise the file would get a fresh MAC under a password that never matched.
    const auto mal = velarta::p12EnDER(ber, c.clave + "x");
    ASSERT_FALSE(mal.has_value());
    EXPECT_EQ(mal.error().texto(), "la contraseña del certificado no es correcta");
  }
}

TEST(P12EnDER, LasIteracionesYElNULLSeEscribenAlReconstruirAunqueFalten) {
  struct caso {
    const char* nombre;
    bool conIteraciones, conNulo;
  };
  const caso casos[] = {
      {"sin iteraciones: vale una", false, true},
      {"sin parámetros NULL", true, false},
      {"sin ninguno de los dos", false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::pedidoBER b;
    // The MAC has to be made with one iteration, because that is the count assumed when the field
    // is missing; with another, the check before rebuilding would fail.
    b.iteraciones = 1;
    b.conIteraciones = c.conIteraciones;
    b.conNulo = c.conNulo;
    const auto r = velarta::p12EnDER(prueba::pfxEnBER(derDePrueba(), b), "secreto");
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    // MacData { DigestInfo { { OID, NULL }, digest }, salt, iterations 1 }
    d::lector l(*r);
    // The reader moves forward only, so the fields are taken in file order: version and content
    // are skipped to reach MacData, and later the digest and the salt are skipped to reach the
    // count.
    auto todo = l.entrar(0x30);
    ASSERT_TRUE(todo.has_value());
    (void)todo->leerElemento();
    (void)todo->leerElemento();
    auto macData = todo->entrar(0x30);
    ASSERT_TRUE(macData.has_value());
    auto info = macData->entrar(0x30);
    ASSERT_TRUE(info.has_value());
    auto alg = info->leer(0x30);
    ASSERT_TRUE(alg.has_value());
    // The SHA-256 OID followed by NULL, also in the rows whose input had no NULL.
    EXPECT_EQ(hexa(alg->contenido),
              "0609608648016503040201"
              "0500");
    (void)info->leerElemento();
    (void)macData->leerElemento();
    auto it = macData->leer(0x02);
    ASSERT_TRUE(it.has_value());
    // The count is written out even when the input left it to the default of 1.
    EXPECT_EQ(hexa(it->completo), "020101");
    EXPECT_TRUE(macData->vacio());
    EXPECT_TRUE(prueba::macDe(*r, "secreto").verifica);
  }
}

// Three kinds of failure are told apart: an unsupported MAC algorithm is named by its OID, a
// missing macData or a count out of range is a damaged file, and a stored MAC that does not match
// is reported as a wrong password.
TEST(P12EnDER, ErroresDeArchivosQueHayQueConvertir) {
  struct caso {
    const char* nombre;
    prueba::pedidoBER b;
    std::string error;
  };
  prueba::pedidoBER md5;
  md5.mac = EVP_md5();
  prueba::pedidoBER sinMac;
  sinMac.mac = nullptr;
  // Counts outside 1 to 10,000,000 are refused before any hashing (the MAC
  // itself is made with 2048).
  prueba::pedidoBER ceroIteraciones;
  ceroIteraciones.iteracionesDeclaradas = 0;
  prueba::pedidoBER demasiadas;
  demasiadas.iteracionesDeclaradas = 10'000'001;
  // The stored MAC must have the whole length: a prefix of the right MAC, or
  // the right MAC with a byte more, is a wrong MAC.
  const auto conLargo = [](long largo) {
    prueba::pedidoBER b;
    b.largoMac = largo;
    return b;
  };
  const std::string kContrasena = "la contraseña del certificado no es correcta";
  const caso casos[] = {
      {"MAC con MD5", md5, "tipo de protección del certificado no admitido: 1.2.840.113549.2.5"},
      {"sin macData", sinMac, kDanado},
      {"cero iteraciones", ceroIteraciones, kDanado},
      {"10.000.001 iteraciones", demasiadas, kDanado},
      {"MAC guardado sin su último byte", conLargo(31), kContrasena},
      {"MAC guardado vacío", conLargo(0), kContrasena},
      {"MAC guardado con un byte de más", conLargo(33), kContrasena},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::p12EnDER(prueba::pfxEnBER(derDePrueba(), c.b), "secreto");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texto(), c.error);
  }
}

// The same protection passes untouched in a DER file; it is refused here because a BER safe calls
// for a new MAC.
TEST(P12EnDER, PBMAC1NoEstaEnLaTablaDeConversion) {
  const auto& pki = prueba::pkiDePrueba();
  prueba::pedidoP12 p;
  p.llave = pki.firma.clave.get();
  p.certificados = {pki.firma.cert.get()};
  p.integridad = prueba::mac::pbmac1;
  const std::string der = prueba::armarP12(p);
  // Keep the PBMAC1 MacData, make the safe BER.
  d::lector l(der);
  auto todo = l.entrar(0x30);
  const auto version = todo->leerElemento();
  const auto auth = todo->leerElemento();
  const auto macData = todo->leerElemento();
  // contenido is the inside of the sequence, so this reader starts directly at the content type,
  // with [0] next.
  d::lector a(auth->contenido);
  const auto tipo = a.leerElemento();
  auto cero = a.entrar(0xA0);
  const auto segura = cero->leer(0x04);
  // The file is put together again with its version, type and MacData copied whole, and only the
  // safe and its wrappers turned into BER. The MacData therefore still names PBMAC1 when p12EnDER
  // reads it.
  const std::string ber = prueba::indefinido(
      0x30, std::string(version->completo) +
                prueba::indefinido(
                    0x30, std::string(tipo->completo) +
                              prueba::indefinido(0xA0, prueba::octetosEnTrozos(prueba::aBER(segura->contenido)))) +
                std::string(macData->completo));
  const auto r = velarta::p12EnDER(ber, "secreto");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texto(), "tipo de protección del certificado no admitido: 1.2.840.113549.1.5.14");
}

// An independent reader, the openssl program, has to accept the rebuilt file, so a mistake shared
// by the library and the test helpers would show.
TEST(P12EnDER, ElPFXReconstruidoSeAbreConOpenssl) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  prueba::pedidoBER b;
  const std::string ber = prueba::pfxEnBER(derDePrueba(), b);
  const auto r = velarta::p12EnDER(ber, "secreto");
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  prueba::carpetaTemporal t;
  prueba::escribir(t / "reconstruido.p12", *r);
  // The empty configuration keeps the machine's own OpenSSL settings from affecting the result.
  const std::map<std::string, std::string> entorno = {{"CLAVE_P12", "secreto"}, {"OPENSSL_CONF", "/dev/null"}};
  const auto info = prueba::ejecutarPrograma(
      "openssl", {"pkcs12", "-in", (t / "reconstruido.p12").string(), "-info", "-noout", "-passin", "env:CLAVE_P12"},
      entorno);
  ASSERT_EQ(info.codigo, 0) << info.err;
  EXPECT_NE(info.err.find("MAC: sha256, Iteration 2048"), std::string::npos) << info.err;
  // 32 is the size of a SHA-256 MAC and 8 the length of the salt salBER01, kept from the BER
  // input.
  EXPECT_NE(info.err.find("MAC length: 32, salt length: 8"), std::string::npos) << info.err;
  const auto certs = prueba::ejecutarPrograma(
      "openssl", {"pkcs12", "-in", (t / "reconstruido.p12").string(), "-nokeys", "-passin", "env:CLAVE_P12"}, entorno);
  ASSERT_EQ(certs.codigo, 0) << certs.err;
  EXPECT_NE(certs.out.find("subject=O = Velarta Pruebas, CN = Ciudadana de Pruebas"), std::string::npos) << certs.out;
  // A wrong password must fail on the MAC itself, which shows that the successful runs above did
  // verify it.
  const auto mala = prueba::ejecutarPrograma(
      "openssl", {"pkcs12", "-in", (t / "reconstruido.p12").string(), "-nokeys", "-passin", "pass:otra"}, entorno);
  EXPECT_NE(mala.codigo, 0);
  EXPECT_NE(mala.err.find("Mac verify error: invalid password?"), std::string::npos) << mala.err;
}

}  // namespace
