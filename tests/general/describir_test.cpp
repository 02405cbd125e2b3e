/*
 * Checks the text a person is shown before signing, by building orders in memory and comparing the
 * strings returned for them. The text grows in layers, tested in the same order: the description
 * with kind, size, format and fingerprint, then the texts an order adds to the document, then the
 * whole message, which joins both and may put a warning between them. Expected fingerprints and
 * the CMS samples come from the openssl command line, so the expected values do not rest on the
 * code under test. The signer's certificate and the fixed instant are shared by the tests because
 * stamp texts can quote both.
 */
#include "general/describir.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/cms.h>

#include <memory>

#include "base/apoyo.hpp"
#include "cades/apoyo_cades.hpp"
#include "cades/cades.hpp"
#include "p12/apoyo_pki.hpp"
#include "base/texto.hpp"

namespace {

using velarta::orden;

// The signer's certificate of the test PKI (subject CN "Ciudadana de
// Pruebas", issuer CN "Autoridad intermedia de pruebas"), for the stamp text.
const velarta::certificado& certificadoDePrueba() { return prueba::laIdentidad().cadena[0]; }

// Midday UTC of 1 July 2024: the same date in every time zone a test runs in.
const velarta::instante kAhora = std::chrono::sys_days{std::chrono::year{2024} / 7 / 1} + std::chrono::hours{12};

// The algorithm is fixed, and the order is not normalised here: a format such as "cades" reaches
// the code under test exactly as written. A test that wants the normalised form has to call
// normalizar itself.
orden ordenDe(std::string op, std::string formato, std::string datos, velarta::opciones p = {}) {
  return orden{std::move(op), std::move(formato), "SHA256withRSA", std::move(p), std::move(datos)};
}

// The first 16 hexadecimal digits of the SHA-256 of `datos`, as the openssl
// command line computes it.
std::string huellaOpenSSL(const std::string& datos) {
  // The data goes through a file, so empty input and NUL bytes reach openssl unchanged.
  prueba::carpetaTemporal t;
  prueba::escribir(t / "datos", datos);
  // With -r the digest is printed first on the line, followed by the file name, so the hexadecimal
  // digits start at offset 0 of the output.
  const auto s = prueba::ejecutarPrograma("openssl", {"dgst", "-sha256", "-r", (t / "datos").string()});
  // A SHA-256 is 64 hexadecimal digits. Shorter output means the command did not do its work, and
  // without this check a cut digest would end up as an expected value.
  if (s.codigo != 0 || s.out.size() < 64) throw std::runtime_error("openssl dgst: " + s.err);
  // The ellipsis is part of what the screen shows after the 16 digits, so it is added here and
  // callers compare the result whole.
  return s.out.substr(0, 16) + "…";
}

// Carries no line feed of its own: the tests put "\n" before it, since it stands as a separate
// line after the fingerprint.
const std::string kAviso =
    "ATENCIÓN: no incluye el documento, solo su huella. Firmará lo mismo que firmaron otros, sin poder verlo.";

TEST(Describir, ClaseDeDocumento) {
  struct caso {
    const char* nombre;
    std::string formato, datos, clase;
  };
  // The five bytes "%PDF-" decide for a PDF whatever the format. XML depends on the format too:
  // the same bytes are XML under XAdES and a plain file under CAdES. Only space, tab, CR and LF
  // may come before the "<"; a byte order mark or a form feed there makes it a plain file.
  const caso casos[] = {
      {"PDF como PAdES", "PAdES", "%PDF-1.7\n", "Un PDF"},
      {"PDF como CAdES", "CAdES", "%PDF-1.4 x", "Un PDF"},
      {"PDF como XAdES", "XAdES", "%PDF-", "Un PDF"},
      {"sin guion no es PDF", "PAdES", "%PDF1.7", "Un archivo"},
      {"XML como XAdES", "XAdES", "<?xml version=\"1.0\"?><a/>", "Un documento XML"},
      {"XML tras blancos", "FacturaE", " \t\r\n<a/>", "Un documento XML"},
      {"XML como CAdES", "CAdES", "<?xml version=\"1.0\"?><a/>", "Un archivo"},
      {"XML con marca de orden de bytes", "XAdES", "\xEF\xBB\xBF<a/>", "Un archivo"},
      {"XML tras un avance de página", "XAdES", "\f<a/>", "Un archivo"},
      {"XAdES vacío", "XAdES", "", "Un archivo"},
      {"XAdES solo blancos", "XAdES", "  \n", "Un archivo"},
      {"texto", "CAdES", "hola", "Un archivo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string d = velarta::describir(ordenDe("sign", c.formato, c.datos));
    // The " de " closes the match, so the kind has to be followed directly by the size; the rest
    // of the line is left to the tests below.
    EXPECT_TRUE(d.starts_with(c.clase + " de ")) << d;
  }
}

TEST(Describir, TamanoEnKilobytesEmpezados) {
  struct caso {
    std::size_t bytes;
    const char* kb;
  };
  // Sizes are rounded up to whole kilobytes, (n + 1023) / 1024: 1024 bytes give 1, 1025 give 2,
  // and 2049 give 3. Zero bytes stay at 0, so an empty file is not shown as 1 KB.
  const caso casos[] = {{0, "0"},    {1, "1"},    {1023, "1"}, {1024, "1"},
                        {1025, "2"}, {2048, "2"}, {2049, "3"}, {1048576, "1024"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.bytes);
    const std::string d = velarta::describir(ordenDe("sign", "CAdES", std::string(c.bytes, 'x')));
    // Matching up to the line feed fixes the whole first line, so extra words after the format
    // would fail too.
    EXPECT_TRUE(d.starts_with(std::string("Un archivo de ") + c.kb + " KB (firma CAdES)\n")) << d;
  }
}

TEST(Describir, NombreDelFormato) {
  struct caso {
    std::string formato, mostrado;
  };
  // The four known names appear bare; anything else is put in quotes and cut to 20 characters, so
  // the 25 letters A to Y end at T. The Ñ row shows that characters are counted and not bytes, as
  // each Ñ takes two bytes in UTF-8. Quotes, backslashes and line feeds come out escaped.
  const caso casos[] = {
      {"XAdES", "XAdES"},
      {"CAdES", "CAdES"},
      {"PAdES", "PAdES"},
      {"FacturaE", "FacturaE"},
      {"CADES-BES", "\"CADES-BES\""},
      {"cades", "\"cades\""},  // not normalised: not one of the four names
      {"", "\"\""},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "\"ABCDEFGHIJKLMNOPQRST\""},
      {"ÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑ", "\"ÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑ\""},
      {"A\"B\\C\n", R"("A\"B\\C\n")"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.formato);
    const std::string d = velarta::describir(ordenDe("sign", c.formato, "x"));
    // The first line is taken up to the first line feed. In the last row a raw line feed from the
    // format would cut it short and fail the comparison, which is how the escaping is checked.
    const std::string primera = d.substr(0, d.find('\n'));
    EXPECT_EQ(primera, "Un archivo de 1 KB (firma " + c.mostrado + ")");
  }
}

// Orders as every caller hands them over: normalised first.
TEST(Describir, OrdenesNormalizadas) {
  struct caso {
    const char* nombre;
    std::string formato, datos, primera;
  };
  const std::string xml = "<?xml version=\"1.0\"?><a/>";
  // Normalising settles the name before it is shown: AUTO becomes PAdES, XAdES or CAdES according
  // to the data, "cades" becomes the known name, and a placement such as "enveloped" disappears
  // from it. An unknown name is put in capitals and still shown in quotes.
  const caso casos[] = {
      {"AUTO de un PDF", "AUTO", "%PDF-1.7\n", "Un PDF de 1 KB (firma PAdES)"},
      {"AUTO de un XML", "auto", xml, "Un documento XML de 1 KB (firma XAdES)"},
      {"AUTO de lo demás", "AUTO", "hola", "Un archivo de 1 KB (firma CAdES)"},
      {"minúsculas", "cades", "hola", "Un archivo de 1 KB (firma CAdES)"},
      {"colocación XAdES", "xades enveloped", xml, "Un documento XML de 1 KB (firma XAdES)"},
      {"Adobe PDF", "Adobe PDF", "%PDF-", "Un PDF de 1 KB (firma PAdES)"},
      {"desconocido en mayúsculas", "CAdES-BES", "hola", "Un archivo de 1 KB (firma \"CADES-BES\")"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    orden o = ordenDe("sign", c.formato, c.datos);
    // Changes the order in place, and has to run before describir: with the raw "cades" the line
    // would show the name in quotes, as the test above expects.
    o.normalizar();
    const std::string d = velarta::describir(o);
    EXPECT_EQ(d.substr(0, d.find('\n')), c.primera);
  }
}

TEST(Describir, Huella) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  // Empty data still has a fingerprint. The last value begins with 5000 NUL bytes, so code that
  // stopped at the first one would hash nothing and be caught.
  const std::vector<std::string> datos = {"", "abc", std::string(5000, '\0') + "fin"};
  for (const auto& d : datos) {
    SCOPED_TRACE(d.size());
    const std::string texto = velarta::describir(ordenDe("sign", "CAdES", d));
    // Takes everything after the first line, not just the second one, so the equality also proves
    // that describir adds nothing after the fingerprint.
    const std::string segunda = texto.substr(texto.find('\n') + 1);
    EXPECT_EQ(segunda, "Huella: " + huellaOpenSSL(d));
  }
  // FIPS 180-2 example: SHA-256("abc") begins ba7816bf8f01cfea.
  EXPECT_EQ(velarta::describir(ordenDe("sign", "CAdES", "abc")),
            "Un archivo de 1 KB (firma CAdES)\nHuella: ba7816bf8f01cfea…");
}

// A caller that has the data's digest hands it in: the same texts, and the
// fingerprint is the one handed in.
TEST(Describir, ConLaHuellaYaCalculada) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  // The orders cover the different shapes of the message: no added text, a text for PAdES, a text
  // for XAdES, and a co-signature of bytes that are no signature, which brings in the warning.
  const std::vector<velarta::orden> ordenes = {
      ordenDe("sign", "CAdES", "abc"),
      ordenDe("sign", "PAdES", "%PDF-1.7\n", {{"signReason", "Conforme"}}),
      ordenDe("sign", "XAdES", "<a/>", {{"signerClaimedRoles", "emisor"}}),
      ordenDe("cosign", "CAdES", "no es una firma"),
  };
  for (const auto& o : ordenes) {
    SCOPED_TRACE(o.formato + " " + o.op);
    // The digest travels as its raw 32 bytes and not as hexadecimal, as the made-up one further
    // down shows.
    const std::string sha256 = velarta::resumenDeDatos(o);
    EXPECT_EQ(velarta::describir(o, sha256), velarta::describir(o));
    const auto todo = velarta::describirTodo(certificadoDePrueba(), kAhora, o);
    const auto conHuella = velarta::describirTodo(certificadoDePrueba(), kAhora, o, sha256);
    ASSERT_TRUE(todo.has_value()) << todo.error().texto();
    ASSERT_TRUE(conHuella.has_value()) << conHuella.error().texto();
    EXPECT_EQ(*conHuella, *todo);
  }
  // This is not the digest of "abc", so seeing it in the text proves that the digest handed in is
  // used and not computed again. Its first 8 bytes, 0x5a each, give the 16 digits shown.
  const std::string otra(32, '\x5a');
  EXPECT_EQ(velarta::describir(ordenDe("sign", "CAdES", "abc"), otra),
            "Un archivo de 1 KB (firma CAdES)\nHuella: 5a5a5a5a5a5a5a5a…");
}

