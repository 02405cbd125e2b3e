// Level B-T of XAdES and FacturaE against a real local timestamp authority,
// checked by tools that know nothing of Velarta: xmlsec1 verifies the
// signature, lxml (libxml2's canonicaliser) gives the canonical
// ds:SignatureValue, and openssl ts -verify checks the token over its
// digest. The signed bytes are compared with level B's, made with the same
// identifiers.
#define OPENSSL_SUPPRESS_DEPRECATED  // RAND_set_rand_method: the fixed identifiers below
#include "xades/xades.hpp"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "base/base64.hpp"
#include "p12/apoyo_sellador.hpp"
#include "xades/apoyo_xades.hpp"

namespace {

using velarta::colocacion;
using velarta::funcionHash;
using velarta::opcionesXML;
namespace xades = velarta::xades;

// Fixed so that the signing time cannot differ between the level B and the level T signature of
// one case. firmar passes it with an offset of 3600 seconds.
const velarta::instante kCuando{std::chrono::seconds(1709626021)};

// While it lives, OpenSSL's random source gives one fixed sequence from its
// start: two signatures made each under one of these have the same Ids.
class azarFijo final {
 public:
  // The initialiser saves the current method before the body installs the fixed one. In the other
  // order the destructor would put the fixed one back and the random source would never return.
  azarFijo() : antes_(RAND_get_rand_method()) {
    // The sequence restarts here, in each constructor, because the state is static and keeps its
    // value after an object dies. It must not be zero: the shifts and xors of bytes() turn zero
    // into zero again.
    estado_ = 88172645463325252ULL;
    RAND_set_rand_method(&metodo_);
  }
  // Puts back what was there at construction, so objects must die in the reverse order of their
  // creation. In firmar the object ends with the call.
  ~azarFijo() { RAND_set_rand_method(antes_); }
  // A copy would restore the saved method a second time, at the end of its own life.
  azarFijo(const azarFijo&) = delete;
  azarFijo& operator=(const azarFijo&) = delete;

 private:
  // One xorshift step for each byte asked for, keeping bits 24 to 31 of the state. It is static
  // because RAND_METHOD holds plain function pointers, with no object to pass. The result 1 tells
  // OpenSSL that the bytes were produced.
  static int bytes(unsigned char* b, int n) {
    for (int i = 0; i < n; ++i) {
      estado_ ^= estado_ << 13;
      estado_ ^= estado_ >> 7;
      estado_ ^= estado_ << 17;
      b[i] = static_cast<unsigned char>(estado_ >> 24);
    }
    return 1;
  }
  static int listo() { return 1; }
  // Shared by all instances: a second one created while the first lives would restart the first
  // one's sequence.
  static inline unsigned long long estado_ = 0;
  // The slots are seed, bytes, cleanup, add, pseudorand and status. The same function serves the
  // two that give bytes, so either way of asking advances the one sequence, and status reports a
  // source that is ready.
  static inline RAND_METHOD metodo_ = {nullptr, bytes, nullptr, nullptr, bytes, listo};
  // Only borrowed from OpenSSL, never freed.
  const RAND_METHOD* antes_;
};

// A signature whose identifiers are the fixed sequence's, unless `azar`.
velarta::resultado_o<std::string> firmar(std::string_view datos, const opcionesXML& o, bool azar = false) {
  // A function-local static: the identity is made on the first call and then shared by the tests,
  // so both signatures of a comparison use the same key and chain.
  static const auto id = prueba::identidad("firma");
  // Declared outside the `if` so that it lives until firmarXML has returned. That includes the
  // time spent in the `sellar` callback, which firmarXML calls.
  std::optional<azarFijo> fijo;
  // A document that already carries a signature made with the fixed sequence needs `azar`, or the
  // new signature would repeat its Ids.
  if (!azar) fijo.emplace();
  return velarta::firmarXML(datos, *id.clave, id.cadena, o, kCuando, std::chrono::seconds(3600));
}

// For each ds:Signature of the file, in document order: the Algorithm of
// its SignatureTimeStamp's CanonicalizationMethod, the digest (named by
// hashlib) of lxml's inclusive canonical form of its ds:SignatureValue in
// hexadecimal, and the EncapsulatedTimeStamp text; "-" for what is missing.
const char* kSellos = R"(
import hashlib, sys
from lxml import etree
DS = "{http://www.w3.org/2000/09/xmldsig#}"
XA = "{http://uri.etsi.org/01903/v1.3.2#}"
for firma in etree.parse(sys.argv[1]).iter(DS + "Signature"):
    valor = firma.find(DS + "SignatureValue")
    huella = hashlib.new(sys.argv[2], etree.tostring(valor, method="c14n", with_comments=False)).hexdigest()
    sello = firma.find(DS + "Object/" + XA + "QualifyingProperties/" + XA + "UnsignedProperties/" + XA +
                       "UnsignedSignatureProperties/" + XA + "SignatureTimeStamp")
    if sello is None:
        print("- %s -" % huella)
        continue
    metodo = sello.find(DS + "CanonicalizationMethod")
    print("%s %s %s" % (metodo.get("Algorithm"), huella, "".join(sello.find(XA + "EncapsulatedTimeStamp").text.split())))
)";

