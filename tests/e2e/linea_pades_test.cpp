// velarta firmar PAdES … through the built program with the PKCS#12 identity
// of the test PKI; every output checked with pdfsig (the test root trusted),
// openssl cms -verify, qpdf --check, and pdftotext for where the stamp shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>

#include "base/apoyo.hpp"
#include "base/apoyo_wine.hpp"
#include "cades/apoyo_cades.hpp"
#include "pades/apoyo_pades.hpp"
#include "p12/apoyo_pki.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using prueba::carpetaTemporal;

// The binary signs at its own clock; its zone is fixed so the stamp's date is known.
prueba::salida velarta(const carpetaTemporal& t, const std::vector<std::string>& args) {
  return prueba::ejecutar(args, {{"VELARTA_DIR", (t / "datos").string()},
                                 {"VELARTA_P12", (prueba::pki() / "firma.p12").string()},
                                 {"VELARTA_CLAVE", prueba::kClavePki},
                                 {"TZ", "UTC0"}});
}

// velarta firmar FORMATO doc.pdf firmado.pdf OPCIONES… in `t`.
prueba::salida firmarDoc(const carpetaTemporal& t, const std::string& formato,
                         const std::vector<std::string>& opciones) {
  std::vector<std::string> args = {"firmar", formato, (t / "doc.pdf").string(), (t / "firmado.pdf").string()};
  args.insert(args.end(), opciones.begin(), opciones.end());
  return velarta(t, args);
}

// `plantilla` with {HOY} replaced by today's date in UTC as dd/MM/yyyy.
std::string conFecha(std::string plantilla, std::chrono::system_clock::time_point cuando) {
  const std::chrono::year_month_day d(std::chrono::floor<std::chrono::days>(cuando));
  char hoy[16];
  std::snprintf(hoy, sizeof hoy, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                static_cast<int>(d.year()));
  if (const auto p = plantilla.find("{HOY}"); p != std::string::npos) plantilla.replace(p, 5, hoy);
  return plantilla;
}

// The CMS of the last signature of `pdf` (the reserved zeros after its DER
// cut off) and the bytes its ByteRange covers.
struct firmaDelPDF {
  std::string cms;
  std::string cubierto;
};

firmaDelPDF ultimaFirma(const std::string& pdf) {
  const auto p = pdf.rfind("/ByteRange [");
  if (p == std::string::npos) throw std::runtime_error("sin ByteRange");
  std::size_t r[4] = {};
  if (std::sscanf(pdf.c_str() + p, "/ByteRange [%zu %zu %zu %zu]", &r[0], &r[1], &r[2], &r[3]) != 4)
    throw std::runtime_error("ByteRange ilegible");
  firmaDelPDF f;
  for (std::size_t i = r[1] + 1; i + 1 < r[2] - 1; i += 2)
    f.cms += static_cast<char>(std::stoi(pdf.substr(i, 2), nullptr, 16));
  const auto largo = static_cast<unsigned char>(f.cms.at(1));
  std::size_t total = 2 + largo;
  if (largo & 0x80) {
    total = 2 + (largo & 0x7f);
    std::size_t contenido = 0;
    for (std::size_t i = 2; i < total; ++i) contenido = contenido * 256 + static_cast<unsigned char>(f.cms.at(i));
    total += contenido;
  }
  f.cms.resize(total);
  f.cubierto = pdf.substr(r[0], r[1]) + pdf.substr(r[2], r[3]);
  return f;
}

