// Level T through the built program against the local timestamp authority
// (tests/e2e/sellos/autoridad.py on 127.0.0.1): velarta firmar … nivel=T,
// velarta cofirmar, velarta ampliar; tokens checked with openssl ts -verify,
// signatures with openssl cms -verify and velarta verificar.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/apoyo.hpp"
#include "cades/apoyo_cades.hpp"
#include "cades/cades.hpp"
#include "cades/cades_sello.hpp"
#include "der/der.hpp"
#include "der/oid.hpp"
#include "der/sello_tiempo.hpp"
#include "der/resumen.hpp"
#include "p12/apoyo_pki.hpp"
#include "pdf/apoyo_pdf.hpp"
#include "servidor/apoyo_autoridad.hpp"

namespace {

using prueba::carpetaTemporal;
namespace der = velarta::der;

// SetUp writes these bytes to doc.txt, and the detached checks hand the same constant to openssl
// as the signed content. File and constant must stay identical, final newline included.
const std::string kDocumento = "Solicitud de subvención, expediente 2025/117.\n";

// Fixture that gives a test its own temporary folder and its own local timestamp authority. A test
// runs the program through velarta(), reads the file it wrote, takes out the tokens with tokens()
// and has openssl check them with verificarToken(). The path in the authority's URL picks how it
// answers, and peticiones() returns the requests it received. As gtest builds a new fixture for
// every test, that log covers one test alone.
class LineaDeSellos : public ::testing::Test {
 protected:
  void SetUp() override {
    // VELARTA_DIR names this folder in the runs below, so confianza.pem, and later
    // sellos.properties, must be written inside it.
    std::filesystem::create_directories(t_ / "datos");
    // The verifier (and the check of every reply) trusts the test root.
    prueba::escribir(t_ / "datos" / "confianza.pem", prueba::leer(prueba::pki() / "raiz.pem"));
    // From here the temporary folder holds exactly two entries, datos and doc.txt. The test of
    // failing authorities counts on that number, so an extra file written here would break it.
    prueba::escribir(t_ / "doc.txt", kDocumento);
  }

  // Runs the program as a new process with the identity and its password passed in the
  // environment. Successive calls therefore share nothing but the files under t_ and the
  // authority's log.
  prueba::salida velarta(std::vector<std::string> args) {
    return prueba::ejecutar(args, {{"VELARTA_DIR", (t_ / "datos").string()},
                                   {"VELARTA_P12", (prueba::pki() / "firma.p12").string()},
                                   {"VELARTA_CLAVE", prueba::kClavePki}});
  }
  std::string ruta(const std::string& nombre) const { return (t_ / nombre).string(); }

  // The tokens of each signer of `cms` (one or none each).
  static std::vector<std::optional<std::string>> tokens(const std::string& cms) {
    // One entry per signer, in the order of firmantes, with an empty optional for a signer without
    // a token. Index i here thus matches firmantes[i], which the callers rely on when they pair a
    // token with its signature value.
    std::vector<std::optional<std::string>> r;
    for (const auto& f : prueba::desmontar(cms).firmantes) {
      std::optional<std::string> token;
      der::lector a(f.sinFirmar);
      while (!a.vacio()) {
        // An attribute is a SEQUENCE of an OID and a SET of values. Entering it already moves the
        // outer reader past it, so an attribute of another kind is skipped with no further
        // reading.
        der::lector atributo = prueba::entrarDer(a, der::kSecuencia);
        const bool esSello = prueba::leerDer(atributo, der::kOid).completo == velarta::oid::kSelloDeFirma;
        der::lector valores = prueba::entrarDer(atributo, der::kConjunto);
        // Keeps the complete encoding, tag and length included, because openssl is later given
        // these bytes as a token file. If a signer had two such attributes, the last would be the
        // one kept.
        if (esSello) token = std::string(prueba::leerDer(valores, der::kSecuencia).completo);
      }
      r.push_back(token);
    }
    return r;
  }

  // openssl ts -verify of `token` over the digest of the signature value of `firmante`.
  prueba::salida verificarToken(const std::string& token, const prueba::firmanteLeido& firmante) {
    // The file is overwritten on every call, so token.der holds the token of the latest check.
    prueba::escribir(t_ / "token.der", token);
    std::string hex;
    // The timestamp covers the signature value, not the document, so that value is what gets
    // hashed. The helper's hex output has spaces between digits, while -digest wants one unbroken
    // string: 64 digits for the 32 bytes of SHA-256.
    for (char c : prueba::hex(velarta::resumir(velarta::funcionHash::sha256, firmante.firma)))
      if (c != ' ') hex += c;
    // With -token_in openssl reads a bare token and not a whole timestamp reply. The root is the
    // anchor and the intermediate only helps to build the chain. OPENSSL_CONF points to an empty
    // device so that the machine's own configuration cannot change the result.
    return prueba::ejecutarPrograma(
        "openssl",
        {"ts", "-verify", "-digest", hex, "-in", ruta("token.der"), "-token_in", "-CAfile",
         (prueba::pki() / "raiz.pem").string(), "-untrusted", (prueba::pki() / "intermedia.pem").string()},
        {{"OPENSSL_CONF", "/dev/null"}});
  }