// One line of the script's output. For a signature without a timestamp `metodo` is "-" and `token`
// is empty, while `huella` is still filled.
struct selloLeido {
  std::string metodo, huella, token;  // huella and token as raw bytes
};

// Runs kSellos over a copy of `doc` on disk. With -c, sys.argv[0] is "-c" itself, so the path
// arrives as argv[1] and the hash name as argv[2], in the lower case that hashlib uses, such as
// sha256.
std::vector<selloLeido> sellosDe(const std::string& doc, funcionHash h) {
  prueba::carpetaTemporal t;
  prueba::escribir(t / "firmado.xml", doc);
  const auto s = prueba::ejecutarPrograma("/usr/bin/python3", {"-c", kSellos, (t / "firmado.xml").string(),
                                                               velarta::minusculas(velarta::nombreOpenSSL(h))});
  // Does not stop the function: the lines printed before a failure are still read, and the
  // callers' counts then fail as well.
  EXPECT_EQ(s.codigo, 0) << s.err;
  std::vector<selloLeido> r;
  std::istringstream lineas(s.out);
  std::string m, hx, b64;
  // Each line has exactly three words, because the script prints "-" for a missing part and
  // removes the white space inside the token.
  while (lineas >> m >> hx >> b64) {
    std::string huella;
    // Two digits make one byte: "ff" gives 255. A SHA-256 digest goes from 64 characters to 32
    // bytes.
    for (std::size_t i = 0; i + 1 < hx.size(); i += 2)
      huella += static_cast<char>(std::stoi(hx.substr(i, 2), nullptr, 16));
    // An empty token means that there is no timestamp, and comprobarSellos skips it. Broken base64
    // must not look like that, so it becomes a non-empty text, which is counted and then fails
    // openssl's check.
    r.push_back({m, huella, b64 == "-" ? "" : velarta::deBase64(b64).value_or("base64 roto")});
  }
  return r;
}

// Every signature of `doc` verified by xmlsec1, and each timestamp by openssl
// over lxml's canonical SignatureValue; `sellos` is how many there must be.
void comprobarSellos(const std::string& doc, funcionHash h, std::size_t sellos) {
  const auto ids = prueba::idsDeFirmas(doc);
  prueba::carpetaTemporal t;
  prueba::escribir(t / "firmado.xml", doc);
  // xmlsec1 checks one signature per run, so each is named by its Id; one run over the file would
  // leave the others of a cosigned document unchecked.
  for (const auto& id : ids) {
    const auto s = prueba::verificarConXmlsec(t / "firmado.xml", id);
    EXPECT_EQ(s.codigo, 0) << id << ": " << s.err;
  }
  // Without this count a document with no timestamp would pass, since the loop would have nothing
  // to check.
  std::size_t vistos = 0;
  for (const auto& s : sellosDe(doc, h)) {
    if (s.token.empty()) continue;
    ++vistos;
    // A verifier canonicalises ds:SignatureValue by the method declared in the timestamp. The
    // digest checked below comes from lxml's own canonical form, so the declaration has to be
    // tested separately.
    EXPECT_EQ(s.metodo, xades::kC14n);
    const auto v = prueba::verificarSello(s.token, s.huella);
    EXPECT_TRUE(prueba::selloVerificado(v)) << v.out << v.err;
  }
  EXPECT_EQ(vistos, sellos);
}