// The output keeps the input as its prefix, qpdf finds nothing wrong,
// pdfsig finds `firmas` signatures, the last valid, made with `hash` and
// covering the whole file, and openssl verifies its CMS over the covered
// bytes up to the test root. (pdfsig 22.12 reports the certificate trusted
// for a file's first signature; for the later ones of a file whose first
// signature Velarta made it answers "Unknown issue with Certificate or
// corrupted data", even when the later CMS is OpenSSL's, so their chain is
// checked by openssl alone.)
void esperarFirmado(const std::string& entrada, const std::string& firmado, const std::string& hash, int firmas = 1,
                    const std::string& campo = "") {
  ASSERT_GT(firmado.size(), entrada.size());
  EXPECT_TRUE(firmado.starts_with(entrada)) << "la entrada no es el principio de la salida";
  const auto q = prueba::qpdfCheck(firmado);
  EXPECT_EQ(q.codigo, 0) << q.out << q.err;
  EXPECT_NE(q.out.find("No syntax or stream encoding errors found"), std::string::npos) << q.out;
  const auto s = prueba::pdfsig(firmado);
  EXPECT_EQ(s.codigo, 0) << s.err;
  const std::string marca = "Signature #" + std::to_string(firmas) + ":";
  ASSERT_NE(s.out.find(marca), std::string::npos) << s.out;
  EXPECT_EQ(s.out.find("Signature #" + std::to_string(firmas + 1) + ":"), std::string::npos) << s.out;
  const auto ultima = s.out.substr(s.out.find(marca));
  std::vector<std::string> lineas = {
      "Signature Field Name: " + (campo.empty() ? "Signature " + std::to_string(firmas) : campo),
      "Signature Type: ETSI.CAdES.detached", "Signing Hash Algorithm: " + hash, "Total document signed",
      "Signature Validation: Signature is Valid."};
  if (firmas == 1) lineas.push_back("Certificate Validation: Certificate is Trusted.");
  for (const auto& linea : lineas)
    EXPECT_NE(ultima.find("  - " + linea + "\n"), std::string::npos) << linea << "\n" << s.out;
  const auto f = ultimaFirma(firmado);
  const auto v = prueba::verificarCMS(f.cms, f.cubierto);
  EXPECT_TRUE(v.correcta()) << v.s.err;
}