// One order and its expected outcome. A case expects an error when `error` has text; otherwise
// `bloque` is the whole block, and an empty `bloque` means that the order succeeds and adds
// nothing to show.
struct casoAnadidos {
  const char* nombre;
  std::string formato;
  velarta::opciones p;
  std::string bloque;  // when `error` is empty
  std::string error;
};

// A fatal assertion leaves only this function, so the loop that calls it goes on with the
// remaining cases, and the trace names the one that failed. The operation and the data are the
// same for every case; only format and options vary.
void comprobarAnadidos(const casoAnadidos& c) {
  SCOPED_TRACE(c.nombre);
  const auto r = velarta::anadidos(certificadoDePrueba(), kAhora, ordenDe("sign", c.formato, "datos", c.p));
  if (c.error.empty()) {
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(*r, c.bloque);
  } else {
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(r.error().texto(), c.error);
  }
}

TEST(Anadidos, QueTextosYEnQueOrden) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  // Options for several formats at once. Each format has to pick out the ones it shows and pass
  // over the others without an error.
  const velarta::opciones todas = {{"signReason", "Conforme"},
                                   {"signatureProductionCity", "Soria"},
                                   {"signerContact", "ana@example.org"},
                                   {"signerClaimedRoles", "Secretaria"},
                                   {"policyIdentifier", "urn:oid:2.16.724.1.3.1.1.2.1.9"},
                                   {"signatureField", "Firma del solicitante"}};
  // Lines follow a fixed order: stamp, reason, place, contact, field, policy for PAdES, and role
  // before policy for XAdES and FacturaE. A non-empty LowerLeftX is what asks for a stamp; with it
  // empty, or in CAdES, even the unknown $$FOO$$ passes unnoticed. With only LowerLeftX given, the
  // unknown variable is reported before the missing coordinates. A bad font size is an error even
  // when the stamp has no text.
  const casoAnadidos casos[] = {
      {"PAdES", "PAdES", todas,
       "Motivo: «Conforme»\nLugar: «Soria»\nContacto: «ana@example.org»\nCampo de firma: «Firma del solicitante»\n"
       "Política de firma: «urn:oid:2.16.724.1.3.1.1.2.1.9»",
       ""},
      {"XAdES", "XAdES", todas, "Firmas como: «Secretaria»\nPolítica de firma: «urn:oid:2.16.724.1.3.1.1.2.1.9»", ""},
      {"FacturaE", "FacturaE", todas, "Firmas como: «Secretaria»\nPolítica de firma: «urn:oid:2.16.724.1.3.1.1.2.1.9»",
       ""},
      {"CAdES", "CAdES", todas, "Política de firma: «urn:oid:2.16.724.1.3.1.1.2.1.9»", ""},
      {"sin opciones", "PAdES", {}, "", ""},
      {"FacturaE sin papel", "FacturaE", {{"signReason", "x"}}, "", ""},
      {"con expPolicy no se enseña la política",
       "XAdES",
       {{"expPolicy", "FirmaAGE"}, {"policyIdentifier", "urn:oid:1.2.3"}},
       "",
       ""},
      {"expPolicy vacía sí la enseña",
       "CAdES",
       {{"expPolicy", ""}, {"policyIdentifier", "urn:oid:1.2.3"}},
       "Política de firma: «urn:oid:1.2.3»",
       ""},
      {"las claves distinguen mayúsculas", "PAdES", {{"signreason", "x"}, {"SignReason", "y"}}, "", ""},
      {"con sello",
       "PAdES",
       {{"signaturePositionOnPageLowerLeftX", "10"},
        {"signaturePositionOnPageLowerLeftY", "10"},
        {"signaturePositionOnPageUpperRightX", "200"},
        {"signaturePositionOnPageUpperRightY", "60"},
        {"layer2Text", "Firmado por $$SUBJECTCN$$\n  emitido por $$ISSUERCN$$ en $$SIGNDATE=yyyy$$"},
        {"signReason", "x"}},
       "Sello: «Firmado por Ciudadana de Pruebas emitido por Autoridad intermedia de pruebas en 2024»\nMotivo: «x»",
       ""},
      {"sello con CRLF y tabulador",
       "PAdES",
       {{"signaturePositionOnPageLowerLeftX", "10"},
        {"signaturePositionOnPageLowerLeftY", "10"},
        {"signaturePositionOnPageUpperRightX", "200"},
        {"signaturePositionOnPageUpperRightY", "60"},
        {"layer2Text", "Firmado por\r\n\t$$SUBJECTCN$$"}},
       "Sello: «Firmado por Ciudadana de Pruebas»",
       ""},
      {"sello sin texto",
       "PAdES",
       {{"signaturePositionOnPageLowerLeftX", "10"},
        {"signaturePositionOnPageLowerLeftY", "10"},
        {"signaturePositionOnPageUpperRightX", "200"},
        {"signaturePositionOnPageUpperRightY", "60"},
        {"signReason", "x"}},
       "Motivo: «x»",
       ""},
      {"letra del sello no válida",
       "PAdES",
       {{"signaturePositionOnPageLowerLeftX", "10"},
        {"signaturePositionOnPageLowerLeftY", "10"},
        {"signaturePositionOnPageUpperRightX", "200"},
        {"signaturePositionOnPageUpperRightY", "60"},
        {"layer2FontSize", "0.5"}},
       "",
       "tamaño de letra no válido: 0.5"},
      {"variable desconocida en el sello",
       "PAdES",
       {{"signaturePositionOnPageLowerLeftX", "10"}, {"layer2Text", "$$FOO$$"}},
       "",
       "el texto del sello lleva una variable desconocida"},
      {"posición vacía: sin sello",
       "PAdES",
       {{"signaturePositionOnPageLowerLeftX", ""}, {"layer2Text", "$$FOO$$"}, {"signReason", "x"}},
       "Motivo: «x»",
       ""},
      {"el sello es solo de PAdES",
       "CAdES",
       {{"signaturePositionOnPageLowerLeftX", "10"}, {"layer2Text", "$$FOO$$"}},
       "",
       ""},
  };
  for (const auto& c : casos) comprobarAnadidos(c);
}