  // Declared before the authority, so it is built first and removed last: the folder exists for as
  // long as the authority does.
  carpetaTemporal t_;
  prueba::autoridadDePrueba autoridad_;
};

// Signs once with the document inside the CMS and once detached. The token, the CMS and the
// program's own verdict are checked separately, so a stamp that only Velarta accepts would not
// pass.
TEST_F(LineaDeSellos, FirmaCAdESConSelloQueVerificanOpensslYVelarta) {
  for (const std::string modo : {"mode=implicit", "mode=explicit"}) {
    SCOPED_TRACE(modo);
    const auto s =
        velarta({"firmar", "CAdES", ruta("doc.txt"), ruta("t.csig"), modo, "nivel=T", "tsa=" + autoridad_.url("bien")});
    ASSERT_EQ(s.codigo, 0) << s.err;
    const std::string firma = prueba::leer(t_ / "t.csig");
    const auto cms = prueba::desmontar(firma);
    const auto lista = tokens(firma);
    ASSERT_EQ(lista.size(), 1u);
    ASSERT_TRUE(lista[0]);
    const auto ts = verificarToken(*lista[0], cms.firmantes[0]);
    EXPECT_EQ(ts.codigo, 0) << ts.out << ts.err;
    EXPECT_NE(ts.out.find("Verification: OK"), std::string::npos) << ts.out;
    // With mode=implicit the CMS carries the document. With mode=explicit it does not, so both
    // openssl and velarta verificar must be given it.
    const bool dentro = modo == "mode=implicit";
    EXPECT_TRUE(prueba::verificarCMS(firma, dentro ? std::nullopt : std::optional(kDocumento)).correcta());
    std::vector<std::string> args = {"verificar", ruta("t.csig"), "--json"};
    if (!dentro) args.push_back(ruta("doc.txt"));
    const auto v = velarta(args);
    EXPECT_EQ(v.codigo, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("\"nivel\": \"B-T\""), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("\"horaAtestiguada\": true"), std::string::npos) << v.out;
    // The hour of the stamp is not known beforehand, so the match stops after the first two digits
    // of the year. It still tells a real date from an empty or missing value.
    EXPECT_NE(v.out.find("\"horaDelSello\": \"20"), std::string::npos) << v.out;
    // Removed so that the second mode cannot be checked against the output of the first.
    std::filesystem::remove(t_ / "t.csig");
  }
  // One request per signature, as a timestamp query.
  EXPECT_EQ(autoridad_.peticiones(),
            "POST /bien application/timestamp-query\nPOST /bien application/timestamp-query\n");
}

TEST_F(LineaDeSellos, UnDocumentoGrandeSeLeeDosVecesYSeFirmaEntero) {
  // Several pieces of the reader: the content is digested first, for the
  // token, and copied after, checked against that digest.
  std::string grande;
  // 3u << 20 is 3,145,728 bytes. The loop ends with the first whole line that reaches it, so the
  // file is slightly larger. The numbered lines differ from one another, which makes a lost,
  // repeated or swapped piece show up in the comparison below.
  for (int i = 0; grande.size() < (3u << 20); ++i) grande += "línea " + std::to_string(i) + " del expediente\n";
  prueba::escribir(t_ / "grande.txt", grande);
  const auto s = velarta({"firmar", "CAdES", ruta("grande.txt"), ruta("g.csig"), "mode=implicit", "nivel=T",
                          "tsa=" + autoridad_.url("bien")});
  ASSERT_EQ(s.codigo, 0) << s.err;
  const std::string firma = prueba::leer(t_ / "g.csig");
  const auto v = prueba::verificarCMS(firma);
  EXPECT_TRUE(v.correcta()) << v.s.err;
  // A valid signature alone would not show that the whole file went in, so the content openssl
  // recovers is compared with the original byte for byte.
  EXPECT_EQ(v.contenido, grande);
  const auto lista = tokens(firma);
  ASSERT_TRUE(lista.at(0));
  EXPECT_EQ(verificarToken(*lista[0], prueba::desmontar(firma).firmantes[0]).codigo, 0);
}

TEST_F(LineaDeSellos, CadaFalloDeLaAutoridadConSuMotivoYSinSalida) {
  // An address on a port where nobody listens. The case that uses it expects a refused connection,
  // so the port has to stay free until then.
  const std::string apagada = "http://127.0.0.1:" + std::to_string(prueba::puertoLibre()) + "/";
  struct caso {
    std::string nombre;
    std::string tsa;
    // A fragment to look for in the error output, not the whole message. That is why the text for
    // the rejection stops right after its status, with the parenthesis still open.
    std::string error;
  };
  // The authority's path decides which fault it shows, from a wrong nonce to an HTTP error. The
  // slow case lasts as long as the program's own limit of 10 seconds, so this test cannot be
  // quick.
  const caso casos[] = {
      {"otro nonce", autoridad_.url("nonce"), "el sello de tiempo no devuelve el número único de la petición"},
      {"otra huella", autoridad_.url("huella"), "el sello de tiempo no sella la huella pedida"},
      {"uso no crítico", autoridad_.url("nocritico"),
       "el certificado de la autoridad de sellado no marca como crítico su uso de sellado de tiempo"},
      {"autoridad caducada", autoridad_.url("caducado"),
       "el certificado de la autoridad de sellado no era válido a la hora del sello"},
      {"rechazo", autoridad_.url("rechazo"), "la autoridad de sellado ha rechazado la petición (estado 2: rechazo"},
      {"apagada", apagada, apagada + ": no se puede conectar (la conexión ha sido rechazada)"},
      {"error HTTP", autoridad_.url("error"), autoridad_.url("error") + ": responde 500"},
      {"lenta", autoridad_.url("lento"), autoridad_.url("lento") + ": no responde en 10 segundos"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto s = velarta({"firmar", "CAdES", ruta("doc.txt"), ruta("t.csig"), "nivel=T", "tsa=" + c.tsa});
    EXPECT_EQ(s.codigo, 1);
    // Two checks on the same output: the general sentence that no authority gave a valid stamp,
    // and the particular reason of the case.
    EXPECT_NE(s.err.find("velarta: ninguna autoridad de sellado ha dado un sello válido: "), std::string::npos)
        << s.err;
    EXPECT_NE(s.err.find(c.error), std::string::npos) << s.err;
    EXPECT_FALSE(std::filesystem::exists(t_ / "t.csig"));
    // Nothing beside the data folder and the document, not even a temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t_.ruta()), {}), 2);
  }
}

// A name server that never answers, with the system's resolver told to wait
// 30 seconds for it: the name's lookup must not stretch the exchange's 10.
// The program runs in mount and network namespaces of its own (root is
// needed), its resolv.conf naming a silent listener on 127.0.0.1:53.
TEST_F(LineaDeSellos, UnServidorDeNombresMudoNoAlargaElPlazo) {
  // A trial run with a harmless command. Where the namespaces cannot be created the test is
  // skipped, as a failure there would say nothing about the program.
  if (prueba::ejecutarPrograma("unshare", {"-m", "-n", "true"}).codigo != 0)
    GTEST_SKIP() << "unshare -m -n needs root here";
  prueba::escribir(t_ / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
  // Binds the port but does not read from it, so queries arrive and get no answer. With nothing
  // bound, the system could report the port as unreachable and the lookup would fail early. Its 60
  // seconds outlast the resolver's 30.
  prueba::escribir(t_ / "mudo.py",
                   "import socket, time\n"
                   "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                   "s.bind(('127.0.0.1', 53))\n"
                   "time.sleep(60)\n");
  // A new network namespace starts with its loopback down, and the bind mount is seen only inside
  // the new mount namespace. Exit code 99 keeps a failed set-up apart from the expected 1. The
  // short sleep gives the listener time to bind, and r saves the program's exit code before kill
  // replaces it.
  const std::string guion = "ip link set lo up && mount --bind '" + ruta("resolv.conf") +
                            "' /etc/resolv.conf || exit 99\n"
                            "python3 '" +
                            ruta("mudo.py") +
                            "' </dev/null >/dev/null 2>&1 & mudo=$!\n"
                            "sleep 0.3\n"
                            "\"$0\" firmar CAdES '" +
                            ruta("doc.txt") + "' '" + ruta("t.csig") +
                            "' nivel=T tsa=http://sello.ejemplo.org/\n"
                            "r=$?; kill $mudo; exit $r\n";
  const auto antes = std::chrono::steady_clock::now();
  // bash takes the first argument after the script as $0, which is how the path of the program
  // gets into it. The environment repeats what velarta() sets, since that helper cannot run inside
  // the namespaces.
  const auto s = prueba::ejecutarPrograma("unshare", {"-m", "-n", "bash", "-c", guion, prueba::binario()},
                                          {{"VELARTA_DIR", ruta("datos")},
                                           {"VELARTA_P12", (prueba::pki() / "firma.p12").string()},
                                           {"VELARTA_CLAVE", prueba::kClavePki}});
  // The time includes the set-up and the 0.3 second pause, so the bound is looser than 10. At 20
  // it still lies well below the 30 seconds the resolver would wait.
  const auto segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - antes).count();
  EXPECT_EQ(s.codigo, 1) << s.err;
  EXPECT_NE(s.err.find("http://sello.ejemplo.org/: no responde en 10 segundos"), std::string::npos) << s.err;
  EXPECT_LT(segundos, 20) << "the lookup waited for the resolver's 30 seconds";
  EXPECT_FALSE(std::filesystem::exists(t_ / "t.csig"));
}

// Three steps on one folder: no authority configured, then a list in sellos.properties, then that
// file together with the tsa option.
TEST_F(LineaDeSellos, LasAutoridadesSePruebanEnOrdenYVienenDeSellosProperties) {
  const std::string apagada = "http://127.0.0.1:" + std::to_string(prueba::puertoLibre()) + "/";
  // No authority named: nothing is asked of anyone.
  auto s = velarta({"firmar", "CAdES", ruta("doc.txt"), ruta("t.csig"), "nivel=T"});
  EXPECT_EQ(s.codigo, 1);
  EXPECT_EQ(s.err,
            "velarta: el nivel T necesita una autoridad de sellado de tiempo: indíquela con tsa=URL o en "
            "sellos.properties de la carpeta de datos\n");
  // The authority is running but nobody named it, so the log must still be empty.
  EXPECT_EQ(autoridad_.peticiones(), "");
  // The first fails, the second answers.
  prueba::escribir(t_ / "datos" / "sellos.properties",
                   "# autoridades de sellado\nautoridades=" + apagada + " , " + autoridad_.url("v1") + "\n");
  // No tsa option here, so the addresses come from the file. They are separated by a comma with
  // spaces around it, which the program has to accept.
  s = velarta({"firmar", "CAdES", ruta("doc.txt"), ruta("t.csig"), "nivel=T", "mode=implicit"});
  ASSERT_EQ(s.codigo, 0) << s.err;
  // The first address refuses the connection and leaves no trace in this log. The single line
  // shows that the second was asked, and once.
  EXPECT_EQ(autoridad_.peticiones(), "POST /v1 application/timestamp-query\n");
  const std::string firma = prueba::leer(t_ / "t.csig");
  const auto lista = tokens(firma);
  ASSERT_TRUE(lista.at(0));
  EXPECT_EQ(verificarToken(*lista[0], prueba::desmontar(firma).firmantes[0]).codigo, 0);
  // The option wins over the file; the file's policy is asked for.
  prueba::escribir(t_ / "datos" / "sellos.properties", "autoridades=" + apagada + "\npolitica=1.2.3.4.2\n");
  // The file now lists only the dead address, so signing could not succeed if the file won over
  // the option. The policy, given nowhere else, must still be taken from the file.
  s = velarta({"firmar", "CAdES", ruta("doc.txt"), ruta("u.csig"), "nivel=T", "tsa=" + autoridad_.url("politica")});
  ASSERT_EQ(s.codigo, 0) << s.err;
  const auto conPolitica = tokens(prueba::leer(t_ / "u.csig"));
  prueba::escribir(t_ / "token.der", *conPolitica.at(0));
  // Prints the token as text, since the policy is inside it and the program's output does not show
  // it.
  const auto texto = prueba::ejecutarPrograma(
      "openssl", {"ts", "-reply", "-in", ruta("token.der"), "-token_in", "-token_out", "-text"});
  EXPECT_NE(texto.out.find("Policy OID: 1.2.3.4.2"), std::string::npos) << texto.out;
}

// Starts from a signature without a stamp, so any token on signer 0 afterwards could only come
// from cofirmar. The indexes rely on the new signer being placed after the existing one.
TEST_F(LineaDeSellos, CofirmarConNivelTSellaSoloAlNuevoFirmante) {
  ASSERT_EQ(velarta({"firmar", "CAdES", ruta("doc.txt"), ruta("b.csig"), "mode=implicit"}).codigo, 0);
  const auto s =
      velarta({"cofirmar", "CAdES", ruta("b.csig"), ruta("c.csig"), "nivel=T", "tsa=" + autoridad_.url("bien")});
  ASSERT_EQ(s.codigo, 0) << s.err;
  const std::string antes = prueba::leer(t_ / "b.csig");
  const std::string despues = prueba::leer(t_ / "c.csig");
  const auto lista = tokens(despues);
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_FALSE(lista[0]);
  ASSERT_TRUE(lista[1]);
  EXPECT_EQ(verificarToken(*lista[1], prueba::desmontar(despues).firmantes[1]).codigo, 0);
  // Compares the complete SignerInfo, so the existing signer must come through byte for byte, not
  // merely remain valid.
  EXPECT_EQ(prueba::desmontar(despues).firmantes[0].completo, prueba::desmontar(antes).firmantes[0].completo);
  EXPECT_TRUE(prueba::verificarCMS(despues).correcta());
}

// Stamps a file with two signers and compares it part by part with the original, repeats the run
// with XAdES, then goes through the refusals and the detached case. The files made at the start,
// c.csig and t.csig, are reused by the later steps.
TEST_F(LineaDeSellos, AmpliarAñadeElSelloYGuardaLoDemas) {
  ASSERT_EQ(velarta({"firmar", "CAdES", ruta("doc.txt"), ruta("b.csig"), "mode=implicit"}).codigo, 0);
  ASSERT_EQ(velarta({"cofirmar", "CAdES", ruta("b.csig"), ruta("c.csig")}).codigo, 0);
  const auto s = velarta({"ampliar", ruta("c.csig"), ruta("t.csig"), "nivel=T", "tsa=" + autoridad_.url("bien")});
  ASSERT_EQ(s.codigo, 0) << s.err;
  const std::string antes = prueba::leer(t_ / "c.csig");
  const std::string despues = prueba::leer(t_ / "t.csig");
  const auto a = prueba::desmontar(antes);
  const auto d = prueba::desmontar(despues);
  // Everything but the outer lengths and the added unsigned attributes is the same bytes.
  EXPECT_EQ(d.version, a.version);
  EXPECT_EQ(d.algoritmos, a.algoritmos);
  EXPECT_EQ(d.encapsulado, a.encapsulado);
  EXPECT_EQ(d.certificados, a.certificados);
  ASSERT_EQ(d.firmantes.size(), 2u);
  const auto lista = tokens(despues);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.firmantes[i].sid, a.firmantes[i].sid);
    EXPECT_EQ(d.firmantes[i].atributos, a.firmantes[i].atributos);
    EXPECT_EQ(d.firmantes[i].firma, a.firmantes[i].firma);
    // The originals have no unsigned attributes, so whatever is found there afterwards was added
    // by ampliar.
    EXPECT_EQ(a.firmantes[i].sinFirmar, "");
    ASSERT_TRUE(lista.at(i));
    EXPECT_EQ(verificarToken(*lista[i], d.firmantes[i]).codigo, 0);
    // The SignerInfo is the old one with [1] appended.
    const std::string& viejo = a.firmantes[i].completo;
    // The old SignerInfo starts with four bytes of header, a tag and a three-byte length, as for a
    // body of 256 to 65,535 bytes. That length grows with the stamp, so the header is left out and
    // the rest must appear unchanged in the new one.
    EXPECT_NE(d.firmantes[i].completo.find(viejo.substr(4, viejo.size() - 4)), std::string::npos);
  }
  EXPECT_TRUE(prueba::verificarCMS(despues).correcta());
  const auto v = velarta({"verificar", ruta("t.csig")});
  EXPECT_EQ(v.codigo, 0) << v.out;
  EXPECT_NE(v.out.find("Nivel: B-T"), std::string::npos) << v.out;

