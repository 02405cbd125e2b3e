// velarta verificar through the built program, on a table of signed files:
// Velarta's own, openssl cms's and xmlsec1's, co-signatures, tampered copies,
// PDFs with later updates, expired, future and untrusted certificates, a
// wrong policy digest and SHA-1. Each verdict is compared with the
// independent tool's wherever that tool can judge.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/apoyo.hpp"
#include "p12/apoyo_pki.hpp"
#include "pades/apoyo_pades.hpp"

namespace {

using prueba::carpetaTemporal;
namespace fs = std::filesystem;

// The tampered CAdES copy swaps "ayuda" for "ayudo" in this text, so that word must stay in it;
// reemplazar throws when it is gone.
const std::string kTexto = "Resolución del expediente 2026/42: se concede la ayuda.\n";
// "presupuesto" is the word the XAdES table alters. It sits in element text, so the altered copy
// is still well-formed XML and fails on its digest, not in the parser.
const std::string kXml = "<?xml version=\"1.0\"?>\n<acta><punto n=\"1\">Se aprueba el presupuesto.</punto></acta>\n";
const std::string kFactura =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fe:Facturae xmlns:fe=\"http://www.facturae.es/Facturae/2014/v3.2.1/"
    "Facturae\"><FileHeader><SchemaVersion>3.2.1</SchemaVersion></FileHeader><Invoices><Invoice><InvoiceTotal>121."
    "00</InvoiceTotal></Invoice></Invoices></fe:Facturae>\n";

// The folder of one run: the data folder trusts the test root (confianza.pem).
struct banco {
  carpetaTemporal t;
  // Builds the data folder before any velarta run can look for it. A missing PKI file makes
  // copy_file throw, so the test fails here and not later with a misleading verdict.
  banco() {
    fs::create_directories(t / "datos");
    fs::copy_file(prueba::pki() / "raiz.pem", t / "datos" / "confianza.pem");
    // Only to complete chains of signatures that carry the signer's certificate alone.
    fs::copy_file(prueba::pki() / "intermedia.pem", t / "datos" / "cadena.pem");
  }
  // Takes a std::string, so both literals and names put together at run time, such as "cert" + "2"
  // + ".pdf", give a path inside the temporary folder.
  fs::path operator/(const std::string& n) const { return t / n; }
  // Runs the program with an environment of its own: the data folder of this run, the key store
  // `p12` from the PKI folder (name without extension) and its password. The exit status is only
  // returned, because verificar answers 2 or 3 for verdicts the tables expect; firmar is the
  // variant that insists on 0.
  prueba::salida velarta(const std::vector<std::string>& args, const std::string& p12 = "firma") const {
    return prueba::ejecutar(args, {{"VELARTA_DIR", (t / "datos").string()},
                                   {"VELARTA_P12", (prueba::pki() / (p12 + ".p12")).string()},
                                   {"VELARTA_CLAVE", prueba::kClavePki}});
  }
  // Signs `entrada` into `salida` with velarta, which must succeed.
  void firmar(const std::vector<std::string>& args, const std::string& p12 = "firma") const {
    // A failure is thrown, not asserted, because a fatal gtest assertion would only leave this
    // helper and let the test go on without its file. The exception ends the whole test and
    // carries velarta's own error text. `args` must not be empty, since its first element names
    // the command in that text.
    const auto s = velarta(args, p12);
    if (s.codigo != 0) throw std::runtime_error("velarta " + args[0] + ": " + s.err);
  }
};

// Pointing OPENSSL_CONF at /dev/null keeps the machine's own OpenSSL configuration from changing
// defaults, so results do not depend on where the tests run.
prueba::salida openssl(const std::vector<std::string>& args) {
  return prueba::ejecutarPrograma("openssl", args, {{"OPENSSL_CONF", "/dev/null"}});
}

// openssl cms -sign of `datos` by the PKI identity `quien` (its key `clave`).
void firmarConOpenssl(const fs::path& datos, const fs::path& salida, const std::string& quien, const std::string& clave,
                      bool dentro, const std::string& md = "sha256", const fs::path& certificado = {}) {
  const auto& d = prueba::pki();
  // When `certificado` is given it takes the place of the PKI certificate and `quien` is not used,
  // so callers may pass it empty. The certificate must belong to the key `clave`. The intermediate
  // goes along through -certfile, so that a verifier can build the chain from the file itself.
  std::vector<std::string> args = {"cms",
                                   "-sign",
                                   "-binary",
                                   "-in",
                                   datos.string(),
                                   "-signer",
                                   certificado.empty() ? (d / (quien + ".pem")).string() : certificado.string(),
                                   "-inkey",
                                   (d / (clave + ".key")).string(),
                                   "-certfile",
                                   (d / "intermedia.pem").string(),
                                   "-md",
                                   md,
                                   "-outform",
                                   "DER",
                                   "-out",
                                   salida.string()};
  if (!dentro) args.push_back("-nodetach");
  if (dentro) args.insert(args.begin() + 2, "-nodetach");
  const auto s = openssl(args);
  if (s.codigo != 0) throw std::runtime_error("openssl cms -sign: " + s.err);
}

// openssl cms -verify: true when it accepts the signature.
bool opensslAcepta(const fs::path& firma, const std::optional<fs::path>& datos) {
  std::vector<std::string> args = {"cms",          "-verify",  "-binary",
                                   "-inform",      "DER",      "-in",
                                   firma.string(), "-CAfile",  (prueba::pki() / "cadena.pem").string(),
                                   "-out",         "/dev/null"};
  // A detached signature does not hold what it signs, so the data file has to be handed over
  // separately.
  if (datos) args.insert(args.end(), {"-content", datos->string()});
  const auto s = openssl(args);
  // Both signs are required: a zero exit status and the success message, which openssl writes to
  // stderr. The search is for a part of the line, so a prefix before it does no harm.
  return s.codigo == 0 && s.err.find("Verification successful") != std::string::npos;
}

bool xmlsecAcepta(const fs::path& ruta) {
  const auto& d = prueba::pki();
  // Ends in a colon because --id-attr expects the namespace, a colon and the element name: ds +
  // "Object" gives the full name of ds:Object.
  const std::string ds = "http://www.w3.org/2000/09/xmldsig#:";
  // Without a DTD, xmlsec1 does not know which attributes are identifiers, and a reference such as
  // URI="#x" would not resolve. Each --id-attr:Id declares the Id attribute of one element name.
  // An element that a new signature form refers to must be added here, or xmlsec1 will reject a
  // good signature.
  const auto s = prueba::ejecutarPrograma(
      "xmlsec1",
      {"--verify", "--trusted-pem", (d / "raiz.pem").string(), "--untrusted-pem", (d / "intermedia.pem").string(),
       "--id-attr:Id", ds + "Signature", "--id-attr:Id", ds + "KeyInfo", "--id-attr:Id", ds + "Object", "--id-attr:Id",
       "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", "--id-attr:Id", "CONTENT", ruta.string()});
  return s.codigo == 0;
}

// pdfsig's verdict on every signature: true when all are "Signature is Valid".
bool pdfsigAcepta(const fs::path& ruta) {
  const auto s = prueba::pdfsig(prueba::leer(ruta));
  std::size_t validas = 0, firmas = 0;
  // Counts the verdict lines, one for each signature in pdfsig's report. The ++p steps past the
  // match just found; without it find would return the same place for ever.
  for (std::size_t p = 0; (p = s.out.find("Signature Validation: ", p)) != std::string::npos; ++p) {
    ++firmas;
    // 40 is the exact length of the text compared: 22 characters up to the space after the colon
    // and 18 for "Signature is Valid". Change both together.
    if (s.out.compare(p, 40, "Signature Validation: Signature is Valid") == 0) ++validas;
  }
  // A report without signatures gives 0 of 0, which must not count as acceptance; hence the first
  // condition.
  return firmas > 0 && validas == firmas;
}

// `ruta` copied to `copia` with the byte at `pos` (from the end when negative) changed.
void cambiarByte(const fs::path& ruta, const fs::path& copia, long long pos) {
  std::string b = prueba::leer(ruta);
  // For a negative `pos` the unsigned sum wraps round to the right index: with 100 bytes and -1 it
  // gives 99, the last byte.
  const std::size_t i = pos < 0 ? b.size() + pos : static_cast<std::size_t>(pos);
  // Flipping the lowest bit turns an ASCII digit into its neighbour ('0' and '1', '8' and '9'), so
  // a changed date still reads as digits and the file keeps its structure.
  b.at(i) = static_cast<char>(b[i] ^ 0x01);
  prueba::escribir(copia, b);
}

// `ruta` copied to `copia` with the Base64 letter at `pos` replaced by
// another one, so the text still decodes (a flipped bit may not).
void cambiarLetraBase64(const fs::path& ruta, const fs::path& copia, std::size_t pos) {
  std::string b = prueba::leer(ruta);
  // 'A' becomes 'B' and any other letter becomes 'A', so the result differs from the original in
  // every case. `pos` must fall on a letter of the Base64 text, not on padding or a line break.
  b.at(pos) = b[pos] == 'A' ? 'B' : 'A';
  prueba::escribir(copia, b);
}

// `ruta` copied to `copia` with the first `antes` replaced by `despues` (same length).
void reemplazar(const fs::path& ruta, const fs::path& copia, const std::string& antes, const std::string& despues) {
  std::string b = prueba::leer(ruta);
  const auto i = b.find(antes);
  // An absent text would leave an unaltered copy that still verifies, so it throws. The equal
  // length, counted in bytes, keeps DER lengths, PDF offsets and byte ranges true, and the copy
  // differs in content alone.
  if (i == std::string::npos || antes.size() != despues.size()) throw std::runtime_error("no está: " + antes);
  b.replace(i, antes.size(), despues);
  prueba::escribir(copia, b);
}

// A leaf issued by the test intermediate whose validity starts in 2040.
fs::path certificadoFuturo(const banco& b) {
  const auto& d = prueba::pki();
  // Uses openssl ca because it accepts explicit start and end dates; it needs a configuration, an
  // empty database and a serial file, all written to the run's folder first. The request is made
  // with firma.key, so the caller must sign with that same key. set -e stops at the first step
  // that fails, and the exit status checked below reveals it. The folder stands in single quotes,
  // so spaces in it are harmless.
  const std::string guion =
      "set -e; cd '" + b.t.ruta().string() +
      "'; export OPENSSL_CONF=/dev/null;"
      "printf '[ca]\\ndefault_ca=c\\n[c]\\ndatabase=i.txt\\nnew_certs_dir=.\\nserial=s.txt\\ndefault_md=sha256\\n"
      "policy=p\\nunique_subject=no\\n[p]\\ncommonName=supplied\\n[x]\\nkeyUsage=critical,digitalSignature\\n' > "
      "ca.cnf;"
      ": > i.txt; echo 2000 > s.txt;"
      "openssl req -new -key '" +
      (d / "firma.key").string() +
      "' -subj '/CN=Futuro' -out f.csr 2>/dev/null;"
      "openssl ca -batch -config ca.cnf -cert '" +
      (d / "intermedia.pem").string() + "' -keyfile '" + (d / "intermedia.key").string() +
      "' -extensions x -in f.csr -out futuro.pem -notext "
      "-startdate 20400101000000Z -enddate 20410101000000Z 2>/dev/null";
  const auto s = prueba::ejecutarPrograma("bash", {"-c", guion});
  if (s.codigo != 0) throw std::runtime_error("certificado futuro: " + s.err);
  return b / "futuro.pem";
}

// One row of a table: the file to verify, what velarta must answer and what the independent tool
// must answer. The default tool is openssl, so CAdES rows leave the last member out, while XML and
// PDF rows with a `peer` must name theirs.
struct caso {
  std::string nombre;
  fs::path firma;
  // Passed to velarta as a second argument and to openssl as -content. The XML and PDF tools do
  // not receive it.
  std::optional<fs::path> datos;
  int estado;                // velarta's exit status: 0 valid, 2 not valid, 3 undetermined
  std::string dice;          // a part of velarta's report
  std::optional<bool> peer;  // the independent tool accepts it; nullopt where it cannot judge
  enum { cms, xml, pdf } herramienta = cms;
};

// Runs verificar on each row, checks status, report and an empty stderr, and then asks the row's
// tool for its own verdict. The checks are EXPECT, so one bad row does not hide those after it;
// SCOPED_TRACE puts the row's name in each failure.
void comprobarTabla(const banco& b, const std::vector<caso>& casos) {
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::vector<std::string> args = {"verificar", c.firma.string()};
    if (c.datos) args.push_back(c.datos->string());
    const auto s = b.velarta(args);
    EXPECT_EQ(s.codigo, c.estado) << s.out << s.err;
    EXPECT_NE(s.out.find(c.dice), std::string::npos) << s.out;
    // Even the verdicts "not valid" and "undetermined" belong on stdout. A message on stderr goes
    // with status 1, for input that is no signature at all, as the last test checks.
    EXPECT_EQ(s.err, "");
    if (!c.peer) continue;
    bool acepta = false;
    switch (c.herramienta) {
      case caso::cms: acepta = opensslAcepta(c.firma, c.datos); break;
      case caso::xml: acepta = xmlsecAcepta(c.firma); break;
      case caso::pdf: acepta = pdfsigAcepta(c.firma); break;
    }
    // First the tool must answer as the row says, which catches a change in the tool itself; then
    // both must agree. So a row with status 2 or 3 can only have `peer` false or nullopt: for an
    // unknown authority velarta says 3 and openssl simply refuses.
    EXPECT_EQ(acepta, *c.peer);
    // Velarta says valid exactly where the independent tool does.
    EXPECT_EQ(acepta, s.codigo == 0);
  }
}