TEST(Anadidos, LimpiezaDeLosValores) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  struct caso {
    const char* nombre;
    std::string valor, mostrado;  // mostrado empty: no line
  };
  // Runs of white space become one space and the ends are trimmed, so "Por\tfavor,\r\n\n firme  ya
  // " is shown as "Por favor, firme ya". Format and private-use characters vanish without leaving
  // a space, other control characters stay, and an invalid byte becomes U+FFFD. Some literals are
  // split because a hexadecimal escape would otherwise take the following "b" as one more digit.
  const caso casos[] = {
      {"vacío", "", ""},
      {"solo espacios", "   ", ""},
      {"espacios y formato", " \u200b\u00ad \u2060\ufeff ", ""},
      {"uso privado solo", "\ue000\U000f0000", ""},
      {"saltos y tabuladores", "Por\tfavor,\r\n\n firme  ya ", "Por favor, firme ya"},
      {"blancos de Unicode", "a\u00a0b\u3000c\u2028d\u0085e\u2003f", "a b c d e f"},
      {"formato dentro de una palabra", "fir\u200bma\u202e", "firma"},
      {"uso privado dentro", "a\ue000b", "ab"},
      {"control que no es blanco se queda",
       "a\x01"
       "b\x1f",
       "a\x01"
       "b\x1f"},
      {"byte inválido",
       "a\xff"
       "b",
       "a\ufffdb"},
      {"comillas angulares dentro", "«x»", "«x»"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r =
        velarta::anadidos(certificadoDePrueba(), kAhora, ordenDe("sign", "PAdES", "d", {{"signReason", c.valor}}));
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    // The reason is the only option given, so when cleaning leaves nothing the whole block is
    // empty: no label with empty quotation marks.
    EXPECT_EQ(*r, c.mostrado.empty() ? "" : "Motivo: «" + c.mostrado + "»");
  }
}

