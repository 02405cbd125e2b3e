// velarta verificar on later updates of a signed PDF whose page tree has
// two levels: a page found from itself up through its parents (and its
// number from the tree beside that path), an object that only claims to be
// a page, a reordered Pages node, a changed content stream.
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
