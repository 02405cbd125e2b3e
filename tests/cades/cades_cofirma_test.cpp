/*
 * Adds signers to CMS signatures and checks both that the result verifies and that what was
 * already there survives. The usual path is firmar for the base, cofirmar for each further signer,
 * desmontar to split the output for byte comparisons, and verificarCMS for an independent verdict.
 * Those two wrappers throw on failure, so tests that expect a refusal call cofirmarCAdES directly
 * and compare the exact error text. Malformed or unusual inputs are put together from DER
 * elements, mostly cut from a valid signature. The closing tests feed hand-made signer bytes to
 * resumenDe and resumenPrevio, which find the digest that the signers of a detached signature
 * share.
 */
#include "cades/cades.hpp"

#include <gtest/gtest.h>
#include <openssl/cms.h>

#include "cades/apoyo_cades.hpp"

namespace {

using namespace velarta;
using prueba::bytes;
using prueba::desmontar;
using prueba::hex;
using prueba::laIdentidad;
using prueba::momentoDePrueba;
using prueba::verificarCMS;
using namespace prueba::oidCMS;

// Expected when the input's structure is refused. The tests compare the whole text, so any change
// of wording in the library has to be made here too.
const std::string kNoAmpliable = "no es una firma CAdES que se pueda ampliar";
// Expected when the input is well formed but detached, and its signers give no common digest under
// the algorithm asked for.
const std::string kSinDatos = "la firma no lleva los datos dentro y no se puede saber con seguridad qué se firmó";

// The non-ASCII letter and the bare final newline would show up any text or line-end conversion
// when the verified content is compared with this.
const std::string kDocumento = "Contrato de arrendamiento, versión definitiva.\n";

// When co-signing, `dentro` does not decide the layout: the tests pass values that contradict the
// base signature and expect its encapsulated content unchanged.
opcionesCMS opcionesCon(funcionHash h, bool dentro, bool soloCert = false) {
  opcionesCMS o;
  o.hash = h;
  o.dentro = dentro;
  o.soloCert = soloCert;
  return o;
}

// Throws instead of using a gtest assertion because ASSERT macros cannot be used in a function
// that returns a value. The exception ends the test with the library's message.
std::string firmar(std::string_view doc, const opcionesCMS& o, const prueba::identidadPrueba& id = laIdentidad()) {
  auto r = firmarCAdES(doc, *id.clave, id.cadena, o, momentoDePrueba());
  if (!r) throw std::runtime_error("firmarCAdES: " + r.error().texto());
  return *r;
}

// Only for co-signatures that must succeed. The moment passed is the same as in firmar, so signing
// time does not tell the signers apart.
std::string cofirmar(std::string_view firma, const opcionesCMS& o, const prueba::identidadPrueba& id = laIdentidad()) {
  auto r = cofirmarCAdES(firma, *id.clave, id.cadena, o, momentoDePrueba());
  if (!r) throw std::runtime_error("cofirmarCAdES: " + r.error().texto());
  return *r;
}

// Built on first use and kept until the program ends, so the returned reference and the
// certificates in it stay valid across tests.
const prueba::identidadPrueba& otraIdentidad() {
  static const prueba::identidadPrueba id = prueba::identidadDe("sinuso");
  return id;
}

// Counts the times `pieza` occurs in `todo`.
std::size_t veces(std::string_view todo, std::string_view pieza) {
  std::size_t n = 0;
  // The search resumes one byte after each match, not after its end, so overlapping matches count:
  // "aa" occurs twice in "aaa".
  for (auto p = todo.find(pieza); p != std::string_view::npos; p = todo.find(pieza, p + 1)) ++n;
  return n;
}

// A ContentInfo around SignedData fields given as whole elements.
std::string contenidoFirmado(const std::string& campos, const std::string& tipo = kIdSignedData) {
  // The nesting is SEQUENCE { type, [0] { SEQUENCE { campos } } }. Nothing checks `campos`, which
  // lets callers leave fields out or add some, and `tipo` can be replaced to mislabel an otherwise
  // good body.
  return der::elementoDER(0x30, tipo + der::elementoDER(0xA0, der::elementoDER(0x30, campos)));
}

// The third signer is the first one again, so its chain reaches the co-signing code twice and must
// not be stored twice.
TEST(CofirmarCAdES, DosYTresFirmantesVerificanYCadaCertificadoVaUnaVez) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  for (const bool dentro : {true, false}) {
    SCOPED_TRACE(dentro ? "con el documento dentro" : "separada");
    const std::string una = firmar(kDocumento, opcionesCon(funcionHash::sha256, dentro));
    // Both co-signatures pass a fixed `dentro`, true and then false, so in each round one of them
    // disagrees with the base and must not alter its layout.
    const std::string dos = cofirmar(una, opcionesCon(funcionHash::sha256, true), otraIdentidad());
    const std::string tres = cofirmar(dos, opcionesCon(funcionHash::sha256, false));
    // A detached signature needs the document handed to the verifier; an attached one must verify
    // from its own content alone.
    const std::optional<std::string> separado = dentro ? std::nullopt : std::optional<std::string>(kDocumento);

    for (const auto* firma : {&dos, &tres}) {
      const auto v = verificarCMS(*firma, separado);
      EXPECT_TRUE(v.correcta()) << v.s.err;
      EXPECT_EQ(v.contenido, kDocumento);
    }
    const auto cms = desmontar(tres);
    EXPECT_EQ(cms.firmantes.size(), 3u);
    const auto& a = laIdentidad().cadena;
    const auto& b = otraIdentidad().cadena;
    // Three certificates come from the first chain and one from the second identity. A count of 2
    // for any of the first three would mean the third signer's chain was appended again.
    for (const auto* c : {&a[0], &a[1], &a[2], &b[0]}) EXPECT_EQ(veces(cms.certificados, c->der()), 1u);
    // Earlier parts first and byte for byte, the new ones after them.
    const auto cmsUna = desmontar(una);
    const auto cmsDos = desmontar(dos);
    // Comparing the whole field also fixes the order, which is that of arrival, and shows that no
    // further certificate slipped in.
    EXPECT_EQ(cms.certificados, a[0].der() + a[1].der() + a[2].der() + b[0].der());
    EXPECT_EQ(cms.encapsulado, cmsUna.encapsulado);
    // Earlier signers must be an exact prefix of the new list; re-encoding or reordering them
    // would break this even if every signature still verified.
    EXPECT_TRUE(cmsDos.firmantesContenido.starts_with(cmsUna.firmantesContenido));
    EXPECT_TRUE(cms.firmantesContenido.starts_with(cmsDos.firmantesContenido));
    // Three signers using SHA-256 leave a single AlgorithmIdentifier. Its length 0x0D is 13: 11
    // bytes of OID element plus the two of the NULL.
    EXPECT_EQ(hex(cms.algoritmos), hex(bytes({0x30, 0x0D}) + kSha256 + bytes({0x05, 0x00})));
  }
}

