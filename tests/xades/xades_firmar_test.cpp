// XAdES placements checked by xmlsec1 (nobody here wrote it): enveloped,
// enveloping and detached signatures of XML and binary data, FacturaE,
// co-signatures, digest and signature methods, encodings and namespaces;
// plus every refusal with its text and in its order.
#include "xades/xades.hpp"

#include <gtest/gtest.h>

#include "xades/apoyo_xades.hpp"
#include "base/base64.hpp"
#include "xml/c14n.hpp"

namespace {

using velarta::colocacion;
using velarta::opcionesXML;
namespace xades = velarta::xades;

// 2024-03-05T08:07:01Z
const velarta::instante kCuando{std::chrono::seconds(1709626021)};

// The static local loads the identity on the first call and keeps it for the whole run, so the
// returned reference stays valid and the tests share one key and chain.
const prueba::identidadXAdES& firma() {
  static const auto id = prueba::identidad("firma");
  return id;
}

// Signs with the shared RSA identity at the fixed instant kCuando. The default offset of 3600
// seconds makes the signing time read 2024-03-05T09:07:01+01:00, a text that the tampering test at
// the end searches for, so changing the default breaks that test.
velarta::resultado_o<std::string> firmar(std::string_view datos, const opcionesXML& o,
                                         std::chrono::seconds desfase = std::chrono::seconds(3600)) {
  return velarta::firmarXML(datos, *firma().clave, firma().cadena, o, kCuando, desfase);
}

// Sets the placement and leaves the other options at their defaults. Several tests rely on those
// defaults, for example by expecting SHA-512 as the digest of the references.
opcionesXML en(colocacion donde) {
  opcionesXML o;
  o.donde = donde;
  return o;
}

// Every signature of `doc` verified by xmlsec1; `cuantas` is how many there must be.
void verificarTodas(const std::string& doc, std::size_t cuantas) {
  // The count is checked first, because the loop below would pass without verifying anything if no
  // Id were found. A failed ASSERT leaves this function but not the test that called it.
  const auto ids = prueba::idsDeFirmas(doc);
  ASSERT_EQ(ids.size(), cuantas) << doc;
  prueba::carpetaTemporal t;
  prueba::escribir(t / "firmado.xml", doc);
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    const auto s = prueba::verificarConXmlsec(t / "firmado.xml", id);
    EXPECT_EQ(s.codigo, 0) << s.err << "\n" << doc;
    // The exit code is not the whole check: xmlsec1 must also report that three references were
    // processed and that all three matched, so a signature covering fewer parts fails here.
    EXPECT_NE(s.err.find("OK\nSignedInfo References (ok/all): 3/3"), std::string::npos) << s.err;
  }
}

// Packs in what canonicalization has to treat with care: attributes out of order, CRLF next to an
// escaped carriage return, CDATA, a default namespace switched off with xmlns="", the prefix p
// bound again to another URI, and instructions and a comment outside the root. Other tests search
// for "Señal", b="2", "hoja" and "despues", so those texts must stay.
const std::string kUtf8 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?hoja tipo=\"a\"?>\n<!-- antes -->\n"
    "<doc xmlns=\"urn:por-defecto\" xmlns:p=\"urn:prefijo\" xml:lang=\"es\" b=\"2\" a=\"1\">\r\n"
    "  <p:uno p:at=\"x&amp;y\">Señal &lt;1&gt; &#xD; é</p:uno><?dentro datos?>\n"
    "  <dos xmlns=\"\" xml:space=\"preserve\"><![CDATA[<cdata>]]></dos><!-- c -->\n"
    "  <p:tres xmlns:p=\"urn:otro\" xmlns:q=\"urn:q\"><q:x/></p:tres>\n</doc>\n<?despues?>\n";

// Byte 0x80 is a control character in ISO-8859-1 but the euro sign in windows-1252, so confusing
// the two encodings would change the canonical form and with it the digest.
const std::string kLatin1 =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<raiz xmlns:e=\"urn:e\"><e:nombre>Jos\xE9 Mu\xF1oz</e:nombre>"
    "<dato>\x80\xA4</dato></raiz>\n";

// The bytes 0x80, 0x9C and 0x8A are €, œ and Š in windows-1252, while ISO-8859-1 has control
// characters there.
const std::string kWindows1252 =
    "<?xml version='1.0' encoding='windows-1252'?><raiz><precio>10 \x80</precio><c>\x9C\x8A</c></raiz>";

// The root has the local name Facturae, which the facturae placement asks for; the refusal test
// shows that Factura and facturae are turned away.
const std::string kFactura =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fe:Facturae xmlns:fe=\"http://www.facturae.es/Facturae/2014/"
    "v3.2.1/Facturae\"><FileHeader><SchemaVersion>3.2.1</SchemaVersion></FileHeader><Parties/>"
    "<Invoices><Invoice><Importe>12.50</Importe></Invoice></Invoices></fe:Facturae>";

