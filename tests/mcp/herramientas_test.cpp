// The three tools through the connector: every check of a signing task with
// its message, the review, the certificate, and signing with the user's yes,
// a no, three of them, no screen, and automatic signing.
#include "mcp/mcp.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "cades/apoyo_cades.hpp"
#include "der/oid.hpp"
#include "der/resumen.hpp"
#include "base/fuente.hpp"
#include "base/texto.hpp"
#include "mcp/apoyo_mcp.hpp"
#include "pades/apoyo_pades.hpp"

namespace {

using nlohmann::json;
using prueba::banco;

// The result of one tool call on a fresh id.
json llamar(banco& b, const std::string& herramienta, const json& argumentos) {
  // The first call gets id 101. The counter is shared by all benches of the process, so a response
  // that carries another call's id cannot pass unnoticed.
  static std::atomic<int> id{100};
  const int n = ++id;
  // Asking for 0 lines returns at once with those already there, so the new response will be at
  // index antes. This holds only while calls are made one at a time: with two in flight, either
  // response could land there.
  const std::size_t antes = b.respuestas(0).size();
  b.enviar(prueba::llamada(std::to_string(n), herramienta, argumentos.dump()));
  const auto r = b.respuestas(antes + 1);
  // respuestas gives up after 20 seconds and returns what it has. The check turns that into a
  // clear failure instead of an index past the end.
  if (r.size() <= antes) throw std::runtime_error("sin respuesta");
  const json j = json::parse(r[antes]);
  EXPECT_EQ(j.at("id"), n);
  // A tool that refuses still answers with a result marked isError. A protocol error has no result
  // member, so at throws and the test fails.
  return j.at("result");
}

// The error text of a tool result, or "" when it is not an error.
std::string errorDe(const json& r) {
  // A missing isError counts as success. Since "" stands for no error, an error with an empty text
  // would look like success here.
  return r.value("isError", false) ? r["content"][0]["text"].get<std::string>() : "";
}

std::string ruta(const std::filesystem::path& p) { return p.string(); }

// Every case must fail before anything is asked, loaded or written. The bench has no responder, so
// a question that slipped through would be answered no and give another text.
TEST(Encargo, CadaComprobacionConSuTexto) {
  banco b;
  const auto& t = b.t;
  prueba::escribir(t / "a.txt", "hola");
  prueba::escribir(t / "doc.pdf", prueba::generarPDF({}));
  prueba::escribir(t / "existe.csig", "antes");
  std::filesystem::create_directory(t / "carpeta");
  // The link's target does not exist, so a check that follows links would find the name free. The
  // name is taken all the same, and the case below expects "ya existe".
  std::filesystem::create_symlink(t / "nada", t / "colgante.csig");
  // One slash and 400 letters make 401 characters, just over what the path rule admits; the path
  // is refused by its length before anyone looks for the file.
  const std::string largo = "/" + std::string(400, 'a');
  const std::string argumentos = "argumentos no válidos: solo documento, salida, formato, cofirmar y sello";
  const struct {
    const char* nombre;
    json args;
    std::string error;
  } casos[] = {
      {"sin documento", json::object(), velarta::kRutaInvisible},
      {"un miembro de más", {{"documento", ruta(t / "a.txt")}, {"otro", 1}}, argumentos},
      {"cofirmar que no es booleano", {{"documento", ruta(t / "a.txt")}, {"cofirmar", "si"}}, argumentos},
      {"argumentos que no son objeto", json::array({1}), argumentos},
      {"ruta relativa", {{"documento", "a.txt"}}, velarta::kRutaInvisible},
      {"espacio de anchura cero", {{"documento", ruta(t / "a\u200b.txt")}}, velarta::kRutaInvisible},
      {"marca de derecha a izquierda", {{"documento", ruta(t / "\u200fa.txt")}}, velarta::kRutaInvisible},
      {"401 caracteres", {{"documento", largo}}, velarta::kRutaInvisible},
      {"no existe",
       {{"documento", ruta(t / "nada.txt")}},
       "no se ha podido leer el documento: lstat " + ruta(t / "nada.txt") + ": no existe ese archivo ni esa carpeta"},
      {"una carpeta",
       {{"documento", ruta(t / "carpeta")}},
       "el documento tiene que ser un archivo de 100 MB como máximo"},
      {"formato desconocido",
       {{"documento", ruta(t / "a.txt")}, {"formato", "PKCS7"}},
       "formato no admitido: AUTO, PAdES, XAdES, FacturaE o CAdES"},
      {"sello en CAdES",
       {{"documento", ruta(t / "a.txt")}, {"sello", true}},
       "el sello visible solo se puede poner en un PDF"},
      {"campo en CAdES",
       {{"documento", ruta(t / "a.txt")}, {"campo", "Firma"}},
       "el campo de firma solo se puede rellenar en un PDF"},
      {"campo que no es texto", {{"documento", ruta(t / "doc.pdf")}, {"campo", 1}}, argumentos},
      {"sello sin configurar",
       {{"documento", ruta(t / "doc.pdf")}, {"sello", true}},
       "no hay sello configurado (sello.properties): open " + ruta(b.carpetaDatos() / "sello.properties") +
           ": no existe ese archivo ni esa carpeta"},
      {"extensión de otro formato",
       {{"documento", ruta(t / "a.txt")}, {"salida", ruta(t / "a.pdf")}},
       "el archivo firmado tiene que terminar en .csig o .p7s o .p7m"},
      {"carpeta de salida que no existe",
       {{"documento", ruta(t / "a.txt")}, {"salida", ruta(t / "no" / "a.csig")}},
       "la carpeta de salida no existe"},
      {"salida relativa", {{"documento", ruta(t / "a.txt")}, {"salida", "a.csig"}}, velarta::kRutaInvisible},
      {"la salida existe",
       {{"documento", ruta(t / "a.txt")}, {"salida", ruta(t / "existe.csig")}},
       "ya existe " + ruta(std::filesystem::canonical(t.ruta()) / "existe.csig") + ": indique otra salida"},
      {"un enlace colgante en la salida",
       {{"documento", ruta(t / "a.txt")}, {"salida", ruta(t / "colgante.csig")}},
       "ya existe " + ruta(std::filesystem::canonical(t.ruta()) / "colgante.csig") + ": indique otra salida"},
      // 300 bytes: within the path rule, beyond what the file system admits in one name.
      {"un nombre de salida demasiado largo",
       {{"documento", ruta(t / "a.txt")}, {"salida", ruta(t / (std::string(295, 'n') + ".csig"))}},
       "el nombre del archivo firmado es demasiado largo para este sistema"},
      {"un documento que no es de un sistema de archivos normal",
       {{"documento", "/proc/self/environ"}},
       "el documento tiene que ser un archivo de 100 MB como máximo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Both tools must give the same text for the same arguments, so an assistant learns from
    // revisar just what firmar would refuse.
    for (const char* herramienta : {"revisar", "firmar"}) {
      EXPECT_EQ(errorDe(llamar(b, herramienta, c.args)), c.error) << herramienta;
    }
  }
  // Nothing was asked, loaded or written.
  EXPECT_TRUE(b.preguntasHechas().empty());
  EXPECT_TRUE(b.cargas.empty());
  // The files that stood in the way are still as they were: the old content is intact and the
  // dangling link has been neither replaced nor written through.
  EXPECT_EQ(prueba::leer(t / "existe.csig"), "antes");
  EXPECT_TRUE(std::filesystem::is_symlink(t / "colgante.csig"));
}

TEST(Encargo, CienMiBSiYUnByteMasNo) {
  banco b;
  // The limit itself is accepted and one byte more is not, which fixes the comparison as "greater
  // than" and not "greater or equal".
  for (const std::uintmax_t largo : {velarta::kDocumentoMaximo, velarta::kDocumentoMaximo + 1}) {
    SCOPED_TRACE(largo);
    const auto doc = b.t / ("d" + std::to_string(largo) + ".bin");
    prueba::escribir(doc, "");
    std::filesystem::resize_file(doc, largo);  // sparse: no 100 MiB on disk
    const json r = llamar(b, "revisar", {{"documento", ruta(doc)}});
    if (largo == velarta::kDocumentoMaximo) {
      EXPECT_EQ(errorDe(r), "");
      // The limit is 100 MiB, that is 100 * 1024 = 102400 KB, so the size shown also pins the
      // value of the constant.
      EXPECT_EQ(r["structuredContent"]["tipo"], "Un archivo de 102400 KB (firma CAdES)");
    } else {
      EXPECT_EQ(errorDe(r), "el documento tiene que ser un archivo de 100 MB como máximo");
    }
  }
}

TEST(HerramientaRevisar, UnPDFDeTresPaginas) {
  banco b;
  prueba::pdfDePrueba p;
  p.paginas = 3;
  const std::string pdf = prueba::generarPDF(p);
  prueba::escribir(b.t / "doc.pdf", pdf);
  // The tools answer with resolved paths, so the expected ones start from the canonical folder and
  // not from the path that was sent.
  const std::string real = ruta(std::filesystem::canonical(b.t.ruta()));
  const json r = llamar(b, "revisar", {{"documento", ruta(b.t / "doc.pdf")}});
  ASSERT_EQ(errorDe(r), "");
  // Sizes are rounded up to whole KB: 1 byte gives (1 + 1023) / 1024 = 1 and 1025 bytes give 2.
  // The later comparison is of the whole object, so an extra member in the answer fails too.
  const json datos = {{"documento", real + "/doc.pdf"},
                      {"huella_sha256", velarta::enHex(velarta::resumir(velarta::funcionHash::sha256, pdf))},
                      {"paginas", 3},
                      {"pedira_confirmacion", true},
                      {"se_guardaria_en", real + "/doc-firmado.pdf"},
                      {"tipo", velarta::formato("Un PDF de %zu KB (firma PAdES)", (pdf.size() + 1023) / 1024)}};
  EXPECT_EQ(r["structuredContent"], datos);
  EXPECT_EQ(r["content"][0]["type"], "text");
  // The text part is the same object printed with an indent of one space. The library keeps object
  // members sorted by name, so the order written above does not matter for this comparison.
  EXPECT_EQ(r["content"][0]["text"], datos.dump(1));
  // Nothing asked, loaded or written.
  EXPECT_TRUE(b.cargas.empty());
  EXPECT_FALSE(std::filesystem::exists(b.t / "doc-firmado.pdf"));
  // A damaged PDF: no page count. Automatic signing on for everything: no question.
  prueba::escribir(b.t / "roto.pdf", "%PDF-1.4\nbasura");
  // The connector is already running when this file appears, so the next call only sees it if the
  // setting is read again for each request.
  prueba::escribir(b.carpetaDatos() / "automatico.json", R"({"carpeta":"*"})");
  const json roto = llamar(b, "revisar", {{"documento", ruta(b.t / "roto.pdf")}, {"salida", ruta(b.t / "x.PDF")}});
  ASSERT_EQ(errorDe(roto), "");
  // A page count that cannot be found leaves the member out instead of showing 0, and the review
  // as a whole still succeeds.
  EXPECT_FALSE(roto["structuredContent"].contains("paginas"));
  EXPECT_EQ(roto["structuredContent"]["pedira_confirmacion"], false);
  // The extension is compared without regard to letter case, and the name is kept as the caller
  // wrote it.
  EXPECT_EQ(roto["structuredContent"]["se_guardaria_en"], real + "/x.PDF");
}

TEST(HerramientaRevisar, NombresPorDefectoYCofirmas) {
  banco b;
  const std::string real = ruta(std::filesystem::canonical(b.t.ruta()));
  prueba::escribir(b.t / "sinextension", "datos");
  prueba::escribir(b.t / "f.xml", "<a/>");
  // The link has an extension and its target has none. The default output must take its name from
  // the target, so the .txt must not show up in it.
  std::filesystem::create_symlink(b.t / "sinextension", b.t / "enlace.txt");
  const struct {
    const char* nombre;
    json args;
    std::string salida;
  } casos[] = {
      {"sin extensión", {{"documento", ruta(b.t / "sinextension")}}, real + "/sinextension-firmado.csig"},
      {"un enlace se resuelve", {{"documento", ruta(b.t / "enlace.txt")}}, real + "/sinextension-firmado.csig"},
      {"XML", {{"documento", ruta(b.t / "f.xml")}}, real + "/f-firmado.xsig"},
      {"XML con salida .xml", {{"documento", ruta(b.t / "f.xml")}, {"salida", ruta(b.t / "g.XML")}}, real + "/g.XML"},
  };
  // The default name drops the extension of the document and adds "-firmado" and the one of the
  // format: f.xml gives f-firmado.xsig. A given output may also end in .xml for this format, in
  // capitals too.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const json r = llamar(b, "revisar", c.args);
    ASSERT_EQ(errorDe(r), "");
    EXPECT_EQ(r["structuredContent"]["se_guardaria_en"], c.salida);
  }
}

TEST(HerramientaCertificado, DatosYCaducado) {
  banco b;
  const json r = llamar(b, "certificado", json::object());
  ASSERT_EQ(errorDe(r), "");
  const json& d = r["structuredContent"];
  EXPECT_EQ(d["titular"], "Ciudadana de Pruebas");
  EXPECT_EQ(d["emisor"], "Autoridad intermedia de pruebas");
  EXPECT_EQ(d["firma_automatica"], "desactivada");
  EXPECT_TRUE(d["origen"].get<std::string>().starts_with("archivo ")) << d["origen"];
  EXPECT_FALSE(d.contains("aviso"));
  // Ten characters are the length of a date as year-month-day, such as 2020-01-01. The exact day
  // is left open here because it depends on when the test certificate was made.
  EXPECT_EQ(d["caduca"].get<std::string>().size(), 10u);
  EXPECT_EQ(b.cargas, std::vector<bool>{true});  // a screen: the selection may show
  banco caducado("caducado.p12");
  // Set before the call, because the connector asks for the screen while it handles the request.
  caducado.pantalla = false;
  const json c = llamar(caducado, "certificado", json::object());
  ASSERT_EQ(errorDe(c), "");
  // An expired certificate is only a warning for this tool: its data must still come, with aviso
  // added. The valid certificate above has no such member at all.
  EXPECT_EQ(c["structuredContent"]["aviso"], "el certificado está caducado");
  EXPECT_EQ(c["structuredContent"]["caduca"], "2020-01-01");
  // With no screen the loader is told not to show a selection dialog, which nobody could answer.
  EXPECT_EQ(caducado.cargas, std::vector<bool>{false});
}

TEST(HerramientaCertificado, ElTitularEnmascaradoYLosErroresDeCarga) {
  banco b;
  // The file name holds an identity number, and the text that reaches the assistant must have ***
  // in its place while the rest of the path and the reason stay readable. The loader records the
  // call and then returns this error instead of a certificate.
  b.cargarFalla = velarta::error("VELARTA_P12: open /x/12345678Z.p12: No such file or directory");
  EXPECT_EQ(errorDe(llamar(b, "certificado", json::object())),
            "VELARTA_P12: open /x/***.p12: No such file or directory");
}

TEST(HerramientaFirmar, ConElSiDelUsuario) {
  banco b;
  prueba::escribir(b.t / "a.txt", "hola");
  const std::string real = ruta(std::filesystem::canonical(b.t.ruta()));
  b.responder = [](std::string_view) { return true; };
  const json r = llamar(b, "firmar", {{"documento", ruta(b.t / "a.txt")}});
  ASSERT_EQ(errorDe(r), "");
  // Read back from the disk, so the hash compared below is that of the bytes really written and
  // not of what the tool believes it wrote.
  const std::string firmado = prueba::leer(b.t / "a-firmado.csig");
  const json d = r["structuredContent"];
  EXPECT_EQ(d["archivo"], real + "/a-firmado.csig");
  EXPECT_EQ(d["automatica"], false);
  EXPECT_EQ(d["firmado"], true);
  EXPECT_EQ(d["formato"], "CAdES");
  // The two hashes are of different things: this one of the four bytes of the document, the next
  // one of the signed file that contains them.
  EXPECT_EQ(d["huella_documento"], velarta::enHex(velarta::resumir(velarta::funcionHash::sha256, "hola")));
  EXPECT_EQ(d["huella_firmado"], velarta::enHex(velarta::resumir(velarta::funcionHash::sha256, firmado)));
  // Implicit: the document is inside, and openssl verifies it up to the root.
  const auto v = prueba::verificarCMS(firmado);
  EXPECT_TRUE(v.correcta()) << v.s.err;
  EXPECT_EQ(v.contenido, "hola");
  struct stat st {};
  ASSERT_EQ(::stat((b.t / "a-firmado.csig").c_str(), &st), 0);
  // The signed file carries the document inside, so it is created for its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto preguntas = b.preguntasHechas();
  ASSERT_EQ(preguntas.size(), 1u);
  // Four bytes are shown as 1 KB because sizes round up. The question is checked by its beginning
  // and its end, leaving out only the hash between them, and it names the resolved paths that will
  // really be read and written.
  EXPECT_TRUE(preguntas[0].starts_with("Un asistente solicita la firma de:\n" + real +
                                       "/a.txt\n\nUn archivo de 1 KB (firma CAdES)\nHuella: "));
  EXPECT_TRUE(preguntas[0].ends_with("\n\nSe guardará en:\n" + real +
                                     "/a-firmado.csig\n\nCertificado: Ciudadana de Pruebas\n\n¿Firmar?"));
  const auto anotados = b.registro();
  // One signature leaves one record, which names the document and not the signed file. Bytes is 4,
  // the length of "hola".
  ASSERT_EQ(anotados.size(), 1u);
  EXPECT_EQ(anotados[0].archivo, real + "/a.txt");
  EXPECT_FALSE(anotados[0].automatica);
  EXPECT_EQ(anotados[0].firma.Formato, "CAdES");
  EXPECT_EQ(anotados[0].firma.Bytes, 4);
  EXPECT_EQ(b.cargas, std::vector<bool>{true});
}

// The signing time is the moment of the user's yes, not of the request.
TEST(HerramientaFirmar, LaHoraDeLaFirmaEsLaDelSi) {
  // The clock of the connector is replaced by one with two values: pedida until the question is
  // shown and aceptada from the answer on. Whichever time ends up in the signature tells when the
  // clock was read.
  banco b;
  prueba::escribir(b.t / "a.txt", "hola");
  // Cut to whole seconds because that is as fine as the printed time gets. The extra minute keeps
  // both values away from the real time, so a signature that used the system clock would not
  // match.
  const auto pedida =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::minutes(1);
  // Thirteen seconds later is enough for the two times to print differently.
  const auto aceptada = pedida + std::chrono::seconds(13);
  std::atomic<bool> dicho{false};
  b.c->ajustes.ahora = [&] { return dicho ? aceptada : pedida; };
  b.responder = [&](std::string_view) {
    // The switch happens inside the dialog, before the yes is returned, so only a clock read after
    // the answer gives aceptada.
    dicho = true;
    return true;
  };
  ASSERT_EQ(errorDe(llamar(b, "firmar", {{"documento", ruta(b.t / "a.txt")}})), "");
  const auto impreso = prueba::ejecutarPrograma("openssl", {"cms", "-cmsout", "-print", "-inform", "DER"}, {},
                                                prueba::leer(b.t / "a-firmado.csig"));
  ASSERT_EQ(impreso.codigo, 0) << impreso.err;
  const auto texto = [](std::chrono::system_clock::time_point t) { return "UTCTIME:" + prueba::comoOpenSSL(t); };
  EXPECT_NE(impreso.out.find(texto(aceptada)), std::string::npos) << impreso.out;
  // The time of the request must not appear anywhere in the printed structure, so a second time
  // attribute with the old value would be caught as well.
  EXPECT_EQ(impreso.out.find(texto(pedida)), std::string::npos);
}

TEST(HerramientaFirmar, LaPreguntaDeUnPDFDiceSusPaginas) {
  banco b;
  prueba::pdfDePrueba p;
  p.paginas = 3;
  prueba::escribir(b.t / "doc.pdf", prueba::generarPDF(p));
  // The no is enough here: the question's text is complete before the answer, and the refusal lets
  // the test check that nothing was written.
  b.responder = [](std::string_view) { return false; };
  EXPECT_EQ(errorDe(llamar(b, "firmar", {{"documento", ruta(b.t / "doc.pdf")}})),
            "el usuario ha rechazado la firma: no insista salvo que él lo pida");
  const auto preguntas = b.preguntasHechas();
  ASSERT_EQ(preguntas.size(), 1u);
  // The page line sits between the kind of document and the hash. It is only expected for a PDF;
  // the question for a text file goes straight from one to the other.
  EXPECT_NE(preguntas[0].find("(firma PAdES)\nPáginas: 3\nHuella: "), std::string::npos) << preguntas[0];
  EXPECT_FALSE(std::filesystem::exists(b.t / "doc-firmado.pdf"));
}

TEST(HerramientaFirmar, UnCampoDeFirmaDelFormulario) {
  banco b;
  const auto pdf = prueba::formularioPreparado();
  prueba::escribir(b.t / "doc.pdf", pdf);
  b.responder = [](std::string_view) { return true; };
  const json r = llamar(b, "firmar", {{"documento", ruta(b.t / "doc.pdf")}, {"campo", "Firma del solicitante"}});
  ASSERT_EQ(errorDe(r), "");
  const auto preguntas = b.preguntasHechas();
  ASSERT_EQ(preguntas.size(), 1u);
  EXPECT_NE(preguntas[0].find("\nCampo de firma: «Firma del solicitante»\n"), std::string::npos) << preguntas[0];
  const auto firmado = prueba::leer(b.t / "doc-firmado.pdf");
  // The signed PDF must begin with the original bytes unchanged: the signature is appended to the
  // file as an update, so whatever the form already held is still there to be checked.
  EXPECT_TRUE(firmado.starts_with(pdf));
  const auto s = prueba::pdfsig(firmado);
  // An independent reader must find the signature under the existing field's name. Together with
  // the absence of a second signature below, this shows that the field was filled and no new one
  // was added.
  EXPECT_NE(s.out.find("  - Signature Field Name: Firma del solicitante\n"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("  - Signature Validation: Signature is Valid.\n"), std::string::npos) << s.out;
  EXPECT_EQ(s.out.find("Signature #2:"), std::string::npos) << s.out;
  // A field the form does not have: refused by its name, nothing written.
  const json otro = llamar(
      b, "firmar",
      {{"documento", ruta(b.t / "doc.pdf")}, {"salida", ruta(b.t / "otro.pdf")}, {"campo", "Firma del alcalde"}});
  // The original document is used again with another output, so the missing field is the only
  // thing wrong with this call.
  EXPECT_EQ(errorDe(otro), "el PDF no tiene ningún campo «Firma del alcalde»");
  EXPECT_FALSE(std::filesystem::exists(b.t / "otro.pdf"));
}

TEST(HerramientaFirmar, TresNegativasYLaCuartaNoPregunta) {
  banco b;
  prueba::escribir(b.t / "a.txt", "hola");
  b.responder = [](std::string_view) { return false; };
  const json doc = {{"documento", ruta(b.t / "a.txt")}};
  // Two refusals stay under the limit of three, and each still gets the ordinary text.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(errorDe(llamar(b, "firmar", doc)), "el usuario ha rechazado la firma: no insista salvo que él lo pida");
  }
  // An automatic signature in between neither resets nor counts.
  prueba::escribir(b.carpetaDatos() / "automatico.json",
                   R"({"carpeta":")" + ruta(std::filesystem::canonical(b.t.ruta())) + R"("})");
  // The folder covers both the document and its default output, so this call signs without a
  // question although the responder would say no.
  EXPECT_EQ(errorDe(llamar(b, "firmar", doc)), "");
  std::filesystem::remove(b.carpetaDatos() / "automatico.json");
  // The signed file has to go, or the next call would stop at "ya existe" before it got to the
  // certificate and would not count as a refusal.
  std::filesystem::remove(b.t / "a-firmado.csig");
  // A cancelled certificate selection is a refusal too: the third.
  b.cargarFalla = velarta::error::envolver("almacén: %w", velarta::cancelado());
  EXPECT_EQ(errorDe(llamar(b, "firmar", doc)), "el usuario no ha elegido certificado: no insista");
  b.cargarFalla.reset();
  EXPECT_EQ(errorDe(llamar(b, "firmar", doc)),
            "el usuario ha rechazado varias firmas seguidas: no se le volverá a preguntar en esta sesión");
  // Five calls but only two questions: the automatic signature, the cancelled selection and the
  // blocked call showed none.
  EXPECT_EQ(b.preguntasHechas().size(), 2u);
  EXPECT_EQ(b.registro().size(), 1u);
  EXPECT_TRUE(b.registro()[0].automatica);
  // One entry for each load: two refused signatures, the automatic one without a dialog and the
  // cancelled selection. There is no fifth entry, so the blocked call stopped before it touched
  // the certificate.
  EXPECT_EQ(b.cargas, (std::vector<bool>{true, true, false, true}));
}

TEST(HerramientaFirmar, UnSiReiniciaLaCuenta) {
  banco b;
  prueba::escribir(b.t / "a.txt", "hola");
  const json doc = {{"documento", ruta(b.t / "a.txt")}};
  b.responder = [](std::string_view) { return false; };
  llamar(b, "firmar", doc);
  llamar(b, "firmar", doc);
  b.responder = [](std::string_view) { return true; };
  // This yes sets the count back to zero. Without that, the refusal after it would be the third
  // and the last two calls would be blocked without a question.
  EXPECT_EQ(errorDe(llamar(b, "firmar", doc)), "");
  // Removed so that the following calls reach the question again instead of failing because the
  // output exists.
  std::filesystem::remove(b.t / "a-firmado.csig");
  b.responder = [](std::string_view) { return false; };
  llamar(b, "firmar", doc);
  llamar(b, "firmar", doc);
  // This is the third refusal since the yes. The user was still asked, so it gets the ordinary
  // text; only a call after it would be blocked. All six calls therefore show a question.
  EXPECT_EQ(errorDe(llamar(b, "firmar", doc)), "el usuario ha rechazado la firma: no insista salvo que él lo pida");
  EXPECT_EQ(b.preguntasHechas().size(), 6u);
}

TEST(HerramientaFirmar, SinPantallaNiFirmaAutomatica) {
  banco b;
  // Turned off before the first call and left so for the whole test: everything signed below is
  // signed without a screen.
  b.pantalla = false;
  prueba::escribir(b.t / "a.txt", "hola");
  EXPECT_EQ(errorDe(llamar(b, "firmar", {{"documento", ruta(b.t / "a.txt")}})),
            "en este equipo no hay pantalla en la que pedir la confirmación. El usuario puede activar la firma "
            "automática con «velarta automatico»");
  // The lack of a screen is noticed before the certificate is loaded, so a signature that cannot
  // be confirmed never opens the identity.
  EXPECT_TRUE(b.cargas.empty());
  // With automatic signing for the folder, it signs without asking or a dialog.
  prueba::escribir(b.carpetaDatos() / "automatico.json",
                   R"({"carpeta":")" + ruta(std::filesystem::canonical(b.t.ruta())) + R"("})");
  const json r = llamar(b, "firmar", {{"documento", ruta(b.t / "a.txt")}});
  ASSERT_EQ(errorDe(r), "");
  EXPECT_EQ(r["structuredContent"]["automatica"], true);
  // The only load is that of the automatic signature, and it is told not to show a dialog.
  EXPECT_EQ(b.cargas, std::vector<bool>{false});
  EXPECT_TRUE(b.preguntasHechas().empty());
  // The output outside the folder is not covered.
  std::filesystem::create_directory(b.t / "fuera");
  prueba::escribir(b.carpetaDatos() / "automatico.json",
                   R"({"carpeta":")" + ruta(std::filesystem::canonical(b.t.ruta()) / "dentro") + R"("})");
  // From here the setting covers only dentro. The document lies in it and the output in its
  // sibling fuera, so the two paths disagree.
  std::filesystem::create_directory(b.t / "dentro");
  prueba::escribir(b.t / "dentro" / "b.txt", "b");
  // First make sure that the review itself succeeds, by an empty error text; otherwise the lookup
  // below would fail for a reason that has nothing to do with the setting.
  EXPECT_EQ(errorDe(llamar(b, "revisar",
                           {{"documento", ruta(b.t / "dentro" / "b.txt")}, {"salida", ruta(b.t / "fuera" / "b.csig")}}))
                .size(),
            0u);
  const json fuera =
      llamar(b, "revisar", {{"documento", ruta(b.t / "dentro" / "b.txt")}, {"salida", ruta(b.t / "fuera" / "b.csig")}});
  // One path outside the folder brings the confirmation back, even though the document alone would
  // be covered.
  EXPECT_EQ(fuera["structuredContent"]["pedira_confirmacion"], true);
}

TEST(HerramientaFirmar, CofirmarUnaFirmaCAdES) {
  banco b;
  prueba::escribir(b.t / "a.txt", "hola");
  b.responder = [](std::string_view) { return true; };
  ASSERT_EQ(errorDe(llamar(b, "firmar", {{"documento", ruta(b.t / "a.txt")}})), "");
  // The input is now the signature made by the call before, and cofirmar adds a signer to it
  // instead of signing it as a plain document.
  const json r = llamar(b, "firmar", {{"documento", ruta(b.t / "a-firmado.csig")}, {"cofirmar", true}});
  ASSERT_EQ(errorDe(r), "");
  const std::string real = ruta(std::filesystem::canonical(b.t.ruta()));
  // The default name is built from the signed file as from any other, so "-firmado" is added again
  // and the first signature is not overwritten.
  EXPECT_EQ(r["structuredContent"]["archivo"], real + "/a-firmado-firmado.csig");
  const auto v = prueba::verificarCMS(prueba::leer(b.t / "a-firmado-firmado.csig"));
  EXPECT_TRUE(v.correcta()) << v.s.err;
  // FacturaE co-signing fails in the signing engine.
  const json f =
      llamar(b, "firmar", {{"documento", ruta(b.t / "a-firmado.csig")}, {"cofirmar", true}, {"formato", "FacturaE"}});
  EXPECT_EQ(errorDe(f), "una factura electrónica solo admite una firma");
  // The file checked is the one this format would get by default: the same base name with the XML
  // extension. A failure while signing must leave none behind.
  EXPECT_FALSE(std::filesystem::exists(b.t / "a-firmado-firmado.xsig"));
}

// The assistant's output goes through the sink into its opened folder.
velarta::resultado_o<void> escribirEnCarpeta(const std::filesystem::path& ruta, std::string_view datos) {
  // Takes the same steps as a caller must: open the parent folder, make a sink for the bare file
  // name inside it, write, and finish. The first error is returned as it is, and the file is only
  // complete when terminar has succeeded.
  auto carpeta = velarta::abrirCarpeta(prueba::disco(), ruta.parent_path());
  if (!carpeta) return std::unexpected(carpeta.error());
  auto s = velarta::sumidero::enCarpeta(*carpeta, ruta.filename());
  if (auto r = s.escribir(datos); !r) return r;
  return s.terminar();
}

TEST(EscribirNuevo, NuncaSustituyeYNoDejaMedioArchivo) {
  prueba::carpetaTemporal t;
  prueba::escribir(t / "hay", "antes");
  const auto r = escribirEnCarpeta(t / "hay", "después");
  ASSERT_FALSE(r);
  // The error comes from the link step: the new file gets its final name by linking, and the
  // system refuses to link onto a name that exists. A rename would have replaced the old file
  // silently.
  EXPECT_EQ(r.error().texto(), "link " + ruta(t / "hay") + ": ya existe");
  EXPECT_EQ(prueba::leer(t / "hay"), "antes");
  // A full disk, as a file-size limit: the partial file is removed.
  ::signal(SIGXFSZ, SIG_IGN);
  // Writing past the size limit also raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write just returns an error that the sink can handle.
  rlimit antes{};
  ::getrlimit(RLIMIT_FSIZE, &antes);
  rlimit corto = antes;
  // Only the soft limit is lowered, to 10 bytes against the 100 to be written. The hard limit
  // stays, so the old value can be put back without privileges.
  corto.rlim_cur = 10;
  ::setrlimit(RLIMIT_FSIZE, &corto);
  const auto lleno = escribirEnCarpeta(t / "nuevo", std::string(100, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &antes);
  ::signal(SIGXFSZ, SIG_DFL);
  // The checks wait until the limit and the signal are restored. A failed ASSERT leaves the
  // function at once, and the later tests of the process would otherwise run with a limit of 10
  // bytes.
  ASSERT_FALSE(lleno);
  EXPECT_EQ(lleno.error().texto(), "write " + ruta(t / "nuevo") + ": el archivo es demasiado grande");
  std::vector<std::string> nombres;
  // The whole folder is listed, not just the name nuevo, so a partial file left under a temporary
  // name would be found too.
  for (const auto& e : std::filesystem::directory_iterator(t.ruta())) nombres.push_back(e.path().filename().string());
  EXPECT_EQ(nombres, std::vector<std::string>{"hay"});
}

// The system's own opening of a document and of an output folder: what was
// opened is what is checked, and no link is followed on the way.
TEST(DocumentoAbierto, SoloUnArchivoNormalAlcanzadoSinEnlaces) {
  prueba::carpetaTemporal t;
  const auto d = prueba::disco();
  // Links are refused anywhere on the path, so the base must have none itself; with a temporary
  // folder behind a link every case would fail.
  const auto base = std::filesystem::canonical(t.ruta());
  prueba::escribir(base / "doc.txt", "acta");
  std::filesystem::create_directory(base / "sub");
  prueba::escribir(base / "sub" / "b.txt", "b");
  std::filesystem::create_symlink(base / "doc.txt", base / "enlace.txt");
  std::filesystem::create_directory_symlink(base / "sub", base / "subenlace");
  // Opening a FIFO for reading normally blocks until somebody opens it for writing. Nobody does
  // here, so a blocking open would hang the test.
  ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
  const std::string kBucle = "hay demasiados enlaces encadenados";
  const struct {
    const char* nombre;
    std::filesystem::path ruta;
    std::uint64_t maximo;
    std::string error;  // "" when it is read
  } casos[] = {
      {"un archivo normal", base / "doc.txt", 100, ""},
      {"justo el máximo", base / "doc.txt", 4, ""},
      {"un byte de más", base / "doc.txt", 3, velarta::kNoEsDocumento},
      {"un enlace al final", base / "enlace.txt", 100, "open " + ruta(base / "enlace.txt") + ": " + kBucle},
      {"un enlace en la carpeta", base / "subenlace" / "b.txt", 100,
       "open " + ruta(base / "subenlace" / "b.txt") + ": " + kBucle},
      {"una FIFO sin escritor, sin esperar", base / "fifo", 100, velarta::kNoEsDocumento},
      {"una carpeta", base / "sub", 100, velarta::kNoEsDocumento},
      {"un archivo de /proc", std::filesystem::canonical("/proc/self/pagemap"), ~std::uint64_t{0},
       velarta::kNoEsDocumento},
      {"un archivo de /sys", "/sys/kernel/uevent_seqnum", 100, velarta::kNoEsDocumento},
      {"un dispositivo", "/dev/zero", 100, velarta::kNoEsDocumento},
  };
  // The maximum is compared with the four bytes of "acta": 4 reads it and 3 refuses it. For the
  // /proc file the maximum is the largest 64-bit value, so its size cannot be the reason for the
  // refusal; the kind of file system is.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::leerDocumento(d, c.ruta, c.maximo);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().texto();
      EXPECT_EQ(r->bytes, "acta");
      // The path handed back must be the one that was opened, with no second resolution after it.
      EXPECT_EQ(r->ruta, c.ruta);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().texto(), c.error);
    }
  }
}