// The tests above rely on openssl cms -verify checking every SignerInfo, not
// just one: a co-signature with one bad signature value, whichever it is,
// must fail, and the same bytes put back together unchanged must pass.
TEST(CofirmarCAdES, OpensslCompruebaCadaFirmanteDeUnaCofirma) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  for (const bool dentro : {true, false}) {
    SCOPED_TRACE(dentro ? "con el documento dentro" : "separada");
    const std::string una = firmar(kDocumento, opcionesCon(funcionHash::sha256, dentro));
    const std::string tres = cofirmar(cofirmar(una, opcionesCon(funcionHash::sha256, false), otraIdentidad()),
                                      opcionesCon(funcionHash::sha256, false));
    const auto cms = desmontar(tres);
    // Has to stop the test on failure, since the loops below index signers 0 to 2.
    ASSERT_EQ(cms.firmantes.size(), 3u);
    const std::optional<std::string> separado = dentro ? std::nullopt : std::optional<std::string>(kDocumento);
    // The round with -1 matches no index and is the control: it shows that taking the signature
    // apart and rebuilding it does no harm, so failures in rounds 0 to 2 come from the flipped
    // bit.
    for (int estropeado = -1; estropeado < 3; ++estropeado) {
      SCOPED_TRACE(estropeado < 0 ? std::string("ninguno") : "firmante " + std::to_string(estropeado));
      std::string firmantes;
      for (int i = 0; i < 3; ++i) {
        std::string f = cms.firmantes[i].completo;
        // Flipping a bit keeps the length, so every DER header stays right and the input still
        // parses; what fails is the signature check itself.
        if (i == estropeado) f.back() ^= 0x01;  // the last byte of its signature value
        firmantes += f;
      }
      const std::string rehecha = montarCMS(cms.algoritmos, cms.encapsulado, cms.certificados, firmantes);
      EXPECT_EQ(verificarCMS(rehecha, separado).correcta(), estropeado < 0);
    }
  }
}

