// Long-term data added to PDFs (the Document Security Store) and PDF
// document timestamps, with the validation data gathered from the local
// services of tests/pki_revocacion.sh and tokens from a real local
// authority; every result checked by qpdf, pdfsig, openssl (ocsp, crl, ts)
// and by the verifier.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "der/der.hpp"
#include "pades/apoyo_pades.hpp"
#include "pades/pades.hpp"
#include "pdf/apoyo_pdf.hpp"
#include "verificar/apoyo_revocacion.hpp"

namespace {

using namespace prueba;

// Grows generated PDFs by appending to them, then looks at the outcome from outside, with tools
// run on temporary copies, and from inside, with the project's own reader and verifier. Each
// update goes through escrito() into memory, so the next step can take the whole result as its
// input: sign, add the store, stamp. The recurring rule is that the earlier file must survive as
// an exact prefix of the later one. The stamping callback is either the local authority or a
// lambda that oversizes the token or fails.
velarta::instante ahora() { return std::chrono::system_clock::now(); }

// The raw data of stream `numero` of a PDF, by qpdf.
std::string flujoDe(const std::string& pdf, int numero) {
  const carpetaTemporal t;
  escribir(t / "f.pdf", pdf);
  // Raw means without undoing any stream filter, so comparing this with the original bytes also
  // proves that the data was stored uncompressed. The exit status is not looked at: if qpdf fails,
  // the output simply does not match.
  return ejecutarPrograma("qpdf",
                          {"--show-object=" + std::to_string(numero), "--raw-stream-data", (t / "f.pdf").string()})
      .out;
}

// No trusted root is passed to pdfsig, so callers look in its text for the integrity of the
// signature and not for trust in the certificate.
salida pdfsigSinConfianza(const std::string& pdf) {
  const carpetaTemporal t;
  escribir(t / "f.pdf", pdf);
  const auto s = ejecutarPrograma("pdfsig", {(t / "f.pdf").string()});
  return s;
}

// Runs one writer against a memory sink and hands back all it wrote. A failure becomes an
// exception because ASSERT_* cannot be used in a function that returns a value; gtest reports the
// exception as a failed test.
std::string escrito(const std::function<velarta::resultado_o<void>(velarta::sumidero&)>& hacer) {
  auto s = velarta::sumidero::memoria();
  auto r = hacer(s);
  if (!r) throw std::runtime_error(r.error().texto());
  return s.tomar();
}

TEST(AmpliarPAdES, LTYSelloDeDocumento) {
  const auto id = identidadRevocacion("firma");
  const auto& d = losDatos();
  const std::string pdf = generarPDF({});
  struct caso {
    const char* nombre;
    std::string entrada;
  };
  // qpdf's object streams force a cross-reference stream in place of the classic table, so the
  // appended update has to link back to either kind.
  const caso casos[] = {{"tabla clásica", pdf}, {"flujo de referencias", conQpdf(pdf, {"--object-streams=generate"})}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto firmado = velarta::firmarPDF(c.entrada, *id.clave, id.cadena, std::nullopt, {}, ahora());
    ASSERT_TRUE(firmado) << firmado.error().texto();
    const auto lt = escrito([&](velarta::sumidero& s) {
      return velarta::anadirValidacionPAdES(velarta::fuente::deBytes(*firmado), s, d.certificados, d.crls, d.ocsp);
    });
    // The signature covers bytes of the signed file by offset, so an update may only append; one
    // changed byte here would break it.
    ASSERT_EQ(lt.substr(0, firmado->size()), *firmado);
    EXPECT_EQ(qpdfCheck(lt).codigo, 0) << qpdfCheck(lt).out;
    EXPECT_NE(pdfsigSinConfianza(lt).out.find("Signature is Valid."), std::string::npos);
    // The store's streams read back as what went in.
    auto doc = velarta::pdf::abrir(lt);
    ASSERT_TRUE(doc);
    const auto dss = doc->catalogo().clave("DSS");
    // The counts are per list: one OCSP response went in, and as many CRLs and certificates as the
    // shared data holds.
    ASSERT_EQ(dss.clave("OCSPs").largo(), 1u);
    ASSERT_EQ(dss.clave("CRLs").largo(), d.crls.size());
    ASSERT_EQ(dss.clave("Certs").largo(), d.certificados.size());
    // The input had no VRI dictionary and none is made for it; ElAlmacenQueYaHabia covers the case
    // where one exists.
    EXPECT_FALSE(dss.tiene("VRI"));
    // The entries are indirect references, so numero() gives the object number that qpdf needs to
    // extract the stream.
    const auto ocsp = flujoDe(lt, dss.clave("OCSPs").elemento(0).numero());
    EXPECT_EQ(ocsp, d.ocsp[0]);
    compruebaOCSP(ocsp);
    compruebaCRL(flujoDe(lt, dss.clave("CRLs").elemento(0).numero()));
    EXPECT_EQ(flujoDe(lt, dss.clave("Certs").elemento(0).numero()), d.certificados[0]);

    // LTA: a document timestamp over all of it.
    const auto lta = escrito([&](velarta::sumidero& s) {
      return velarta::sellarDocumentoPDF(velarta::fuente::deBytes(lt), s, selladorLocal(laPkiRevocacion().dir),
                                         velarta::funcionHash::sha256);
    });
    ASSERT_EQ(lta.substr(0, lt.size()), lt);
    EXPECT_EQ(qpdfCheck(lta).codigo, 0) << qpdfCheck(lta).out;
    const auto informe = pdfsigSinConfianza(lta).out;
    EXPECT_NE(informe.find("Signature #2"), std::string::npos) << informe;
    // poppler does not check RFC 3161 tokens (openssl does, below): the old
    // signature still holds and the stamp covers the whole file.
    EXPECT_NE(informe.find("Signature Validation: Signature is Valid."), std::string::npos) << informe;
    // This name belongs to the stamping authority, not to the person who signed, which shows that
    // the second signature is the timestamp.
    EXPECT_NE(informe.find("Signer Certificate Common Name: Sellos de tiempo con revocación"), std::string::npos);
    // The first signature stops short of the two updates, so only the stamp can produce this line.
    // For partial cover pdfsig prints "Not total document signed", whose lower-case t does not
    // match.
    EXPECT_NE(informe.find("Total document signed"), std::string::npos) << informe;
    // The token stamps the bytes its ByteRange covers.
    const std::string cola = lta.substr(lt.size());
    std::smatch m;
    // Only the appended tail is searched, otherwise the first signature's ByteRange would be
    // found. The matches point into cola, which therefore has to be a named string that outlives
    // them.
    ASSERT_TRUE(std::regex_search(cola, m, std::regex("/ByteRange \\[0 (\\d+) (\\d+) (\\d+)\\]")));
    // The first range is the a bytes from offset 0, the second the n bytes from offset b; the gap
    // between them holds the token in hexadecimal.
    const std::size_t a = std::stoul(m[1]), b = std::stoul(m[2]), n = std::stoul(m[3]);
    const std::string cubierto = lta.substr(0, a) + lta.substr(b, n);
    EXPECT_EQ(b + n, lta.size());
    std::string token;
    // Skips the "<" at a and stops before the ">" at b - 1. With a = 100 and b = 110 the pairs
    // start at 101, 103, 105 and 107, which gives 4 bytes.
    for (std::size_t i = a + 1; i + 1 < b - 1; i += 2)
      token += static_cast<char>(std::stoi(lta.substr(i, 2), nullptr, 16));
    velarta::der::lector l(token);
    // The gap is reserved before the token's size is known and may end in padding; reading one DER
    // element takes the token alone.
    const auto elemento = l.leerElemento();
    ASSERT_TRUE(elemento);
    const carpetaTemporal t;
    escribir(t / "cubierto", cubierto);
    escribir(t / "token.der", std::string(elemento->completo));
    const auto p = laPkiRevocacion();
    // -data makes openssl hash the covered bytes itself, and -token_in says that the file is a
    // bare token and not a whole timestamp response.
    const auto v =
        openssl({"ts", "-verify", "-data", (t / "cubierto").string(), "-in", (t / "token.der").string(), "-token_in",
                 "-CAfile", (p / "raiz.pem").string(), "-untrusted", (p / "cadena.pem").string()});
    EXPECT_NE(v.out.find("Verification: OK"), std::string::npos) << v.out << v.err;
    // The verifier takes both updates as what a long-term signature adds.
    for (const auto* archivo : {&lt, &lta}) {
      auto informe =
          velarta::verificarFirmas(velarta::fuente::deBytes(*archivo), nullptr, confianzaRevocacion(ahora()));
      ASSERT_TRUE(informe) << informe.error().texto();
      // Still one for the stamped file: the document timestamp is not counted among the
      // signatures.
      ASSERT_EQ(informe->firmas.size(), 1u);
      EXPECT_EQ(informe->firmas[0].resultado, velarta::veredicto::valida) << informe->firmas[0].causa;
    }
  }
}

TEST(AmpliarPAdES, ElAlmacenQueYaHabia) {
  const auto& d = losDatos();
  pdfDePrueba p;
  // The store sits directly in the catalog, with a VRI entry that the update knows nothing about
  // and must carry over.
  p.catalogoExtra = "/DSS << /Type /DSS /VRI << /ABCD << /Type /VRI >> >> >>";
  const std::string pdf = generarPDF(p);
  const auto una = escrito([&](velarta::sumidero& s) {
    return velarta::anadirValidacionPAdES(velarta::fuente::deBytes(pdf), s, d.certificados, d.crls, d.ocsp);
  });
  // Certificates and CRLs are empty this time, so those lists must come out as they were.
  const auto dos = escrito([&](velarta::sumidero& s) {
    return velarta::anadirValidacionPAdES(velarta::fuente::deBytes(una), s, {}, {}, d.ocsp);
  });
  ASSERT_EQ(dos.substr(0, una.size()), una);
  EXPECT_EQ(qpdfCheck(dos).codigo, 0) << qpdfCheck(dos).out;
  auto antes = velarta::pdf::abrir(una);
  auto doc = velarta::pdf::abrir(dos);
  ASSERT_TRUE(antes && doc);
  const auto viejo = antes->catalogo().clave("DSS");
  const auto dss = doc->catalogo().clave("DSS");
  // The store's other entries stay, its lists grow after what they held.
  EXPECT_EQ(dss.clave("VRI").texto(), "<< /ABCD << /Type /VRI >> >>");
  // The same response is given in both passes and listed twice: 1 + 1 = 2, with no removal of
  // duplicates.
  ASSERT_EQ(dss.clave("OCSPs").largo(), 2u);
  // Comparing the entry's text shows that it is still the same reference, not a new copy of the
  // stream.
  EXPECT_EQ(dss.clave("OCSPs").elemento(0).texto(), viejo.clave("OCSPs").elemento(0).texto());
  EXPECT_EQ(dss.clave("Certs").texto(), viejo.clave("Certs").texto());
  EXPECT_EQ(flujoDe(dos, dss.clave("OCSPs").elemento(1).numero()), d.ocsp[0]);
}

TEST(AmpliarPAdES, UnSelloMayorQueLoReservadoSePideOtraVez) {
  const auto real = selladorLocal(laPkiRevocacion().dir);
  int preguntas = 0;
  // A token followed by 20,000 zero bytes: more than the first reservation.
  const auto grande = [&](velarta::funcionHash h, std::string_view huella) -> velarta::resultado_o<std::string> {
    ++preguntas;
    auto t = real(h, huella);
    if (!t) return t;
    return *t + std::string(20000, '\0');
  };
  const auto pdf = generarPDF({});
  const auto sellado = escrito([&](velarta::sumidero& s) {
    return velarta::sellarDocumentoPDF(velarta::fuente::deBytes(pdf), s, grande, velarta::funcionHash::sha256);
  });
  // One question for the first reservation and one for the larger. The first token cannot be
  // reused, since a wider gap changes the ByteRange and with it the stamped bytes.
  EXPECT_EQ(preguntas, 2);
  EXPECT_EQ(sellado.substr(0, pdf.size()), pdf);
  EXPECT_EQ(qpdfCheck(sellado).codigo, 0);
}

TEST(AmpliarPAdES, ElSelladorQueFalla) {
  const std::string pdf = generarPDF({});
  auto s = velarta::sumidero::memoria();
  auto r = velarta::sellarDocumentoPDF(
      velarta::fuente::deBytes(pdf), s,
      [](velarta::funcionHash, std::string_view) -> velarta::resultado_o<std::string> {
        return velarta::falla("la autoridad de sellado no responde");
      },
      velarta::funcionHash::sha256);
  ASSERT_FALSE(r);
  // The authority's own message has to reach the caller unchanged, with nothing put before or
  // after it.
  EXPECT_EQ(r.error().texto(), "la autoridad de sellado no responde");
  auto noPdf = velarta::anadirValidacionPAdES(velarta::fuente::deBytes("hola"), s, {}, {}, {});
  ASSERT_FALSE(noPdf);
  EXPECT_EQ(noPdf.error().texto(), "no es un PDF");
}

}  // namespace
