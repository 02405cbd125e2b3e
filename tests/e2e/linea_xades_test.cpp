// velarta firmar XAdES … / FacturaE … and velarta cofirmar XAdES … through
// the built program, with a PKCS#12 identity of the test PKI, checked with
// xmlsec1; refusals leave no output file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/apoyo.hpp"
#include "base/apoyo_wine.hpp"
#include "p12/apoyo_pki.hpp"
#include "xades/apoyo_xades.hpp"

namespace {

using prueba::carpetaTemporal;

// Runs the command-line program as a child process on small XML and binary samples and judges it
// by exit code, printed text and the files it writes. Each test writes a sample into a temporary
// folder, calls velarta with an environment that points the data folder inside that same folder,
// and reads the result back. Successful outputs end in verificarTodas, which checks the signatures
// one by one, while refusals are compared with their exact error text. The samples are constants
// shared by the tests, so cases differ only in format, options and input, and no case reads files
// left by another.
std::map<std::string, std::string> entornoDe(const carpetaTemporal& t) {
  return {{"VELARTA_DIR", (t / "datos").string()},
          {"VELARTA_P12", (prueba::pki() / "firma.p12").string()},
          {"VELARTA_CLAVE", prueba::kClavePki}};
}

// Arguments go in the order the program is given them: command, format, input path, output path,
// then name=value options. The result carries the exit code and both output streams, so a refusal
// is an ordinary value to inspect here.
prueba::salida velarta(const carpetaTemporal& t, const std::vector<std::string>& args) {
  return prueba::ejecutar(args, entornoDe(t));
}

const std::string kActa =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- acta -->\n<acta xmlns=\"urn:actas\" xmlns:m=\"urn:m\" "
    "xml:lang=\"es\"><?orden 1?><m:punto n=\"1\">Aprobado por unanimidad &amp; sin reservas</m:punto></acta>\n";
const std::string kLatin1 =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<solicitud><nombre>Jos\xE9 Pe\xF1"
    "a</nombre></solicitud>\n";
// Byte 0x80 is the euro sign in windows-1252 but a control character in ISO-8859-1, so treating
// the two encodings as one would change the text.
const std::string kWindows1252 =
    "<?xml version=\"1.0\" encoding=\"windows-1252\"?><recibo><importe>12 \x80</importe></recibo>";
const std::string kFactura =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fe:Facturae xmlns:fe=\"http://www.facturae.es/Facturae/2014/"
    "v3.2.1/Facturae\"><FileHeader><SchemaVersion>3.2.1</SchemaVersion></FileHeader><Parties/>"
    "<Invoices><Invoice><Importe>12.50</Importe></Invoice></Invoices></fe:Facturae>";
// The length is given because the data holds NUL bytes: built from the bare literal, the string
// would stop after the first 8 bytes. The 25 also takes in the literal's own closing NUL.
const std::string kBinario = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR binario", 25);

// Requires exactly `cuantas` signatures before checking any, since a loop over too few identifiers
// would pass unnoticed. The ASSERT leaves only this function; the calling test goes on.
void verificarTodas(const std::filesystem::path& ruta, std::size_t cuantas) {
  const std::string doc = prueba::leer(ruta);
  const auto ids = prueba::idsDeFirmas(doc);
  ASSERT_EQ(ids.size(), cuantas) << doc;
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    const auto s = prueba::verificarConXmlsec(ruta, id);
    EXPECT_EQ(s.codigo, 0) << s.err << "\n" << doc;
    // An exit code of 0 alone would not show how much was signed, so the report must also say that
    // all three references of this signature were checked.
    EXPECT_NE(s.err.find("OK\nSignedInfo References (ok/all): 3/3"), std::string::npos) << s.err;
  }
}