// With the document inside, the new signer can hash it afresh, so its algorithm need not match the
// earlier one. Compare the detached case in the next test.
TEST(CofirmarCAdES, ConOtroResumenSobreElDocumentoDentroAnadeSuAlgoritmo) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const std::string una = firmar(kDocumento, opcionesCon(funcionHash::sha256, true));
  const std::string dos = cofirmar(una, opcionesCon(funcionHash::sha512, false));
  const auto cms = desmontar(dos);
  // The old SHA-256 entry stays first and the SHA-512 one is appended, each 30 0D plus 13 bytes.
  EXPECT_EQ(hex(cms.algoritmos),
            hex(bytes({0x30, 0x0D}) + kSha256 + bytes({0x05, 0x00, 0x30, 0x0D}) + kSha512 + bytes({0x05, 0x00})));
  const auto resumen = prueba::valorAtributo(cms.firmantes[1], kResumenMensaje);
  // The attribute value is a whole OCTET STRING element, so the expected digest gets its header
  // too: 04 40 before the 64 bytes of SHA-512.
  EXPECT_EQ(*resumen, der::elementoDER(0x04, resumir(funcionHash::sha512, kDocumento)));
  const auto v = verificarCMS(dos);
  EXPECT_TRUE(v.correcta()) << v.s.err;
}

// Without the document, the only digest to sign is the one in the existing signers. A SHA-512
// digest cannot be derived from a SHA-256 one, so a different algorithm has to be refused.
TEST(CofirmarCAdES, SeparadaSoloConElMismoResumenQueFirmaronTodos) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const std::string una = firmar(kDocumento, opcionesCon(funcionHash::sha256, false));
  auto mal = cofirmarCAdES(una, *laIdentidad().clave, laIdentidad().cadena, opcionesCon(funcionHash::sha512, false),
                           momentoDePrueba());
  ASSERT_FALSE(mal);
  EXPECT_EQ(mal.error().texto(), kSinDatos);

  const std::string dos = cofirmar(una, opcionesCon(funcionHash::sha256, true));
  const auto cms = desmontar(dos);
  // The new signer's digest was copied from the first signer, not computed, as the document was
  // never passed to cofirmar.
  EXPECT_EQ(prueba::valorAtributo(cms.firmantes[1], kResumenMensaje),
            prueba::valorAtributo(cms.firmantes[0], kResumenMensaje));
  // Eleven content bytes holding just the id-data OID: no eContent was added, although the
  // co-signature asked for the document inside.
  EXPECT_EQ(hex(cms.encapsulado), "30 0B 06 09 2A 86 48 86 F7 0D 01 07 01");
  EXPECT_TRUE(verificarCMS(dos, kDocumento).correcta());
}

// Each signer is good for its own document, but their digests differ, so nothing tells which
// document a new signer would be approving.
TEST(CofirmarCAdES, SeparadaConFirmantesQueNoFirmaronLoMismoNoSeAmplia) {
  const auto a = desmontar(firmar(kDocumento, opcionesCon(funcionHash::sha256, false)));
  const auto b = desmontar(firmar("otro documento", opcionesCon(funcionHash::sha256, false)));
  // Both signatures come from the same identity and algorithm, so one set of certificates and
  // algorithms serves both and the digest is the only conflict.
  const std::string mezcla =
      montarCMS(a.algoritmos, a.encapsulado, a.certificados, a.firmantes[0].completo + b.firmantes[0].completo);
  auto r = cofirmarCAdES(mezcla, *laIdentidad().clave, laIdentidad().cadena, opcionesCon(funcionHash::sha256, false),
                         momentoDePrueba());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), kSinDatos);
}

