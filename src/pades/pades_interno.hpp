// What the pieces of the PAdES unit share and nobody else needs.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.hpp"
#include "base/fuente.hpp"
#include "pdf/pdf.hpp"

namespace velarta {

// mismoPDF with the two kinds of failure apart: the outer error is the
// reader's (the signed bytes do not open, or a read failed), the inner one a
// difference in what the PDF shows.
resultado_o<resultado_o<void>> diferencias(const pdf::documento& viejo, std::string_view firmado, bool visible,
                                           std::size_t pagina);
// With `campoNuevo` false the signature went into a field the form had: the
// field list and the stamp page are then the same as before.
resultado_o<resultado_o<void>> diferencias(const pdf::documento& viejo, const pdf::documento& nuevo, bool visible,
                                           std::size_t pagina, bool campoNuevo = true);

}  // namespace velarta

#include <array>
#include <string>
#include <vector>

#include "der/certificado.hpp"
#include "pades/pades.hpp"

namespace velarta {

// The empty signature field named `nombre` (its fully qualified name), with,
// for a visible signature, the page (from 1) and the rectangle (lower-left
// first) of its widget, where the stamp goes. Errors: "el PDF no tiene ningún
// campo «%s»", "el campo «%s» del PDF no es un campo de firma", "el campo de
// firma «%s» del PDF ya está firmado", "el campo de firma «%s» del PDF tiene
// sus widgets aparte y no se puede rellenar", "el campo de firma «%s» no está en
// ninguna página del PDF", "el campo de firma «%s» no tiene un rectángulo
// válido", the reader's.
struct campoHallado {
  campoPreparado c;
  std::size_t pagina = 0;
  std::array<double, 4> caja{};
};
resultado_o<campoHallado> campoVacio(const pdf::documento& d, std::string_view nombre, bool visible);

// The last cross-reference section of the input, found as readers find it:
// the offset after the last "startxref" near the end of the file (qpdf looks
// in the last 1054 bytes too). Error: "no se encuentra la tabla de
// referencias del PDF".
struct tablaPrevia {
  std::size_t desplazamiento = 0;
  bool flujo = false;  // a cross-reference stream (7.5.8) rather than a table
};
resultado_o<tablaPrevia> ultimaTabla(const fuente& entrada, std::size_t largo);

// Where an object of the update starts in the output.
struct posicion {
  int numero;
  int generacion;
  std::size_t desplazamiento;
};

// What the new section's trailer says besides the objects' places.
struct cierreDeTabla {
  int catalogo = 0;             // the new catalog's object number
  int flujo = 0;                // the cross-reference stream's number (streams only)
  std::size_t previa = 0;       // /Prev: the input's last section
  std::string_view copiado;     // the old trailer's other entries (Info, ID …)
  std::size_t base = 0;         // the bytes of the file before the text being written
};

// Appends a classic cross-reference table with its trailer, startxref and
// %%EOF, listing `pos` in object order.
void escribirTabla(std::string& out, std::vector<posicion> pos, const cierreDeTabla& p);

// Appends an uncompressed cross-reference stream that lists itself too, then
// startxref and %%EOF.
void escribirFlujo(std::string& out, std::vector<posicion> pos, const cierreDeTabla& p);

}  // namespace velarta