// `con` is `sin` with one insertion, `inicio` … `fin`, at byte `donde` of `sin`.
void unaInsercion(const std::string& sin, const std::string& con, std::size_t donde, std::string_view inicio,
                  std::string_view fin) {
  // An ASSERT leaves only this helper, not the test that called it. It comes first because substr
  // throws when it starts at npos.
  ASSERT_NE(donde, std::string::npos);
  // The sizes are unsigned: with a shorter `con` the subtractions below would wrap round.
  ASSERT_GT(con.size(), sin.size());
  // With `sin` "abXY", `con` "ab12XY" and `donde` 2, the heads "ab" are equal, the tails "XY" are
  // equal, and the new text is the 6 - 4 = 2 bytes at 2, "12".
  EXPECT_EQ(con.substr(0, donde), sin.substr(0, donde));
  EXPECT_EQ(con.substr(con.size() - (sin.size() - donde)), sin.substr(donde));
  const std::string nuevo = con.substr(donde, con.size() - sin.size());
  EXPECT_TRUE(nuevo.starts_with(inicio)) << nuevo;
  EXPECT_TRUE(nuevo.ends_with(fin)) << nuevo;
}

// The position just after the end tag, where level T text must begin. A missing tag returns npos
// as it is: adding the length would wrap to a small position that looks valid.
std::size_t trasPropiedades(const std::string& doc) {
  const auto p = doc.find("</xades:SignedProperties>");
  return p == std::string::npos ? p : p + std::string_view("</xades:SignedProperties>").size();
}

opcionesXML en(colocacion donde, funcionHash h = funcionHash::sha256) {
  opcionesXML o;
  o.donde = donde;
  o.hash = h;
  return o;
}

// The default namespace and `p` are in scope inside the root. Inclusive canonical XML writes them
// on ds:SignatureValue when it is taken alone, so in an enveloped signature a digest made without
// them does not match.
const std::string kXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc xmlns=\"urn:por-defecto\" xmlns:p=\"urn:prefijo\">"
    "<p:uno a=\"1\">Señal</p:uno></doc>\n";
// Each of the two accented letters is one byte here and two in UTF-8. A position worked out in a
// UTF-8 copy would be two bytes too far in this text.
const std::string kLatin1 =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<raiz xmlns:e=\"urn:e\"><e:nombre>Jos\xE9 "
    "Mu\xF1oz</e:nombre></raiz>";
const std::string kFactura =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fe:Facturae xmlns:fe=\"http://www.facturae.es/Facturae/2014/"
    "v3.2.1/Facturae\"><FileHeader><SchemaVersion>3.2.1</SchemaVersion></FileHeader><Parties/>"
    "<Invoices><Invoice><Importe>12.50</Importe></Invoice></Invoices></fe:Facturae>";
// The length is given because a zero byte follows the first nine; a plain literal would end there.
const std::string kBinario = std::string("%PDF-1.7\n\0\x01\xFF binario", 19);

struct caso {
  const char* nombre;
  std::string datos;
  opcionesXML o;
};

// Returns a new vector at each call, so a test may change the options of its own copies.
std::vector<caso> casos() {
  return {
      {"envuelta, con espacios de nombres en la raíz", kXml, en(colocacion::envuelta)},
      {"envuelta ISO-8859-1", kLatin1, en(colocacion::envuelta)},
      {"envolvente de XML", kXml, en(colocacion::envolvente)},
      {"envolvente de binario, RSA-SHA512", kBinario, en(colocacion::envolvente, funcionHash::sha512)},
      {"separada de XML, RSA-SHA384", kXml, en(colocacion::separada, funcionHash::sha384)},
      {"separada de binario", kBinario, en(colocacion::separada)},
      {"FacturaE", kFactura, en(colocacion::facturae)},
  };
}