TEST(CofirmarCAdES, ConservaLoQueYaHabiaYEscribeVersion1) {
  const auto base = desmontar(firmar(kDocumento, opcionesCon(funcionHash::sha256, true)));
  // digestAlgorithms with SHA-256 without its NULL, version 3, no certificates.
  const std::string sinNulo = der::elementoDER(0x30, kSha256);
  const std::string entrada = contenidoFirmado(bytes({0x02, 0x01, 0x03}) + der::elementoDER(0x31, sinNulo) +
                                               base.encapsulado + der::elementoDER(0x31, base.firmantesContenido));
  // The last argument asks for the signer's certificate alone, so the certificates field, missing
  // from the input, must appear holding cadena[0] and not the chain.
  const std::string salida = cofirmar(entrada, opcionesCon(funcionHash::sha256, false, true));
  const auto cms = desmontar(salida);
  // The input said version 3; the output's version is written anew, not copied.
  EXPECT_EQ(hex(cms.version), "02 01 01");
  // An entry without NULL parameters counts as the same algorithm: it keeps its bytes, and no
  // second SHA-256 entry with the NULL is added.
  EXPECT_EQ(hex(cms.algoritmos), hex(sinNulo));
  EXPECT_EQ(cms.certificados, laIdentidad().cadena[0].der());
  EXPECT_EQ(cms.encapsulado, base.encapsulado);
  ASSERT_EQ(cms.firmantes.size(), 2u);
  EXPECT_EQ(cms.firmantes[0].completo, base.firmantes[0].completo);
}

TEST(CofirmarCAdES, LoQueNoEsUnaFirmaAmpliableSeRechaza) {
  // The indefinite-length case below drops the first four bytes of this, which relies on an outer
  // header of the form 30 82 hh ll, that is, a content length from 256 to 65535.
  const std::string valida = firmar(kDocumento, opcionesCon(funcionHash::sha256, true));
  const auto c = desmontar(valida);
  const std::string version = bytes({0x02, 0x01, 0x01});
  const std::string algoritmos = der::elementoDER(0x31, c.algoritmos);
  const std::string certificados = der::elementoDER(0xA0, c.certificados);
  const std::string firmantes = der::elementoDER(0x31, c.firmantesContenido);
  // Tag 0x24 is a constructed OCTET STRING, the BER way of splitting content into pieces. The
  // document is then not one contiguous run of bytes.
  const std::string encapConstruido =
      der::elementoDER(0x30, kIdData + der::elementoDER(0xA0, der::elementoDER(0x24, der::elementoDER(0x04, "x"))));
  // Carries a content type other than id-data and no eContent.
  const std::string encapOtroTipo = der::elementoDER(0x30, kIdSignedData);
  // The same signature with an indefinite-length ContentInfo (BER).
  std::string indefinida = bytes({0x30, 0x80}) + valida.substr(4) + bytes({0, 0});
  struct caso {
    const char* nombre;
    std::string entrada;
  };
  // Most rows rebuild the valid signature with a single field changed or left out. Note the two
  // kinds of missing signers: an empty SET (31 00) and no SET at all. The last row has a content
  // type but no [0] content behind it.
  const caso casos[] = {
      {"vacía", ""},
      {"basura", "esto no es una firma"},
      {"truncada", valida.substr(0, valida.size() - 1)},
      {"solo la cabecera", valida.substr(0, 4)},
      {"longitud indefinida", indefinida},
      {"otro tipo de contenido",
       contenidoFirmado(version + algoritmos + c.encapsulado + certificados + firmantes, kIdData)},
      {"eContentType que no es id-data",
       contenidoFirmado(version + algoritmos + encapOtroTipo + certificados + firmantes)},
      {"eContent construido", contenidoFirmado(version + algoritmos + encapConstruido + certificados + firmantes)},
      {"con CRL",
       contenidoFirmado(version + algoritmos + c.encapsulado + certificados + bytes({0xA1, 0x00}) + firmantes)},
      {"sin firmantes", contenidoFirmado(version + algoritmos + c.encapsulado + certificados + bytes({0x31, 0x00}))},
      {"sin digestAlgorithms", contenidoFirmado(version + c.encapsulado + certificados + firmantes)},
      {"sin versión", contenidoFirmado(algoritmos + c.encapsulado + certificados + firmantes)},
      {"sin signerInfos", contenidoFirmado(version + algoritmos + c.encapsulado + certificados)},
      {"una firma PKCS#7 de otra cosa", der::elementoDER(0x30, kIdSignedData)},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    auto r = cofirmarCAdES(k.entrada, *laIdentidad().clave, laIdentidad().cadena,
                           opcionesCon(funcionHash::sha256, false), momentoDePrueba());
    // error() may only be read on a failed result, so an accepted input ends the test here.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), kNoAmpliable);
  }
}