TEST(VerificarCAdES, TablaDeCasosContraOpenssl) {
  banco b;
  prueba::escribir(b / "doc.txt", kTexto);
  const auto doc = b / "doc.txt";
  b.firmar({"firmar", "CAdES", doc.string(), (b / "dentro.csig").string(), "mode=implicit"});
  b.firmar({"firmar", "CAdES", doc.string(), (b / "fuera.csig").string()});
  b.firmar({"firmar", "CAdES", doc.string(), (b / "age.csig").string(), "expPolicy=FirmaAGE"});
  // Signed with the "dni" identity, so the file ends up with two different signers, and the row
  // looks for the verdict on signature 2 of 2.
  b.firmar({"cofirmar", "CAdES", (b / "dentro.csig").string(), (b / "cofirma.csig").string()}, "dni");
  // The policy digest given here is not the one of the policy named beside it. openssl cms does
  // not look at signature policies, so this row has no peer verdict.
  b.firmar({"firmar", "CAdES", doc.string(), (b / "politica-mala.csig").string(), "mode=implicit",
            "policyIdentifier=urn:oid:2.16.724.1.3.1.1.2.1.9", "policyIdentifierHash=AAAAAAAAAAAAAAAAAAAAAAAAAAA=",
            "policyIdentifierHashAlgorithm=http://www.w3.org/2000/09/xmldsig#sha1"});
  firmarConOpenssl(doc, b / "openssl.p7m", "firma", "firma", true);
  firmarConOpenssl(doc, b / "openssl-fuera.p7s", "firma", "firma", false);
  firmarConOpenssl(doc, b / "sha1.p7m", "firma", "firma", true, "sha1");
  firmarConOpenssl(doc, b / "caducado.p7m", "caducado", "caducado", true);
  firmarConOpenssl(doc, b / "autofirmado.p7m", "autofirmado", "autofirmado", true);
  // `quien` is empty because the certificate is passed explicitly; the key is "firma", the one
  // certificadoFuturo put in its request.
  firmarConOpenssl(doc, b / "futuro.p7m", "", "firma", true, "sha256", certificadoFuturo(b));
  // Flipped bytes: the content inside, a signed attribute (the signing
  // time's last digit before "Z"), the signature value (the last byte).
  reemplazar(b / "dentro.csig", b / "contenido.csig", "ayuda", "ayudo");
  {
    const std::string f = prueba::leer(b / "dentro.csig");
    // The first UTCTime is a certificate's validity, the last the signing time.
    const auto validez = f.find(std::string("\x17\x0D", 2));
    // The bytes 17 0D are the DER tag of a UTCTime and its length, 13, for YYMMDDHHMMSSZ. Adding 2
    // skips them and adding 11 reaches the twelfth character, the last digit of the seconds, just
    // before the "Z".
    const auto hora = f.rfind(std::string("\x17\x0D", 2));
    // Equal positions would mean a single date, or none, and then both copies would alter the same
    // place.
    ASSERT_NE(hora, validez);
    // The certificate stays readable, but its digest is no longer the one recorded in the signed
    // attributes, and that is the message its row expects. In the next copy it is the attributes
    // themselves that change, so the signature value no longer matches them.
    cambiarByte(b / "dentro.csig", b / "certificado.csig", static_cast<long long>(validez + 2 + 11));
    cambiarByte(b / "dentro.csig", b / "atributo.csig", static_cast<long long>(hora + 2 + 11));
  }
  cambiarByte(b / "dentro.csig", b / "valor.csig", -1);
  prueba::escribir(b / "otro.txt", kTexto + "y algo más\n");
  // A content of several read pieces (the source hands out 1 MiB at a time).
  prueba::escribir(b / "grande.bin", std::string(3 * 1024 * 1024 + 17, 'x') + kTexto);
  // The content is 3 MiB plus 17 bytes plus the text, so reading it takes three full pieces and a
  // short fourth one. A digest that missed a piece or mishandled the short end would not match.
  b.firmar({"firmar", "CAdES", (b / "grande.bin").string(), (b / "grande.csig").string(), "mode=implicit"});
  // openssl's other encodings: PEM, and BER with indefinite lengths (-stream).
  const auto& d = prueba::pki();
  // The PEM file has no peer verdict in the table because opensslAcepta always reads DER. The BER
  // file does have one, as openssl takes both encodings under that name.
  for (const auto& [salida, extra] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"openssl.pem", {"-outform", "PEM"}}, {"openssl-ber.p7m", {"-stream", "-outform", "DER"}}}) {
    std::vector<std::string> args = {"cms",       "-sign",
                                     "-binary",   "-nodetach",
                                     "-in",       doc.string(),
                                     "-signer",   (d / "firma.pem").string(),
                                     "-inkey",    (d / "firma.key").string(),
                                     "-certfile", (d / "intermedia.pem").string(),
                                     "-out",      (b / salida).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_EQ(openssl(args).codigo, 0) << salida;
  }

  // The statuses separate two kinds of failure: 3 where something needed is missing (the data
  // file, a trusted authority) and 2 where something contradicts the signature. The same detached
  // file shows this: 0 with its data, 3 without any, 2 with other data.
  comprobarTabla(
      b,
      {
          {"Velarta implícita", b / "dentro.csig", std::nullopt, 0, "Firma válida", true},
          {"Velarta explícita con sus datos", b / "fuera.csig", doc, 0, "Cubre: el archivo de datos entero", true},
          {"Velarta explícita sin datos", b / "fuera.csig", std::nullopt, 3, "no se ha dado el archivo de datos",
           std::nullopt},
          {"Velarta explícita con otros datos", b / "fuera.csig", b / "otro.txt", 2, "El contenido ha cambiado", false},
          {"FirmaAGE", b / "age.csig", std::nullopt, 0, "Política: FirmaAGE 1.9", true},
          {"cofirma: dos firmantes", b / "cofirma.csig", std::nullopt, 0, "Firma 2 de 2 (CAdES): Firma válida", true},
          {"huella de política equivocada", b / "politica-mala.csig", std::nullopt, 2,
           "su huella no es la de esa política", std::nullopt},
          {"openssl cms implícita", b / "openssl.p7m", std::nullopt, 0, "Nivel: CMS", true},
          {"Velarta implícita de 3 MiB", b / "grande.csig", std::nullopt, 0, "Firma válida", true},
          {"openssl cms en PEM", b / "openssl.pem", std::nullopt, 0, "Firma válida", std::nullopt},
          {"openssl cms -stream (BER)", b / "openssl-ber.p7m", std::nullopt, 0, "Firma válida", true},
          {"openssl cms explícita", b / "openssl-fuera.p7s", doc, 0, "Firma válida", true},
          {"SHA-1", b / "sha1.p7m", std::nullopt, 0, "Aviso: la firma usa SHA-1", true},
          {"certificado caducado", b / "caducado.p7m", std::nullopt, 2, "había caducado en la fecha de la firma",
           false},
          {"certificado aún no válido", b / "futuro.p7m", std::nullopt, 2, "todavía no era válido", false},
          {"autoridad desconocida", b / "autofirmado.p7m", std::nullopt, 3, "no lleva a ninguna autoridad de confianza",
           false},
          {"contenido cambiado", b / "contenido.csig", std::nullopt, 2, "El contenido ha cambiado", false},
          {"certificado del firmante cambiado", b / "certificado.csig", std::nullopt, 2,
           "no es el que la firma dice haber usado", false},
          {"atributo firmado cambiado", b / "atributo.csig", std::nullopt, 2, "El valor de la firma no corresponde",
           false},
          {"valor de la firma cambiado", b / "valor.csig", std::nullopt, 2, "El valor de la firma no corresponde",
           false},
      });
}