TEST(SelloXAdES, CadaColocacionLlevaUnSelloQueOpensslCompruebaYNadaFirmadoCambia) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  prueba::autoridadDeSellos tsa;
  // A copy, not a reference: level B is signed first with the options as they are, and `sellar` is
  // added for the second signature only.
  for (auto c : casos()) {
    SCOPED_TRACE(c.nombre);
    const auto b = firmar(c.datos, c.o);
    ASSERT_TRUE(b.has_value()) << b.error().texto();
    c.o.sellar = tsa.sellador();
    const auto t = firmar(c.datos, c.o);
    ASSERT_TRUE(t.has_value()) << t.error().texto();
    // The signing input is the same in both, so any difference outside the unsigned properties
    // means that the timestamp altered something already signed.
    unaInsercion(
        *b, *t, trasPropiedades(*b),
        "<xades:UnsignedProperties><xades:UnsignedSignatureProperties><xades:SignatureTimeStamp Id=\"Signature-",
        "</xades:EncapsulatedTimeStamp></xades:SignatureTimeStamp></xades:UnsignedSignatureProperties>"
        "</xades:UnsignedProperties>");
    comprobarSellos(*t, c.o.hash, 1);
  }
  // One token per case: the level B signatures asked for none, and no level T signature asked
  // twice.
  EXPECT_EQ(tsa.dados(), static_cast<int>(casos().size()));
}

TEST(SelloXAdES, UnFalloDeLaAutoridadLlegaTalCualYNoHayFirma) {
  int llamadas = 0;
  opcionesXML o = en(colocacion::envuelta);
  // Counts its calls and fails with a recognisable text, without any network access.
  o.sellar = [&](funcionHash, std::string_view) -> velarta::resultado_o<std::string> {
    ++llamadas;
    return velarta::falla("la autoridad de sellado http://127.0.0.1:9/ no responde");
  };
  for (const auto donde : {colocacion::envuelta, colocacion::envolvente, colocacion::separada, colocacion::facturae}) {
    o.donde = donde;
    const auto r = firmar(donde == colocacion::facturae ? kFactura : kXml, o);
    ASSERT_FALSE(r.has_value());
    // The text must arrive unchanged, with nothing put before or after it.
    EXPECT_EQ(r.error().texto(), "la autoridad de sellado http://127.0.0.1:9/ no responde");
  }
  // One call for each of the four placements, so a failed request is not tried again.
  EXPECT_EQ(llamadas, 4);
  // The same failure through the other way in, where the timestamp is added to a finished
  // signature. These options have no `sellar`, so the counter does not move here.
  const auto b = firmar(kXml, en(colocacion::envuelta));
  ASSERT_TRUE(b.has_value());
  const auto r = velarta::conSelloDeTiempoXML(*b, o.sellar);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texto(), "la autoridad de sellado http://127.0.0.1:9/ no responde");
}

TEST(SelloXAdES, SeAnadeALasFirmasDeVelartaSinTocarSusBytes) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  prueba::autoridadDeSellos tsa;
  for (const auto& c : casos()) {
    SCOPED_TRACE(c.nombre);
    const auto b = firmar(c.datos, c.o);
    ASSERT_TRUE(b.has_value()) << b.error().texto();
    // Runs outside azarFijo, and needs no fixed identifiers because the input itself is the text
    // to compare with. The hash is passed again to match the one used in the signature.
    const auto t = velarta::conSelloDeTiempoXML(*b, tsa.sellador(), c.o.hash);
    ASSERT_TRUE(t.has_value()) << t.error().texto();
    // The Id begins with SignatureTimeStamp- on this path, and with Signature- when firmarXML adds
    // the timestamp while signing.
    unaInsercion(*b, *t, trasPropiedades(*b),
                 "<xades:UnsignedProperties><xades:UnsignedSignatureProperties><xades:SignatureTimeStamp "
                 "Id=\"SignatureTimeStamp-",
                 "</xades:UnsignedProperties>");
    comprobarSellos(*t, c.o.hash, 1);
  }
}