// Bytes after the outer element are tolerated here, while conSelloDeTiempo refuses them. Keep that
// difference in mind before sharing the parsing.
TEST(CofirmarCAdES, LoQueSigueALaFirmaSeIgnora) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const std::string valida = firmar(kDocumento, opcionesCon(funcionHash::sha256, true));
  const std::string salida = cofirmar(valida + "restos", opcionesCon(funcionHash::sha256, true));
  EXPECT_TRUE(verificarCMS(salida).correcta());

  // Inside the SignedData, after the signerInfos: it reaches neither the new
  // signer's digest nor the output's SignedData fields after signerInfos.
  const auto c = desmontar(valida);
  const std::string campos = bytes({0x02, 0x01, 0x01}) + der::elementoDER(0x31, c.algoritmos);
  const std::string resto = der::elementoDER(0xA0, c.certificados) + der::elementoDER(0x31, c.firmantesContenido);
  // The [0] wrapper holds the document's OCTET STRING and then a stray NULL, with all lengths
  // correct, so only a check for leftovers inside the wrapper can notice it.
  const std::string encapConMas = der::elementoDER(
      0x30, kIdData + der::elementoDER(0xA0, der::elementoDER(0x04, kDocumento) + bytes({0x05, 0x00})));
  struct caso {
    const char* nombre;
    std::string entrada;
  };
  // An empty [2] element is placed after the signerInfos, inside the SignedData and covered by its
  // length.
  const caso casos[] = {
      {"tras signerInfos", contenidoFirmado(campos + c.encapsulado + resto + bytes({0xA2, 0x00}))},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    // SHA-512 differs from the base's SHA-256, so the new digest has to be computed from the
    // embedded document and cannot be a copy of the old one.
    const auto cms = desmontar(cofirmar(k.entrada, opcionesCon(funcionHash::sha512, true)));
    ASSERT_EQ(cms.firmantes.size(), 2u);
    EXPECT_EQ(prueba::valorAtributo(cms.firmantes[1], kResumenMensaje),
              der::elementoDER(0x04, resumir(funcionHash::sha512, kDocumento)));
  }

  // Inside the eContent, after its OCTET STRING: the encapContentInfo is
  // copied whole, so the co-signature would carry what no CMS reader takes.
  const std::string conMas = contenidoFirmado(campos + encapConMas + resto);
  // d2i functions advance the pointer they are given, so it gets a variable of its own and
  // conMas.data() stays the start of the buffer.
  const auto* p = reinterpret_cast<const unsigned char*>(conMas.data());
  // Confirms the premise of the refusal below: OpenSSL's own parser returns null for this input.
  CMS_ContentInfo* leida = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(conMas.size()));
  EXPECT_EQ(leida, nullptr) << "openssl lee la entrada";
  // Runs in both outcomes, as EXPECT does not stop the test; freeing null does nothing.
  CMS_ContentInfo_free(leida);
  const auto r = cofirmarCAdES(conMas, *laIdentidad().clave, laIdentidad().cadena,
                               opcionesCon(funcionHash::sha512, true), momentoDePrueba());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "no es una firma CAdES que se pueda ampliar");
}

// The base signature is good and the fault lies with the new signer's key type, so the message
// must name that and not blame the input with kNoAmpliable.
TEST(CofirmarCAdES, ElErrorDelNuevoFirmanteSePasaTalCual) {
  const std::string valida = firmar(kDocumento, opcionesCon(funcionHash::sha256, true));
  const auto ecdsa = prueba::identidadDe("ecdsa");
  auto r = cofirmarCAdES(valida, *ecdsa.clave, ecdsa.cadena, opcionesCon(funcionHash::sha256, true), momentoDePrueba());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "solo se admiten certificados RSA");
}