TEST(LineaDeOrdenesXAdES, CadaColocacionYOpcionVerificaConXmlsec) {
  struct caso {
    const char* nombre;
    std::string formato;
    const std::string* datos;
    std::vector<std::string> opciones;
    std::string comienzo;  // how the signed file begins
    std::vector<std::string> contiene;
    std::size_t certificados = 3;  // ds:X509Certificate elements: the whole chain unless told otherwise
  };
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const std::string facturae =
      "http://www.facturae.es/politica_de_firma_formato_facturae/politica_de_firma_formato_facturae_v3_1.pdf";
  const caso casos[] = {
      {"envolvente por defecto",
       "XAdES",
       &kActa,
       {},
       xml + "<ds:Signature ",
       {"<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha512\"/>", "xmldsig-more#rsa-sha256",
        "Type=\"http://www.w3.org/2000/09/xmldsig#Object\""}},
      {"envuelta", "XAdES", &kActa, {"format=XAdES Enveloped"}, kActa.substr(0, 60), {}},
      {"separada desde el nombre del formato",
       "XAdES Detached",
       &kActa,
       {},
       xml + "<AFIRMA Id=\"AFIRMA-Root-",
       {"<CONTENT Id=\"CONTENT-"}},
      {"envolvente de binario",
       "XAdES",
       &kBinario,
       {"format=XAdES Enveloping"},
       xml + "<ds:Signature ",
       {"MimeType=\"application/octet-stream\""}},
      {"separada de binario",
       "xades detached",
       &kBinario,
       {},
       xml + "<AFIRMA ",
       {"Encoding=\"http://www.w3.org/2000/09/xmldsig#base64\""}},
      {"envuelta ISO-8859-1 con rol",
       "XAdES",
       &kLatin1,
       {"format=XAdES Enveloped",
        "signerClaimedRoles=Secretar\xC3\xAD"
        "a"},
       kLatin1.substr(0, 60),
       {"<xades:ClaimedRole>Secretar\xED"
        "a</xades:ClaimedRole>"}},
      {"envuelta windows-1252", "XAdES Enveloped", &kWindows1252, {}, kWindows1252.substr(0, 50), {}},
      {"referencias SHA-256 y firma RSA-SHA512",
       "XAdES",
       &kActa,
       {"referencesDigestMethod=http://www.w3.org/2001/04/xmlenc#sha256", "algorithm=SHA512withRSA"},
       xml + "<ds:Signature ",
       {"<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>", "xmldsig-more#rsa-sha512"}},
      {"firma RSA-SHA384",
       "XAdES Enveloped",
       &kActa,
       {"algorithm=SHA384withRSA"},
       kActa.substr(0, 60),
       {"xmldsig-more#rsa-sha384"}},
      {"FirmaAGE: separada con su política",
       "XAdES",
       &kActa,
       {"expPolicy=FirmaAGE"},
       xml + "<AFIRMA ",
       {"<xades:Identifier>urn:oid:2.16.724.1.3.1.1.2.1.9</xades:Identifier>",
        "<ds:DigestValue>G7roucf600+f03r/o0bAOQ6WAs0=</ds:DigestValue>"}},
      {"FacturaE: solo la transformada envuelta, rol emisor y su política",
       "FacturaE",
       &kFactura,
       {},
       kFactura.substr(0, 60),
       {" URI=\"\"><ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
        "</ds:Transforms>",
        "<xades:ClaimedRole>emisor</xades:ClaimedRole>", "<xades:Identifier>" + facturae + "</xades:Identifier>",
        "<ds:DigestValue>Ohixl6upD6av8N7pEvDABhEL6hM=</ds:DigestValue>"}},
      {"AUTO elige FacturaE", "AUTO", &kFactura, {}, kFactura.substr(0, 60), {facturae}},
      {"solo el certificado del firmante",
       "XAdES Enveloped",
       &kActa,
       {"includeOnlySignningCertificate=true"},
       kActa.substr(0, 60),
       {},
       1},
      // Only "true" in lower case leaves the chain out.
      {"includeOnlySignningCertificate en mayúsculas",
       "XAdES Enveloped",
       &kActa,
       {"includeOnlySignningCertificate=TRUE"},
       kActa.substr(0, 60),
       {},
       3},
      {"política explícita con descripción y dirección",
       "XAdES Detached",
       &kActa,
       {"policyIdentifier=urn:oid:1.2.3.4",
        "policyIdentifierHash=AAECAw==", "policyIdentifierHashAlgorithm=http://www.w3.org/2000/09/xmldsig#sha1",
        "policyDescription=Pol\xC3\xADtica & co", "policyQualifier=https://example.org/p?a=1&b=2"},
       xml + "<AFIRMA ",
       {"</xades:SigningCertificate><xades:SignaturePolicyIdentifier><xades:SignaturePolicyId><xades:SigPolicyId>"
        "<xades:Identifier>urn:oid:1.2.3.4</xades:Identifier><xades:Description>Pol\xC3\xADtica &amp; co"
        "</xades:Description></xades:SigPolicyId><xades:SigPolicyHash><ds:DigestMethod "
        "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><ds:DigestValue>AAECAw==</ds:DigestValue>"
        "</xades:SigPolicyHash><xades:SigPolicyQualifiers><xades:SigPolicyQualifier><xades:SPURI>"
        "https://example.org/p?a=1&amp;b=2</xades:SPURI></xades:SigPolicyQualifier></xades:SigPolicyQualifiers>"
        "</xades:SignaturePolicyId></xades:SignaturePolicyIdentifier></xades:SignedSignatureProperties>"}},
      {"FirmaAGE18 en XAdES: su huella propia",
       "XAdES",
       &kActa,
       {"expPolicy=FirmaAGE18"},
       xml + "<AFIRMA ",
       {"<xades:Identifier>urn:oid:2.16.724.1.3.1.1.2.1.8</xades:Identifier>",
        "<ds:DigestValue>V8lVVNGDCPen6VELRD1Ja8HARFk=</ds:DigestValue>"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    carpetaTemporal t;
    prueba::escribir(t / "entrada", *c.datos);
    std::vector<std::string> args = {"firmar", c.formato, (t / "entrada").string(), (t / "firmado.xsig").string()};
    args.insert(args.end(), c.opciones.begin(), c.opciones.end());
    const auto s = velarta(t, args);
    ASSERT_EQ(s.codigo, 0) << s.err;
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "");
    prueba::esperarModo(t / "firmado.xsig", 0600);
    const std::string firmado = prueba::leer(t / "firmado.xsig");
    EXPECT_EQ(firmado.substr(0, c.comienzo.size()), c.comienzo);
    for (const auto& parte : c.contiene) EXPECT_NE(firmado.find(parte), std::string::npos) << parte;
    std::size_t certificados = 0;
    for (auto p = firmado.find("<ds:X509Certificate>"); p != std::string::npos;
         p = firmado.find("<ds:X509Certificate>", p + 1)) {
      ++certificados;
    }
    EXPECT_EQ(certificados, c.certificados);
    verificarTodas(t / "firmado.xsig", 1);
  }
}

// Checks byte for byte that an enveloped signature is a pure insertion: input up to the root's
// closing tag, then the signature, then the rest of the input. Parsing and writing the document
// again could change quotes, line breaks or encoding and still verify.
TEST(LineaDeOrdenesXAdES, LaEnvueltaDejaElRestoDelArchivoComoEstaba) {
  for (const std::string* datos : {&kActa, &kLatin1, &kWindows1252, &kFactura}) {
    SCOPED_TRACE(datos->substr(0, 50));
    carpetaTemporal t;
    prueba::escribir(t / "entrada.xml", *datos);
    // Compares addresses, not contents: the loop walks pointers to the constants, so this singles
    // out the invoice.
    const auto s = velarta(t, {"firmar", datos == &kFactura ? "FacturaE" : "XAdES Enveloped",
                               (t / "entrada.xml").string(), (t / "firmado.xml").string()});
    ASSERT_EQ(s.codigo, 0) << s.err;
    const std::string firmado = prueba::leer(t / "firmado.xml");
    // The last closing tag in each of these samples is the root's, so this is the offset where the
    // signature has to begin.
    const std::size_t cierre = datos->rfind("</");
    const std::size_t inicio = firmado.find("<ds:Signature ");
    ASSERT_EQ(inicio, cierre);
    EXPECT_EQ(firmado.substr(0, cierre), datos->substr(0, cierre));
    // Includes whatever follows the closing tag, such as the final line break of kActa.
    const std::string fin = datos->substr(cierre);
    // Guards the unsigned subtractions below: with an output shorter than the tail they would wrap
    // to huge offsets and substr would throw.
    ASSERT_GT(firmado.size(), datos->size());
    EXPECT_EQ(firmado.substr(firmado.size() - fin.size()), fin);
    // 15 is the length of </ds:Signature>, which must touch the root's closing tag with nothing in
    // between.
    EXPECT_EQ(firmado.substr(firmado.size() - fin.size() - 15, 15), "</ds:Signature>");
  }
}

// Chains three runs, each taking the previous output as input: sign, cosign by format name, cosign
// through AUTO.
TEST(LineaDeOrdenesXAdES, CofirmarAnadeFirmasQueVerificanTodas) {
  struct caso {
    const char* nombre;
    std::string formato;
    const std::string* datos;
  };
  const caso casos[] = {
      {"envuelta", "XAdES Enveloped", &kActa},
      {"envuelta ISO-8859-1", "XAdES Enveloped", &kLatin1},
      {"separada de XML", "XAdES Detached", &kActa},
      {"separada de binario", "XAdES Detached", &kBinario},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    carpetaTemporal t;
    prueba::escribir(t / "entrada", *c.datos);
    ASSERT_EQ(velarta(t, {"firmar", c.formato, (t / "entrada").string(), (t / "una.xsig").string()}).codigo, 0);
    const auto s = velarta(t, {"cofirmar", "XAdES", (t / "una.xsig").string(), (t / "dos.xsig").string()});
    ASSERT_EQ(s.codigo, 0) << s.err;
    EXPECT_EQ(s.err, "");
    const auto r = velarta(t, {"cofirmar", "AUTO", (t / "dos.xsig").string(), (t / "tres.xsig").string()});
    ASSERT_EQ(r.codigo, 0) << r.err;
    // Checking only the last file is enough: it must hold three signatures, so the first two are
    // verified again after the later additions.
    verificarTodas(t / "tres.xsig", 3);
  }
}

TEST(LineaDeOrdenesXAdES, LosRechazosNoDejanArchivo) {
  carpetaTemporal base;
  auto firmadoCon = [&](const std::string& nombre, const std::string& formato, const std::string& datos) {
    prueba::escribir(base / (nombre + ".entrada"), datos);
    const auto s =
        velarta(base, {"firmar", formato, (base / (nombre + ".entrada")).string(), (base / nombre).string()});
    if (s.codigo != 0) throw std::runtime_error(s.err);
    return prueba::leer(base / nombre);
  };
  const std::string envuelta = firmadoCon("envuelta", "XAdES Enveloped", kActa);
  const std::string envolvente = firmadoCon("envolvente", "XAdES", kActa);
  std::string repetido = firmadoCon("separada", "XAdES Detached", "<a>1</a>");
  const std::size_t id = repetido.find("Id=\"CONTENT-");
  const std::string idContenido = repetido.substr(id + 4, 44);
  repetido.insert(repetido.find("<a>1</a>") + 3, "<b Id=\"" + idContenido + "\"/>");

  struct caso {
    const char* nombre;
    std::string orden;
    std::string formato;
    std::string datos;
    std::vector<std::string> opciones;
    std::string error;
  };
  const caso casos[] = {
      {"ya firmado", "firmar", "XAdES Enveloped", envuelta, {}, "el XML ya viene firmado"},
      {"raíz vacía",
       "firmar",
       "XAdES",
       "<?xml version=\"1.0\"?><vacio/>",
       {"format=XAdES Enveloped"},
       "el elemento raíz está vacío"},
      {"cofirmar una envolvente",
       "cofirmar",
       "XAdES",
       envolvente,
       {},
       "todavía no se pueden añadir firmas a un XML envolvente"},
      {"cofirmar sin firma", "cofirmar", "XAdES", kActa, {}, "no hay ninguna firma previa a la que añadir otra"},
      {"identificador repetido",
       "cofirmar",
       "XAdES",
       repetido,
       {},
       "el identificador " + idContenido + " aparece 2 veces"},
      {"factura que no lo es", "firmar", "FacturaE", kActa, {}, "no es una factura electrónica"},
      {"cofirmar una factura", "cofirmar", "FacturaE", kFactura, {}, "una factura electrónica solo admite una firma"},
      {"resumen SHA-1",
       "firmar",
       "XAdES",
       kActa,
       {"referencesDigestMethod=http://www.w3.org/2000/09/xmldsig#sha1"},
       "resumen no admitido: http://www.w3.org/2000/09/xmldsig#sha1"},
      {"prefijo sin declarar", "firmar", "XAdES Detached", "<p:a>1</p:a>", {}, "prefijo sin declarar: p"},
      // A namespace name that is no absolute URI: no canonical form, so no
      // verifier could check it. A document that breaks the namespace rules
      // is no XML to the reader (AUTO then signs it as CAdES, as any other
      // bytes): a signature that must go inside it is refused.
      {"espacio por defecto relativo",
       "firmar",
       "XAdES",
       "<a xmlns=\"bar\">1</a>",
       {},
       "espacio de nombres que no es una URI absoluta: \"bar\""},
      {"prefijo relativo, envuelta",
       "firmar",
       "XAdES Enveloped",
       "<a><b xmlns:p=\"../x\">1</b></a>",
       {},
       "espacio de nombres que no es una URI absoluta: \"../x\""},
      {"prefijo relativo, separada",
       "firmar",
       "XAdES Detached",
       "<a xmlns:p=\"x\">1</a>",
       {},
       "espacio de nombres que no es una URI absoluta: \"x\""},
      {"xml ligado a otro espacio",
       "firmar",
       "XAdES Enveloped",
       "<a xmlns:xml=\"urn:x\">1</a>",
       {},
       "XML mal formado en el byte 3: el prefijo xml no admite otro espacio de nombres: \"urn:x\""},
      {"el espacio de xml con otro prefijo",
       "firmar",
       "XAdES Enveloped",
       "<a xmlns:p=\"http://www.w3.org/XML/1998/namespace\">1</a>",
       {},
       "XML mal formado en el byte 3: el espacio de nombres de xml solo es del prefijo xml: "
       "\"http://www.w3.org/XML/1998/namespace\""},
      {"xmlns declarado",
       "firmar",
       "XAdES Enveloped",
       "<a xmlns:xmlns=\"http://www.w3.org/2000/xmlns/\">1</a>",
       {},
       "XML mal formado en el byte 3: no se puede declarar el prefijo xmlns"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    carpetaTemporal t;
    prueba::escribir(t / "entrada", c.datos);
    std::vector<std::string> args = {c.orden, c.formato, (t / "entrada").string(), (t / "salida.xsig").string()};
    args.insert(args.end(), c.opciones.begin(), c.opciones.end());
    const auto s = velarta(t, args);
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "velarta: " + c.error + "\n");
    EXPECT_FALSE(std::filesystem::exists(t / "salida.xsig"));
  }
}

}  // namespace