// A signature made by xmlsec1 from a template: ISO-8859-1 with a character
// above 127 before it, XML-DSig as the default namespace (no ds: prefix in
// scope), XAdES under the prefix etsi with an empty-element
// UnsignedProperties.
std::string firmaAjena(const std::string& propiedades) {
  const auto& d = prueba::pki();
  // xmlsec1 fills in the empty DigestValue, SignatureValue and X509Data. `propiedades` falls
  // outside the signed properties and inside the Signature, which the enveloped-signature
  // transform removes from the document's digest, so text added there later breaks neither
  // reference.
  const std::string plantilla =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<raiz xmlns:e=\"urn:e\"><e:n>Mu\xF1oz</e:n>"
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"ajena\"><SignedInfo>"
      "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
      "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><Reference URI=\"\">"
      "<Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></Transforms>"
      "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
      "<Reference Type=\"http://uri.etsi.org/01903#SignedProperties\" URI=\"#ajena-props\">"
      "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference></SignedInfo>"
      "<SignatureValue/><KeyInfo><X509Data/></KeyInfo><Object>"
      "<etsi:QualifyingProperties xmlns:etsi=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#ajena\">"
      "<etsi:SignedProperties Id=\"ajena-props\"><etsi:SignedSignatureProperties><etsi:SigningTime>"
      "2026-12-01T10:00:00Z</etsi:SigningTime></etsi:SignedSignatureProperties></etsi:SignedProperties>" +
      propiedades + "</etsi:QualifyingProperties></Object></Signature></raiz>\n";
  prueba::carpetaTemporal t;
  prueba::escribir(t / "plantilla.xml", plantilla);
  // The document has no DTD, so --id-attr must say that Id is an identifier of SignedProperties,
  // or "#ajena-props" would not resolve. The certificate after the comma goes with the key and is
  // what X509Data receives.
  const auto s = prueba::ejecutarPrograma(
      "xmlsec1", {"--sign", "--privkey-pem", (d / "firma.key").string() + "," + (d / "firma.pem").string(),
                  "--id-attr:Id", "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", "--output",
                  (t / "firmado.xml").string(), (t / "plantilla.xml").string()});
  EXPECT_EQ(s.codigo, 0) << s.err;
  return prueba::leer(t / "firmado.xml");
}

TEST(SelloXAdES, SeAnadeAUnaFirmaAjenaConOtrosPrefijosYOtraCodificacion) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  prueba::autoridadDeSellos tsa;
  struct ajena {
    const char* nombre;
    std::string propiedades;  // after SignedProperties
    std::string_view tras;    // where the new text goes: after this text of the input
    std::string_view inicio;  // how it begins
    std::string_view fin;     // and ends
  };
  // These cover the three starting points: an empty container to open, a list to append to, and no
  // container at all. The new elements must take the prefix etsi, not xades.
  const ajena casos[] = {
      {"UnsignedProperties vacía", "<etsi:UnsignedProperties/>", "<etsi:UnsignedProperties",
       "><etsi:UnsignedSignatureProperties><etsi:SignatureTimeStamp",
       "</etsi:UnsignedSignatureProperties></etsi:UnsignedProperties>"},
      {"UnsignedSignatureProperties con otra propiedad",
       "<etsi:UnsignedProperties><etsi:UnsignedSignatureProperties><etsi:Otra/>"
       "</etsi:UnsignedSignatureProperties></etsi:UnsignedProperties>",
       "<etsi:Otra/>", "<etsi:SignatureTimeStamp", "</etsi:EncapsulatedTimeStamp></etsi:SignatureTimeStamp>"},
      {"sin UnsignedProperties", "", "</etsi:SignedProperties>", "<etsi:UnsignedProperties>",
       "</etsi:SignatureTimeStamp></etsi:UnsignedSignatureProperties></etsi:UnsignedProperties>"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string b = firmaAjena(c.propiedades);
    const auto t = velarta::conSelloDeTiempoXML(b, tsa.sellador());
    ASSERT_TRUE(t.has_value()) << t.error().texto();
    // The empty-element tag loses its "/" and gets an end tag; everything
    // else of the input stays.
    const bool vacia = c.propiedades.ends_with("/>") && c.tras == "<etsi:UnsignedProperties";
    // In the first case `tras` stops before the "/>", so this is the position of the slash.
    const std::size_t donde = b.find(c.tras) + c.tras.size();
    // Skips the two characters "/>". What remains is an open tag without its end, and the inserted
    // text therefore begins with ">".
    const std::string sin = vacia ? b.substr(0, donde) + b.substr(donde + 2) : b;
    unaInsercion(sin, *t, donde, c.inicio, c.fin);
    EXPECT_NE(t->find("<ds:CanonicalizationMethod xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\""), std::string::npos);
    prueba::carpetaTemporal dir;
    prueba::escribir(dir / "t.xml", *t);
    // The root is the only trust anchor. The intermediate is given as untrusted, just to complete
    // the chain from the signer's certificate.
    const auto v = prueba::ejecutarPrograma(
        "xmlsec1", {"--verify", "--trusted-pem", (prueba::pki() / "raiz.pem").string(), "--untrusted-pem",
                    (prueba::pki() / "intermedia.pem").string(), "--id-attr:Id",
                    "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", (dir / "t.xml").string()});
    EXPECT_EQ(v.codigo, 0) << v.err;
    // No hash was passed to conSelloDeTiempoXML, so this also fixes SHA-256 as its default. The
    // script searches by namespace, so the prefix etsi does not matter to it.
    const auto sellos = sellosDe(*t, funcionHash::sha256);
    // Must stop the test on failure, because the next line reads the first element.
    ASSERT_EQ(sellos.size(), 1u);
    EXPECT_TRUE(prueba::selloVerificado(prueba::verificarSello(sellos[0].token, sellos[0].huella)));
  }
}