TEST(CofirmarCAdES, AmpliaFirmasHechasPorOpenssl) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const prueba::carpetaTemporal t;
  const auto& pki = prueba::pki();
  const std::string doc = "firmado antes con openssl\n";
  prueba::escribir(t / "doc", doc);
  const auto clave = [&](const char* n) { return (pki / (std::string(n) + ".key")).string(); };
  const auto cert = [&](const char* n) { return (pki / (std::string(n) + ".pem")).string(); };
  // -binary stops openssl from turning the final newline into CR LF, so what gets signed is `doc`
  // byte for byte.
  const std::vector<std::string> firmar = {"cms", "-sign", "-binary", "-outform", "DER", "-in", (t / "doc").string()};
  struct caso {
    const char* nombre;
    std::vector<std::string> args;  // added to `firmar`
    // Hash for the added signer. In the detached row it has to equal the -md value, or there would
    // be no digest to reuse.
    funcionHash h;
    bool separada;
    // Signers before co-signing; the output must have one more.
    std::size_t firmantes;
  };
  // The -noattr row yields a signer without signed attributes, hence without a message digest to
  // copy. It can be extended because -nodetach leaves the document inside to be hashed.
  const caso casos[] = {
      {"adjunta sin certificados",
       {"-nodetach", "-md", "sha256", "-signer", cert("firma"), "-inkey", clave("firma")},
       funcionHash::sha256,
       false,
       1},
      {"separada con SHA-512",
       {"-md", "sha512", "-signer", cert("firma"), "-inkey", clave("firma"), "-certfile", cert("intermedia")},
       funcionHash::sha512,
       true,
       1},
      {"sin atributos firmados",
       {"-nodetach", "-noattr", "-md", "sha384", "-signer", cert("sinuso"), "-inkey", clave("sinuso")},
       funcionHash::sha384,
       false,
       1},
      {"dos firmantes",
       {"-nodetach", "-md", "sha256", "-signer", cert("firma"), "-inkey", clave("firma"), "-signer", cert("sinuso"),
        "-inkey", clave("sinuso")},
       funcionHash::sha256,
       false,
       2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::vector<std::string> args = firmar;
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-out", (t / "firma.der").string()});
    // An empty configuration keeps the machine's own openssl settings from changing the
    // signatures.
    const auto hecha = prueba::ejecutarPrograma("openssl", args, {{"OPENSSL_CONF", "/dev/null"}});
    ASSERT_EQ(hecha.codigo, 0) << hecha.err;
    const std::string ampliada = cofirmar(prueba::leer(t / "firma.der"), opcionesCon(c.h, false));
    EXPECT_EQ(desmontar(ampliada).firmantes.size(), c.firmantes + 1);
    const auto v = verificarCMS(ampliada, c.separada ? std::optional<std::string>(doc) : std::nullopt);
    EXPECT_TRUE(v.correcta()) << v.s.err;
    EXPECT_EQ(v.contenido, doc);
  }
}

// ---- The agreed digest of a detached signature ----------------------------

std::string atributo(const std::string& tipo, const std::string& valores) {
  // `valores` goes into the SET as it is: a whole element for a normal attribute, or an empty
  // string for a SET with no value.
  return der::elementoDER(0x30, tipo + der::elementoDER(0x31, valores));
}

std::string firmanteCon(const std::string& algoritmo, const std::string& atributos) {
  // Gives the SignerInfo's contents without the outer SEQUENCE, the form resumenDe takes. The
  // signer identifier is filler text and nothing follows the attributes, so the search must step
  // over the first and not need the rest.
  return bytes({0x02, 0x01, 0x01}) + der::elementoDER(0x30, "sid") + algoritmo + der::elementoDER(0xA0, atributos);
}