TEST(DocumentoAbierto, LaCarpetaDeSalidaSeAbreSinEnlacesYNoSeSustituyeNada) {
  prueba::carpetaTemporal t;
  const auto d = prueba::disco();
  const auto base = std::filesystem::canonical(t.ruta());
  std::filesystem::create_directory(base / "sub");
  std::filesystem::create_directory_symlink(base / "sub", base / "subenlace");
  // The folder itself is the link here, not one above it, and that is refused as well. An output
  // folder therefore has to be resolved before it is opened.
  const auto enlazada = velarta::abrirCarpeta(d, base / "subenlace");
  ASSERT_FALSE(enlazada);
  // ELOOP or ENOTDIR, as the kernel words a link where a folder must be.
  EXPECT_TRUE(enlazada.error().texto().starts_with("open " + ruta(base / "subenlace") + ": "))
      << enlazada.error().texto();
  auto c = velarta::abrirCarpeta(d, base / "sub");
  ASSERT_TRUE(c) << c.error().texto();
  // The opened folder remembers the path it was opened with, even though later steps work on the
  // folder itself and not on that path.
  EXPECT_EQ((*c)->ruta(), base / "sub");
  // A name too long for the file system is said as such, not as taken.
  const auto largo = (*c)->ocupado(std::string(300, 'n'));
  ASSERT_FALSE(largo);
  EXPECT_EQ(largo.error().texto(), velarta::kNombreLargo);
  // A dangling link takes its name: the new file is never made through it.
  std::filesystem::create_symlink(base / "fuera", base / "sub" / "colgante");
  const auto colgante = (*c)->ocupado("colgante");
  ASSERT_TRUE(colgante);
  EXPECT_TRUE(*colgante);
  // crear is tried without regard to what ocupado said, because a link could appear between the
  // two calls. It has to fail by itself and must not create the link's target.
  EXPECT_FALSE((*c)->crear("colgante", base / "sub" / "colgante"));
  EXPECT_FALSE(std::filesystem::exists(base / "fuera"));
  // The folder replaced by a link to another after it was opened: the file
  // still lands in the folder that was opened.
  std::filesystem::create_directory(base / "otra");
  // After this swap the path sub leads to otra, while the folder opened before is now called
  // sub-movida. A sink that opened its file by path would write into otra.
  std::filesystem::rename(base / "sub", base / "sub-movida");
  std::filesystem::create_directory_symlink(base / "otra", base / "sub");
  auto s = velarta::sumidero::enCarpeta(*c, "firmado.csig");
  ASSERT_TRUE(s.escribir("firma"));
  ASSERT_TRUE(s.terminar());
  // The file is in the folder that was opened, under its new name, and the folder put in its place
  // is still empty.
  EXPECT_EQ(prueba::leer(base / "sub-movida" / "firmado.csig"), "firma");
  EXPECT_TRUE(std::filesystem::is_empty(base / "otra"));
}