TEST(VerificarCAdES, SinAutoridadDeConfianzaNoSeDetermina) {
  // Without confianza.pem the test root is nobody's: the chain ends nowhere.
  banco b;
  // Must come after the constructor, which puts the file there, and before verificar. The
  // intermediate in cadena.pem stays, so the chain can still be followed, but nothing in it is
  // trusted.
  fs::remove(b / "datos" / "confianza.pem");
  prueba::escribir(b / "doc.txt", kTexto);
  b.firmar({"firmar", "CAdES", (b / "doc.txt").string(), (b / "f.csig").string(), "mode=implicit"});
  // The same verdict in its JSON form: the exit status is 3 just as in the plain report.
  const auto s = b.velarta({"verificar", (b / "f.csig").string(), "--json"});
  EXPECT_EQ(s.codigo, 3) << s.out;
  EXPECT_NE(s.out.find("\"resultado\": \"indeterminada\""), std::string::npos) << s.out;
}

TEST(VerificarXAdES, TablaDeCasosContraXmlsec) {
  banco b;
  prueba::escribir(b / "acta.xml", kXml);
  prueba::escribir(b / "factura.xml", kFactura);
  prueba::escribir(b / "doc.txt", kTexto);
  const auto acta = (b / "acta.xml").string();
  b.firmar({"firmar", "XAdES", acta, (b / "envuelta.xml").string(), "format=XAdES Enveloped"});
  b.firmar({"firmar", "XAdES", acta, (b / "envolvente.xml").string(), "format=XAdES Enveloping"});
  b.firmar({"firmar", "XAdES", (b / "doc.txt").string(), (b / "binario.xml").string(), "format=XAdES Enveloping"});
  b.firmar({"firmar", "XAdES", acta, (b / "separada.xml").string(), "format=XAdES Detached"});
  b.firmar({"firmar", "FacturaE", (b / "factura.xml").string(), (b / "factura.xsig").string()});
  // Adds a signature by "dni" to the enveloped one, so that the table can look for the verdict on
  // signature 2 of 2.
  b.firmar({"cofirmar", "XAdES", (b / "envuelta.xml").string(), (b / "cofirma.xml").string()}, "dni");
  b.firmar({"firmar", "XAdES", acta, (b / "caducado.xml").string(), "format=XAdES Enveloped"});
  // xmlsec1 --sign of a plain XML-DSig template.
  prueba::escribir(b / "plantilla.xml",
                   "<?xml version=\"1.0\"?>\n<acta><punto>Se aprueba.</punto><Signature "
                   "xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><CanonicalizationMethod "
                   "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
                   "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><Reference URI=\"\"><Transforms>"
                   "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></Transforms>"
                   "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
                   "</SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo>"
                   "</Signature></acta>\n");
  const auto& d = prueba::pki();
  // xmlsec1 fills in the elements the template leaves empty: DigestValue, SignatureValue and
  // X509Certificate. The certificate comes after the comma in the key argument; without it the
  // signature would not say who signed. Since the template has no XAdES properties, its row
  // expects the level "XML-DSig".
  const auto s = prueba::ejecutarPrograma(
      "xmlsec1", {"--sign", "--privkey-pem", (d / "firma.key").string() + "," + (d / "firma.pem").string(), "--output",
                  (b / "xmlsec.xml").string(), (b / "plantilla.xml").string()});
  ASSERT_EQ(s.codigo, 0) << s.err;
  reemplazar(b / "envuelta.xml", b / "contenido.xml", "presupuesto", "presupuestx");
  reemplazar(b / "xmlsec.xml", b / "xmlsec-contenido.xml", "Se aprueba", "Se apruebo");
  {
    // The signing time inside the signed properties, one digit changed.
    const std::string f = prueba::leer(b / "envuelta.xml");
    const auto hora = f.find("<xades:SigningTime>");
    ASSERT_NE(hora, std::string::npos);
    // The tag is 19 characters long and 3 more reach the last digit of the year, so 2026 would
    // become 2027. It is still a well-formed date, and only the digest of the signed properties
    // can give the change away.
    cambiarByte(b / "envuelta.xml", b / "propiedades.xml", static_cast<long long>(hora + 19 + 3));
    // Searched without the closing ">" because the tag may carry attributes. The next ">" ends the
    // tag, and 5 places further is the fifth character after it, well away from any padding at the
    // end.
    const auto valor = f.find("<ds:SignatureValue");
    cambiarLetraBase64(b / "envuelta.xml", b / "valor.xml", f.find('>', valor) + 5);
  }

  // The two changed contents, the changed properties and the changed value each look for a
  // different part of the report, so a right status for the wrong reason still fails. The
  // co-signature has no peer verdict and therefore names no tool.
  comprobarTabla(
      b, {
             {"Velarta envuelta", b / "envuelta.xml", std::nullopt, 0, "Nivel: B-B", true, caso::xml},
             {"Velarta envolvente", b / "envolvente.xml", std::nullopt, 0, "Firma válida", true, caso::xml},
             {"Velarta envolvente de binario", b / "binario.xml", std::nullopt, 0, "Firma válida", true, caso::xml},
             {"Velarta separada", b / "separada.xml", std::nullopt, 0, "Firma válida", true, caso::xml},
             {"FacturaE", b / "factura.xsig", std::nullopt, 0, "Política: FacturaE 3.1", true, caso::xml},
             {"cofirma", b / "cofirma.xml", std::nullopt, 0, "Firma 2 de 2 (XAdES): Firma válida", std::nullopt},
             {"xmlsec1", b / "xmlsec.xml", std::nullopt, 0, "Nivel: XML-DSig", true, caso::xml},
             {"xmlsec1 con el contenido cambiado", b / "xmlsec-contenido.xml", std::nullopt, 2,
              "El contenido ha cambiado", false, caso::xml},
             {"contenido cambiado", b / "contenido.xml", std::nullopt, 2, "El contenido ha cambiado", false, caso::xml},
             {"propiedades cambiadas", b / "propiedades.xml", std::nullopt, 2, "Las propiedades firmadas", false,
              caso::xml},
             {"valor de la firma cambiado", b / "valor.xml", std::nullopt, 2, "El valor de la firma no corresponde",
              false, caso::xml},
         });
}