TEST(ResumenDe, BuscaElMessageDigestDelAlgoritmoPedido) {
  const std::string r32(32, 'r');
  const std::string md = atributo(kResumenMensaje, der::elementoDER(0x04, r32));
  // Has the right shape and length for a SHA-256 digest but another attribute type, so a search
  // that looked only at the value would return it.
  const std::string otro = atributo(kIdData, der::elementoDER(0x04, std::string(32, 'o')));
  const std::string alg = der::elementoDER(0x30, kSha256 + bytes({0x05, 0x00}));
  struct caso {
    const char* nombre;
    std::string firmante;
    std::optional<std::string> resumen;
  };
  // The rows separate two outcomes. A message digest with an unusable value (20 bytes, wrong tag,
  // empty SET) is skipped and the good one after it is found. An attribute that cannot be read
  // ends the search: 30 05 02 01 00 promises five bytes and brings three, so it swallows the first
  // two of `md`.
  const caso casos[] = {
      {"el resumen tras otro atributo", firmanteCon(alg, otro + md), r32},
      {"algoritmo sin parámetros", firmanteCon(der::elementoDER(0x30, kSha256), md), r32},
      {"otro algoritmo", firmanteCon(der::elementoDER(0x30, kSha512), md), std::nullopt},
      {"resumen de largo equivocado, luego el bueno",
       firmanteCon(alg, atributo(kResumenMensaje, der::elementoDER(0x04, std::string(20, 'x'))) + md), r32},
      {"un valor que no es OCTET STRING se salta",
       firmanteCon(alg, atributo(kResumenMensaje, der::elementoDER(0x0C, r32)) + md), r32},
      {"sin atributos firmados", bytes({0x02, 0x01, 0x01}) + der::elementoDER(0x30, "sid") + alg, std::nullopt},
      {"un atributo ilegible corta la búsqueda", firmanteCon(alg, bytes({0x30, 0x05, 0x02, 0x01, 0x00}) + md),
       std::nullopt},
      {"un atributo sin SET corta la búsqueda",
       firmanteCon(alg, der::elementoDER(0x30, kIdData + der::elementoDER(0x04, "x")) + md), std::nullopt},
      {"un SET vacío no es un resumen y se salta", firmanteCon(alg, atributo(kResumenMensaje, "") + md), r32},
      {"sin message digest", firmanteCon(alg, otro), std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The result is the bare 32 bytes, without the 04 20 header they have in the attribute.
    EXPECT_EQ(resumenDe(c.firmante, funcionHash::sha256), c.resumen);
  }
}

TEST(ResumenPrevio, TodosLosFirmantesConElMismoResumenYElMismoAlgoritmo) {
  const std::string alg = der::elementoDER(0x30, kSha256 + bytes({0x05, 0x00}));
  // Adds the outer SEQUENCE that firmanteCon leaves out, because resumenPrevio reads a run of
  // complete SignerInfo elements.
  const auto conResumen = [&](const std::string& algoritmo, const std::string& r) {
    return der::elementoDER(0x30, firmanteCon(algoritmo, atributo(kResumenMensaje, der::elementoDER(0x04, r))));
  };
  const std::string r32(32, 'r');
  const std::string uno = conResumen(alg, r32);
  const std::string otroResumen = conResumen(alg, std::string(32, 'z'));
  // Carries the same 32 bytes as `uno` under a SHA-512 label, so only the algorithm can make the
  // two disagree.
  const std::string otroAlgoritmo = conResumen(der::elementoDER(0x30, kSha512 + bytes({0x05, 0x00})), r32);
  struct caso {
    const char* nombre;
    std::string firmantes;
    std::optional<std::string> resumen;
  };
  // No signers means no digest, not trivial agreement. Every element must be a readable signer: a
  // good one followed by 04 00 gives nothing, and a foreign algorithm does so whether it comes
  // first or second.
  const caso casos[] = {
      {"ningún firmante", "", std::nullopt},
      {"un trozo que no es SEQUENCE", bytes({0x31, 0x00}), std::nullopt},
      {"uno", uno, r32},
      {"dos iguales", uno + uno, r32},
      {"el segundo firmó otro resumen", uno + otroResumen, std::nullopt},
      {"el segundo con otro algoritmo", uno + otroAlgoritmo, std::nullopt},
      {"el primero con otro algoritmo", otroAlgoritmo + uno, std::nullopt},
      {"tras ellos algo que no es SEQUENCE", uno + bytes({0x04, 0x00}), std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(resumenPrevio(c.firmantes, funcionHash::sha256), c.resumen);
  }
}

}  // namespace
