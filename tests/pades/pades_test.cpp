/*
 * Tests how PDFs are signed, from the bytes appended to what pdfsig, qpdf and pdftoppm make of the
 * result. All but two tests go through firmar, which fixes the time, the key and the chain and by
 * default takes its CMS from OpenSSL, so that a failure points at the PDF side; the other two call
 * firmarPDF with the program's own CMS. Many checks read only the update, the bytes after the
 * unchanged input, and expect object numbers that follow from how many objects the generated PDF
 * has.
 */
#include "pades/pades.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>

#include "pades/apoyo_pades.hpp"
#include "pades/pades_interno.hpp"

// The PDFs of these tests are described with designated initializers that
// name only what differs from the default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using velarta::opcionesCMS;
using velarta::resultado_o;
using velarta::sello;

// Made on first use and kept for the whole run, so the tests share one key and the references
// handed out stay valid.
const prueba::identidadPrueba& id() {
  static const auto i = prueba::identidadDePruebas();
  return i;
}

// SHA-256 and any value not listed take the default. The result must be the hash that produced the
// digest given to cmsDeResumen, which stores that digest as it comes and cannot notice a mismatch.
const EVP_MD* mdDe(velarta::funcionHash h) {
  switch (h) {
    case velarta::funcionHash::sha384: return EVP_sha384();
    case velarta::funcionHash::sha512: return EVP_sha512();
    default: return EVP_sha256();
  }
}

// The pieces of firmarPDF with OpenSSL's CMS in place of the program's own,
// so that the PDF side is tested on its own.
velarta::piezasPDF piezasDePrueba() {
  velarta::piezasPDF p;
  // Ignores the signer and the chain it is given and signs with id(). This agrees with the rest
  // because firmar passes that same key and chain to firmarPDFCon.
  p.cms = [](std::string_view resumen, const velarta::firmador&, const std::vector<velarta::certificado>&,
             const opcionesCMS& o, velarta::instante) -> resultado_o<std::string> {
    return prueba::cmsDeResumen(id(), resumen, mdDe(o.hash));
  };
  return p;
}

// 5 March 2024 09:07:01 in Madrid (08:07:01 UTC).
velarta::instante cuando() { return std::chrono::sys_seconds{std::chrono::seconds{1709626021}}; }

// Fixes the local time zone, because the signing date is written in local time with its offset.
// The rule is one hour ahead of UTC, and two from the last Sunday of March to the last of October,
// so the 5 March of cuando() is written with +01'00'. The variable stays set after the test.
class Zona : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // Makes the C library read TZ again after the change.
    tzset();
  }
};

// Gives the whole output, input included, or the error. Tests that count calls, force a failure or
// spoil the output pass their own pieces.
resultado_o<std::string> firmar(const std::string& pdf, const std::optional<sello>& s = std::nullopt,
                                opcionesCMS o = {}, const velarta::piezasPDF& piezas = piezasDePrueba()) {
  return velarta::firmarPDFCon(piezas, pdf, *id().clave, id().cadena, s, std::move(o), cuando());
}

// A stamp 200 points wide and 60 high. Pages count from 1, and negative numbers count from the
// end, so -1 is the last page. The pixel check on PDFs of other tools repeats this box as plain
// numbers, so the two must change together.
sello selloEn(int pagina) {
  sello s;
  s.texto = "Firmado por Ciudadana de Pruebas";
  s.pagina = pagina;
  s.caja = {100, 100, 300, 160};
  s.helvetica = true;
  s.borde = true;
  return s;
}

// `firmas` is the number of the newest signature: its heading must be in the report and the next
// number's must not. `entrada` is what the signer was given, so for a second signature it is the
// file already signed once.
void esperarValidaYEntera(const std::string& firmado, const std::string& entrada, int firmas = 1) {
  // A failure here leaves this helper, not the test that called it.
  ASSERT_GE(firmado.size(), entrada.size());
  EXPECT_EQ(firmado.substr(0, entrada.size()), entrada) << "la entrada no es el principio de la salida";
  const auto q = prueba::qpdfCheck(firmado);
  EXPECT_EQ(q.codigo, 0) << q.out << q.err;
  EXPECT_NE(q.out.find("No syntax or stream encoding errors found"), std::string::npos) << q.out;
  const auto s = prueba::pdfsig(firmado);
  EXPECT_EQ(s.codigo, 0) << s.err;
  EXPECT_NE(s.out.find("Signature #" + std::to_string(firmas) + ":"), std::string::npos) << s.out;
  EXPECT_EQ(s.out.find("Signature #" + std::to_string(firmas + 1) + ":"), std::string::npos) << s.out;
  // Reads the report from the newest heading on, because an earlier signature no longer covers the
  // whole file. The capital T of "Total" below matters too: the opposite result reads "Not total
  // document signed" and must not match.
  const auto ultima = s.out.substr(s.out.find("Signature #" + std::to_string(firmas) + ":"));
  EXPECT_NE(ultima.find("Signature Validation: Signature is Valid."), std::string::npos) << s.out;
  EXPECT_NE(ultima.find("Total document signed"), std::string::npos) << s.out;
  EXPECT_NE(ultima.find("Certificate Validation: Certificate is Trusted."), std::string::npos) << s.out;
}

// A PDF whose last cross-reference section is a stream, in object streams.
std::string conFlujos(const std::string& pdf) { return prueba::conQpdf(pdf, {"--object-streams=generate"}); }

// Object 4, the document information, is replaced in an update of its own. The 7 is one more than
// the last object of the generated PDF.
std::string actualizado() {
  const auto pdf = prueba::generarPDF({});
  return prueba::anadirActualizacion(pdf, {{4, "<< /Producer (otra herramienta) /Title (Revisado) >>"}}, 7);
}