// Larger than the pieces (64 KiB) in which canonical forms are digested, with
// a text larger than one piece on its own.
const std::string kGrande = [] {
  // The attribute value alone, 70,000 characters, exceeds one piece of 65,536. The reference &#9;
  // stands for a tab that canonical XML has to write as a reference again.
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<g xmlns:p=\"urn:p\" v=\"" + std::string(70'000, 'v') + "&#9;\">";
  // Many short elements with escapes and a two-byte ñ, so that piece boundaries can fall among
  // small fragments of output as well as inside long runs.
  for (int i = 0; i < 300; ++i)
    s += "<p:e n=\"" + std::to_string(i) + "\">&lt;" + std::to_string(i) + "&gt; \xC3\xB1</p:e>\n";
  // A text of 150,000 characters spans more than two whole pieces (131,072), and the escaped
  // ampersand comes right after that long run.
  return s + "<t>" + std::string(150'000, 'x') + "&amp;</t></g>\n";
}();

// The explicit length is needed because of the NUL after the line break: built from a plain C
// string, the value would stop after 9 bytes. The 24 also takes in the literal's closing NUL, so
// count again if the text changes. The opening %PD becomes JVBE in Base64, which the refusal test
// searches for.
const std::string kBinario = std::string("%PDF-1.7\n\0\x01\xFF\xFE binario \x80", 24);

TEST(FirmarXML, XmlsecAceptaCadaColocacion) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  struct caso {
    const char* nombre;
    std::string datos;
    opcionesXML o;
  };
  // The digest of the references and the hash of the RSA signature are separate options, so the
  // table can pair them unevenly, such as SHA-512 references under RSA-SHA384.
  auto con = [](colocacion donde, std::string_view resumen, velarta::funcionHash h) {
    opcionesXML o = en(donde);
    o.resumen = resumen;
    o.hash = h;
    return o;
  };
  using velarta::funcionHash;
  opcionesXML politicaYRol = en(colocacion::separada);
  politicaYRol.pol = velarta::politica{"urn:oid:2.16.724.1.3.1.1.2.1.9", std::string(xades::kSha1),
                                       "G7roucf600+f03r/o0bAOQ6WAs0=", "https://example.org/p.pdf", "Política"};
  // The ampersand and the angle brackets have to be escaped on writing; otherwise the signed
  // document would not be well-formed and xmlsec1 could not read it.
  politicaYRol.rol = "emisora & <autora>";
  // With the leaf alone in the signature, the chain can be built because verificarConXmlsec hands
  // the intermediate to xmlsec1 as an untrusted certificate.
  opcionesXML hoja = en(colocacion::envuelta);
  hoja.soloHoja = true;
  opcionesXML factura = en(colocacion::facturae);
  factura.rol = "emisor";
  factura.pol = velarta::politica{
      "http://www.facturae.es/politica_de_firma_formato_facturae/politica_de_firma_formato_facturae_v3_1.pdf",
      std::string(xades::kSha1), "Ohixl6upD6av8N7pEvDABhEL6hM=", "", ""};
  // The rows vary one thing at a time: encoding, placement, kind of data, digest and hash, policy
  // and role, chain, and size. The row that already binds ds and xades to other URIs checks that
  // the signature's own prefixes do not depend on what the document declared.
  const caso casos[] = {
      {"envuelta UTF-8 con espacios de nombres, xml: e instrucciones", kUtf8, en(colocacion::envuelta)},
      {"envuelta ISO-8859-1", kLatin1, en(colocacion::envuelta)},
      {"envuelta windows-1252", kWindows1252, en(colocacion::envuelta)},
      {"envuelta sin declaración", "<a>1</a>", en(colocacion::envuelta)},
      {"envuelta con ds y xades ya ligados a otros espacios",
       "<r xmlns=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:ds=\"urn:otro\" xmlns:xades=\"urn:x\" xml:base=\"a/\">"
       "<ds:a xades:b=\"1\"/><Object/></r>",
       en(colocacion::envuelta)},
      {"envolvente de XML", kUtf8, en(colocacion::envolvente)},
      {"envolvente de XML en ISO-8859-1", kLatin1, en(colocacion::envolvente)},
      {"envolvente de binario", kBinario, en(colocacion::envolvente)},
      {"separada de XML", kUtf8, en(colocacion::separada)},
      {"separada de XML en windows-1252", kWindows1252, en(colocacion::separada)},
      {"separada de binario", kBinario, en(colocacion::separada)},
      {"separada de XML con DOCTYPE, que va en Base64", "<!DOCTYPE a><a/>", en(colocacion::separada)},
      {"FacturaE", kFactura, factura},
      {"referencias SHA-256 y RSA-SHA256", kUtf8, con(colocacion::envuelta, xades::kSha256, funcionHash::sha256)},
      {"referencias SHA-256 y RSA-SHA384", kUtf8, con(colocacion::envolvente, xades::kSha256, funcionHash::sha384)},
      {"referencias SHA-512 y RSA-SHA512", kUtf8, con(colocacion::separada, xades::kSha512, funcionHash::sha512)},
      {"referencias SHA-512 y RSA-SHA384 en binario", kBinario,
       con(colocacion::separada, xades::kSha512, funcionHash::sha384)},
      {"política y rol", kLatin1, politicaYRol},
      {"solo el certificado del firmante", kUtf8, hoja},
      {"envuelta de un documento mayor que los trozos del resumen", kGrande, en(colocacion::envuelta)},
      {"separada de un documento mayor que los trozos del resumen", kGrande, en(colocacion::separada)},
  };
  // One document is signed and verified per row; the trace names the row, since the checks inside
  // verificarTodas are shared by them all.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = firmar(c.datos, c.o);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    verificarTodas(*r, 1);
  }
}