// A PDF signed by Velarta, with updates appended after the signature.
TEST(VerificarPAdES, ActualizacionesPosterioresContraPdfsig) {
  banco b;
  prueba::pdfDePrueba p;
  // Two pages and a form are needed below: one update changes page 1, another annotates page 2,
  // and another fills in the text field.
  p.paginas = 2;
  p.formulario = true;
  prueba::escribir(b / "doc.pdf", prueba::generarPDF(p));
  b.firmar({"firmar", "PAdES", (b / "doc.pdf").string(), (b / "firmado.pdf").string()});
  // The second signature is itself an update appended after the first. It must count as harmless,
  // and its row expects the report to describe it as a signature.
  b.firmar({"firmar", "PAdES", (b / "firmado.pdf").string(), (b / "dos.pdf").string()}, "dni");
  const std::string firmado = prueba::leer(b / "firmado.pdf");
  // The signed revision's catalog, which the updates keep.
  const auto r = firmado.rfind("/Root ");
  // Starts after the 6 characters of "/Root " and runs through the next " R", so "/Root 12 0 R"
  // gives "12 0 R". The last /Root in the file is taken because each update writes its own trailer
  // at the end.
  const std::string raiz = firmado.substr(r + 6, firmado.find(" R", r + 6) + 2 - (r + 6));
  // Objects of generarPDF: 5 and 7 the pages, 6 and 8 their contents, 9 the text field.
  const int tamano = 40;
  // Object 6, the content of page 1, is written again under its own number, so the page object
  // does not change while what it shows does.
  prueba::escribir(b / "contenido.pdf",
                   prueba::anadirActualizacion(firmado,
                                               {{6, prueba::detalle::flujo("",
                                                                           "BT /F1 24 Tf 72 720 Td "
                                                                           "(Pagina cambiada) Tj ET")}},
                                               tamano, raiz));
  // New page 30 takes the place of page 5 in /Kids and /Count stays at 2, so the number of pages
  // alone would not reveal the exchange.
  prueba::escribir(
      b / "pagina.pdf",
      prueba::anadirActualizacion(firmado,
                                  {{30, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 31 0 R >>"},
                                   {31, prueba::detalle::flujo("", "BT /F1 24 Tf 72 720 Td (Otra) Tj ET")},
                                   {2, "<< /Type /Pages /Kids [30 0 R 7 0 R] /Count 2 >>"}},
                                  tamano, raiz));
  // Page 7 has to be written again to list the annotation in /Annots; it keeps its contents and
  // resources, since any other difference could turn a permitted change into a forbidden one.
  prueba::escribir(b / "anotacion.pdf",
                   prueba::anadirActualizacion(
                       firmado,
                       {{30, "<< /Type /Annot /Subtype /Text /Rect [72 600 92 620] /Contents (Visto) >>"},
                        {7,
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                         ">> /Contents 8 0 R /Annots [30 0 R] >>"}},
                       tamano, raiz));
  // Only object 9, the text field, is written again, now with the value "Luis". Filling in a field
  // is accepted, so the signature stays valid.
  prueba::escribir(b / "formulario.pdf",
                   prueba::anadirActualizacion(firmado,
                                               {{9,
                                                 "<< /FT /Tx /T (nombre) /V (Luis) /Rect [72 500 300 520] /Type "
                                                 "/Annot /Subtype /Widget /P 5 0 R >>"}},
                                               tamano, raiz));
  {
    // The signed catalog written again under a new number, with one more entry.
    const std::string numero = raiz.substr(0, raiz.find(' '));
    // The leading line break keeps object 12 from matching the end of "112 0 obj".
    const auto i = firmado.rfind("\n" + numero + " 0 obj\n");
    ASSERT_NE(i, std::string::npos);
    // The 8 is the leading line break plus the 7 characters of " 0 obj" and its line break, so
    // `inicio` is the first byte of the dictionary.
    const auto inicio = i + numero.size() + 8;
    std::string catalogo = firmado.substr(inicio, firmado.find("\nendobj", inicio) - inicio);
    // The last ">>" closes the outermost dictionary, so the new entry belongs to the catalog and
    // not to one nested in it. The parentheses of the script are escaped because it is itself a
    // PDF string in parentheses.
    catalogo.insert(catalogo.rfind(">>"), " /OpenAction << /S /JavaScript /JS (app.alert\\(1\\)) >> ");
    // Object 41 needs a table size of 42, one more than the highest number, and the trailer must
    // name it as root. Comparing only the old catalog object would miss this change, since that
    // object is untouched.
    prueba::escribir(b / "catalogo.pdf", prueba::anadirActualizacion(firmado, {{41, catalogo}}, 42, "41 0 R"));
  }
  // A byte of the signed revision changed, and one of the signature value:
  // the CMS in /Contents is hexadecimal, its value the last bytes of its DER.
  reemplazar(b / "firmado.pdf", b / "byte.pdf", "612 792", "613 792");
  {
    std::string pdf = firmado;
    // The search starts at /ByteRange so as to skip the /Contents of the pages; the result is the
    // first hexadecimal digit of the CMS.
    const auto hueco = pdf.find("<", pdf.find("/Contents", pdf.find("/ByteRange"))) + 1;
    // The CMS begins 30 82 and a two-byte length, so the digits 4 to 7 hold that length and 4 more
    // bytes are the header: "30820800" gives 4 + 2048 = 2052. It has to be computed because the
    // reserved space goes on after the CMS. This holds only for a length written in two bytes.
    const std::size_t largo = 4 + std::stoul(pdf.substr(hueco + 4, 4), nullptr, 16);
    // Two digits stand for one byte, so this is the first digit of the eighth byte from the end,
    // inside the signature value. With 2052 bytes it is digit 4088.
    char& c = pdf[hueco + 2 * (largo - 8)];
    c = c == '0' ? '1' : '0';
    prueba::escribir(b / "valor.pdf", pdf);
  }
  // The rows with later updates have no peer verdict because pdfsig judges the signed bytes, which
  // an appended update leaves alone. A byte changed inside the signed revision is seen by both.
  comprobarTabla(b, {
                        {"Velarta", b / "firmado.pdf", std::nullopt, 0, "Cubre: el documento entero", true, caso::pdf},
                        {"un byte del documento firmado cambiado", b / "byte.pdf", std::nullopt, 2,
                         "El contenido ha cambiado", false, caso::pdf},
                        {"valor de la firma cambiado", b / "valor.pdf", std::nullopt, 2,
                         "El valor de la firma no corresponde", false, caso::pdf},
                        {"dos firmas", b / "dos.pdf", std::nullopt, 0, ": una firma\n", true, caso::pdf},
                        {"revisión con un catálogo nuevo que añade una acción", b / "catalogo.pdf", std::nullopt, 2,
                         "cambia el catálogo del documento", std::nullopt},
                        {"revisión que cambia el contenido de una página", b / "contenido.pdf", std::nullopt, 2,
                         "El documento ha cambiado después de firmarse", std::nullopt},
                        {"revisión que sustituye una página", b / "pagina.pdf", std::nullopt, 2,
                         "la página 1 se sustituye por otra", std::nullopt},
                        {"revisión que solo añade una anotación", b / "anotacion.pdf", std::nullopt, 0,
                         "una anotación en la página 2", std::nullopt},
                        {"revisión que rellena un campo", b / "formulario.pdf", std::nullopt, 0,
                         "relleno de formulario", std::nullopt},
                    });
  // pdfsig calls the first signature valid whatever the later update shows:
  // Velarta goes further there.
  EXPECT_TRUE(pdfsigAcepta(b / "contenido.pdf"));
  EXPECT_TRUE(pdfsigAcepta(b / "pagina.pdf"));
}

// A PDF certified with DocMDP permission `p`, signed by OpenSSL over its
// byte ranges, the signature dictionary written by hand.
std::string certificado(int p) {
  using prueba::detalle::flujo;
  // 16384 zeros leave room for a CMS of up to 8192 bytes, at two digits each.
  const std::string hueco(16384, '0');
  std::map<int, std::string> o;
  // /Perms with /DocMDP pointing at object 7 is what makes that signature a certification, the one
  // whose permission limits later changes.
  o[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /SigFlags 3 >> /Perms << /DocMDP 7 0 R >> >>";
  o[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  o[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [6 0 R] >>";
  o[4] = flujo("", "BT /F1 24 Tf 72 720 Td (Certificado) Tj ET");
  o[5] = "<< /Producer (pruebas) >>";
  o[6] = "<< /FT /Sig /T (certificacion) /V 7 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>";
  // The four numbers of /ByteRange are ten digits wide from the start, so the real values can be
  // written over them without moving any byte.
  o[7] =
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /M (D:20260101120000Z) /Reference "
      "[<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type /TransformParams /P " +
      std::to_string(p) + " /V /1.2 >> >>] /ByteRange [0000000000 0000000000 0000000000 0000000000] /Contents <" +
      hueco + "> >>";
  std::string pdf = prueba::detalle::conTabla("%PDF-1.7\n", o, "");
  // The trailer names object 4 as /Info, but here 4 is the page content and 5 the information.
  // Both texts have 11 characters, so the offsets in the table still hold.
  pdf.replace(pdf.find("/Info 4 0 R"), 11, "/Info 5 0 R");
  // Searching with the zeros included avoids the page's own "/Contents 4 0 R". Adding 10 lands on
  // the "<", and `b` is just past the ">": the 16384 digits plus both brackets stay outside the
  // signed ranges.
  const std::size_t a = pdf.find("/Contents <" + hueco) + 10;
  const std::size_t b = a + hueco.size() + 2;
  char rango[64];
  std::snprintf(rango, sizeof rango, "0000000000 %010zu %010zu %010zu", a, b, pdf.size() - b);
  // 43 is four numbers of ten digits and three spaces. This must happen before signing, because
  // /ByteRange itself lies within the signed bytes.
  pdf.replace(pdf.find("0000000000 0000000000 0000000000 0000000000"), 43, rango);
  const std::string cms = prueba::cmsOpenSSL(prueba::identidadDePruebas(), pdf.substr(0, a) + pdf.substr(b));
  std::string hex;
  // The unsigned type matters: a negative char would be widened and printed as eight digits,
  // "ffffff80" for the byte 80.
  for (unsigned char c : cms) {
    char x[3];
    std::snprintf(x, sizeof x, "%02x", c);
    hex += x;
  }
  // Written over the zeros just after the "<"; those left over stay as padding. The digits must
  // not outnumber the zeros, or they would run over the ">" and the signed bytes after it.
  pdf.replace(a + 1, hex.size(), hex);
  return pdf;
}

TEST(VerificarPAdES, LaCertificacionLimitaLosCambiosPosteriores) {
  banco b;
  // In DocMDP, 2 allows filling in forms and signing, and 3 allows annotations as well. The same
  // annotation is added to both files, so the permission is the only thing that can make the
  // verdicts differ: 2 for the first, 0 for the second.
  for (int p : {2, 3}) {
    const std::string pdf = certificado(p);
    const std::string anotado = prueba::anadirActualizacion(
        pdf,
        {{8, "<< /Type /Annot /Subtype /Text /Rect [72 600 92 620] /Contents (Visto) >>"},
         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [6 0 R 8 0 R] >>"}},
        9);
    prueba::escribir(b / ("cert" + std::to_string(p) + ".pdf"), pdf);
    prueba::escribir(b / ("anotado" + std::to_string(p) + ".pdf"), anotado);
  }
  comprobarTabla(b, {
                        {"certificado P=2", b / "cert2.pdf", std::nullopt, 0, "Firma válida", true, caso::pdf},
                        {"certificado P=2 y anotado", b / "anotado2.pdf", std::nullopt, 2,
                         "su firma de certificación no permite (una anotación en la página 1)", std::nullopt},
                        {"certificado P=3 y anotado", b / "anotado3.pdf", std::nullopt, 0,
                         "una anotación en la página 1", std::nullopt},
                    });
}

TEST(Verificar, EntradaQueNoEsFirma) {
  banco b;
  // `error` is compared as the beginning of stderr. Entries that end in a line break fix the whole
  // first line, while "PDF ilegible" leaves the detail after it open.
  struct entrada {
    const char* nombre;
    std::string bytes;
    std::string error;
  };
  // The length 6 in the last entry is given explicitly because the bytes include a zero, which
  // would end the string early. Its header announces 0x1000, that is 4096 bytes, and only two
  // follow.
  const entrada casos[] = {
      {"texto", "hola", "velarta: no es una firma CAdES, XAdES ni PAdES\n"},
      {"vacío", "", "velarta: no es una firma CAdES, XAdES ni PAdES\n"},
      {"XML sin firma", "<a/>", "velarta: el archivo no contiene ninguna firma\n"},
      {"PDF roto", "%PDF-1.4\nbasura", "velarta: PDF ilegible"},
      {"DER truncado", std::string("\x30\x82\x10\x00\x06\x09", 6), "velarta: no es una firma CAdES, XAdES ni PAdES\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::escribir(b / "x", c.bytes);
    const auto s = b.velarta({"verificar", (b / "x").string()});
    // Status 1 is kept apart from the verdicts 0, 2 and 3, so a script can tell a file that could
    // not be judged as a signature from one judged not valid. No report may be printed in that
    // case.
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(s.out, "");
    EXPECT_TRUE(s.err.starts_with(c.error)) << s.err;
  }
}

}  // namespace