// The text pdftotext reads on page `pagina` inside `caja` (PDF points on a
// 612 × 792 page), line breaks turned into spaces and trimmed.
std::string textoEn(const std::string& pdf, int pagina, const std::array<int, 4>& caja) {
  carpetaTemporal t;
  prueba::escribir(t / "f.pdf", pdf);
  const auto p = std::to_string(pagina);
  const auto s =
      prueba::ejecutarPrograma("pdftotext", {"-f", p, "-l", p, "-x", std::to_string(caja[0]), "-y",
                                             std::to_string(792 - caja[3]), "-W", std::to_string(caja[2] - caja[0]),
                                             "-H", std::to_string(caja[3] - caja[1]), (t / "f.pdf").string(), "-"});
  EXPECT_EQ(s.codigo, 0) << s.err;
  std::string r;
  for (const char c : s.out) r += (c == '\n' || c == '\f') ? ' ' : c;
  while (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

// Only the input file (and the data folder) in `t`: no output, nothing half-written.
void esperarSinSalida(const carpetaTemporal& t, const std::string& salida) {
  EXPECT_FALSE(std::filesystem::exists(t / salida));
  std::size_t archivos = 0;
  for (const auto& e : std::filesystem::directory_iterator(t.ruta())) archivos += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(archivos, 1u);
}

std::vector<std::string> cajaComo(const std::array<int, 4>& c) {
  return {"signaturePositionOnPageLowerLeftX=" + std::to_string(c[0]),
          "signaturePositionOnPageLowerLeftY=" + std::to_string(c[1]),
          "signaturePositionOnPageUpperRightX=" + std::to_string(c[2]),
          "signaturePositionOnPageUpperRightY=" + std::to_string(c[3])};
}

std::vector<std::string> mas(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr std::array<int, 4> kCaja = {60, 90, 560, 150};

TEST(LineaDeOrdenesPAdES, CadaFirmaEsValidaYElSelloSaleDondeSePide) {
  struct caso {
    const char* nombre;
    std::string pdf;
    int paginas;
    std::string formato;
    std::vector<std::string> opciones;
    std::string hash;             // as pdfsig names it
    std::string selloProperties;  // in the data folder, when not empty
    int pagina = 0;               // where the stamp shows; 0: invisible
    std::string texto;            // the stamp's text, {HOY} for today
  };
  const auto una = prueba::generarPDF({});
  const auto tres = prueba::generarPDF({.paginas = 3});
  const auto flujos =
      prueba::conQpdf(prueba::generarPDF({.version = "1.6", .paginas = 2}), {"--object-streams=generate"});
  const std::string plantilla = "layer2Text=Firmado por $$SUBJECTCN$$ el $$SIGNDATE=dd/MM/yyyy$$";
  const std::string properties =
      "# sello de la oficina\n"
      "signaturePositionOnPageLowerLeftX=60\nsignaturePositionOnPageLowerLeftY=90\n"
      "signaturePositionOnPageUpperRightX=560\nsignaturePositionOnPageUpperRightY=150\n"
      "layer2Text=Sello de la oficina de $$SUBJECTCN$$\nlayer2FontFamily=1\nsignaturePage=1\n";
  const std::vector<caso> casos = {
      {"invisible, tabla clásica", una, 1, "PAdES", {}, "SHA-256"},
      {"AUTO reconoce el PDF", una, 1, "AUTO", {}, "SHA-256"},
      {"ya actualizado una vez",
       prueba::anadirActualizacion(una, {{4, "<< /Producer (otra herramienta) /Title (Revisado) >>"}}, 7),
       1,
       "PAdES",
       {},
       "SHA-256"},
      {"SHA384withRSA, flujos de objetos", flujos, 2, "PAdES", {"algorithm=SHA384withRSA"}, "SHA-384"},
      {"SHA512withRSA, con formulario",
       prueba::generarPDF({.formulario = true}),
       1,
       "pades",
       {"algorithm=SHA512withRSA", "signReason=Conforme (revisado)", "signatureProductionCity=Mérida"},
       "SHA-512"},
      {"visible en la página 1, Helvetica con borde", una, 1, "PAdES",
       mas(cajaComo(kCaja), {plantilla, "layer2FontFamily=1", "selloBorde=1"}), "SHA-256", "", 1,
       "Firmado por Ciudadana de Pruebas el {HOY}"},
      {"visible en la última página (-1)", tres, 3, "PAdES", mas(cajaComo(kCaja), {plantilla, "signaturePage=-1"}),
       "SHA-256", "", 3, "Firmado por Ciudadana de Pruebas el {HOY}"},
      {"visible en la página 2, SHA-512, flujos", flujos, 2, "PAdES",
       mas(cajaComo(kCaja), {"layer2Text=$$SUBJECTCN$$", "signaturePage=2", "algorithm=SHA512withRSA"}), "SHA-512", "",
       2, "Ciudadana de Pruebas"},
      {"sello=sí toma sello.properties",
       tres,
       3,
       "PAdES",
       {"sello=sí"},
       "SHA-256",
       properties,
       1,
       "Sello de la oficina de Ciudadana de Pruebas"},
      {"sello=SÍ: la línea de órdenes gana a sello.properties",
       tres,
       3,
       "PAdES",
       {"sello=SÍ", "signaturePage=-1", "layer2Text=Firmado en la línea de órdenes"},
       "SHA-256",
       properties,
       3,
       "Firmado en la línea de órdenes"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    carpetaTemporal t;
    prueba::escribir(t / "doc.pdf", c.pdf);
    if (!c.selloProperties.empty()) {
      std::filesystem::create_directory(t / "datos");
      prueba::escribir(t / "datos" / "sello.properties", c.selloProperties);
    }
    const auto antes = std::chrono::system_clock::now();
    const auto s = firmarDoc(t, c.formato, c.opciones);
    const auto despues = std::chrono::system_clock::now();
    ASSERT_EQ(s.codigo, 0) << s.err;
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "");
    const auto firmado = prueba::leer(t / "firmado.pdf");
    esperarFirmado(c.pdf, firmado, c.hash);
    prueba::esperarModo(t / "firmado.pdf", 0600);
    // The stamp's text inside its box on its page, and on no other page.
    for (int p = 1; p <= c.paginas; ++p) {
      SCOPED_TRACE(p);
      EXPECT_EQ(textoEn(c.pdf, p, kCaja), "");
      const auto visto = textoEn(firmado, p, kCaja);
      if (p == c.pagina)
        EXPECT_TRUE(visto == conFecha(c.texto, antes) || visto == conFecha(c.texto, despues)) << visto;
      else
        EXPECT_EQ(visto, "");
    }
  }
}

// The common way to sign a PDF in place: its own path as input and output.
TEST(LineaDeOrdenesPAdES, FirmarSobreElMismoArchivoLoSustituye) {
  carpetaTemporal t;
  const auto pdf = prueba::generarPDF({.paginas = 1});
  prueba::escribir(t / "doc.pdf", pdf);
  const auto s = velarta(t, {"firmar", "PAdES", (t / "doc.pdf").string(), (t / "doc.pdf").string()});
  ASSERT_EQ(s.codigo, 0) << s.err;
  esperarFirmado(pdf, prueba::leer(t / "doc.pdf"), "SHA-256");
  std::size_t archivos = 0;  // no temporary file is left beside it
  for (const auto& e : std::filesystem::directory_iterator(t.ruta())) archivos += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(archivos, 1u);
}

TEST(LineaDeOrdenesPAdES, DosFirmasSeguidasSonValidas) {
  carpetaTemporal t;
  const auto pdf = prueba::generarPDF({.paginas = 2});
  prueba::escribir(t / "doc.pdf", pdf);
  const auto uno = velarta(t, {"firmar", "PAdES", (t / "doc.pdf").string(), (t / "1.pdf").string()});
  ASSERT_EQ(uno.codigo, 0) << uno.err;
  const auto dos = velarta(t, mas({"firmar", "PAdES", (t / "1.pdf").string(), (t / "2.pdf").string(),
                                   "layer2Text=Segunda firma", "signaturePage=2"},
                                  cajaComo(kCaja)));
  ASSERT_EQ(dos.codigo, 0) << dos.err;
  const auto primera = prueba::leer(t / "1.pdf");
  const auto segunda = prueba::leer(t / "2.pdf");
  esperarFirmado(pdf, primera, "SHA-256");
  esperarFirmado(primera, segunda, "SHA-256", 2);
  const auto s = prueba::pdfsig(segunda);
  const auto a = s.out.find("Signature #1:"), b = s.out.find("Signature #2:");
  ASSERT_LT(a, b) << s.out;
  const auto informe = s.out.substr(a, b - a);
  EXPECT_NE(informe.find("  - Signature Validation: Signature is Valid.\n"), std::string::npos) << s.out;
  EXPECT_NE(informe.find("  - Not total document signed\n"), std::string::npos) << s.out;
  EXPECT_EQ(textoEn(segunda, 2, kCaja), "Segunda firma");
}

// A form prepared for its signer: signatureField fills its empty field, with
// the stamp (asked for by a position) inside the field's widget.
TEST(LineaDeOrdenesPAdES, SignatureFieldRellenaElCampoVacioDelFormulario) {
  const auto pdf = prueba::formularioPreparado();
  struct caso {
    const char* nombre;
    std::vector<std::string> opciones;
    const char* enElCampo;  // the stamp's text as pdftotext reads it inside the widget
  };
  const caso casos[] = {
      {"sin sello", {"signatureField=Firma del solicitante"}, ""},
      {"con sello", mas(cajaComo(kCaja), {"signatureField=Firma del solicitante", "layer2Text=Firmado en el campo"}),
       "Firmado en el campo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    carpetaTemporal t;
    prueba::escribir(t / "doc.pdf", pdf);
    const auto s = firmarDoc(t, "PAdES", c.opciones);
    ASSERT_EQ(s.codigo, 0) << s.err;
    const auto firmado = prueba::leer(t / "firmado.pdf");
    esperarFirmado(pdf, firmado, "SHA-256", 1, "Firma del solicitante");
    EXPECT_EQ(textoEn(firmado, 1, {120, 440, 320, 500}), c.enElCampo);
    EXPECT_EQ(textoEn(firmado, 1, kCaja), "") << "el sello no va donde dice la posición";
  }
}

TEST(LineaDeOrdenesPAdES, LosRechazosDanSuMensajeYNoDejanArchivo) {
  struct caso {
    const char* nombre;
    std::string entrada;
    std::string formato;
    std::vector<std::string> opciones;
    std::string error;  // after "velarta: "; {DATOS} is the data folder
  };
  const auto una = prueba::generarPDF({});
  // A field whose Kids name the next one twice, 25 levels down.
  std::map<int, std::string> arbol{{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R] >> >>"}};
  for (int k = 0; k < 25; ++k)
    arbol[10 + k] = "<< /T (n" + std::to_string(k) + ") /Kids [" + std::to_string(11 + k) + " 0 R " +
                    std::to_string(11 + k) + " 0 R] >>";
  arbol[35] = "<< /FT /Tx /T (hoja) /V (x) >>";
  const std::vector<caso> casos = {
      {"árbol de campos que llega dos veces a un campo", prueba::anadirActualizacion(una, arbol, 36), "PAdES",
       cajaComo(kCaja), "PDF ilegible: el árbol de campos llega dos veces al objeto 11 0"},
      {"cifrado sin contraseña de usuario",
       prueba::conQpdf(una, {"--encrypt", "", "dueño", "256", "--"}),
       "PAdES",
       {},
       "el PDF está protegido con contraseña"},
      {"cifrado con contraseña de usuario",
       prueba::conQpdf(una, {"--encrypt", "usuario", "dueño", "256", "--"}),
       "PAdES",
       {},
       "el PDF está protegido con contraseña"},
      {"certificado con P 1",
       prueba::generarPDF({.docMDP = "1"}),
       "PAdES",
       {},
       "el PDF está certificado y no admite más firmas"},
      {"certificado con P 1.0, por AUTO",
       prueba::generarPDF({.docMDP = "1.0"}),
       "AUTO",
       {},
       "el PDF está certificado y no admite más firmas"},
      {"página 2 de una", una, "PAdES", mas(cajaComo(kCaja), {"signaturePage=2"}), "el PDF no tiene página 2"},
      {"página -2 de una", una, "PAdES", mas(cajaComo(kCaja), {"signaturePage=-2"}), "el PDF no tiene página -2"},
      {"PAdES sobre un texto", "Esto no es un PDF.\n", "PAdES", {}, "no es un PDF"},
      {"PAdES sobre cuatro bytes", "%PDF", "PAdES", {}, "no es un PDF"},
      {"PDF truncado",
       una.substr(0, una.size() / 2),
       "PAdES",
       {},
       "PDF ilegible: el archivo está incompleto o dañado: no se encuentra su tabla de referencias"},
      {"certificationLevel=1 gana a una opción desconocida",
       una,
       "PAdES",
       {"certificationLevel=1", "zeta=1"},
       "la firma que certifica (bloquea) el PDF todavía no se admite"},
      {"opciones desconocidas", una, "PAdES", {"zeta=1", "alfa=2"}, "opciones de firma desconocidas: alfa, zeta"},
      {"sello=sí sin sello.properties",
       una,
       "PAdES",
       {"sello=sí"},
       "open {DATOS}: no existe ese archivo ni esa carpeta"},
      {"sello=quizá", una, "PAdES", {"sello=quizá"}, "la opción sello admite «sí» o «no»"},
      {"caja sin anchura", una, "PAdES", cajaComo({60, 90, 60, 150}), "posición del sello no válida"},
      {"signatureField que no existe",
       prueba::formularioPreparado(),
       "PAdES",
       {"signatureField=Firma del alcalde"},
       "el PDF no tiene ningún campo «Firma del alcalde»"},
      {"signatureField de texto",
       prueba::formularioPreparado(),
       "PAdES",
       {"signatureField=nombre"},
       "el campo «nombre» del PDF no es un campo de firma"},
      {"signatureField ya firmado", prueba::formularioPreparado(" /V 22 0 R"), "AUTO",
       mas(cajaComo(kCaja), {"signatureField=Firma del solicitante"}),
       "el campo de firma «Firma del solicitante» del PDF ya está firmado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    carpetaTemporal t;
    prueba::escribir(t / "doc.pdf", c.entrada);
    const auto s = firmarDoc(t, c.formato, c.opciones);
    EXPECT_EQ(s.codigo, 1);
    std::string error = "velarta: " + c.error + "\n";
    if (const auto p = error.find("{DATOS}"); p != std::string::npos)
      error.replace(p, 7, prueba::rutaUnida(t / "datos", "sello.properties"));
    EXPECT_EQ(s.err, error);
    EXPECT_EQ(s.out, "");
    esperarSinSalida(t, "firmado.pdf");
  }
}

}  // namespace