TEST(FirmarXML, XmlsecAceptaCadaFirmaDeUnDocumentoCofirmado) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  // No placement is set here: the co-signature follows the document, referring to CONTENT if there
  // is one and to the enveloping root otherwise. SHA-256 differs from the first signature's
  // default, so the final document mixes digest methods.
  opcionesXML cofirma;
  cofirma.cofirmar = true;
  cofirma.resumen = xades::kSha256;
  struct caso {
    const char* nombre;
    std::string datos;
    colocacion primera;
  };
  const caso casos[] = {
      {"envuelta", kUtf8, colocacion::envuelta},
      {"envuelta en ISO-8859-1", kLatin1, colocacion::envuelta},
      {"separada de XML", kUtf8, colocacion::separada},
      {"separada de binario", kBinario, colocacion::separada},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto una = firmar(c.datos, en(c.primera));
    ASSERT_TRUE(una.has_value()) << una.error().texto();
    const auto dos = firmar(*una, cofirma);
    ASSERT_TRUE(dos.has_value()) << dos.error().texto();
    // A third signature shows that a document already co-signed can be co-signed again.
    const auto tres = firmar(*dos, cofirma);
    ASSERT_TRUE(tres.has_value()) << tres.error().texto();
    // Each co-signature goes in before the root's end tag; the rest stays.
    const auto cierre = una->rfind("</");
    // The offset comes from the first signed document and is applied to the second: bytes before
    // the root's end tag must match from the start, and bytes from that tag on must match counted
    // from the end.
    EXPECT_EQ(dos->substr(0, cierre), una->substr(0, cierre));
    EXPECT_EQ(dos->substr(dos->size() - (una->size() - cierre)), una->substr(cierre));
    // All three are verified, the two older ones included, so this also proves that adding a
    // signature does not invalidate those already there.
    verificarTodas(*tres, 3);
  }
}

// The parsed output, for looking at its structure.
velarta::documento leido(const std::string& s) {
  // Throwing lets this return a document by value, which an ASSERT could not do; GoogleTest
  // reports the exception as a failure of the running test.
  auto d = velarta::leerXML(s);
  if (!d) throw std::runtime_error(d.error().texto());
  return *d;
}
// Gathers the child elements in document order and skips other content, so tests can index them
// regardless of text in between. The pointers belong to the parsed document, which must outlive
// the vector.
std::vector<const velarta::nodo*> hijosElemento(const velarta::nodo& n) {
  std::vector<const velarta::nodo*> v;
  for (const auto& h : n.hijos) {
    if (const auto* e = std::get_if<velarta::nodo*>(&h)) v.push_back(*e);
  }
  return v;
}
// Matches by local name alone, so neither prefix nor namespace counts. Callers that use the result
// directly rely on the element being present.
const velarta::nodo* elemento(const velarta::nodo& raiz, std::string_view local) {
  return raiz.buscar([&](const velarta::nodo& n) { return n.local == local; });
}

// Checks the output as bytes and not as parsed XML, for three encodings: what was signed must
// equal the input with one block inserted before the root's end tag.
TEST(FirmarXML, EnvueltaDejaIntactoCadaByteFueraDeLaFirma) {
  opcionesXML o = en(colocacion::envuelta);
  o.rol = "emisora señalada";
  for (const std::string* datos : {&kUtf8, &kLatin1, &kWindows1252}) {
    SCOPED_TRACE(datos->substr(0, 45));
    const auto r = firmar(*datos, o);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    const auto d = leido(*datos);
    // The parser gives the byte offset of the root's end tag. It is cast from a signed type, and
    // these inputs have a root with content, so there is a tag to find.
    const auto cierre = static_cast<std::size_t>(d.cierre);
    EXPECT_EQ(r->substr(0, cierre), datos->substr(0, cierre));
    EXPECT_EQ(r->substr(r->size() - (datos->size() - cierre)), datos->substr(cierre));
    // The output is longer than the input by exactly the inserted block, so the difference in
    // sizes is the block's length.
    const std::string insertado = r->substr(cierre, r->size() - datos->size());
    EXPECT_EQ(insertado.find("<ds:Signature "), 0u);
    // 15 is the length of "</ds:Signature>"; with the check above, it shows that the block is the
    // signature and nothing around it.
    EXPECT_EQ(insertado.rfind("</ds:Signature>"), insertado.size() - 15);
    // The role is written in the document's own encoding.
    const bool utf8 = datos == &kUtf8;
    // The literals are split because a hexadecimal escape takes in every hex digit that follows:
    // without the break, the "a" of "alada" would become part of \xB1 or \xF1.
    EXPECT_NE(insertado.find(utf8 ? "emisora se\xC3\xB1"
                                    "alada"
                                  : "emisora se\xF1"
                                    "alada"),
              std::string::npos);
  }
}