TEST_F(Zona, LasHerramientasDanPorValidaLaFirmaDeCadaClaseDePDF) {
  struct caso {
    const char* nombre;
    std::string pdf;
    std::optional<sello> estampa;
    velarta::funcionHash hash;
  };
  const auto tres = prueba::generarPDF({.paginas = 3});
  const std::vector<caso> casos = {
      {"tabla clásica, PDF 1.4", prueba::generarPDF({}), std::nullopt, velarta::funcionHash::sha256},
      {"flujos de referencias y de objetos", conFlujos(prueba::generarPDF({.version = "1.6", .paginas = 2})),
       std::nullopt, velarta::funcionHash::sha256},
      {"formulario con un campo de texto", prueba::generarPDF({.formulario = true}), std::nullopt,
       velarta::funcionHash::sha256},
      {"ya actualizado", actualizado(), std::nullopt, velarta::funcionHash::sha256},
      {"SHA-384", prueba::generarPDF({}), std::nullopt, velarta::funcionHash::sha384},
      {"SHA-512", prueba::generarPDF({}), std::nullopt, velarta::funcionHash::sha512},
      {"visible", prueba::generarPDF({.anotaciones = 2}), selloEn(1), velarta::funcionHash::sha256},
      {"visible en la última página", tres, selloEn(-1), velarta::funcionHash::sha256},
      {"visible con flujos", conFlujos(tres), selloEn(2), velarta::funcionHash::sha512},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    opcionesCMS o;
    o.hash = c.hash;
    const auto r = firmar(c.pdf, c.estampa, o);
    ASSERT_TRUE(r) << r.error().texto();
    esperarValidaYEntera(*r, c.pdf);
  }
}

TEST_F(Zona, DosFirmasSeguidasSonValidasYLaPrimeraYaNoCubreTodo) {
  const auto pdf = prueba::generarPDF({.formulario = true});
  const auto una = firmar(pdf);
  ASSERT_TRUE(una) << una.error().texto();
  // The output of the first signature is the input of the second. The new bytes lie beyond the
  // first ByteRange, so the first signature stays valid but stops covering the whole file.
  const auto dos = firmar(*una, selloEn(1));
  ASSERT_TRUE(dos) << dos.error().texto();
  esperarValidaYEntera(*dos, *una, 2);
  const auto s = prueba::pdfsig(*dos);
  // Cut between the two headings, so that a match cannot come from the second signature's report.
  const auto primera =
      s.out.substr(s.out.find("Signature #1:"), s.out.find("Signature #2:") - s.out.find("Signature #1:"));
  EXPECT_NE(primera.find("Signature is Valid."), std::string::npos) << s.out;
  EXPECT_NE(primera.find("Not total document signed"), std::string::npos) << s.out;
  // The form also holds a text field, which does not count: the second signature is number 2, not
  // 3.
  EXPECT_NE(s.out.find("Signature Field Name: Signature 2"), std::string::npos) << s.out;
}

// The update after the input, for looking at what the signer wrote.
std::string actualizacion(const std::string& firmado, const std::string& entrada) {
  // Needs `entrada` to be the start of `firmado`; what is left is then exactly what the signer
  // appended.
  return firmado.substr(entrada.size());
}

// The same with the Contents hex cut short, for failure messages.
std::string legible(const std::string& u) { return std::regex_replace(u, std::regex("<[0-9a-f]{64,}>"), "<…>"); }