TEST(SelloXAdES, SoloSeSellanLasFirmasQueNoTienenSello) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  prueba::autoridadDeSellos tsa;
  opcionesXML o = en(colocacion::envuelta);
  o.sellar = tsa.sellador();
  const auto primera = firmar(kXml, o);
  ASSERT_TRUE(primera.has_value()) << primera.error().texto();
  opcionesXML co = en(colocacion::envuelta);
  co.cofirmar = true;
  // `azar` is true because the fixed sequence would give this signature the Ids of the first. `co`
  // has no `sellar`, so the new signature stays at level B.
  const auto dos = firmar(*primera, co, true);
  ASSERT_TRUE(dos.has_value()) << dos.error().texto();
  const auto t = velarta::conSelloDeTiempoXML(*dos, tsa.sellador());
  ASSERT_TRUE(t.has_value()) << t.error().texto();
  // One token for `primera` and one for the cosignature; a third would mean that the first was
  // stamped again.
  EXPECT_EQ(tsa.dados(), 2);
  // The first signature's bytes are all there: the new text went into the second.
  EXPECT_EQ(t->substr(0, primera->rfind("</doc>")), primera->substr(0, primera->rfind("</doc>")));
  comprobarSellos(*t, funcionHash::sha256, 2);
  // With nothing left to stamp the call is an error, not a copy of the input, and the count below
  // shows that no token was requested.
  const auto otra = velarta::conSelloDeTiempoXML(*t, tsa.sellador());
  ASSERT_FALSE(otra.has_value());
  EXPECT_EQ(otra.error().texto(), "todas las firmas del XML tienen ya sello de tiempo");
  EXPECT_EQ(tsa.dados(), 2);
}

TEST(SelloXAdES, LoQueNoSePuedeSellarDiceSuMotivo) {
  // Fails the test if it is called at all: the document must be refused before a timestamp is
  // requested.
  const auto nunca = [](funcionHash, std::string_view) -> velarta::resultado_o<std::string> {
    ADD_FAILURE() << "no se debía pedir un sello";
    return velarta::falla("no");
  };
  const std::string dsig = "http://www.w3.org/2000/09/xmldsig#";
  // The last two documents each lack one thing: the third has a SignatureValue but no XAdES
  // properties, the fourth the reverse. Their errors quote the signature's Id.
  const struct {
    const char* nombre;
    std::string doc;
    std::string error;
  } casos[] = {
      {"sin firmas", "<a><b/></a>", "el XML no tiene ninguna firma"},
      {"no es XML", "esto no", "no es un XML"},
      {"XML-DSig sin propiedades XAdES",
       "<a><ds:Signature xmlns:ds=\"" + dsig +
           "\" Id=\"s1\"><ds:SignedInfo/><ds:SignatureValue>AA==</ds:SignatureValue>"
           "</ds:Signature></a>",
       "la firma \"s1\" no es XAdES: no tiene xades:QualifyingProperties"},
      {"XAdES sin SignatureValue",
       "<ds:Signature xmlns:ds=\"" + dsig +
           "\" Id=\"s2\"><ds:Object><x:QualifyingProperties "
           "xmlns:x=\"http://uri.etsi.org/01903/v1.3.2#\"/></ds:Object></ds:Signature>",
       "la firma \"s2\" no tiene ds:SignatureValue"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::conSelloDeTiempoXML(c.doc, nunca);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texto(), c.error);
  }
}

}  // namespace