TEST(FirmarXML, UnCaracterQueLaCodificacionNoAdmiteVaComoReferencia) {
  struct caso {
    std::string datos;
    std::string rol;
    std::string escrito;  // the role as the document's bytes hold it
  };
  // The euro is U+20AC, 8364 in decimal, and has no place in ISO-8859-1, so it becomes &#8364;.
  // The bytes C5 81 are the UTF-8 of U+0141, 321 in decimal, which windows-1252 lacks. In the last
  // row both characters exist in windows-1252 and are written as the single bytes F1 and 80.
  const caso casos[] = {
      {kLatin1, "€", "&#8364;"},
      {kWindows1252, "\xC5\x81", "&#321;"},
      {kWindows1252, "ñ€", "\xF1\x80"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rol);
    opcionesXML o = en(colocacion::envuelta);
    o.rol = c.rol;
    const auto r = firmar(c.datos, o);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    // The role goes in as UTF-8 and is compared here with the document's own bytes, so the
    // expected text is in the target encoding.
    EXPECT_NE(r->find("<xades:ClaimedRole>" + c.escrito + "</xades:ClaimedRole>"), std::string::npos) << *r;
    // Read back, the reference is the character itself.
    const auto leido = velarta::leerXML(*r);
    ASSERT_TRUE(leido.has_value()) << leido.error().texto();
    const auto* rol = leido->raiz->buscar([](const velarta::nodo& n) { return n.local == "ClaimedRole"; });
    ASSERT_NE(rol, nullptr);
    EXPECT_EQ(rol->texto(), c.rol);
  }
  opcionesXML o = en(colocacion::envuelta);
  o.rol = "€";
  EXPECT_TRUE(firmar(kWindows1252, o).has_value());
}

