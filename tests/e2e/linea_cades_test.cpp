// velarta firmar CAdES … and velarta cofirmar CAdES … through the built
// program, with a PKCS#12 identity of the test PKI, checked with openssl.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/apoyo.hpp"
#include "base/apoyo_wine.hpp"
#include "cades/apoyo_cades.hpp"
#include "p12/apoyo_pki.hpp"

namespace {

using prueba::carpetaTemporal;
using prueba::desmontar;
using prueba::verificarCMS;

// The accented letter and the final newline matter: the tests compare the content taken back out
// of a signature with this string byte for byte, so any re-encoding or line-ending change shows.
const std::string kDocumento = "Solicitud de subvención, expediente 2025/117.\n";

// The data folder lies inside the test's own temporary folder, so no configuration is shared
// between tests. The name p12 picks the identity file, which lets a test sign as somebody else by
// changing one argument.
std::map<std::string, std::string> entornoDe(const carpetaTemporal& t, const std::string& p12 = "firma") {
  return {{"VELARTA_DIR", (t / "datos").string()},
          {"VELARTA_P12", (prueba::pki() / (p12 + ".p12")).string()},
          {"VELARTA_CLAVE", prueba::kClavePki}};
}

// A run that fails is returned like one that succeeds, so each caller has to look at codigo and
// err itself.
prueba::salida velarta(const carpetaTemporal& t, std::vector<std::string> args, const std::string& p12 = "firma") {
  return prueba::ejecutar(args, entornoDe(t, p12));
}

// Each variant signs the same text in a fresh folder. The result is first verified as a whole and
// then taken apart, to check that the requested digest and certificates were really used, which a
// successful verification alone would not tell.
TEST(LineaDeOrdenesCAdES, CadaVarianteVerificaConOpenssl) {
  struct caso {
    const char* nombre;
    std::string formato;
    std::vector<std::string> opciones;
    // True when the signature must carry the document itself; false when the verifier has to be
    // handed the document separately.
    bool dentro;
    bool soloFirmante;
    std::string resumen;  // digest OID of the SignerInfo (DER)
  };
  // These are complete DER object identifiers, with tag 06 and length 09 in front, and differ only
  // in the last byte: 01 for SHA-256, 02 for SHA-384 and 03 for SHA-512.
  const std::string sha256 = prueba::bytes({0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01});
  const std::string sha384 = prueba::bytes({0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02});
  const std::string sha512 = prueba::bytes({0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03});
  const caso casos[] = {
      {"por defecto: separada y SHA-256", "CAdES", {}, false, false, sha256},
      {"implícita", "cades", {"mode=implicit"}, true, false, sha256},
      {"SHA-384", "CAdES", {"algorithm=SHA384withRSA", "mode=IMPLICIT"}, true, false, sha384},
      {"SHA-512", "CAdES", {"algorithm=sha-512"}, false, false, sha512},
      {"FirmaAGE sin modo: dentro", "CAdES", {"expPolicy=FirmaAGE"}, true, false, sha256},
      {"FirmaAGE18 explícita",
       "CAdES",
       {"expPolicy=FirmaAGE18", "mode=explicit", "algorithm=SHA512withRSA"},
       false,
       false,
       sha512},
      {"política explícita",
       "CAdES",
       {"policyIdentifier=urn:oid:2.16.724.1.3.1.1.2.1.9", "policyIdentifierHash=G7roucf600+f03r/o0bAOQ6WAs0=",
        "policyIdentifierHashAlgorithm=http://www.w3.org/2000/09/xmldsig#sha1",
        "policyQualifier=https://sede.administracion.gob.es/politica_de_firma_anexo_1.pdf"},
       false,
       false,
       sha256},
      {"solo el certificado del firmante",
       "CAdES",
       {"includeOnlySignningCertificate=true", "mode=implicit"},
       true,
       true,
       sha256},
      {"AUTO sobre un texto es CAdES", "AUTO", {"mode=implicit"}, true, false, sha256},
      {"varias opciones en un argumento", "CAdES", {"mode=implicit\nalgorithm=SHA384"}, true, false, sha384},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    carpetaTemporal t;
    prueba::escribir(t / "doc.txt", kDocumento);
    std::vector<std::string> args = {"firmar", c.formato, (t / "doc.txt").string(), (t / "doc.csig").string()};
    // Options follow the two paths, normally one per argument. The last case packs two into one
    // argument with a line break; its expected embedded content and SHA-384 digest hold only if
    // both are read.
    args.insert(args.end(), c.opciones.begin(), c.opciones.end());
    const auto s = velarta(t, args);
    ASSERT_EQ(s.codigo, 0) << s.err;
    // Success is silent: any text on either stream, even a warning, fails the case.
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "");
    const std::string firma = prueba::leer(t / "doc.csig");
    // For an embedded signature no document is supplied, so the content compared below can only
    // come from the signature.
    const auto v =
        verificarCMS(firma, c.dentro ? std::nullopt : std::optional<std::string>(kDocumento), c.soloFirmante);
    EXPECT_TRUE(v.correcta()) << v.s.err;
    EXPECT_EQ(v.contenido, kDocumento);
    const auto cms = desmontar(firma);
    ASSERT_EQ(cms.firmantes.size(), 1u);
    // The field is a DER SEQUENCE, so substr skips its tag and one-byte length and then compares
    // the 11 bytes of the identifier. Whatever parameters follow are ignored.
    EXPECT_EQ(cms.firmantes[0].algoritmoResumen.substr(2, c.resumen.size()), c.resumen);
    // The equality tests both directions: under 2000 bytes when only the signer's certificate is
    // asked for, 2000 or more otherwise. The bound depends on the size of the test certificates,
    // so larger keys there could require a new one.
    EXPECT_EQ(cms.certificados.size() < 2000, c.soloFirmante);  // one certificate against three
    prueba::esperarModo(t / "doc.csig", 0600);
  }
}