TEST(DescribirTodo, LoQueHayQueEnsenar) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj << >> endobj\n%%EOF\n";
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<factura/>\n";
  struct caso {
    const char* nombre;
    orden o;
    std::string descripcion;
  };
  // These rows fix the order of the parts: description, warning, heading, added texts. The heading
  // appears only when there is something to add. Bytes that cannot be read as a signature do not
  // make co-signing in CAdES fail here; they produce the warning.
  const caso casos[] = {
      {"PDF como CAdES", ordenDe("sign", "CAdES", pdf), "Un PDF de 1 KB (firma CAdES)\nHuella: " + huellaOpenSSL(pdf)},
      {"XML como CAdES", ordenDe("sign", "CAdES", xml),
       "Un archivo de 1 KB (firma CAdES)\nHuella: " + huellaOpenSSL(xml)},
      {"XML como XAdES con textos", ordenDe("sign", "XAdES", xml, {{"signerClaimedRoles", " Alcaldesa\n"}}),
       "Un documento XML de 1 KB (firma XAdES)\nHuella: " + huellaOpenSSL(xml) +
           "\nSe añadirá al documento:\nFirmas como: «Alcaldesa»"},
      {"cofirmar bytes que no son CMS", ordenDe("cosign", "CAdES", pdf),
       "Un PDF de 1 KB (firma CAdES)\nHuella: " + huellaOpenSSL(pdf) + "\n" + kAviso},
      {"el aviso va antes de los textos", ordenDe("cosign", "CAdES", "x", {{"policyIdentifier", "urn:oid:1.2"}}),
       "Un archivo de 1 KB (firma CAdES)\nHuella: " + huellaOpenSSL("x") + "\n" + kAviso +
           "\nSe añadirá al documento:\nPolítica de firma: «urn:oid:1.2»"},
      {"cofirmar en XAdES no avisa", ordenDe("cosign", "XAdES", "x"),
       "Un archivo de 1 KB (firma XAdES)\nHuella: " + huellaOpenSSL("x")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::describirTodo(certificadoDePrueba(), kAhora, c.o);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(*r, c.descripcion);
  }
}