TEST_F(Zona, ElDiccionarioDeFirmaLlevaSusEntradasEnOrden) {
  const auto pdf = prueba::generarPDF({});
  opcionesCMS o;
  o.hash = velarta::funcionHash::sha384;
  o.razon = "Conforme (revisado)";
  o.lugar = "Cáceres";
  o.contacto = "ana@example.org";
  const auto r = firmar(pdf, std::nullopt, o);
  ASSERT_TRUE(r) << r.error().texto();
  const auto u = actualizacion(*r, pdf);
  // The input has six objects, so the signature dictionary is object 7. The place has an á, which
  // ASCII lacks, so it is written in UTF-16 as hex after the mark FEFF: 0043 is C and 00E1 is á.
  // The reason stays a literal string with its parentheses escaped. Six backslashes in this source
  // are three in the regex: two match one real backslash and the third makes the parenthesis
  // literal.
  const std::regex forma(
      "^\n\n7 0 obj\n<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached "
      "/Prop_Build << /App << /Name /Velarta >> >> (/ByteRange \\[0 ([0-9]+) ([0-9]+) ([0-9]+)\\] *) "
      "/Contents <([0-9a-f]+)> /TransformMethod /FieldMDP /TransformParams << /Type /TransformParams /Action /All "
      "/V /1.2 >> /DigestMethod /SHA384 /Name \\(Ciudadana de Pruebas\\) /Location <FEFF004300E1006300650072"
      "00650073> /Reason \\(Conforme \\\\\\(revisado\\\\\\)\\) /ContactInfo \\(ana@example.org\\) "
      "/M \\(D:20240305090701\\+01'00'\\) >>\nendobj\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(u, m, forma)) << legible(u);
  // ByteRange and the spaces after it fill 46 characters together, however many digits its numbers
  // have, so nothing behind them moves.
  EXPECT_EQ(m[1].length(), 46);
  // The signed ranges are [0, a) and [b, b + c). They leave out only the Contents string with its
  // angle brackets, so a is the offset of "<", b the one after ">", and b + c the end of the file.
  const std::size_t a = std::stoul(m[2]), b = std::stoul(m[3]), c = std::stoul(m[4]);
  EXPECT_EQ((*r)[a], '<');
  EXPECT_EQ((*r)[b - 1], '>');
  EXPECT_EQ(b + c, r->size());
  // 4096 + the RSA-2048 value, two SHA-384 digests, three certificates as
  // certificate-only CMS and the leaf's issuer name, all doubled for hex.
  std::size_t esperado = 4096 + 2 * 256 + 4 * 48;
  for (const auto& cert : id().cadena) {
    const std::size_t n = cert.der().size();
    // Size of a DER tag and its length field: one byte of tag, plus one byte for lengths under
    // 128, two under 256, three under 65536 and four above that.
    const auto cab = [](std::size_t l) -> std::size_t { return l < 128 ? 2 : l < 256 ? 3 : l < 65536 ? 4 : 5; };
    // The parts around a certificate of n bytes in a SignedData without signers: 3 for the
    // version, 2 for each empty set, 13 for the content info and cab(n) for the certificate's
    // wrapper. With n = 1000, sd is 3 + 2 + 13 + 4 + 1000 + 2 = 1024 and a0 is 4 + 4 + 1024 =
    // 1032. The outer sequence, with its 11-byte type identifier, makes 4 + 11 + 1032 = 1047
    // bytes, which are 2094 hex digits.
    const std::size_t sd = 3 + 2 + 13 + cab(n) + n + 2;
    const std::size_t a0 = cab(cab(sd) + sd) + cab(sd) + sd;
    esperado += 2 * (cab(11 + a0) + 11 + a0);
  }
  esperado += 2 * id().cadena[0].emisorDER().size();
  // The match is exact, so a change in how the signer sizes the hole has to be repeated in the sum
  // above.
  EXPECT_EQ(m[5].length(), static_cast<long>(esperado));
}

TEST_F(Zona, CampoCatalogoYTablaDeUnaFirmaInvisible) {
  const auto pdf = prueba::generarPDF({.paginas = 2});
  const auto r = firmar(pdf);
  ASSERT_TRUE(r) << r.error().texto();
  const auto u = actualizacion(*r, pdf);
  // Two pages with their contents take objects 5 to 8, so the signature is 9, its field 10 and the
  // new catalog 11. The three are consecutive and share one table section, "9 3", and Size becomes
  // 12.
  EXPECT_NE(u.find("\n10 0 obj\n<< /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 5 0 R /F 132 /FT /Sig "
                   "/T (Signature 1) /V 9 0 R >>\nendobj\n"),
            std::string::npos)
      << legible(u);
  EXPECT_NE(u.find("\n11 0 obj\n<< /Type /Catalog /Version /1.5 /Pages 2 0 R /AcroForm << /Fields [10 0 R] "
                   "/SigFlags 3 >> >>\nendobj\nxref\n9 3\n"),
            std::string::npos)
      << legible(u);
  EXPECT_EQ(u.find("5 0 obj"), std::string::npos) << "una firma invisible no reescribe páginas";
  // Prev must repeat the offset that ends the input: sx + 9 skips the word startxref, and stoul
  // skips the line break after it.
  const auto sx = pdf.rfind("startxref");
  EXPECT_NE(u.find("trailer\n<< /Size 12 /Root 11 0 R /Prev " + std::to_string(std::stoul(pdf.substr(sx + 9))) +
                   " /Info 4 0 R >>\nstartxref\n"),
            std::string::npos)
      << legible(u);
}

TEST_F(Zona, LaVersionSoloSeAnadeBajo15SinVersionEnElCatalogo) {
  struct caso {
    const char* nombre;
    prueba::pdfDePrueba p;
    const char* esperado;  // the start of the new catalog
  };
  const std::vector<caso> casos = {
      {"1.4 sin Version", {.version = "1.4"}, "<< /Type /Catalog /Version /1.5 /Pages 2 0 R "},
      {"1.3 con Version",
       {.version = "1.3", .catalogoExtra = "/Version /1.6"},
       "<< /Type /Catalog /Pages 2 0 R /Version /1.6 "},
      {"1.5", {.version = "1.5"}, "<< /Type /Catalog /Pages 2 0 R "},
      {"1.7", {.version = "1.7"}, "<< /Type /Catalog /Pages 2 0 R "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto pdf = prueba::generarPDF(c.p);
    const auto r = firmar(pdf);
    ASSERT_TRUE(r) << r.error().texto();
    // The text is tied to "obj\n" on one side and to /AcroForm on the other, so a Version that is
    // missing, repeated or added without need breaks the match.
    EXPECT_NE(actualizacion(*r, pdf).find(std::string("obj\n") + c.esperado + "/AcroForm"), std::string::npos)
        << legible(actualizacion(*r, pdf));
  }
}

// An invisible signature adds three objects: value, field and catalog. The first new number is 7,
// so the fields of the three rounds are 8, 11 and 14.
TEST_F(Zona, ElCampoNuevoSeNumeraTrasLasFirmasQueYaHay) {
  const auto pdf = prueba::generarPDF({});
  const auto una = firmar(pdf);
  ASSERT_TRUE(una);
  const auto dos = firmar(*una);
  ASSERT_TRUE(dos);
  const auto tres = firmar(*dos);
  ASSERT_TRUE(tres) << tres.error().texto();
  EXPECT_NE(actualizacion(*tres, *dos).find("/T (Signature 3)"), std::string::npos);
  EXPECT_NE(actualizacion(*tres, *dos).find("/Fields [8 0 R 11 0 R 14 0 R]"), std::string::npos)
      << legible(actualizacion(*tres, *dos));
}

// Fields of the form tree (ISO 32000-1, 12.7.3.1): the kids of a field are
// fields when they have a partial name T, otherwise its widget annotations.
TEST_F(Zona, LosWidgetsDeUnCampoNoCuentanComoCampos) {
  const auto base = prueba::generarPDF({});  // objects 1-6
  const std::string widget = "<< /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /Parent 7 0 R /P 5 0 R >>";
  const std::string hijo = "<< /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /Parent 7 0 R /P 5 0 R /T (h) >>";
  struct caso {
    const char* nombre;
    std::string campo;  // object 7, the form's one field; 8 and 9 are its kids
    std::string kid;
    const char* nombreNuevo;
  };
  // The kids carry no FT and take it from object 7. Two kids without a name are widgets of a
  // single signature, so the next one is number 2. Two named kids are two signatures, and their
  // parent is not a third, so the next is 3. Text fields leave the count at zero, so the next is
  // 1.
  const std::vector<caso> casos = {
      {"una firma con dos widgets", "<< /FT /Sig /T (Firma) /Kids [8 0 R 9 0 R] >>", widget, "(Signature 2)"},
      {"dos firmas bajo un campo padre", "<< /FT /Sig /T (Firmas) /Kids [8 0 R 9 0 R] >>", hijo, "(Signature 3)"},
      {"dos campos de texto bajo un padre", "<< /FT /Tx /T (Textos) /Kids [8 0 R 9 0 R] >>", hijo, "(Signature 1)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto pdf =
        prueba::anadirActualizacion(base,
                                    {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>"},
                                     {7, c.campo},
                                     {8, c.kid},
                                     {9, c.kid}},
                                    10);
    const auto r = firmar(pdf);
    ASSERT_TRUE(r) << r.error().texto();
    EXPECT_NE(actualizacion(*r, pdf).find(std::string("/T ") + c.nombreNuevo), std::string::npos)
        << legible(actualizacion(*r, pdf));
  }
}

TEST_F(Zona, UnaFirmaVisibleReescribeSuPaginaConElWidgetAlFinal) {
  const auto pdf = prueba::generarPDF({.paginas = 2, .anotaciones = 2});
  auto s = selloEn(1);
  s.caja = {10.5, 20.25, 200.125, 80};
  const auto r = firmar(pdf, s);
  ASSERT_TRUE(r) << r.error().texto();
  // The input ends at object 10: four fixed objects, two pages with their contents and two
  // annotations. The update adds the signature 11, the drawing 12, the widget 13 and the catalog
  // 14, and writes page 5 again. That gap between 5 and 11 is why the table has two sections, "5
  // 1" and "11 4".
  const auto u = actualizacion(*r, pdf);
  // Drawn again from the same stamp and box, and compared byte for byte with the stored object, so
  // dibujar has to give the same text for the same input.
  const auto dibujo = s.dibujar(s.caja);
  ASSERT_TRUE(dibujo);
  EXPECT_NE(u.find("\n12 0 obj\n" + *dibujo + "\nendobj\n"), std::string::npos) << legible(u);
  EXPECT_NE(u.find("\n13 0 obj\n<< /Type /Annot /Subtype /Widget /Rect [10.500000 20.250000 200.125000 80.000000] "
                   "/AP << /N 12 0 R >> /P 5 0 R /F 132 /FT /Sig /T (Signature 1) /V 11 0 R >>\nendobj\n"),
            std::string::npos)
      << legible(u);
  // The entries that are kept come in alphabetical order, and Annots, the one that changes, goes
  // last with the new widget after the old annotations.
  EXPECT_NE(u.find("\n5 0 obj\n<< /Contents 6 0 R /MediaBox [ 0 0 612 792 ] /Parent 2 0 R /Resources << /Font << "
                   "/F1 3 0 R >> >> /Type /Page /Annots [9 0 R 10 0 R 13 0 R] >>\nendobj\n"),
            std::string::npos)
      << legible(u);
  EXPECT_NE(u.find("xref\n5 1\n"), std::string::npos) << legible(u);
  EXPECT_NE(u.find("11 4\n"), std::string::npos) << legible(u);
}

TEST_F(Zona, LaTablaNuevaEsDeLaMismaClaseQueLaUltima) {
  const auto clasico = prueba::generarPDF({});
  const auto flujos = conFlujos(prueba::generarPDF({.version = "1.5"}));
  const auto a = firmar(clasico);
  const auto b = firmar(flujos);
  // Both results are read below without further checks, so neither may be an error.
  ASSERT_TRUE(a && b);
  EXPECT_NE(actualizacion(*a, clasico).find("\nxref\n"), std::string::npos);
  EXPECT_EQ(actualizacion(*a, clasico).find("/XRef"), std::string::npos);
  const auto u = actualizacion(*b, flujos);
  EXPECT_EQ(u.find("\nxref\n"), std::string::npos);
  EXPECT_NE(u.find("/Type /XRef"), std::string::npos);
  const auto flujo = u.substr(u.rfind(" obj\n<< /Type /XRef"));
  EXPECT_EQ(flujo.find("/Filter"), std::string::npos) << "el flujo de referencias va sin comprimir";
  // Both end as ISO 32000-1, 7.5.5 asks: startxref, the section's offset, %%EOF.
  struct caso {
    const char* nombre;
    const std::string& firmado;
    std::regex seccion;  // what the offset after startxref must point at
  };
  // The rows refer to *a and *b instead of copying them; both outlive the loop.
  for (const auto& c : std::vector<caso>{{"tabla", *a, std::regex("^xref\n")},
                                         {"flujo", *b, std::regex("^[0-9]+ 0 obj\n<< /Type /XRef ")}}) {
    SCOPED_TRACE(c.nombre);
    std::smatch m;
    // The matches in m point into the string searched, so it has to be c.firmado itself and not a
    // temporary copy.
    ASSERT_TRUE(std::regex_search(c.firmado, m, std::regex("\nstartxref\n([0-9]+)\n%%EOF\n$")))
        << legible(c.firmado.substr(c.firmado.size() - 60));
    const std::size_t inicio = std::stoul(m[1]);
    // Guards the substr below, which throws when it starts past the end.
    ASSERT_LT(inicio, c.firmado.size());
    EXPECT_TRUE(std::regex_search(c.firmado.substr(inicio, 40), c.seccion)) << c.firmado.substr(inicio, 40);
  }
}

TEST_F(Zona, LoQueNoSeFirmaDaSuMensaje) {
  const auto pdf = prueba::generarPDF({.paginas = 2});
  // A field tree whose Kids list the next field twice, 25 levels down: 2^25
  // paths to one field.
  std::map<int, std::string> arbol{{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R] >> >>"}};
  // Object 20 + k lists object 21 + k twice, and the last round, k = 24, makes 44 point at the
  // leaf 45. Walking all the paths would visit that leaf 33,554,432 times. The error expected
  // below names object 21, the repeat nearest the top; a walk that went straight down before
  // noticing would meet 45 twice first.
  for (int k = 0; k < 25; ++k)
    arbol[20 + k] = "<< /T (n" + std::to_string(k) + ") /Kids [" + std::to_string(21 + k) + " 0 R " +
                    std::to_string(21 + k) + " 0 R] >>";
  arbol[45] = "<< /FT /Tx /T (hoja) /V (x) >>";
  const auto dosVeces = prueba::anadirActualizacion(pdf, arbol, 46);
  const auto dosEnFields = prueba::anadirActualizacion(
      pdf,
      {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R 20 0 R] >> >>"}, {20, "<< /FT /Tx /T (a) >>"}},
      21);
  struct caso {
    const char* nombre;
    std::string datos;
    std::optional<sello> estampa;
    std::string mensaje;  // exact, or the start when it ends in "…"
  };
  // An encrypted file is refused even when its user password is empty. In a certified one, P
  // counts by its whole part, so 1.0 and 1.9 are refused like 1. Page 0 and pages beyond either
  // end share one message, which repeats the number as it was given.
  const std::vector<caso> casos = {
      {"vacío", "", std::nullopt, "no es un PDF"},
      {"solo la cabecera", "%PDF-", std::nullopt, "PDF ilegible: …"},
      {"cuatro bytes", "%PDF", std::nullopt, "no es un PDF"},
      {"otra cosa", "hola, mundo", std::nullopt, "no es un PDF"},
      {"basura tras %PDF-", "%PDF-basura sin estructura alguna", std::nullopt, "PDF ilegible: …"},
      {"cortado", pdf.substr(0, pdf.size() / 2), std::nullopt, "PDF ilegible: …"},
      {"cifrado con contraseña", prueba::conQpdf(pdf, {"--encrypt", "usuario", "dueno", "256", "--"}), std::nullopt,
       "el PDF está protegido con contraseña"},
      {"cifrado sin contraseña", prueba::conQpdf(pdf, {"--encrypt", "", "dueno", "256", "--"}), std::nullopt,
       "el PDF está protegido con contraseña"},
      {"certificado P 1", prueba::generarPDF({.docMDP = "1"}), std::nullopt,
       "el PDF está certificado y no admite más firmas"},
      {"certificado P 1.0", prueba::generarPDF({.docMDP = "1.0"}), std::nullopt,
       "el PDF está certificado y no admite más firmas"},
      {"certificado P 1.9", prueba::generarPDF({.docMDP = "1.9"}), std::nullopt,
       "el PDF está certificado y no admite más firmas"},
      {"página 3 de 2", pdf, selloEn(3), "el PDF no tiene página 3"},
      {"página -3 de 2", pdf, selloEn(-3), "el PDF no tiene página -3"},
      {"página 0", pdf, selloEn(0), "el PDF no tiene página 0"},
      {"árbol de campos que llega dos veces a un campo", dosVeces, std::nullopt,
       "PDF ilegible: el árbol de campos llega dos veces al objeto 21 0"},
      {"el mismo campo dos veces en Fields", dosEnFields, selloEn(1),
       "PDF ilegible: el árbol de campos llega dos veces al objeto 20 0"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = firmar(c.datos, c.estampa);
    ASSERT_FALSE(r);
    // The ellipsis marks a message of which only the start is fixed. It is one character but three
    // bytes in UTF-8, hence the 3 taken off the size.
    if (c.mensaje.ends_with("…"))
      EXPECT_TRUE(r.error().texto().starts_with(c.mensaje.substr(0, c.mensaje.size() - 3))) << r.error().texto();
    else
      EXPECT_EQ(r.error().texto(), c.mensaje);
  }
}

TEST_F(Zona, LosNivelesDeCertificacionQuePermitenFirmarFirman) {
  // Only a P whose whole part is 1 forbids signing. The real number 2.5, the string (1), which is
  // not a number, and 0 all let the signature through.
  for (const char* p : {"2", "3", "2.5", "(1)", "0"}) {
    SCOPED_TRACE(p);
    const auto pdf = prueba::generarPDF({.docMDP = p});
    const auto r = firmar(pdf);
    ASSERT_TRUE(r) << r.error().texto();
    // The new catalog must keep the certification entry of the old one.
    EXPECT_NE(actualizacion(*r, pdf).find("/Perms << /DocMDP "), std::string::npos);
  }
}

TEST_F(Zona, LasPaginasNegativasCuentanDesdeElFinal) {
  const auto pdf = prueba::generarPDF({.paginas = 3});
  // Each page is followed by its contents, so pages 1, 2 and 3 are objects 5, 7 and 9. With three
  // pages, -1 is page 3 and -3 is page 1.
  const std::vector<std::pair<int, int>> casos = {{1, 5}, {3, 9}, {-1, 9}, {-3, 5}, {-2, 7}};
  for (const auto& [pagina, objeto] : casos) {
    SCOPED_TRACE(pagina);
    const auto r = firmar(pdf, selloEn(pagina));
    ASSERT_TRUE(r) << r.error().texto();
    EXPECT_NE(actualizacion(*r, pdf).find(" /P " + std::to_string(objeto) + " 0 R "), std::string::npos);
    EXPECT_NE(actualizacion(*r, pdf).find("\n" + std::to_string(objeto) + " 0 obj\n"), std::string::npos);
  }
}

// A PDF signer that writes what the real one writes and then spoils it.
velarta::piezasPDF estropeando(std::function<std::string(std::string)> estropear) {
  auto p = piezasDePrueba();
  // `estropear` is captured by value because the piece is used after this function has returned.
  p.firmador = [estropear](const velarta::fuente& entrada, const velarta::resumidor& inicio, velarta::sumidero& s,
                           const velarta::pdf::documento& d, std::size_t largo,
                           const velarta::descripcionFirma& f) -> resultado_o<void> {
    // The real signer writes into a sink of its own, so the spoiled bytes are the only ones that
    // reach `s`. An error of the signer is passed on and nothing is written.
    auto propia = velarta::sumidero::memoria();
    if (auto r = velarta::firmarIncremental(entrada, inicio, propia, d, largo, f); !r) return r;
    return s.escribir(estropear(propia.tomar()));
  };
  return p;
}

TEST_F(Zona, UnaSalidaEstropeadaNoSeEntrega) {
  const auto pdf = prueba::generarPDF({.catalogoExtra = "/Names << /Dests 3 0 R /JavaScript 4 0 R >>"});
  struct caso {
    const char* nombre;
    std::function<std::string(std::string)> estropear;
    std::string mensaje;
  };
  const auto catalogoSinJavaScript = [](std::string s) {
    // The signer's catalog loses one entry of Names, at the same length.
    const std::string js = "/JavaScript 4 0 R";
    // The last match is the one in the signer's catalog; the input's own catalog comes earlier in
    // the file and must stay as it is. Spaces of the same length keep the table offsets and
    // ByteRange correct, so the lost entry is the only thing left to notice.
    const auto i = s.rfind(js);
    s.replace(i, js.size(), std::string(js.size(), ' '));
    return s;
  };
  const std::vector<caso> casos = {
      {"Names pierde una entrada", catalogoSinJavaScript,
       "no se firma este PDF, porque al firmarlo cambiaría lo que enseña: cambia \"Names\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = firmar(pdf, std::nullopt, {}, estropeando(c.estropear));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), c.mensaje);
  }
}

TEST_F(Zona, UnCMSMayorQueLaReservaSeReintentaHastaCincoVeces) {
  const auto pdf = prueba::generarPDF({});
  struct caso {
    const char* nombre;
    std::size_t grande;  // how many of the first calls give a CMS too large
    int llamadas;
    bool firma;
  };
  // With `grande` 1 only the first CMS is too large and the second call succeeds. With 99 they all
  // are, and the signer gives up after the fifth call.
  for (const auto& c : std::vector<caso>{{"una vez", 1, 2, true}, {"siempre", 99, 5, false}}) {
    SCOPED_TRACE(c.nombre);
    int llamadas = 0;
    std::size_t ultimaReserva = 0;
    auto p = piezasDePrueba();
    p.cms = [&](std::string_view resumen, const velarta::firmador&, const std::vector<velarta::certificado>&,
                const opcionesCMS& o, velarta::instante) -> resultado_o<std::string> {
      // The condition below reads the count before adding one and the append reads it afterwards,
      // so the first call adds 20000 bytes, the second 40000 and so on. The growth keeps a larger
      // hole from being enough by chance.
      auto cms = prueba::cmsDeResumen(id(), resumen, mdDe(o.hash));
      // Each call asks for more than the previous reservation held.
      if (static_cast<std::size_t>(llamadas++) < c.grande) cms.append(20000 * llamadas, '\0');
      return cms;
    };
    // Signs as usual and then measures the hole that was reserved, which the caller of firmar
    // cannot see. When several attempts are made, the last one stays in ultimaReserva.
    p.firmador = [&](const velarta::fuente& e, const velarta::resumidor& inicio, velarta::sumidero& s,
                     const velarta::pdf::documento& d, std::size_t l, const velarta::descripcionFirma& f) {
      auto r = velarta::firmarIncremental(e, inicio, s, d, l, f);
      if (r) {
        const std::string_view b = *s.escritoEnMemoria();
        // The search starts after the input, which could hold a Contents of its own. The text
        // searched for is 11 characters long, so the difference below is the number of hex digits.
        const auto i = b.find("/Contents <", e.largo());
        ultimaReserva = b.find('>', i) - i - 11;
      }
      return r;
    };
    const auto r = firmar(pdf, std::nullopt, {}, p);
    EXPECT_EQ(llamadas, c.llamadas);
    if (c.firma) {
      ASSERT_TRUE(r) << r.error().texto();
      // The first CMS had 20000 bytes more than usual, at two hex digits each, and the retry must
      // have made room for it.
      EXPECT_GE(ultimaReserva, 2 * 20000u);
      esperarValidaYEntera(*r, pdf);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().texto(), "la firma no cabe en el espacio reservado");
    }
  }
}

TEST_F(Zona, LosErroresDelCMSYDelSelloLleganTalCual) {
  const auto pdf = prueba::generarPDF({});
  auto p = piezasDePrueba();
  p.cms = [](std::string_view, const velarta::firmador&, const std::vector<velarta::certificado>&, const opcionesCMS&,
             velarta::instante) -> resultado_o<std::string> {
    return velarta::falla("solo se admiten certificados RSA");
  };
  const auto r = firmar(pdf, std::nullopt, {}, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "solo se admiten certificados RSA");

  auto s = selloEn(1);
  // Half a point wide, which leaves no room for a border and text. The error comes from drawing
  // the stamp and must arrive without any prefix.
  s.caja = {10, 10, 10.5, 100};
  const auto estrecho = firmar(pdf, s);
  ASSERT_FALSE(estrecho);
  EXPECT_EQ(estrecho.error().texto(), "el sello es demasiado pequeño");
}

// pdftoppm's rendering of one page at 72 dpi in grey: width, height, pixels.
struct imagen {
  int ancho = 0, alto = 0;
  std::string pixeles;
  // Pixels are stored row by row from the top, one byte each. The cast is needed where char is
  // signed: white, 255, would otherwise read as -1 and count as dark. x and y must lie inside the
  // image.
  unsigned char en(int x, int y) const {
    return static_cast<unsigned char>(pixeles[static_cast<std::size_t>(y) * ancho + x]);
  }
};

imagen pintar(const std::string& pdf, int pagina) {
  prueba::carpetaTemporal t;
  prueba::escribir(t / "f.pdf", pdf);
  const auto p = std::to_string(pagina);
  // With -singlefile the output is p.pgm, without a page number in its name.
  const auto s = prueba::ejecutarPrograma(
      "pdftoppm", {"-r", "72", "-gray", "-f", p, "-l", p, "-singlefile", (t / "f.pdf").string(), (t / "p").string()});
  EXPECT_EQ(s.codigo, 0) << s.err;
  const auto pgm = prueba::leer(t / "p.pgm");
  imagen i;
  int maximo = 0, leidos = 0;
  // The %n stores how many characters the header took. The format has no space after it, because
  // one there would also swallow pixels whose value happens to be that of a blank.
  std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &i.ancho, &i.alto, &maximo, &leidos);
  // A single blank separates the header from the pixels, hence the 1.
  i.pixeles = pgm.substr(static_cast<std::size_t>(leidos) + 1);
  EXPECT_EQ(i.pixeles.size(), static_cast<std::size_t>(i.ancho) * i.alto);
  return i;
}

TEST_F(Zona, ElSelloSeVeEnSuRectanguloYElRestoDeLaPaginaNoCambia) {
  const auto pdf = prueba::generarPDF({.paginas = 2});
  auto s = selloEn(2);
  s.texto = "Firmado por Ciudadana de Pruebas el 05/03/2024";
  s.caja = {150, 300, 450, 380};
  // Goes through firmarPDF itself, with none of the test pieces, so the page seen is the one a
  // real run gives.
  const auto r = velarta::firmarPDF(pdf, *id().clave, id().cadena, s, {}, cuando());
  ASSERT_TRUE(r) << r.error().texto();
  const auto antes = pintar(pdf, 2);
  const auto despues = pintar(*r, 2);
  ASSERT_EQ(antes.ancho, 612);
  ASSERT_EQ(antes.alto, 792);
  ASSERT_EQ(despues.ancho, antes.ancho);
  ASSERT_EQ(despues.alto, antes.alto);
  // The box in pixels: PDF y grows upwards, image rows downwards.
  const int x0 = 150, x1 = 450, y0 = 792 - 380, y1 = 792 - 300;
  int oscurosDentro = 0, distintosFuera = 0;
  for (int y = 0; y < antes.alto; ++y) {
    for (int x = 0; x < antes.ancho; ++x) {
      // One pixel more on each side allows for the smoothing of edges. The box covers rows 412 to
      // 492 of 792, so rows 411 to 493 are left out of the comparison.
      const bool dentro = x >= x0 - 1 && x <= x1 + 1 && y >= y0 - 1 && y <= y1 + 1;
      if (dentro && despues.en(x, y) < 100) ++oscurosDentro;
      if (!dentro && despues.en(x, y) != antes.en(x, y)) ++distintosFuera;
    }
  }
  // Dark means a grey under 100 out of 255. The limit is low enough for small changes of font or
  // line width and high enough to miss an empty box.
  EXPECT_GT(oscurosDentro, 800) << "el borde y el texto del sello";
  EXPECT_EQ(distintosFuera, 0);
  const auto primera = pintar(*r, 1);
  EXPECT_EQ(primera.pixeles, pintar(pdf, 1).pixeles) << "la otra página no cambia";
}

// The WARNING lines of qpdf --check.
std::size_t avisosDeQpdf(const std::string& pdf) {
  const auto q = prueba::qpdfCheck(pdf);
  const std::string todo = q.out + q.err;
  std::size_t n = 0;
  // Moves on one character after each match, so every warning is counted once.
  for (auto p = todo.find("WARNING"); p != std::string::npos; p = todo.find("WARNING", p + 1)) ++n;
  return n;
}

// PDFs as other tools leave them, each signed with and without a stamp: the
// input stays the output's prefix, qpdf finds no more to warn about than in
// the input, pdfsig finds the one signature valid, and every page renders as
// before except, for the stamp, inside its box.
TEST_F(Zona, LosPDFDeOtrasHerramientasSeFirmanConYSinSello) {
  const auto pdf = prueba::generarPDF({});
  const auto trailer = pdf.rfind("trailer");
  // Only the text from the last trailer on is changed. The objects and the table come before it,
  // so their offsets and the one after startxref stay valid.
  const auto conNombresMalos =
      pdf.substr(0, trailer) + std::regex_replace(pdf.substr(trailer), std::regex("/Info 4 0 R "),
                                                  "/Info 4 0 R /Foo#00bar 1 /Ba#r 2 /ID [<0102> <0304>] ");
  struct caso {
    const char* nombre;
    std::string datos;
    std::vector<std::string> enLaActualizacion;  // texts the update must hold
    std::vector<std::string> noEnLaActualizacion;
    std::string paginaConSello;  // how the rewritten page begins, with the stamp
  };
  const std::vector<caso> casos = {
      // The trailer keeps Info and ID and nothing else of the old one.
      {"nombres no válidos en el trailer",
       conNombresMalos,
       {"/Info 4 0 R /ID [ <0102> <0304> ] >>"},
       {"#00", "Ba#r", "Foo"}},
      // The last update freed the page's content: the page keeps its entry as written.
      {"contenido liberado",
       prueba::anadirActualizacion(pdf, {}, 7, "1 0 R", {6}),
       {},
       {},
       "\n5 0 obj\n<< /Contents 6 0 R /MediaBox"},
      {"catálogo sin Type",
       prueba::anadirActualizacion(pdf, {{1, "<< /Pages 2 0 R >>"}}, 7),
       {" obj\n<< /Version /1.5 /Pages 2 0 R /AcroForm"},
       {"/Catalog"}},
      {"catálogo con Type mal escrito",
       prueba::anadirActualizacion(pdf, {{1, "<< /Type /Catalgo /Pages 2 0 R >>"}}, 7),
       {" obj\n<< /Type /Catalgo /Version /1.5 /Pages 2 0 R /AcroForm"},
       {"/Catalog"}},
      // Objects the stamp does not need may be damaged: they are not read.
      {"contenido sin Length",
       prueba::anadirActualizacion(pdf, {{6, "<< >>\nstream\n0 g 0 0 612 60 re f\nendstream"}}, 7),
       {},
       {}},
      {"contenido sin endstream",
       prueba::anadirActualizacion(pdf, {{6, "<< /Length 19 >>\nstream\n0 g 0 0 612 60 re f\n"}}, 7),
       {},
       {}},
      {"fuente con una clave repetida",
       prueba::anadirActualizacion(
           pdf,
           {{3,
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /BaseFont /Courier /Encoding /WinAnsiEncoding >>"}},
           7),
       {},
       {}},
  };
  for (const auto& c : casos) {
    // Both rounds use the same damaged input. Without a stamp the page must render exactly as
    // before; with one it may change inside the box.
    for (const bool visible : {false, true}) {
      SCOPED_TRACE(std::string(c.nombre) + (visible ? ", con sello" : ", sin sello"));
      const auto r = firmar(c.datos, visible ? std::optional<sello>(selloEn(1)) : std::nullopt);
      ASSERT_TRUE(r) << r.error().texto();
      ASSERT_GE(r->size(), c.datos.size());
      EXPECT_EQ(r->substr(0, c.datos.size()), c.datos);
      const auto u = actualizacion(*r, c.datos);
      for (const auto& t : c.enLaActualizacion) EXPECT_NE(u.find(t), std::string::npos) << t << "\n" << legible(u);
      for (const auto& t : c.noEnLaActualizacion) EXPECT_EQ(u.find(t), std::string::npos) << t << "\n" << legible(u);
      if (visible && !c.paginaConSello.empty()) {
        EXPECT_NE(u.find(c.paginaConSello), std::string::npos) << legible(u);
      }
      // Some of these inputs give warnings already, so the signed file is measured against its own
      // input and not against zero.
      EXPECT_LE(avisosDeQpdf(*r), avisosDeQpdf(c.datos));
      const auto s = prueba::pdfsig(*r);
      EXPECT_NE(s.out.find("Signature #1:"), std::string::npos) << s.out << s.err;
      EXPECT_EQ(s.out.find("Signature #2:"), std::string::npos) << s.out;
      EXPECT_NE(s.out.find("Signature Validation: Signature is Valid."), std::string::npos) << s.out;
      const auto antes = pintar(c.datos, 1);
      const auto despues = pintar(*r, 1);
      // The loops below index both images with the size of the first, so the two must be equally
      // large.
      ASSERT_EQ(despues.pixeles.size(), antes.pixeles.size());
      // selloEn's box, {100, 100, 300, 160}, in pixels with a pixel around it.
      int distintosFuera = 0, oscurosDentro = 0;
      for (int y = 0; y < antes.alto; ++y) {
        for (int x = 0; x < antes.ancho; ++x) {
          // The box spans heights 100 to 160, which are rows 632 to 692 counted from the top.
          // Without a stamp nothing is inside, so the whole page is compared.
          const bool dentro = visible && x >= 99 && x <= 301 && y >= 792 - 161 && y <= 792 - 99;
          if (dentro && despues.en(x, y) < 100) ++oscurosDentro;
          if (!dentro && despues.en(x, y) != antes.en(x, y)) ++distintosFuera;
        }
      }
      EXPECT_EQ(distintosFuera, 0);
      if (visible) {
        EXPECT_GT(oscurosDentro, 300) << "el sello se ve";
      }
    }
  }
}

TEST_F(Zona, UnCampoDeFirmaVacioSeRellenaConOSinSello) {
  const auto pdf = prueba::formularioPreparado();
  for (const bool visible : {false, true}) {
    SCOPED_TRACE(visible ? "con sello" : "sin sello");
    opcionesCMS o;
    // Naming a field makes the signer fill that one instead of adding its own, with or without a
    // stamp.
    o.campo = "Firma del solicitante";
    const auto r = firmar(pdf, visible ? std::optional<sello>(selloEn(1)) : std::nullopt, o);
    ASSERT_TRUE(r) << r.error().texto();
    esperarValidaYEntera(*r, pdf);
    // The line break closes the name, so a longer one that starts the same would not match.
    EXPECT_NE(prueba::pdfsig(*r).out.find("Signature Field Name: Firma del solicitante\n"), std::string::npos);
    const auto u = actualizacion(*r, pdf);
    // The field again with its V; no new field, the lists as they were.
    EXPECT_NE(u.find("\n20 0 obj\n<< "), std::string::npos) << legible(u);
    // The signature value is object 24 in both rounds, and the drawing, when there is one, is 25.
    EXPECT_NE(u.find(visible ? "/AP << /N 25 0 R >> /V 24 0 R >>" : " /V 24 0 R >>"), std::string::npos) << legible(u);
    EXPECT_NE(u.find("/Fields [20 0 R 21 0 R ] /SigFlags 3"), std::string::npos) << legible(u);
    EXPECT_EQ(u.find("Signature 1"), std::string::npos) << legible(u);
    EXPECT_EQ(u.find("\n5 0 obj"), std::string::npos) << "la página no se reescribe\n" << legible(u);
    // The stamp shows in the widget's rectangle, not in the one the options gave.
    const auto antes = pintar(pdf, 1);
    const auto despues = pintar(*r, 1);
    int distintosFuera = 0, oscurosDentro = 0;
    for (int y = 0; y < antes.alto; ++y) {
      for (int x = 0; x < antes.ancho; ++x) {
        // The widget's rectangle runs from 120 to 320 across and from 440 to 500 in height, here
        // with a pixel around it. Unlike in the test above, it is left out of the comparison
        // without a stamp too, and the count of dark pixels must then be zero.
        const bool dentro = x >= 119 && x <= 321 && y >= 792 - 501 && y <= 792 - 439;
        if (dentro && despues.en(x, y) < 100) ++oscurosDentro;
        if (!dentro && despues.en(x, y) != antes.en(x, y)) ++distintosFuera;
      }
    }
    EXPECT_EQ(distintosFuera, 0);
    if (visible) {
      EXPECT_GT(oscurosDentro, 300) << "el sello se ve en el campo";
    } else {
      EXPECT_EQ(oscurosDentro, 0);
    }
  }
}

TEST_F(Zona, UnCampoDeFirmaQueNoSePuedeRellenarSeRechazaPorSuNombre) {
  struct caso {
    const char* nombre;
    std::string pdf;
    std::string campo;
    std::string error;
  };
  const caso casos[] = {
      {"no existe", prueba::formularioPreparado(), "Firma del alcalde",
       "el PDF no tiene ningún campo «Firma del alcalde»"},
      {"de texto", prueba::formularioPreparado(), "nombre", "el campo «nombre» del PDF no es un campo de firma"},
      {"ya firmado", prueba::formularioPreparado(" /V 22 0 R"), "Firma del solicitante",
       "el campo de firma «Firma del solicitante» del PDF ya está firmado"},
      {"widgets aparte", prueba::formularioPreparado("", " /Kids [23 0 R]"), "Firma del solicitante",
       "el campo de firma «Firma del solicitante» del PDF tiene sus widgets aparte y no se puede rellenar"},
      {"sin formulario", prueba::generarPDF({}), "Firma", "el PDF no tiene ningún campo «Firma»"},
  };
  for (const auto& c : casos) {
    // The reason has to be the same with a stamp, so the field is judged the same way in both
    // cases.
    for (const bool visible : {false, true}) {
      SCOPED_TRACE(std::string(c.nombre) + (visible ? ", con sello" : ""));
      opcionesCMS o;
      o.campo = c.campo;
      const auto r = firmar(c.pdf, visible ? std::optional<sello>(selloEn(1)) : std::nullopt, o);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().texto(), c.error);
    }
  }
}

TEST_F(Zona, ConElCMSDelProgramaLasFirmasSonValidas) {
  struct caso {
    const char* nombre;
    velarta::funcionHash hash;
    std::optional<sello> estampa;
    bool soloHoja;
  };
  const std::vector<caso> casos = {
      {"SHA-256 invisible", velarta::funcionHash::sha256, std::nullopt, false},
      {"SHA-384 visible", velarta::funcionHash::sha384, selloEn(-1), false},
      {"SHA-512 con solo el certificado del firmante", velarta::funcionHash::sha512, std::nullopt, true},
  };
  const auto pdf = prueba::generarPDF({.paginas = 2, .formulario = true});
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    opcionesCMS o;
    o.hash = c.hash;
    o.razon = "Aprobación";
    // With only the leaf, the intermediate is not in the CMS, so this case cannot ask for a
    // trusted certificate as esperarValidaYEntera does.
    const auto cadena = c.soloHoja ? std::vector<velarta::certificado>{id().cadena[0]} : id().cadena;
    const auto r = velarta::firmarPDF(pdf, *id().clave, cadena, c.estampa, o, cuando());
    ASSERT_TRUE(r) << r.error().texto();
    if (!c.soloHoja) {
      esperarValidaYEntera(*r, pdf);
    } else {
      // Without the intermediate NSS cannot build the path, but the signature holds.
      const auto s = prueba::pdfsig(*r);
      EXPECT_NE(s.out.find("Signature Validation: Signature is Valid."), std::string::npos) << s.out;
      EXPECT_NE(s.out.find("Total document signed"), std::string::npos) << s.out;
    }
    const auto v = prueba::pdfsig(*r);
    // Tells this kind of signature from the older PKCS #7 one, which pdfsig would report as valid
    // just the same.
    EXPECT_NE(v.out.find("Signature Type: ETSI.CAdES.detached"), std::string::npos) << v.out;
  }
}

}  // namespace
