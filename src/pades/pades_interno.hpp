// What the pieces of the PAdES unit share, and the seams its tests and
// fuzzers put their own pieces in: nobody else needs them.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "pades/pades.hpp"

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

// An empty signature field the form already holds, to sign into instead of
// adding a new one: the field, and the widget annotation that shows it (for
// now always the field itself, merged with it).
struct campoPreparado {
  pdf::valor campo;
  pdf::valor widget;
};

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
  int catalogo = 0;          // the new catalog's object number
  int flujo = 0;             // the cross-reference stream's number (streams only)
  std::size_t previa = 0;    // /Prev: the input's last section
  std::string_view copiado;  // the old trailer's other entries (Info, ID …)
  std::size_t base = 0;      // the bytes of the file before the text being written
};

// Appends a classic cross-reference table with its trailer, startxref and
// %%EOF, listing `pos` in object order.
void escribirTabla(std::string& out, std::vector<posicion> pos, const cierreDeTabla& p);

// Appends an uncompressed cross-reference stream that lists itself too, then
// startxref and %%EOF.
void escribirFlujo(std::string& out, std::vector<posicion> pos, const cierreDeTabla& p);

// The CMS of a signature whose signed byte ranges of the output (everything
// before and everything after the Contents hex string) digest, as one
// stream with the signature's hash function, to `resumen`.
using fabricaCMS = std::function<resultado_o<std::string>(std::string_view resumen)>;

// The appearance object of a visible signature for the rectangle given
// (lower-left x, lower-left y, upper-right x, upper-right y).
using dibujante = std::function<resultado_o<std::string>(const std::array<double, 4>& caja)>;

// Where and how a visible signature is shown.
struct apariencia {
  std::size_t pagina = 1;        // from 1, already resolved against the page count
  std::array<double, 4> caja{};  // in user-space points
  dibujante dibujar;
};

// What the PDF signer writes: an approval signature of sub-filter
// ETSI.CAdES.detached.
struct descripcionFirma {
  std::string nombre;  // the signer's name; each text left out when empty
  std::string lugar;
  std::string razon;
  std::string contacto;
  instante cuando{};  // the signature dictionary's M, in the local zone
  funcionHash hash = funcionHash::sha256;
  const firmador* clave = nullptr;  // only its public key is read (the reserved size)
  std::vector<std::string> cadena;  // DER certificates, the signer's first (the reserved size)
  fabricaCMS cms;
  // Hex digits kept in Contents, besides the CMS's own, for the signature
  // timestamp `cms` adds (level B-T); 0 at level B. With it the update is
  // built again at most once.
  std::size_t sello = 0;
  std::optional<apariencia> visible;        // none: an invisible signature
  std::optional<campoPreparado> preparado;  // none: a new field "Signature N"
  // A document timestamp (ISO 32000-2 §12.8.5, sub-filter ETSI.RFC3161)
  // instead: `cms` gives the TimeStampToken, and only `hash` and `visible`
  // (none) of the rest are read.
  bool selloDeDocumento = false;
};

// The PDF signer: appends one incremental update that adds the signature to
// `s`, which already holds the first `largo` bytes of `entrada`, unchanged,
// and `inicio` their digest with the signature's hash function so far (the
// start of the first signed range). `d` is `entrada` opened; only the
// small parts the update needs are read from `entrada` again.
// The Contents hex string is reserved from the key and the certificates (and
// `f.sello`) and built again, with the CMS made again, when the CMS proves
// larger, up to five times (twice with a timestamp: each attempt asks the
// authority, and the second one is sized from the first's token). Errors:
// "el sello es demasiado pequeño" (a rectangle under one point wide or
// high), "la firma no cabe en el espacio reservado",
// "el PDF es demasiado grande para firmarlo", "no se encuentra la tabla de
// referencias del PDF", the callbacks', the source's and the sink's own,
// "PDF ilegible: %v".
resultado_o<void> firmarIncremental(const fuente& entrada, const resumidor& inicio, sumidero& s,
                                    const pdf::documento& d, std::size_t largo, const descripcionFirma& f);