TEST(FirmarXML, EnvolventeDeXMLLlevaLaRaizEnSuPrimerObjeto) {
  const auto r = firmar(kUtf8, en(colocacion::envolvente));
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  EXPECT_EQ(r->find("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ds:Signature "), 0u);
  const auto d = leido(*r);
  EXPECT_EQ(d.raiz->local, "Signature");
  const auto objetos = hijosElemento(*d.raiz);
  // XML-DSig puts SignedInfo, SignatureValue and KeyInfo before the objects, so index 3 is the
  // first Object, the one with the data, and index 4 is the last child.
  ASSERT_EQ(objetos.size(), 5u);
  const auto& objeto = *objetos[3];
  EXPECT_EQ(objeto.local, "Object");
  EXPECT_EQ(objeto.atributo("MimeType"), "text/xml");
  // An empty result here means that no Base64 encoding is declared: the XML goes in as markup.
  EXPECT_EQ(objeto.atributo("Encoding"), "");
  EXPECT_EQ(objeto.atributo("Id").substr(0, 7), "Object-");
  // The root's text exactly; nothing from outside it.
  const auto datos = leido(kUtf8);
  // crudo is the root element as written in the source, so this compares the content byte for
  // byte, with no reformatting. The two words searched for next come from instructions outside the
  // root, which must not be carried along.
  EXPECT_NE(r->find(">" + std::string(datos.crudo) + "</ds:Object>"), std::string::npos);
  EXPECT_EQ(r->find("hoja"), std::string::npos);
  EXPECT_EQ(r->find("despues"), std::string::npos);
  const auto* ref = elemento(*d.raiz, "Reference");
  EXPECT_EQ(ref->atributo("Type"), "http://www.w3.org/2000/09/xmldsig#Object");
  // The Id is generated at signing time, so the reference is compared with the one actually
  // written instead of a fixed text.
  EXPECT_EQ(ref->atributo("URI"), "#" + std::string(objeto.atributo("Id")));
  EXPECT_NE(r->find("<ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                    "</ds:Transforms>"),
            std::string::npos);
}

TEST(FirmarXML, SeparadaDeXMLEsUnAFIRMAConCONTENTYLaFirma) {
  const auto r = firmar(kUtf8, en(colocacion::separada));
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  EXPECT_EQ(r->find("<?xml version=\"1.0\" encoding=\"UTF-8\"?><AFIRMA Id=\"AFIRMA-Root-"), 0u);
  const auto d = leido(*r);
  EXPECT_EQ(d.raiz->local, "AFIRMA");
  // The root carries its Id and nothing else; the namespace declarations of the signed data stay
  // on the data.
  EXPECT_EQ(d.raiz->atributos.size(), 1u);
  const auto hijos = hijosElemento(*d.raiz);
  ASSERT_EQ(hijos.size(), 2u);
  EXPECT_EQ(hijos[0]->local, "CONTENT");
  // CONTENT has no prefix, which matters to verificarConXmlsec: it declares the Id attribute for
  // an element of that plain name.
  EXPECT_EQ(hijos[0]->prefijo, "");
  EXPECT_EQ(hijos[0]->atributo("MimeType"), "text/xml");
  EXPECT_EQ(hijos[0]->atributo("Id").substr(0, 8), "CONTENT-");
  EXPECT_TRUE(velarta::esFirma(*hijos[1]));
  EXPECT_EQ(elemento(*hijos[1], "Reference")->atributo("URI"), "#" + std::string(hijos[0]->atributo("Id")));
  const auto datos = leido(kUtf8);
  // Ties the three pieces together: the source root unchanged inside CONTENT, and the signature
  // straight after it with no white space between.
  EXPECT_NE(r->find("MimeType=\"text/xml\">" + std::string(datos.crudo) + "</CONTENT><ds:Signature "),
            std::string::npos);
  EXPECT_NE(r->find("</ds:Signature></AFIRMA>"), std::string::npos);
}

TEST(FirmarXML, LoQueNoEsXMLVaEnBase64ConElResumenDeLosBytes) {
  // Four ways of not being acceptable XML: binary data, a DOCTYPE, plain text and an element left
  // open. With these two placements none of them is an error; they are signed as opaque bytes.
  const std::string casos[] = {kBinario, "<!DOCTYPE a><a/>", "hola", "<a>sin cerrar"};
  for (const auto& colocacionPedida : {colocacion::envolvente, colocacion::separada}) {
    for (const auto& datos : casos) {
      SCOPED_TRACE(datos);
      const auto r = firmar(datos, en(colocacionPedida));
      ASSERT_TRUE(r.has_value()) << r.error().texto();
      const auto d = leido(*r);
      // Searches by the Encoding attribute because the element's name depends on the placement,
      // CONTENT when detached and Object when enveloping.
      const auto* contenido = d.raiz->buscar(
          [](const velarta::nodo& n) { return n.atributo("Encoding") == "http://www.w3.org/2000/09/xmldsig#base64"; });
      ASSERT_NE(contenido, nullptr);
      EXPECT_EQ(contenido->local, colocacionPedida == colocacion::separada ? "CONTENT" : "Object");
      EXPECT_EQ(contenido->atributo("MimeType"), "application/octet-stream");
      EXPECT_EQ(contenido->texto(), velarta::aBase64(datos));
      // The base64 transform decodes the text before it is digested, so the expected digest is
      // that of the original bytes and not of their Base64 form.
      EXPECT_NE(r->find("<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#base64\"/></ds:Transforms>"
                        "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha512\"/><ds:DigestValue>" +
                        velarta::huella(xades::kSha512, datos) + "</ds:DigestValue>"),
                std::string::npos);
      EXPECT_NE(r->find("<xades:Identifier Qualifier=\"OIDAsURN\">urn:oid:1.2.840.113549.1.7.1</xades:Identifier>"),
                std::string::npos);
      EXPECT_NE(r->find("<xades:MimeType>application/octet-stream</xades:MimeType><xades:Encoding>"
                        "http://www.w3.org/2000/09/xmldsig#base64</xades:Encoding>"),
                std::string::npos);
    }
  }
}

TEST(FirmarXML, FacturaESoloConLaTransformadaDeFirmaEnvuelta) {
  opcionesXML o = en(colocacion::facturae);
  o.rol = "emisor";
  const auto r = firmar(kFactura, o);
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  // An empty URI refers to the whole document, and the closing tag right after the
  // enveloped-signature transform proves that no second transform follows it.
  EXPECT_NE(r->find(" URI=\"\"><ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/2000/09/"
                    "xmldsig#enveloped-signature\"/></ds:Transforms>"),
            std::string::npos);
  EXPECT_NE(r->find("<xades:ClaimedRole>emisor</xades:ClaimedRole>"), std::string::npos);
  // Takes everything up to the root's end tag, so the check proves that the invoice is kept as it
  // was and the signature goes after its last child.
  const std::string antes = kFactura.substr(0, kFactura.rfind("</fe:Facturae>"));
  EXPECT_EQ(r->substr(0, antes.size()), antes);
  // 14 is the length of "</fe:Facturae>".
  EXPECT_EQ(r->substr(r->size() - 14), "</fe:Facturae>");
}

// When co-signing, the placement asked for does not decide the result: the three requests give the
// same structure, because the document has no CONTENT to refer to.
TEST(FirmarXML, CofirmarSinCONTENTAnadeUnaEnvueltaPidaLoQuePida) {
  const auto una = firmar(kUtf8, en(colocacion::envuelta));
  ASSERT_TRUE(una.has_value());
  for (const auto donde : {colocacion::envolvente, colocacion::separada, colocacion::envuelta}) {
    opcionesXML o = en(donde);
    o.cofirmar = true;
    const auto dos = firmar(*una, o);
    ASSERT_TRUE(dos.has_value()) << dos.error().texto();
    EXPECT_EQ(prueba::idsDeFirmas(*dos).size(), 2u);
    // No detached wrapper may appear, not even when the detached placement was asked for.
    EXPECT_EQ(dos->find("AFIRMA"), std::string::npos);
    const auto d = leido(*dos);
    const auto hijos = hijosElemento(*d.raiz);
    ASSERT_GE(hijos.size(), 2u);
    // The new signature becomes the last child element of the existing root.
    EXPECT_TRUE(velarta::esFirma(*hijos.back()));
    EXPECT_NE(dos->find(" URI=\"\"><ds:Transforms>" + xades::kTransformadasEnvueltas), std::string::npos);
  }
}

TEST(FirmarXML, CofirmarReconoceCONTENTConCualquierPrefijoYElUltimo) {
  // A detached wrapper made elsewhere: a prefixed CONTENT, two of them, and a
  // foreign signature element.
  const std::string ajeno =
      "<r xmlns:x=\"urn:x\"><x:CONTENT Id=\"primero\" MimeType=\"text/plain\">uno</x:CONTENT>"
      "<x:CONTENT Id=\"ultimo\" MimeType=\"a&amp;b\" Encoding=\"http://www.w3.org/2000/09/xmldsig#base64\">"
      "aG9s\n YQ==</x:CONTENT><CONTENT Id=\"\">vacío</CONTENT>"
      "<s:Signature xmlns:s=\"http://www.w3.org/2000/09/xmldsig#\"/></r>";
  // The enveloped placement is asked for on purpose: the reference must still go to CONTENT. Of
  // the three in the document, the last has an empty Id and is passed over, so "ultimo" is chosen.
  // The empty s:Signature is enough to count as a previous signature, whatever its prefix.
  opcionesXML o = en(colocacion::envuelta);
  o.cofirmar = true;
  const auto r = firmar(ajeno, o);
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  EXPECT_NE(r->find("<ds:Reference Id=\"Reference-"), std::string::npos);
  // The content "aG9s\n YQ==" is decoded with its white space ignored and gives "hola", whose
  // digest is expected here.
  EXPECT_NE(r->find(" URI=\"#ultimo\"><ds:Transforms>" + xades::kTransformadaBase64 + "</ds:Transforms>" +
                    "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha512\"/><ds:DigestValue>" +
                    velarta::huella(xades::kSha512, "hola") + "</ds:DigestValue>"),
            std::string::npos);
  // The type is read as a&b and escaped again on writing. Copying it unescaped would break the
  // XML, and escaping the raw text would give &amp;amp;.
  EXPECT_NE(r->find("<xades:MimeType>a&amp;b</xades:MimeType>"), std::string::npos);
  EXPECT_EQ(r->substr(r->size() - 4), "</r>");
}

TEST(FirmarXML, LaHoraVaEnSuZona) {
  // The same instant written in two zones: an offset of zero is written as Z, and 3600 seconds
  // moves the hour from 08 to 09 and adds +01:00.
  const std::pair<long, std::string> casos[] = {
      {0, "<xades:SigningTime>2024-03-05T08:07:01Z</xades:SigningTime>"},
      {3600, "<xades:SigningTime>2024-03-05T09:07:01+01:00</xades:SigningTime>"},
  };
  for (const auto& [desfase, esperado] : casos) {
    SCOPED_TRACE(esperado);
    const auto r = firmar("<a>1</a>", en(colocacion::envuelta), std::chrono::seconds(desfase));
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(r->find(esperado), std::string::npos);
  }
}

TEST(PorID, UnoSoloOElErrorConLaCuenta) {
  // The document has traps for a loose search: y is on two elements, z appears solely in the
  // prefixed attribute p:Id, and z- merely begins with z.
  const auto d = leido("<a Id=\"x\"><b Id=\"y\"/><c><d Id=\"y\" p:Id=\"z\" xmlns:p=\"urn:p\"/></c><e Id=\"z-\"/></a>");
  const auto x = velarta::porID(d, "x");
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ((*x)->local, "a");
  const auto z = velarta::porID(d, "z-");
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ((*z)->local, "e");
  // A repeated identifier is refused just like a missing one, with the count in the message. The z
  // row shows that p:Id is not an Id, and the X row that case matters.
  const std::pair<std::string, std::string> casos[] = {
      {"y", "el identificador y aparece 2 veces"},
      {"z", "el identificador z aparece 0 veces"},
      {"X", "el identificador X aparece 0 veces"},
  };
  for (const auto& [id, error] : casos) {
    SCOPED_TRACE(id);
    const auto r = velarta::porID(d, id);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texto(), error);
  }
}