TEST(DescribirTodo, LimiteDeSeiscientosCaracteres) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  // "Motivo: «" and "»" take 10 characters; the rest is the reason, in
  // two-byte characters so that bytes and characters differ.
  const auto enes = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "ñ";
    return s;
  };
  // `caracteres` is the length of the finished line, not of the reason: 600 gives 590 ñ. It must
  // be at least 10, as the subtraction is unsigned and would wrap.
  const auto conMotivo = [&](std::size_t caracteres) {
    return ordenDe("sign", "PAdES", "%PDF-", {{"signReason", enes(caracteres - 10)}});
  };
  // Exactly 600 characters are accepted, although the line takes 1192 bytes in UTF-8. The
  // description and the heading are therefore outside the count too.
  const auto seiscientos = velarta::describirTodo(certificadoDePrueba(), kAhora, conMotivo(600));
  ASSERT_TRUE(seiscientos.has_value()) << seiscientos.error().texto();
  EXPECT_EQ(*seiscientos, "Un PDF de 1 KB (firma PAdES)\nHuella: " + huellaOpenSSL("%PDF-") +
                              "\nSe añadirá al documento:\nMotivo: «" + enes(590) + "»");
  const auto seiscientosUno = velarta::describirTodo(certificadoDePrueba(), kAhora, conMotivo(601));
  ASSERT_FALSE(seiscientosUno.has_value());
  EXPECT_EQ(seiscientosUno.error().texto(),
            "el texto que hay que añadir al documento es demasiado largo para enseñarlo");

  // The line feeds between lines count: two lines of 300 characters are 601.
  const std::string papel(300 - 15, 'r');     // "Firmas como: «" + "»" = 15
  const std::string politica(300 - 21, 'p');  // "Política de firma: «" + "»" = 21
  // 300 + 1 + 300 = 601, one over the limit, though neither line alone comes near it.
  const auto dos = velarta::describirTodo(
      certificadoDePrueba(), kAhora,
      ordenDe("sign", "XAdES", "<a/>", {{"signerClaimedRoles", papel}, {"policyIdentifier", politica}}));
  ASSERT_FALSE(dos.has_value());
  EXPECT_EQ(dos.error().texto(), "el texto que hay que añadir al documento es demasiado largo para enseñarlo");
  // One letter less in the role gives 299 + 1 + 300 = 600, which fits.
  const auto dosMenos = velarta::describirTodo(
      certificadoDePrueba(), kAhora,
      ordenDe("sign", "XAdES", "<a/>", {{"signerClaimedRoles", papel.substr(1)}, {"policyIdentifier", politica}}));
  EXPECT_TRUE(dosMenos.has_value());
  // Cleaning comes first: white space that collapses does not count.
  const auto limpio =
      velarta::describirTodo(certificadoDePrueba(), kAhora,
                             ordenDe("sign", "CAdES", "x", {{"policyIdentifier", std::string(1000, ' ') + "p"}}));
  // Uncleaned, the line would have 1001 + 21 = 1022 characters; trimmed to "p" it has 22.
  EXPECT_TRUE(limpio.has_value());
}