  // A XAdES signature is stamped the same way.
  prueba::escribir(t_ / "doc.xml", "<a>b</a>\n");
  ASSERT_EQ(velarta({"firmar", "XAdES", ruta("doc.xml"), ruta("x.xsig")}).codigo, 0);
  const auto x = velarta({"ampliar", ruta("x.xsig"), ruta("xt.xsig"), "nivel=T", "tsa=" + autoridad_.url("bien")});
  ASSERT_EQ(x.codigo, 0) << x.err;
  const auto vx = velarta({"verificar", ruta("xt.xsig")});
  EXPECT_EQ(vx.codigo, 0) << vx.out;
  EXPECT_NE(vx.out.find("Nivel: B-T"), std::string::npos) << vx.out;

  // Once stamped, again is refused; a higher level needs an authority for
  // the timestamp first, then certificates that say where their revocation
  // is told (the test PKI's do not).
  struct caso {
    std::vector<std::string> args;
    // The whole error output, line end included, as it is compared for equality.
    std::string error;
  };
  // The last 300 bytes are replaced by as many others, so the size and the outer lengths still
  // fit. The damage falls at the end, where the signers' data is. The file is used in the last
  // ampliar call of this test.
  prueba::escribir(t_ / "roto.csig", antes.substr(0, antes.size() - 300) + std::string(300, 'x'));
  // The two LT cases differ in their input: c.csig has no stamp and stops for want of an
  // authority, while t.csig has one already and gets as far as the certificate's revocation data.
  const caso casos[] = {
      {{"ampliar", ruta("t.csig"), ruta("o.csig"), "nivel=T", "tsa=" + autoridad_.url("bien")},
       "velarta: la firma ya tiene sello de tiempo en todos sus firmantes\n"},
      {{"ampliar", ruta("xt.xsig"), ruta("o.csig"), "nivel=T", "tsa=" + autoridad_.url("bien")},
       "velarta: la firma ya tiene sello de tiempo en todos sus firmantes\n"},
      {{"ampliar", ruta("c.csig"), ruta("o.csig"), "nivel=LT"},
       "velarta: el nivel LT necesita una autoridad de sellado de tiempo: indíquela con tsa=URL o en "
       "sellos.properties de la carpeta de datos\n"},
      {{"ampliar", ruta("t.csig"), ruta("o.csig"), "nivel=LT"},
       "velarta: el certificado «Ciudadana de Pruebas» no dice dónde consultar su revocación\n"},
      {{"ampliar", ruta("c.csig"), ruta("o.csig"), "nivel=X"},
       "velarta: velarta ampliar necesita nivel=T, nivel=LT o nivel=LTA\n"},
      {{"ampliar", ruta("c.csig"), ruta("o.csig"), "nivel=T", "otra=1"},
       "velarta: opciones de firma desconocidas: otra\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.args[1] + " " + c.args[3]);
    const auto r = velarta(c.args);
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_FALSE(std::filesystem::exists(t_ / "o.csig"));
  }
  // A detached signature is checked against its document, given last.
  ASSERT_EQ(velarta({"firmar", "CAdES", ruta("doc.txt"), ruta("s.csig")}).codigo, 0);
  // Signing without a mode leaves the document out of the CMS, so ampliar cannot check the
  // signature it is about to stamp and must refuse.
  const auto sinDatos =
      velarta({"ampliar", ruta("s.csig"), ruta("o.csig"), "nivel=T", "tsa=" + autoridad_.url("bien")});
  EXPECT_EQ(sinDatos.codigo, 1);
  // rfind with position 0 looks at the start of the string alone, so this is a test for a prefix.
  // The rest of the message is left open.
  EXPECT_EQ(
      sinDatos.err.rfind("velarta: no se amplía una firma que no es válida: firma 1 de 1: No se puede determinar ", 0),
      0u)
      << sinDatos.err;
  EXPECT_FALSE(std::filesystem::exists(t_ / "o.csig"));
  const auto conDatos = velarta(
      {"ampliar", ruta("s.csig"), ruta("st.csig"), "nivel=T", "tsa=" + autoridad_.url("bien"), ruta("doc.txt")});
  ASSERT_EQ(conDatos.codigo, 0) << conDatos.err;
  EXPECT_TRUE(prueba::verificarCMS(prueba::leer(t_ / "st.csig"), kDocumento).correcta());
  // Only a failing exit code and the absence of output are required here, not a particular
  // message.
  const auto roto = velarta({"ampliar", ruta("roto.csig"), ruta("o.csig"), "nivel=T", "tsa=" + autoridad_.url("bien")});
  EXPECT_NE(roto.codigo, 0);
  EXPECT_FALSE(std::filesystem::exists(t_ / "o.csig"));
  // Only the good ampliar calls reached the authority: two signers, the XAdES one, then one.
  EXPECT_EQ(autoridad_.peticiones(),
            "POST /bien application/timestamp-query\nPOST /bien application/timestamp-query\n"
            "POST /bien application/timestamp-query\nPOST /bien application/timestamp-query\n");
}

// Signing goes up to T in every format (LT and LTA are for velarta ampliar),
// and only with an authority of an address it can reach.
TEST_F(LineaDeSellos, NivelesYAutoridadesQueFirmarNoAdmite) {
  prueba::escribir(t_ / "doc.xml", "<a>b</a>\n");
  prueba::escribir(t_ / "doc.pdf", prueba::generarPDF({}));
  struct caso {
    std::vector<std::string> args;
    std::string error;
  };
  // The refusals are expected before any contact with the authority, so its address needs no path.
  // All the cases name the same output file, which must not exist after any of them.
  const caso casos[] = {
      {{"firmar", "XAdES", ruta("doc.xml"), ruta("o"), "nivel=LT", "tsa=" + autoridad_.url()},
       "velarta: nivel de firma no admitido: LT\n"},
      {{"firmar", "PAdES", ruta("doc.pdf"), ruta("o"), "nivel=LTA", "tsa=" + autoridad_.url()},
       "velarta: nivel de firma no admitido: LTA\n"},
      {{"firmar", "PAdES", ruta("doc.pdf"), ruta("o"), "nivel=T"},
       "velarta: el nivel T necesita una autoridad de sellado de tiempo: indíquela con tsa=URL o en "
       "sellos.properties de la carpeta de datos\n"},
      {{"firmar", "CAdES", ruta("doc.txt"), ruta("o"), "nivel=LT", "tsa=" + autoridad_.url()},
       "velarta: nivel de firma no admitido: LT\n"},
      {{"firmar", "CAdES", ruta("doc.txt"), ruta("o"), "nivel=T", "tsa=ftp://127.0.0.1/"},
       "velarta: ninguna autoridad de sellado ha dado un sello válido: ftp://127.0.0.1/: dirección no admitida: "
       "\"ftp://127.0.0.1/\" (solo http:// y https://)\n"},
  };
  for (const auto& c : casos) {
    // The level is argument 4 here, one place later than in ampliar, because firmar takes the
    // format first.
    SCOPED_TRACE(c.args[1] + " " + c.args[4]);
    const auto r = velarta(c.args);
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_FALSE(std::filesystem::exists(t_ / "o"));
  }
  EXPECT_EQ(autoridad_.peticiones(), "");
}

// Two different faults with two exit codes: a token altered inside gives 3, and an intact token
// that belongs to another signature gives 2.
TEST_F(LineaDeSellos, UnSelloCambiadoOAjenoNoVale) {
  // A stamped signature whose token is moved onto another signature.
  ASSERT_EQ(velarta({"firmar", "CAdES", ruta("doc.txt"), ruta("t.csig"), "mode=implicit", "nivel=T",
                     "tsa=" + autoridad_.url("bien")})
                .codigo,
            0);
  std::string firma = prueba::leer(t_ / "t.csig");
  const auto token = *tokens(firma).at(0);
  const auto info = velarta::tsp::leerTSTInfo(*velarta::tsp::tstInfoDe(token));
  ASSERT_TRUE(info);
  // The imprint inside the token changed: the token's own signature no longer matches.
  const auto pos = firma.find(info->huella);
  ASSERT_NE(pos, std::string::npos);
  // Flips the lowest bit of one byte, for example 0xa4 to 0xa5. No length changes, so the file can
  // still be parsed and the failure comes from the token's digest, not from its structure.
  firma[pos] = static_cast<char>(firma[pos] ^ 1);
  prueba::escribir(t_ / "mala.csig", firma);
  const auto v = velarta({"verificar", ruta("mala.csig")});
  EXPECT_EQ(v.codigo, 3) << v.out;
  EXPECT_NE(v.out.find("El sello de tiempo de la firma no sirve: el contenido del sello de tiempo ha cambiado"),
            std::string::npos)
      << v.out;
  // The good token put on another signature: it stamps another signature value.
  prueba::escribir(t_ / "otro.txt", "Otro documento.\n");
  ASSERT_EQ(velarta({"firmar", "CAdES", ruta("otro.txt"), ruta("b.csig"), "mode=implicit"}).codigo, 0);
  // Calls the library directly with a function that ignores the hash and value it receives and
  // returns the earlier token. Through the program this could not be done, as it rejects a reply
  // whose imprint is not the one requested.
  auto ajena = velarta::sellarFirmantes(
      prueba::leer(t_ / "b.csig"),
      [&](velarta::funcionHash, std::string_view) -> velarta::resultado_o<std::string> { return token; });
  ASSERT_TRUE(ajena) << ajena.error().texto();
  prueba::escribir(t_ / "ajena.csig", *ajena);
  const auto w = velarta({"verificar", ruta("ajena.csig")});
  EXPECT_EQ(w.codigo, 2) << w.out;
  EXPECT_NE(w.out.find("El sello de tiempo no es de esta firma: no sella su valor."), std::string::npos) << w.out;
}

// Its own suite: faketime moves the clock of a Linux program only, so the
// Windows pass leaves it out (tests/CMakeLists.txt).
class SelloConRelojMovido : public LineaDeSellos {};

// Signs at the present time and moves the clock for the verification alone, so the stamp's hour
// falls within the certificate's validity while the verifier's does not.
TEST_F(SelloConRelojMovido, ConElCertificadoCaducadoValeLaHoraDelSello) {
  ASSERT_EQ(velarta({"firmar", "CAdES", ruta("doc.txt"), ruta("t.csig"), "mode=implicit", "nivel=T",
                     "tsa=" + autoridad_.url("bien")})
                .codigo,
            0);
  // 1100 days on: the signer's certificate (1000 days) has expired, the
  // intermediate and the root have not.
  const auto v = prueba::ejecutarConRelojMovido("+1100 days", {"verificar", ruta("t.csig"), "--json"},
                                                {{"VELARTA_DIR", (t_ / "datos").string()}});
  EXPECT_EQ(v.codigo, 0) << v.out << v.err;
  EXPECT_NE(v.out.find("\"resultado\": \"valida\""), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("el sello de tiempo prueba que la firma se hizo cuando era válido"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("\"horaAtestiguada\": true"), std::string::npos) << v.out;
  // Without a timestamp only the signer's word gives the time.
  ASSERT_EQ(velarta({"firmar", "CAdES", ruta("doc.txt"), ruta("b.csig"), "mode=implicit"}).codigo, 0);
  // The same clock and the same signer, but no stamp. The identity is not passed because verifying
  // needs none. The two messages are checked, not the exit code.
  const auto b = prueba::ejecutarConRelojMovido("+1100 days", {"verificar", ruta("b.csig")},
                                                {{"VELARTA_DIR", (t_ / "datos").string()}});
  EXPECT_NE(b.out.find("la firma se da por hecha en la fecha que dice"), std::string::npos) << b.out;
  EXPECT_NE(b.out.find("ningún sello de tiempo la atestigua"), std::string::npos) << b.out;
}

TEST_F(SelloConRelojMovido, TambienEnXAdES) {
  prueba::escribir(t_ / "doc.xml", "<expediente numero=\"117\"/>\n");
  ASSERT_EQ(velarta({"firmar", "XAdES", ruta("doc.xml"), ruta("b.xsig")}).codigo, 0);
  // The stamp is added by a Python script that uses the test PKI, not by the program, so the
  // verifier faces a XAdES timestamp it did not write.
  const auto s = prueba::ejecutarPrograma("python3", {(prueba::fuentes() / "tests/e2e/sellos/sellar_xades.py").string(),
                                                      prueba::pki().string(), ruta("b.xsig"), ruta("t.xsig")});
  ASSERT_EQ(s.codigo, 0) << s.err;
  const auto v = prueba::ejecutarConRelojMovido("+1100 days", {"verificar", ruta("t.xsig")},
                                                {{"VELARTA_DIR", (t_ / "datos").string()}});
  EXPECT_EQ(v.codigo, 0) << v.out << v.err;
  EXPECT_NE(v.out.find("el sello de tiempo prueba que la firma se hizo cuando era válido"), std::string::npos) << v.out;
}

TEST_F(LineaDeSellos, VerificarCompruebaElSelloDeUnaFirmaXAdES) {
  prueba::escribir(t_ / "doc.xml", "<expediente numero=\"117\"/>\n");
  ASSERT_EQ(velarta({"firmar", "XAdES", ruta("doc.xml"), ruta("b.xsig")}).codigo, 0);
  const std::string script = (prueba::fuentes() / "tests/e2e/sellos/sellar_xades.py").string();
  // Both rounds start from the same b.xsig and overwrite t.xsig. The --ajeno option makes the
  // script stamp other bytes, so the signature is the same and the outcome depends on the stamp
  // alone.
  for (const bool ajeno : {false, true}) {
    SCOPED_TRACE(ajeno ? "sello de otros bytes" : "sello del valor de la firma");
    std::vector<std::string> args = {script, prueba::pki().string(), ruta("b.xsig"), ruta("t.xsig")};
    if (ajeno) args.push_back("--ajeno");
    const auto s = prueba::ejecutarPrograma("python3", args);
    ASSERT_EQ(s.codigo, 0) << s.err;
    const auto v = velarta({"verificar", ruta("t.xsig")});
    EXPECT_EQ(v.codigo, ajeno ? 2 : 0) << v.out;
    EXPECT_NE(v.out.find(ajeno ? "El sello de tiempo no es de esta firma: no sella su valor." : "Sello de tiempo: "),
              std::string::npos)
        << v.out;
    // The level is reported as B-T in both rounds: it tells that a stamp is present, while the
    // exit code and the message tell whether it belongs to the signature.
    EXPECT_NE(v.out.find("Nivel: B-T"), std::string::npos) << v.out;
  }
}

}  // namespace