TEST(EsFirma, PorNombreLocalYEspacioDeNombresEnSuAmbito) {
  // The prefix q is left undeclared: the document is still parsed, and the element must not be
  // taken for a signature.
  const auto d = leido(
      "<r xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:Signature/><Signature/>"
      "<x:Signature xmlns:x=\"urn:otro\"/><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/>"
      "<ds:Firma/><q:Signature/></r>");
  const auto hijos = hijosElemento(*d.raiz);
  // In order: the right namespace by prefix, no namespace, another URI, the right one by default
  // declaration, the wrong local name, and an undeclared prefix.
  const bool esperado[] = {true, false, false, true, false, false};
  ASSERT_EQ(hijos.size(), std::size(esperado));
  for (std::size_t i = 0; i < hijos.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(velarta::esFirma(*hijos[i]), esperado[i]);
  }
}

TEST(Insertar, EnLaCodificacionDelDocumento) {
  struct caso {
    const char* nombre;
    std::string documento;
    long long posicion;
    std::string texto;
    std::string esperado;
  };
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>\xE9</a>";
  // Positions count bytes of the document, not characters: "<a>é</a>" takes 5 because é is two
  // bytes in UTF-8, and the ISO-8859-1 row takes 47, which is 43 of declaration, 3 of "<a>" and 1
  // of é. The inserted text is UTF-8 and is converted. U+1D11E becomes the single reference
  // &#119070;, not one for each half of a surrogate pair.
  const caso casos[] = {
      {"UTF-8 sin declaración", "<a>é</a>", 5, "<ñ/>", "<a>é<ñ/></a>"},
      {"ISO-8859-1", latin1, 47, "<b>ñ€</b>",
       "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>\xE9<b>\xF1&#8364;</b></a>"},
      {"US-ASCII: todo lo que no es ASCII", "<?xml version='1.0' encoding='US-ASCII'?><a></a>", 44, "<b c='ñ'>€𝄞</b>",
       "<?xml version='1.0' encoding='US-ASCII'?><a><b c='&#241;'>&#8364;&#119070;</b></a>"},
      {"ISO-8859-1 representable", latin1, 47, "<b>ñ</b>",
       "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>\xE9<b>\xF1</b></a>"},
      {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a></a>", 48, "€",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>"},
      {"al principio", "<a/>", 0, "x", "x<a/>"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::insertar(c.documento, c.posicion, c.texto);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(*r, c.esperado);
  }
  // The koi8-r row inserts plain ASCII and still fails, so the encoding is refused by its name and
  // not because of a character that does not fit.
  const std::pair<std::string, std::string> errores[] = {
      {"<a/>", "el elemento raíz está vacío"},
      {"<?xml version=\"1.0\" encoding=\"koi8-r\"?><a></a>", "codificación no admitida: koi8-r"},
  };
  for (const auto& [doc, error] : errores) {
    SCOPED_TRACE(doc);
    // A position of -1 means that the root has no end tag to insert before, as in "<a/>".
    const auto r = velarta::insertar(doc, doc == "<a/>" ? -1 : 5, "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texto(), error);
  }
}

// A signer that refuses, to show that its error comes back unchanged.
class firmadorQueFalla final : public velarta::firmador {
 public:
  // Keeps a reference, not a copy, so the real signer must outlive this object.
  explicit firmadorQueFalla(const velarta::firmador& real) : real_(real) {}
  // Gives the real public key, so that it agrees with the certificate and the failure can come
  // from the signing step alone.
  std::string clavePublica() const override { return real_.clavePublica(); }
  velarta::resultado_o<std::string> firmarResumen(velarta::funcionHash, std::string_view) const override {
    return velarta::falla("la tarjeta no responde");
  }

 private:
  const velarta::firmador& real_;
};

TEST(FirmarXML, CadaRechazoConSuTextoYEnSuOrden) {
  const auto envolvente = firmar(kUtf8, en(colocacion::envolvente));
  ASSERT_TRUE(envolvente.has_value());
  const auto envuelta = firmar(kUtf8, en(colocacion::envuelta));
  ASSERT_TRUE(envuelta.has_value());
  const auto separada = firmar("<a>1</a>", en(colocacion::separada));
  ASSERT_TRUE(separada.has_value());
  std::string repetido = *separada;
  // The value is copied into a string because the parsed document is a temporary that ends with
  // this statement.
  const std::string idContenido(
      leido(*separada).raiz->buscar([](const velarta::nodo& n) { return n.local == "CONTENT"; })->atributo("Id"));
  // The 3 skips "<a>", so the result is <a><b Id="..."/>1</a>: still well-formed, but with the
  // identifier of CONTENT now on two elements.
  repetido.insert(repetido.find("<a>1</a>") + 3, "<b Id=\"" + idContenido + "\"/>");
  std::string base64Roto = firmar(kBinario, en(colocacion::separada)).value();
  // Matching the end of the opening tag together with the data finds the start of the content; the
  // 2 skips the quote and the bracket and leaves p on the J.
  const auto p = base64Roto.find("\">JVBE") + 2;
  // The @ lands at index 1 of the Base64 text, which is the position that the expected message
  // gives.
  base64Roto.replace(p, 4, "J@BE");
  const auto ecdsa = prueba::identidad("ecdsa");

  struct caso {
    const char* nombre;
    std::string datos;
    opcionesXML o;
    std::string error;
    // Null means the shared RSA identity; the rows about the kind of key point to the ECDSA one.
    const prueba::identidadXAdES* id = nullptr;
  };
  auto con = [](colocacion donde, auto cambio) {
    opcionesXML o = en(donde);
    cambio(o);
    return o;
  };
  auto cofirma = [&](colocacion donde) { return con(donde, [](opcionesXML& o) { o.cofirmar = true; }); };
  // Some rows break two rules at once to fix which error wins. A digest that is not allowed comes
  // before data that is not XML, an undeclared prefix before the wrong kind of key, and that key
  // before an empty root. Reordering the checks in the signer makes these rows fail.
  const caso casos[] = {
      {"SHA-1 en las referencias", "<a>1</a>",
       con(colocacion::envuelta, [](opcionesXML& o) { o.resumen = xades::kSha1; }),
       "resumen no admitido: http://www.w3.org/2000/09/xmldsig#sha1"},
      {"SHA-384 de xmldsig-more", "no xml",
       con(colocacion::envuelta, [](opcionesXML& o) { o.resumen = "http://www.w3.org/2001/04/xmldsig-more#sha384"; }),
       "resumen no admitido: http://www.w3.org/2001/04/xmldsig-more#sha384"},
      {"firma con SHA-1", "<a>1</a>",
       con(colocacion::envuelta, [](opcionesXML& o) { o.hash = velarta::funcionHash::sha1; }),
       "resumen no admitido: http://www.w3.org/2001/04/xmlenc#sha512"},
      {"envuelta de algo que no es XML", "hola", en(colocacion::envuelta), "no es un XML"},
      {"FacturaE de algo que no es XML", "<!DOCTYPE f><Facturae/>", en(colocacion::facturae),
       "no se firman XML con DOCTYPE"},
      {"cofirmar algo que no es XML", kBinario, cofirma(colocacion::separada), "no es un XML"},
      {"cofirmar sin firma previa", kUtf8, cofirma(colocacion::envuelta),
       "no hay ninguna firma previa a la que añadir otra"},
      {"cofirmar sin firma previa en XML-DSig", "<a><Signature/></a>", cofirma(colocacion::envuelta),
       "no hay ninguna firma previa a la que añadir otra"},
      {"cofirmar una envolvente", *envolvente, cofirma(colocacion::envuelta),
       "todavía no se pueden añadir firmas a un XML envolvente"},
      {"cofirmar Base64 roto", base64Roto, cofirma(colocacion::separada), "illegal base64 data at input byte 1"},
      {"envuelta de un XML firmado", *envuelta, en(colocacion::envuelta), "el XML ya viene firmado"},
      {"FacturaE firmada que no es factura", *envuelta, en(colocacion::facturae), "el XML ya viene firmado"},
      {"FacturaE con otra raíz", "<facturae>1</facturae>", en(colocacion::facturae), "no es una factura electrónica"},
      {"FacturaE con raíz Factura", "<fe:Factura xmlns:fe=\"urn:f\">1</fe:Factura>", en(colocacion::facturae),
       "no es una factura electrónica"},
      {"cofirmar con el identificador repetido", repetido, cofirma(colocacion::separada),
       "el identificador " + idContenido + " aparece 2 veces"},
      {"prefijo sin declarar en la envuelta", "<p:a>1</p:a>", en(colocacion::envuelta), "prefijo sin declarar: p"},
      {"prefijo sin declarar en la separada", "<a><q:b/></a>", en(colocacion::separada), "prefijo sin declarar: q"},
      {"prefijo sin declarar antes que la clave", "<p:a/>", en(colocacion::envuelta), "prefijo sin declarar: p",
       &ecdsa},
      {"clave ECDSA antes que la raíz vacía", "<a/>", en(colocacion::envuelta), "solo se admiten certificados RSA",
       &ecdsa},
      {"raíz vacía", "<a/>", en(colocacion::envuelta), "el elemento raíz está vacío"},
      {"raíz vacía en FacturaE", "<Facturae/>", en(colocacion::facturae), "el elemento raíz está vacío"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto& id = c.id ? *c.id : firma();
    const auto r = velarta::firmarXML(c.datos, *id.clave, id.cadena, c.o, kCuando, std::chrono::seconds(0));
    // If the signature is unexpectedly made, the signed document is printed, since there is no
    // error to show.
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(r.error().texto(), c.error);
  }
  // The certificate chain is valid and the document can be signed, so the refusal comes from the
  // signer itself and its text must arrive without additions.
  const firmadorQueFalla tarjeta(*firma().clave);
  const auto r = velarta::firmarXML("<a>1</a>", tarjeta, firma().cadena, en(colocacion::envuelta), kCuando);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texto(), "la tarjeta no responde");
}

}  // namespace

namespace {

TEST(FirmarXML, XmlsecRechazaLoQueSeCambiaDespues) {
  // The verification above is worth something only if a change fails it.
  struct caso {
    const char* nombre;
    colocacion donde;
    std::string antes;
    std::string despues;
  };
  // The changes keep the XML well-formed, so the refusal comes from verification and not from
  // parsing. They cover the data, the signed properties and the certificate. MII to MIJ changes
  // one bit of the certificate's DER header, adding 16,384 to its declared length.
  const caso casos[] = {
      {"un dato de la envuelta", colocacion::envuelta, "Señal", "Senal"},
      {"un atributo de la envuelta", colocacion::envuelta, "b=\"2\"", "b=\"3\""},
      {"un dato de la envolvente", colocacion::envolvente, "Señal", "Senal"},
      {"un dato de la separada", colocacion::separada, "Señal", "Senal"},
      {"la hora firmada", colocacion::separada, "T09:07:01+01:00", "T09:07:02+01:00"},
      {"el tipo MIME firmado", colocacion::envolvente, "<xades:MimeType>text/xml", "<xades:MimeType>text/xmk"},
      {"el certificado", colocacion::envuelta, "<ds:X509Certificate>MII", "<ds:X509Certificate>MIJ"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = firmar(kUtf8, en(c.donde));
    ASSERT_TRUE(r.has_value());
    std::string cambiado = *r;
    const auto p = cambiado.find(c.antes);
    // Without this check, a text that is missing from the output would make replace throw, with a
    // less clear failure.
    ASSERT_NE(p, std::string::npos);
    cambiado.replace(p, c.antes.size(), c.despues);
    prueba::carpetaTemporal t;
    prueba::escribir(t / "firmado.xml", cambiado);
    // The Id is taken from the changed document, and at(0) throws if there is none, so a lost
    // signature cannot pass as a rejected one.
    const auto s = prueba::verificarConXmlsec(t / "firmado.xml", prueba::idsDeFirmas(cambiado).at(0));
    // Both signs of success must be missing: the zero exit code and the line saying that the three
    // references matched.
    EXPECT_NE(s.codigo, 0) << s.err;
    EXPECT_EQ(s.err.find("OK\nSignedInfo References (ok/all): 3/3"), std::string::npos) << s.err;
  }
}

}  // namespace