// CMS structures made by the openssl command line with a key and
// certificate made here, each named by what it is.
struct firmasCMS {
  // `implicita` embeds the document, `explicita` leaves it out, and `implicitaBER` embeds it with
  // indefinite lengths. `vacia` embeds a content of zero bytes, which is not the same as having
  // none. `envuelta` is encrypted CMS data with no signature, and `documento` is the plain text
  // itself.
  std::string documento, implicita, explicita, implicitaBER, vacia, envuelta;
};

// Throws on a non-zero exit code, so a sample that could not be made stops the test instead of
// being compared. The list must not be empty, as its first item names the command in the error.
std::string openssl(const std::vector<std::string>& argumentos) {
  const auto s = prueba::ejecutarPrograma("openssl", argumentos);
  if (s.codigo != 0) throw std::runtime_error("openssl " + argumentos[0] + ": " + s.err);
  return s.out;
}

// The key and the samples are made once per process and shared by the tests. The folder is
// declared before the samples because the initialiser writes into it. If the initialiser throws,
// the next call runs it again in the same folder.
const firmasCMS& firmas() {
  static const prueba::carpetaTemporal t;
  static const firmasCMS f = [] {
    const auto r = [](const char* nombre) { return (t / nombre).string(); };
    // With -nodes the key is stored unencrypted, so neither this command nor the later ones stop
    // to ask for a passphrase.
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", r("clave.pem"), "-out", r("cert.pem"), "-subj",
             "/CN=Firmante de prueba", "-days", "2"});
    firmasCMS x;
    x.documento = "documento de prueba\n";
    prueba::escribir(t / "documento", x.documento);
    prueba::escribir(t / "vacio", "");
    // Without further arguments openssl makes a detached signature; -nodetach in `mas` embeds the
    // content. -binary keeps the line feed of the document from being turned into CRLF, which
    // would make the comparisons below fail.
    const auto firmar = [&](const char* entrada, const char* salida, std::vector<std::string> mas) {
      std::vector<std::string> a = {"cms",          "-sign",    "-binary", "-md",         "sha256",
                                    "-in",          r(entrada), "-signer", r("cert.pem"), "-inkey",
                                    r("clave.pem"), "-outform", "DER",     "-out",        r(salida)};
      a.insert(a.end(), mas.begin(), mas.end());
      openssl(a);
      return prueba::leer(t / salida);
    };
    x.implicita = firmar("documento", "implicita.der", {"-nodetach"});
    x.explicita = firmar("documento", "explicita.der", {});
    // -stream makes openssl write indefinite lengths, which is BER and not DER even though the
    // output format asked for is DER.
    x.implicitaBER = firmar("documento", "ber.der", {"-nodetach", "-stream"});
    x.vacia = firmar("vacio", "vacia.der", {"-nodetach"});
    openssl({"cms", "-encrypt", "-binary", "-aes256", "-in", r("documento"), "-outform", "DER", "-out",
             r("envuelta.der"), r("cert.pem")});
    x.envuelta = prueba::leer(t / "envuelta.der");
    // The fixtures are what their names say: openssl gives the document
    // back from the embedded ones, and needs it for the detached one.
    for (const char* embebida : {"implicita.der", "ber.der"}) {
      // -noverify leaves out only the check of the certificate chain, which a self-signed
      // certificate would not pass; the signature over the content is still verified.
      if (openssl({"cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", r(embebida)}) != x.documento) {
        throw std::runtime_error(std::string(embebida) + " no lleva el documento");
      }
    }
    // Two conditions are needed: verification must fail without the document, or the sample would
    // be carrying it, and succeed with it, or the sample would simply be broken.
    if (prueba::ejecutarPrograma(
            "openssl", {"cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", r("explicita.der")})
                .codigo == 0 ||
        openssl({"cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", r("explicita.der"), "-content",
                 r("documento")}) != x.documento) {
      throw std::runtime_error("explicita.der no es una firma separada del documento");
    }
    // The second byte is the outer length, and 0x80 there means indefinite. The cast matters where
    // char is signed: the byte would be negative and never equal 0x80.
    if (x.implicitaBER.size() < 2 || static_cast<unsigned char>(x.implicitaBER[1]) != 0x80) {
      throw std::runtime_error("ber.der no usa longitudes indefinidas");
    }
    return x;
  }();
  return f;
}