TEST(LineaDeOrdenesCAdES, ConPoliticaYSinModoElMegabyteDecide) {
  // The two lengths sit on either side of 1,048,576 bytes: one byte less is embedded, and exactly
  // that size is already left out.
  for (const std::size_t largo : {std::size_t{1'048'575}, std::size_t{1'048'576}}) {
    SCOPED_TRACE(largo);
    carpetaTemporal t;
    const std::string doc(largo, 'm');
    prueba::escribir(t / "doc.bin", doc);
    const auto s =
        velarta(t, {"firmar", "CAdES", (t / "doc.bin").string(), (t / "doc.csig").string(), "expPolicy=FirmaAGE"});
    ASSERT_EQ(s.codigo, 0) << s.err;
    const std::string firma = prueba::leer(t / "doc.csig");
    const bool dentro = largo < 1'048'576;
    // An embedded document makes the signature longer than the document, while a detached one is
    // far smaller than a megabyte, so comparing the sizes is enough to tell them apart.
    EXPECT_EQ(firma.size() > largo, dentro);
    const auto v = verificarCMS(firma, dentro ? std::nullopt : std::optional<std::string>(doc));
    EXPECT_TRUE(v.correcta()) << v.s.err;
  }
}

TEST(LineaDeOrdenesCAdES, CofirmarDosVecesDaTresFirmantesQueVerifican) {
  // Neither cofirmar call below passes a mode or the document, so both kinds of signature must be
  // extended from the earlier signature file alone, each staying embedded or detached as it began.
  for (const bool dentro : {true, false}) {
    SCOPED_TRACE(dentro ? "dentro" : "separada");
    carpetaTemporal t;
    prueba::escribir(t / "doc.txt", kDocumento);
    std::vector<std::string> primera = {"firmar", "CAdES", (t / "doc.txt").string(), (t / "1.csig").string()};
    if (dentro) primera.push_back("mode=implicit");
    ASSERT_EQ(velarta(t, primera).codigo, 0);
    // The second signer uses another identity, and the third run returns to the first one. That
    // brings in a new leaf certificate and then one that is already present.
    const auto dos = velarta(t, {"cofirmar", "CAdES", (t / "1.csig").string(), (t / "2.csig").string()}, "sinuso");
    ASSERT_EQ(dos.codigo, 0) << dos.err;
    const auto tres = velarta(t, {"cofirmar", "cades", (t / "2.csig").string(), (t / "3.csig").string()});
    ASSERT_EQ(tres.codigo, 0) << tres.err;

    const std::string firma = prueba::leer(t / "3.csig");
    const auto cms = desmontar(firma);
    EXPECT_EQ(cms.firmantes.size(), 3u);
    const auto v = verificarCMS(firma, dentro ? std::nullopt : std::optional<std::string>(kDocumento));
    EXPECT_TRUE(v.correcta()) << v.s.err;
    EXPECT_EQ(v.contenido, kDocumento);
    // One copy of each certificate: leaf, intermediate, root, and the second leaf.
    const auto& pki = prueba::pki();
    for (const char* nombre : {"firma", "intermedia", "raiz", "sinuso"}) {
      const std::string der = prueba::leerCertificadoPEM(pki / (std::string(nombre) + ".pem"));
      std::size_t veces = 0;
      // The certificates are searched as one run of DER bytes. Zero hits means that one was lost,
      // and two that a later co-signature added it again.
      for (auto p = cms.certificados.find(der); p != std::string::npos; p = cms.certificados.find(der, p + 1)) ++veces;
      EXPECT_EQ(veces, 1u) << nombre;
    }
  }
}