TEST(PaginasDe, LegibleORoto) {
  prueba::pdfDePrueba p;
  p.paginas = 3;
  EXPECT_EQ(velarta::paginasDe(prueba::generarPDF(p)), 3u);
  // Zero means that the pages could not be counted, not an error: a damaged PDF and an empty text
  // both give it, and the review leaves the member out in that case.
  EXPECT_EQ(velarta::paginasDe("%PDF-1.4\nbasura"), 0u);
  EXPECT_EQ(velarta::paginasDe(""), 0u);
}

TEST(HerramientaFirmar, NivelTConLaAutoridadDelUsuario) {
  banco b;
  prueba::escribir(b.t / "a.txt", "contenido\n");
  // Keeps the address and content type of each request, so the test can tell both that nothing was
  // sent too early and that only one request was made.
  std::vector<std::string> pedidas;
  // The authority answers through the test authority's one-shot mode.
  b.c->ajustes.red = [&pedidas](std::string_view url, std::string_view tipo,
                                std::string_view cuerpo) -> velarta::resultado_o<std::string> {
    pedidas.push_back(std::string(url) + " " + std::string(tipo));
    // The request body goes to the script's standard input and its standard output is taken as the
    // response, so no network is used. Any exit code other than 0 is returned as a failed request,
    // with the script's error output in the text.
    const auto s = prueba::ejecutarPrograma("python3",
                                            {(prueba::fuentes() / "tests/e2e/sellos/autoridad.py").string(), "--pki",
                                             prueba::pki().string(), "--una", "bien"},
                                            {}, std::string(cuerpo));
    if (s.codigo != 0) return velarta::falla("autoridad.py: " + s.err);
    return s.out;
  };
  b.responder = [](std::string_view) { return true; };
  // Without sellos.properties the assistant cannot choose an authority.
  EXPECT_EQ(errorDe(llamar(b, "firmar", {{"documento", ruta(b.t / "a.txt")}, {"nivel", "T"}})),
            "el nivel T necesita una autoridad de sellado de tiempo: indíquela con tsa=URL o en sellos.properties "
            "de la carpeta de datos");
  // This call differs from the one before only in the level and gets another text, so the level is
  // checked before the authority is looked for.
  EXPECT_EQ(errorDe(llamar(b, "firmar", {{"documento", ruta(b.t / "a.txt")}, {"nivel", "LT"}})),
            "nivel de firma no admitido: LT (B o T)");
  // Neither refusal may have sent anything: the hash of a signature must not leave the computer
  // for a call that fails.
  EXPECT_TRUE(pedidas.empty());
  prueba::escribir(b.carpetaDatos() / "sellos.properties", "autoridades=http://127.0.0.1:9/sello\n");
  prueba::escribir(b.carpetaDatos() / "confianza.pem", prueba::leer(prueba::pki() / "raiz.pem"));
  const json r = llamar(b, "firmar", {{"documento", ruta(b.t / "a.txt")}, {"nivel", "T"}});
  ASSERT_EQ(errorDe(r), "");
  // Exactly one request for one signature, sent to the configured address with the content type of
  // a time-stamp query.
  EXPECT_EQ(pedidas, std::vector<std::string>{"http://127.0.0.1:9/sello application/timestamp-query"});
  const auto preguntas = b.preguntasHechas();
  ASSERT_FALSE(preguntas.empty());
  // The question has to announce that an outside authority will be contacted, since the user's yes
  // covers that too.
  EXPECT_NE(preguntas.back().find("\nSello de tiempo: se pedirá a la autoridad configurada"), std::string::npos)
      << preguntas.back();
  // The time stamp is made over the signature value, so it can only be added afterwards, among the
  // unsigned attributes. Its identifier is looked for in their raw bytes.
  const auto cms = prueba::desmontar(prueba::leer(b.t / "a-firmado.csig"));
  ASSERT_EQ(cms.firmantes.size(), 1u);
  EXPECT_NE(cms.firmantes[0].sinFirmar.find(velarta::oid::kSelloDeFirma), std::string::npos);
  // Adding the unsigned attribute must not disturb what was signed: the file still verifies.
  EXPECT_TRUE(prueba::verificarCMS(prueba::leer(b.t / "a-firmado.csig")).correcta());
}

}  // namespace