TEST(DescribirTodo, AvisoAlCofirmarUnaFirmaSinDocumento) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const firmasCMS& f = firmas();
  struct caso {
    const char* nombre;
    std::string datos;
    bool aviso;
  };
  // Whatever cannot be read as a signature gets the warning and not an error. Dropping one byte is
  // enough, because the outer length then reaches past the end of the data.
  const caso casos[] = {
      // As co-signing reads them: an empty content is a content, bytes
      // after the signature are not looked at, and BER is not read (co-
      // signing refuses it), so nothing says it carries the document.
      {"con el documento dentro", f.implicita, false},
      {"con el documento dentro, en BER", f.implicitaBER, true},
      {"separada del documento", f.explicita, true},
      {"con contenido vacío", f.vacia, false},
      {"datos sobrantes tras la firma", f.implicita + "x", false},
      {"cortada", f.implicita.substr(0, f.implicita.size() - 1), true},
      {"CMS que no es de firma", f.envuelta, true},
      {"el documento mismo", f.documento, true},
      {"vacío", "", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::describirTodo(certificadoDePrueba(), kAhora, ordenDe("cosign", "CAdES", c.datos));
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    // With no options there are no added texts, so the message is the plain description and, where
    // expected, the warning as its last line.
    EXPECT_EQ(*r, velarta::describir(ordenDe("cosign", "CAdES", c.datos)) + (c.aviso ? "\n" + kAviso : ""));
    // Only co-signing warns: signing the same bytes does not.
    const auto firma = velarta::describirTodo(certificadoDePrueba(), kAhora, ordenDe("sign", "CAdES", c.datos));
    ASSERT_TRUE(firma.has_value());
    EXPECT_EQ(firma->find("ATENCIÓN"), std::string::npos);
  }
  // The whole text for a detached co-signature.
  const auto r = velarta::describirTodo(certificadoDePrueba(), kAhora, ordenDe("cosign", "CAdES", f.explicita));
  ASSERT_TRUE(r.has_value());
  // The size is worked out at run time because the signature is generated, so its length is not
  // written down here.
  EXPECT_EQ(*r, "Un archivo de " + std::to_string((f.explicita.size() + 1023) / 1024) +
                    " KB (firma CAdES)\nHuella: " + huellaOpenSSL(f.explicita) + "\n" + kAviso);
}

