// velarta verificar on later updates of signed PDFs: a page tree of two
// levels (an annotation on its fourth page, a changed content stream, an
// object that only claims to be a page, a reordered Pages node), and trees
// whose signed revision names a kid the file does not hold yet.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/apoyo.hpp"
#include "p12/apoyo_pki.hpp"
#include "pades/apoyo_pades.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::detalle::flujo;

// Four pages under two Pages nodes (3 and 5 under the root 2).
std::string pdfDeDosNiveles() {
  std::map<int, std::string> o;
  o[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  o[2] = "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 4 >>";
  o[3] = "<< /Type /Pages /Parent 2 0 R /Kids [10 0 R 11 0 R] /Count 2 >>";
  o[4] = "<< /Producer (pruebas) >>";
  o[5] = "<< /Type /Pages /Parent 2 0 R /Kids [12 0 R 13 0 R] /Count 2 >>";
  o[6] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  for (int i = 0; i < 4; ++i) {
    o[10 + i] = "<< /Type /Page /Parent " + std::string(i < 2 ? "3" : "5") +
                " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >> /Contents " +
                std::to_string(20 + i) + " 0 R >>";
    o[20 + i] = flujo("", "BT /F1 24 Tf 72 720 Td (Pagina " + std::to_string(i + 1) + ") Tj ET");
  }
  return prueba::detalle::conTabla("%PDF-1.7\n", o, "");
}

// `objetos` written with a classic table and signed by OpenSSL over the
// byte ranges of object 7, a signature dictionary written here (the field
// is object 6): for trees Velarta's own signer refuses to sign.
std::string firmadoAMano(std::map<int, std::string> o) {
  const std::string hueco(16384, '0');
  o[6] = "<< /FT /Sig /T (firma) /V 7 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>";
  o[7] =
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /M (D:20260101120000Z) /ByteRange "
      "[0000000000 0000000000 0000000000 0000000000] /Contents <" +
      hueco + "> >>";
  std::string pdf = prueba::detalle::conTabla("%PDF-1.7\n", o, "");
  const std::size_t a = pdf.find("/Contents <" + hueco) + 10;
  const std::size_t b = a + hueco.size() + 2;
  char rango[64];
  std::snprintf(rango, sizeof rango, "0000000000 %010zu %010zu %010zu", a, b, pdf.size() - b);
  pdf.replace(pdf.find("0000000000 0000000000 0000000000 0000000000"), 43, rango);
  std::string hex;
  for (unsigned char c : prueba::cmsOpenSSL(prueba::identidadDePruebas(), pdf.substr(0, a) + pdf.substr(b))) {
    char x[3];
    std::snprintf(x, sizeof x, "%02x", c);
    hex += x;
  }
  pdf.replace(a + 1, hex.size(), hex);
  return pdf;
}

// The signed revision's tree names a kid (object 9) the file does not
// hold yet; a later update writes it as a page. Velarta's signer refuses
// such a tree, but anyone's may sign it. The kid hangs from the root, or
// from a Pages node whose bytes hide its Kids from a plain look (a "#"
// escape in the name, an "endobj" inside a string before it).
TEST(VerificarRevisiones, UnHijoQueNoExisteNoSeLlenaDespues) {
  prueba::carpetaTemporal t;
  fs::create_directories(t / "datos");
  fs::copy_file(prueba::pki() / "raiz.pem", t / "datos" / "confianza.pem");
  const auto velarta = [&](const fs::path& f) {
    return prueba::ejecutar({"verificar", f.string()}, {{"VELARTA_DIR", (t / "datos").string()}});
  };
  struct caso {
    const char* nombre;
    std::string kids;  // the root's
    std::string nodo;  // object 5, when the root names it
  } casos[] = {
      {"de la raíz", "[3 0 R 9 0 R]", ""},
      {"de un nodo escrito con #", "[3 0 R 5 0 R]", "<< /Type /Pages /Parent 2 0 R /K#69ds [9 0 R] /Count 1 >>"},
      {"de un nodo con endobj en una cadena", "[3 0 R 5 0 R]",
       "<< /Type /Pages /Parent 2 0 R /T (endobj) /Kids [9 0 R] /Count 1 >>"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::map<int, std::string> o;
    o[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /SigFlags 3 >> >>";
    o[2] = "<< /Type /Pages /Kids " + c.kids + " /Count 1 >>";
    o[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R /Annots [6 0 R] >>";
    o[4] = "<< /Producer (pruebas) >>";
    if (!c.nodo.empty()) o[5] = c.nodo;
    o[8] = flujo("", "BT /F1 24 Tf 72 720 Td (Firmado) Tj ET");
    const std::string pdf = firmadoAMano(o);
    prueba::escribir(t / "firmado.pdf", pdf);
    const std::string padre = c.nodo.empty() ? "2" : "5";
    prueba::escribir(t / "relleno.pdf",
                     prueba::anadirActualizacion(
                         pdf,
                         {{9, "<< /Type /Page /Parent " + padre + " 0 R /MediaBox [0 0 612 792] /Contents 10 0 R >>"},
                          {10, flujo("", "BT /F1 24 Tf 72 720 Td (Pagina nueva) Tj ET")}},
                         11));
    const auto firmado = velarta(t / "firmado.pdf");
    EXPECT_EQ(firmado.codigo, 0) << firmado.out << firmado.err;
    const auto relleno = velarta(t / "relleno.pdf");
    EXPECT_EQ(relleno.codigo, 2) << relleno.out << relleno.err;
    EXPECT_NE(relleno.out.find("El documento ha cambiado después de firmarse"), std::string::npos) << relleno.out;
  }
}

TEST(VerificarRevisiones, ArbolDePaginasDeDosNiveles) {
  prueba::carpetaTemporal t;
  fs::create_directories(t / "datos");
  fs::copy_file(prueba::pki() / "raiz.pem", t / "datos" / "confianza.pem");
  const auto velarta = [&](const std::vector<std::string>& args) {
    return prueba::ejecutar(args, {{"VELARTA_DIR", (t / "datos").string()},
                                   {"VELARTA_P12", (prueba::pki() / "firma.p12").string()},
                                   {"VELARTA_CLAVE", prueba::kClavePki}});
  };
  prueba::escribir(t / "doc.pdf", pdfDeDosNiveles());
  ASSERT_EQ(velarta({"firmar", "PAdES", (t / "doc.pdf").string(), (t / "firmado.pdf").string()}).codigo, 0);
  const std::string firmado = prueba::leer(t / "firmado.pdf");
  const auto r = firmado.rfind("/Root ");
  const std::string raiz = firmado.substr(r + 6, firmado.find(" R", r + 6) + 2 - (r + 6));
  const int tamano = std::stoi(firmado.substr(firmado.rfind("/Size ") + 6)) + 1;
  const std::string pagina4 =
      "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >> /Contents 23 0 R";
  struct caso {
    const char* nombre;
    std::map<int, std::string> objetos;
    int estado;
    const char* dice;
  } casos[] = {
      {"una anotación en la cuarta página",
       {{tamano - 1, "<< /Type /Annot /Subtype /Text /Rect [72 600 92 620] /Contents (Visto) >>"},
        {13, pagina4 + " /Annots [" + std::to_string(tamano - 1) + " 0 R] >>"}},
       0,
       ": una anotación en la página 4\n"},
      {"el contenido de la tercera página",
       {{22, flujo("", "BT /F1 24 Tf 72 720 Td (Otra cosa) Tj ET")}},
       2,
       "cambia el objeto 22 0"},
      {"un objeto que dice ser una página sin estar en el árbol",
       {{6, "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 612 792] /Contents 21 0 R >>"}},
       2,
       "cambia el objeto 6 0"},
      {"las páginas de un nodo en otro orden",
       {{5, "<< /Type /Pages /Parent 2 0 R /Kids [13 0 R 12 0 R] /Count 2 >>"}},
       2,
       "la página 3 se sustituye por otra"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::escribir(t / "x.pdf", prueba::anadirActualizacion(firmado, c.objetos, tamano, raiz));
    const auto s = velarta({"verificar", (t / "x.pdf").string()});
    EXPECT_EQ(s.codigo, c.estado) << s.out << s.err;
    EXPECT_NE(s.out.find(c.dice), std::string::npos) << s.out;
  }
}

}  // namespace