// Pieces of the incremental update the other writers of the unit share.
// The entries of `d` except `fuera`, each as "/Clave valor ", in key order.
std::string entradas(const pdf::valor& d, std::initializer_list<std::string_view> fuera);
// The elements of an array, each followed by a space.
std::string elementos(const pdf::valor& a);
// What the new trailer keeps of the old one besides Size, Root and Prev: the
// document information (a reference) and the file identifier (an array of
// strings). Nothing else is copied: an entry another tool added, under a name
// that may not even be valid (a #00, a stray #), is no part of what the
// update needs, and repeating it would make the new section worse than the
// input's.
std::string trailerCopiado(const pdf::valor& t);
// "N G R".
std::string referencia(int numero, int generacion = 0);
// The PDF reader over a source: the bytes themselves when in memory, read
// by blocks from the file otherwise.
resultado_o<pdf::documento> abrirPDF(const fuente& f);
// The PDF of `entrada` opened for an incremental update. Errors: "no es un
// PDF" (it does not begin with "%PDF-"), the reader's, "el PDF está
// protegido con contraseña", the source's.
resultado_o<pdf::documento> abrirParaActualizar(const fuente& entrada);
// What was written to `s`, to read the signed file back from where it went:
// from memory, or from the file written so far.
resultado_o<fuente> loEscrito(sumidero& s);
// The input goes to the output first, as it is, and its digest starts the
// first signed range: the PDF signer only appends.
resultado_o<void> copiarEntrada(const fuente& entrada, std::size_t largo, sumidero& s, resumidor& inicio);

// The appearance check, ISO 32000-1 terms: `viejo` is the input opened,
// `firmado` the signed bytes; with `visible`, `pagina` (from 1) is the stamp
// page. Nothing when the only changes are one more form field at the end of
// the field list and, when visible, one more annotation at the end of the
// stamp page's list. Errors: the reader's, "cambia %.40q", "cambia Version",
// "cambia el número de páginas", "cambia la página del sello",
// "cambia la lista de campos o de anotaciones", "cambia un campo o una anotación".
resultado_o<void> mismoPDF(const pdf::documento& viejo, std::string_view firmado, bool visible, std::size_t pagina);
// The same with the signed PDF already opened.
resultado_o<void> mismoPDF(const pdf::documento& viejo, const pdf::documento& firmado, bool visible,
                           std::size_t pagina);

// Nothing when `nuevo` is `viejo` with exactly one element added at its end:
// "cambia la lista de campos o de anotaciones" for another length,
// "cambia un campo o una anotación" when an old element changed.
resultado_o<void> unoMas(const pdf::valor& viejo, const pdf::valor& nuevo);

// The two pieces firmarPDF calls, so that tests can put their own in: the
// CMS for a digest of the signed ranges (`cmsCon` by default) and the PDF
// signer (`firmarIncremental` by default).
struct piezasPDF {
  std::function<resultado_o<std::string>(std::string_view resumen, const firmador& clave,
                                         const std::vector<certificado>& cadena, const opcionesCMS& o, instante cuando)>
      cms;
  std::function<resultado_o<void>(const fuente& entrada, const resumidor& inicio, sumidero& s, const pdf::documento& d,
                                  std::size_t largo, const descripcionFirma& f)>
      firmador = firmarIncremental;
};

// firmarPDF with other pieces.
resultado_o<std::string> firmarPDFCon(const piezasPDF& piezas, std::string_view datos, const firmador& clave,
                                      const std::vector<certificado>& cadena, const std::optional<sello>& estampa,
                                      opcionesCMS o, instante cuando);
resultado_o<void> firmarPDFCon(const piezasPDF& piezas, const fuente& entrada, sumidero& s, const firmador& clave,
                               const std::vector<certificado>& cadena, const std::optional<sello>& estampa,
                               opcionesCMS o, instante cuando);

}  // namespace velarta
