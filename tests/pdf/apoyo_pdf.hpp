// Test support for the PDF reader and what is built on it: small PDFs
// written as text, incremental updates added by hand, and qpdf to rewrite
// them.
#pragma once

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/apoyo.hpp"

namespace prueba {

// What a generated PDF holds. Object numbers: 1 catalog, 2 page tree,
// 3 font, 4 Info, then per page its page object and content stream, then
// the rest (annotations, form, fields, DocMDP signature).
struct pdfDePrueba {
  std::string version = "1.4";
  int paginas = 1;
  int anotaciones = 0;          // link annotations on page 1, as references
  bool formulario = false;      // an interactive form (indirect) with one text field
  std::string docMDP{};         // when not empty, a certifying signature with this P
  std::string catalogoExtra{};  // entries added to the catalog as written
};

namespace detalle {

inline std::string objetoPDF(int n, const std::string& cuerpo) {
  return std::to_string(n) + " 0 obj\n" + cuerpo + "\nendobj\n";
}

inline std::string flujo(const std::string& dicc, const std::string& datos) {
  return "<< " + dicc + " /Length " + std::to_string(datos.size()) + " >>\nstream\n" + datos + "\nendstream";
}

// Writes the objects (number → body) with a classic cross-reference table.
inline std::string conTabla(const std::string& cabecera, const std::map<int, std::string>& objetos,
                            const std::string& trailerExtra) {
  std::string pdf = cabecera;
  std::map<int, std::size_t> pos;
  for (const auto& [n, cuerpo] : objetos) {
    pos[n] = pdf.size();
    pdf += objetoPDF(n, cuerpo);
  }
  const int tamano = objetos.rbegin()->first + 1;
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(tamano) + "\n0000000000 65535 f\r\n";
  char linea[32];
  for (int n = 1; n < tamano; ++n) {
    if (pos.count(n))
      std::snprintf(linea, sizeof linea, "%010zu 00000 n\r\n", pos[n]);
    else
      std::snprintf(linea, sizeof linea, "0000000000 00001 f\r\n");
    pdf += linea;
  }
  pdf += "trailer\n<< /Size " + std::to_string(tamano) + " /Root 1 0 R /Info 4 0 R " + trailerExtra +
         ">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace detalle

// A PDF written as text, with a classic cross-reference table. Each page shows
// a grey band at the bottom and "Pagina N" at the top, in Helvetica.
inline std::string generarPDF(const pdfDePrueba& p) {
  using detalle::flujo;
  std::map<int, std::string> o;
  int siguiente = 5 + 2 * p.paginas;
  std::string kids;
  for (int i = 0; i < p.paginas; ++i) kids += std::to_string(5 + 2 * i) + " 0 R ";
  std::string catalogo = "<< /Type /Catalog /Pages 2 0 R " + p.catalogoExtra;
  o[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(p.paginas) + " >>";
  o[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  o[4] = "<< /Producer (pruebas de Velarta) /Title (Documento \\(de prueba\\)) >>";
  std::string anotaciones;
  for (int a = 0; a < p.anotaciones; ++a) {
    const int n = siguiente++;
    o[n] = "<< /Type /Annot /Subtype /Link /Rect [" + std::to_string(72 + 40 * a) +
           " 600 100 620] /Border [0 0 1] /A << /S /URI /URI (https://example.org/" + std::to_string(a) + ") >> >>";
    anotaciones += std::to_string(n) + " 0 R ";
  }
  for (int i = 0; i < p.paginas; ++i) {
    const int pagina = 5 + 2 * i;
    std::string d =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents " +
        std::to_string(pagina + 1) + " 0 R";
    if (i == 0 && !anotaciones.empty()) d += " /Annots [" + anotaciones + "]";
    o[pagina] = d + " >>";
    o[pagina + 1] =
        flujo("", "0.6 g 0 0 612 60 re f 0 g BT /F1 24 Tf 72 720 Td (Pagina " + std::to_string(i + 1) + ") Tj ET");
  }
  if (p.formulario) {
    const int campo = siguiente++;
    const int form = siguiente++;
    o[campo] = "<< /FT /Tx /T (nombre) /V (Ana) /Rect [72 500 300 520] /Type /Annot /Subtype /Widget /P 5 0 R >>";
    o[form] = "<< /Fields [" + std::to_string(campo) + " 0 R] /DA (/Helv 0 Tf 0 g) /NeedAppearances true >>";
    catalogo += " /AcroForm " + std::to_string(form) + " 0 R";
  }
  if (!p.docMDP.empty()) {
    const int firma = siguiente++;
    o[firma] =
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /Reference [<< /Type /SigRef "
        "/TransformMethod /DocMDP /TransformParams << /Type /TransformParams /P " +
        p.docMDP + " /V /1.2 >> >>] >>";
    catalogo += " /Perms << /DocMDP " + std::to_string(firma) + " 0 R >>";
  }
  o[1] = catalogo + " >>";
  return detalle::conTabla("%PDF-" + p.version + "\n%\xe2\xe3\xcf\xd3\n", o, "");
}

// Appends an incremental update with a classic table that replaces or adds
// the objects given and frees those of `libres`; `raiz` and `tamano` go into
// its trailer.
inline std::string anadirActualizacion(const std::string& pdf, const std::map<int, std::string>& objetos, int tamano,
                                       const std::string& raiz = "1 0 R", const std::vector<int>& libres = {}) {
  const auto sx = pdf.rfind("startxref");
  const std::string previa = std::to_string(std::stoul(pdf.substr(sx + 9)));
  std::string r = pdf;
  std::map<int, std::size_t> pos;
  for (const auto& [n, cuerpo] : objetos) {
    pos[n] = r.size();
    r += detalle::objetoPDF(n, cuerpo);
  }
  const std::size_t xref = r.size();
  r += "xref\n";
  char linea[32];
  for (const auto& [n, p] : pos) {
    r += std::to_string(n) + " 1\n";
    std::snprintf(linea, sizeof linea, "%010zu 00000 n\r\n", p);
    r += linea;
  }
  for (const int n : libres) r += std::to_string(n) + " 1\n0000000000 00001 f\r\n";
  r += "trailer\n<< /Size " + std::to_string(tamano) + " /Root " + raiz + " /Info 4 0 R /Prev " + previa +
       " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return r;
}

// A form prepared for its signer: an empty signature field merged with its
// widget, a text field beside it, both on page 1. `firma` and `kids` are
// added to the signature field as written (a V, widget kids: 22 is a
// signature dictionary, 23 a widget).
inline std::string formularioPreparado(const std::string& firma = "", const std::string& kids = "") {
  const auto pdf = generarPDF({});
  return anadirActualizacion(
      pdf,
      {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R 21 0 R] /DA (/Helv 0 Tf 0 g) >> >>"},
       {5,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 6 0 R /Annots [20 0 R 21 0 R] >>"},
       {20,
        "<< /FT /Sig /T (Firma del solicitante) /Type /Annot /Subtype /Widget /Rect [320 500 120 440] /P 5 0 R "
        "/F 4" +
            firma + kids + " >>"},
       {21, "<< /FT /Tx /T (nombre) /V (Ana) /Type /Annot /Subtype /Widget /Rect [72 700 300 720] /P 5 0 R >>"},
       {22, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /Contents <00> >>"},
       {23, "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /Rect [0 0 10 10] /P 5 0 R >>"}},
      24);
}

// Runs qpdf with the arguments, input and output around them, and returns
// the output file's bytes (throws when qpdf fails, warnings allowed).
inline std::string conQpdf(const std::string& pdf, const std::vector<std::string>& antes,
                           const std::vector<std::string>& despues = {}) {
  carpetaTemporal t;
  escribir(t / "a.pdf", pdf);
  std::vector<std::string> args = antes;
  args.push_back((t / "a.pdf").string());
  args.insert(args.end(), despues.begin(), despues.end());
  args.push_back((t / "b.pdf").string());
  const auto s = ejecutarPrograma("qpdf", args);
  if (s.codigo != 0 && s.codigo != 3) throw std::runtime_error("qpdf: " + s.err);
  return leer(t / "b.pdf");
}

}  // namespace prueba