// Whether the DER signature `firma` has an eContent, as OpenSSL reads it.
bool llevaContenidoSegunOpenSSL(const std::string& firma) {
  // d2i_CMS_ContentInfo moves the pointer it is given past what it has read, so it gets this copy.
  const auto* p = reinterpret_cast<const unsigned char*>(firma.data());
  const std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(firma.size())), CMS_ContentInfo_free);
  if (!cms) throw std::runtime_error("la cofirma no es un CMS");
  // The result points inside the structure and must not be freed. It is null for a type with no
  // such content, and what it points to is null when the signature is detached. An empty content
  // is a string of length zero and still counts as present.
  ASN1_OCTET_STRING** contenido = CMS_get0_content(cms.get());
  return contenido != nullptr && *contenido != nullptr;
}

// The confirmation and co-signing answer the same question: the warning that
// only the digest is signed stands exactly when co-signing writes a
// signature without the document.
TEST(DescribirTodo, ElAvisoDiceLoQueHaceLaCofirma) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const firmasCMS& f = firmas();
  const auto& id = prueba::laIdentidad();
  struct caso {
    const char* nombre;
    std::string firma;
    bool separada;
  };
  // Only signatures that co-signing accepts belong here, since each one is really co-signed below.
  // The length given with "\0\n" is needed, as the literal would otherwise end at its NUL and add
  // nothing.
  const caso casos[] = {
      {"con el documento dentro", f.implicita, false},
      {"separada del documento", f.explicita, true},
      {"con el documento dentro y dos bytes de más", f.implicita + std::string("\0\n", 2), false},
      {"con contenido vacío", f.vacia, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto texto = velarta::describirTodo(certificadoDePrueba(), kAhora, ordenDe("cosign", "CAdES", c.firma));
    ASSERT_TRUE(texto.has_value()) << texto.error().texto();
    const bool avisa = texto->find(kAviso) != std::string::npos;
    // Co-signs the same bytes with the same certificate and instant as the message, so that the
    // two answers refer to one operation.
    const auto cofirma = velarta::cofirmarCAdES(c.firma, *id.clave, id.cadena, velarta::opcionesCMS{}, kAhora);
    ASSERT_TRUE(cofirma.has_value()) << cofirma.error().texto();
    // OpenSSL reads the result, so the answer does not depend on the parser that also decides the
    // warning.
    const bool separada = !llevaContenidoSegunOpenSSL(*cofirma);
    EXPECT_EQ(separada, c.separada);
    EXPECT_EQ(avisa, separada);
    // The function that answers the question directly has to agree as well, so a change to how
    // signatures are read cannot move one answer without the others.
    EXPECT_EQ(velarta::llevaSuContenido(velarta::fuente::deBytes(c.firma)), !c.separada);
  }
}

TEST(DescribirTodo, ElErrorDelSelloSeDevuelve) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  // LowerLeftX alone asks for a stamp, and the next coordinate is then missing. The error has to
  // come back instead of a description that silently leaves the stamp out.
  const auto r = velarta::describirTodo(
      certificadoDePrueba(), kAhora, ordenDe("sign", "PAdES", "%PDF-", {{"signaturePositionOnPageLowerLeftX", "1"}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texto(), "posición del sello no válida: LowerLeftY");
}

}  // namespace