TEST(LineaDeOrdenesCAdES, UnaFirmaFallidaNoDejaArchivo) {
  struct caso {
    const char* nombre;
    std::vector<std::string> args;  // after the output file
    std::string orden;
    std::string entrada;
    std::string p12;
    // The whole of stderr must equal this text, apart from the {DATOS} mark, which is replaced
    // before comparing.
    std::string error;
  };
  // The unknown options are given as zeta, alfa and expected as alfa, zeta, so the message must
  // not depend on the order of the arguments.
  const caso casos[] = {
      {"cofirmar algo que no es una firma",
       {},
       "cofirmar",
       "esto no es una firma",
       "firma",
       "velarta: no es una firma CAdES que se pueda ampliar\n"},
      {"cofirmar una firma truncada",
       {},
       "cofirmar",
       "\x30\x82\x05\x00\x06\x09",
       "firma",
       "velarta: no es una firma CAdES que se pueda ampliar\n"},
      {"opciones desconocidas",
       {"zeta=1", "alfa=2"},
       "firmar",
       kDocumento,
       "firma",
       "velarta: opciones de firma desconocidas: alfa, zeta\n"},
      {"algorithm vacío se queda como opción",
       {"algorithm="},
       "firmar",
       kDocumento,
       "firma",
       "velarta: opciones de firma desconocidas: algorithm\n"},
      {"perfil baseline",
       {"profile=baseline"},
       "firmar",
       kDocumento,
       "firma",
       "velarta: el perfil «baseline» todavía no se admite\n"},
      {"algoritmo SHA-1",
       {"algorithm=SHA1withRSA"},
       "firmar",
       kDocumento,
       "firma",
       "velarta: algoritmo no admitido: SHA1withRSA\n"},
      {"documento vacío", {}, "firmar", "", "firma", "velarta: no llegan los datos que hay que firmar\n"},
      {"clave ECDSA", {}, "firmar", kDocumento, "ecdsa", "velarta: solo se admiten certificados RSA\n"},
      {"certificado caducado", {}, "firmar", kDocumento, "caducado", "velarta: el certificado está caducado\n"},
      {"sello sin sello.properties",
       {"sello=sí"},
       "firmar",
       kDocumento,
       "firma",
       "velarta: open {DATOS}: no existe ese archivo ni esa carpeta\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    carpetaTemporal t;
    prueba::escribir(t / "entrada", c.entrada);
    std::vector<std::string> args = {c.orden, "CAdES", (t / "entrada").string(), (t / "salida.csig").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto s = velarta(t, args, c.p12);
    EXPECT_EQ(s.codigo, 1);
    std::string error = c.error;
    // The data folder has a different path in each run, so the expected message can only be
    // completed here. The 7 is the length of the mark {DATOS}.
    if (const auto p = error.find("{DATOS}"); p != std::string::npos)
      error.replace(p, 7, prueba::rutaUnida(t / "datos", "sello.properties"));
    EXPECT_EQ(s.err, error);
    EXPECT_FALSE(std::filesystem::exists(t / "salida.csig"));
    // Nothing half-written beside it either.
    std::size_t archivos = 0;
    // Only regular files count, so a data folder created by the program does no harm. The one file
    // allowed is the input, which also catches a temporary file under any other name.
    for (const auto& e : std::filesystem::directory_iterator(t.ruta())) archivos += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(archivos, 1u);
  }
}

TEST(LineaDeOrdenesCAdES, ElCertificadoCaducadoFallaAntesDeLeerLaEntrada) {
  carpetaTemporal t;
  // The input path does not exist, so getting the certificate's message instead of one about a
  // missing file proves which check comes first.
  const auto s = velarta(t, {"firmar", "CAdES", (t / "no-existe").string(), (t / "salida").string()}, "caducado");
  EXPECT_EQ(s.codigo, 1);
  EXPECT_EQ(s.err, "velarta: el certificado está caducado\n");
}

TEST(LineaDeOrdenesCAdES, UnFalloDejaLaSalidaAnteriorYUnExitoLaSustituye) {
  carpetaTemporal t;
  prueba::escribir(t / "doc.txt", kDocumento);
  prueba::escribir(t / "doc.csig", "contenido anterior");
  // The output already exists and the run must fail without touching it. Only signReason is
  // reported, since mode is a known name whatever its value.
  const auto mal =
      velarta(t, {"firmar", "CAdES", (t / "doc.txt").string(), (t / "doc.csig").string(), "mode=x", "signReason=no"});
  EXPECT_EQ(mal.codigo, 1);
  EXPECT_EQ(mal.err, "velarta: opciones de firma desconocidas: signReason\n");
  EXPECT_EQ(prueba::leer(t / "doc.csig"), "contenido anterior");
  const auto bien = velarta(t, {"firmar", "CAdES", (t / "doc.txt").string(), (t / "doc.csig").string()});
  ASSERT_EQ(bien.codigo, 0) << bien.err;
  // No mode was given, so the new signature is detached and needs the document to verify.
  EXPECT_TRUE(verificarCMS(prueba::leer(t / "doc.csig"), kDocumento).correcta());
}

// A file signed or co-signed onto its own path is replaced by the signature
// of what it held, and nothing else is left beside it.
TEST(LineaDeOrdenesCAdES, FirmarSobreLaPropiaEntradaLaSustituye) {
  for (const bool cofirmar : {false, true}) {
    SCOPED_TRACE(cofirmar ? "cofirmar" : "firmar");
    carpetaTemporal t;
    const auto doc = (t / "doc.csig").string();
    prueba::escribir(doc, kDocumento);
    // Co-signing needs a signature as its input, so one is made first under another name and moved
    // over the document. The folder then holds a single file again, as the count at the end
    // requires.
    if (cofirmar) {
      ASSERT_EQ(velarta(t, {"firmar", "CAdES", doc, (t / "1.csig").string(), "mode=implicit"}).codigo, 0);
      std::filesystem::rename(t / "1.csig", doc);
    }
    const auto s = cofirmar ? velarta(t, {"cofirmar", "CAdES", doc, doc}, "sinuso")
                            : velarta(t, {"firmar", "CAdES", doc, doc, "mode=implicit"});
    ASSERT_EQ(s.codigo, 0) << s.err;
    const std::string firma = prueba::leer(doc);
    EXPECT_EQ(desmontar(firma).firmantes.size(), cofirmar ? 2u : 1u);
    // The original text has been overwritten by now, so its only copy is inside the signature;
    // hence the implicit mode above.
    const auto v = verificarCMS(firma, std::nullopt);
    EXPECT_TRUE(v.correcta()) << v.s.err;
    EXPECT_EQ(v.contenido, kDocumento);
    std::size_t entradas = 0;
    // Each comparison adds 0 or 1. Unlike a count of regular files, this one also notices a
    // leftover folder, and excuses only the data folder.
    for (const auto& e : std::filesystem::directory_iterator(t.ruta())) entradas += e.path().filename() != "datos";
    EXPECT_EQ(entradas, 1u);
  }
}

}  // namespace

namespace {

// Inputs that announce no size: a pipe (standard input) and a /proc file
// are read to their end, and what they gave is what is signed.
TEST(LineaDeOrdenesCAdES, UnaTuberiaYUnArchivoDeProcSeFirmanEnteros) {
  PRUEBA_NO_BAJO_WINE("Windows no tiene /proc ni abre una tubería con nombre de Linux");
  carpetaTemporal t;
  const std::string porTuberia(200000, 't');  // more than a pipe holds at once
  // This calls ejecutar directly because the velarta helper has no way to pass standard input.
  const auto s = prueba::ejecutar({"firmar", "CAdES", "/dev/stdin", (t / "tubo.csig").string(), "mode=implicit"},
                                  entornoDe(t), porTuberia);
  ASSERT_EQ(s.codigo, 0) << s.err;
  const auto v = verificarCMS(prueba::leer(t / "tubo.csig"));
  EXPECT_TRUE(v.correcta()) << v.s.err;
  // Comparing inside EXPECT_TRUE keeps a failure from printing both 200,000-byte strings.
  EXPECT_TRUE(v.contenido == porTuberia);

  // Files in /proc report size 0 though reading them yields text, so trusting the reported size
  // would sign nothing. Their content may change between reads, so only its beginning is checked.
  const auto p = velarta(t, {"firmar", "CAdES", "/proc/cpuinfo", (t / "cpu.csig").string(), "mode=implicit"});
  ASSERT_EQ(p.codigo, 0) << p.err;
  const auto w = verificarCMS(prueba::leer(t / "cpu.csig"));
  EXPECT_TRUE(w.correcta()) << w.s.err;
  EXPECT_TRUE(w.contenido.starts_with("processor")) << w.contenido.substr(0, 100);

  // An empty pipe is no data, as an empty file is.
  const auto vacia = prueba::ejecutar({"firmar", "CAdES", "/dev/stdin", (t / "vacia.csig").string()}, entornoDe(t));
  // Reading from a pipe must end in the same exit code and message as the empty file among the
  // failure cases, and leave no output.
  EXPECT_EQ(vacia.codigo, 1);
  EXPECT_EQ(vacia.err, "velarta: no llegan los datos que hay que firmar\n");
  EXPECT_FALSE(std::filesystem::exists(t / "vacia.csig"));
}

}  // namespace
