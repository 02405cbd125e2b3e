// PAdES: a CMS signature of sub-filter ETSI.CAdES.detached appended to a PDF
// as an incremental update (ISO 32000-1, 7.5.6 and 12.8), with or without a
// visible stamp, and the check that signing changed nothing the PDF shows.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cades/cades.hpp"
#include "der/certificado.hpp"
#include "base/error.hpp"
#include "base/fuente.hpp"
#include "p12/firmante.hpp"
#include "pdf/pdf.hpp"
#include "der/resumen.hpp"
#include "pades/sello.hpp"

namespace velarta {

// The CMS of a signature whose signed byte ranges of the output (everything
// before and everything after the Contents hex string) digest, as one
// stream with the signature's hash function, to `resumen`.
using fabricaCMS = std::function<resultado_o<std::string>(std::string_view resumen)>;

// The appearance object of a visible signature for the rectangle given
// (lower-left x, lower-left y, upper-right x, upper-right y).
using dibujante = std::function<resultado_o<std::string>(const std::array<double, 4>& caja)>;

// Where and how a visible signature is shown.
struct apariencia {
  std::size_t pagina = 1;            // from 1, already resolved against the page count
  std::array<double, 4> caja{};      // in user-space points
  dibujante dibujar;
};

// An empty signature field the form already holds, to sign into instead of
// adding a new one: the field, and the widget annotation that shows it (for
// now always the field itself, merged with it).
struct campoPreparado {
  pdf::valor campo;
  pdf::valor widget;
};

// What the PDF signer writes: an approval signature of sub-filter
// ETSI.CAdES.detached.
struct descripcionFirma {
  std::string nombre;    // the signer's name; each text left out when empty
  std::string lugar;
  std::string razon;
  std::string contacto;
  instante cuando{};     // the signature dictionary's M, in the local zone
  funcionHash hash = funcionHash::sha256;
  const firmador* clave = nullptr;  // only its public key is read (the reserved size)
  std::vector<std::string> cadena;  // DER certificates, the signer's first (the reserved size)
  fabricaCMS cms;
  std::optional<apariencia> visible;  // none: an invisible signature
  std::optional<campoPreparado> preparado;  // none: a new field "Signature N"
};

// The PDF signer: appends one incremental update that adds the signature to
// `s`, which already holds the first `largo` bytes of `entrada`, unchanged,
// and `inicio` their digest with the signature's hash function so far (the
// start of the first signed range). `d` is `entrada` opened; only the
// small parts the update needs are read from `entrada` again.
// The Contents hex string is reserved from the key and the certificates and
// built again, with the CMS made again, when the CMS proves larger, up to
// five times. Errors: "el sello es demasiado pequeño" (a rectangle under one
// point wide or high), "la firma no cabe en el espacio reservado",
// "el PDF es demasiado grande para firmarlo", "no se encuentra la tabla de
// referencias del PDF", the callbacks', the source's and the sink's own,
// "PDF ilegible: %v".
resultado_o<void> firmarIncremental(const fuente& entrada, const resumidor& inicio, sumidero& s,
                                    const pdf::documento& d, std::size_t largo, const descripcionFirma& f);

// The appearance check, ISO 32000-1 terms: `viejo` is the input opened,
// `firmado` the signed bytes; with `visible`, `pagina` (from 1) is the stamp
// page. Nothing when the only changes are one more form field at the end of
// the field list and, when visible, one more annotation at the end of the
// stamp page's list. Errors: the reader's, "cambia %.40q", "cambia Version",
// "cambia el número de páginas", "cambia la página del sello",
// "cambia la lista de campos o de anotaciones", "cambia un campo o una anotación".
resultado_o<void> mismoPDF(const pdf::documento& viejo, std::string_view firmado, bool visible,
                           std::size_t pagina);
// The same with the signed PDF already opened.
resultado_o<void> mismoPDF(const pdf::documento& viejo, const pdf::documento& firmado, bool visible,
                           std::size_t pagina);

// The first key (in the order: the old dictionary's sorted keys, then the new
// one's) outside `ignorar` that is missing from either dictionary or whose
// entries differ: "cambia %.40q". Nothing when there is none.
resultado_o<void> mismasClaves(const std::vector<std::string_view>& ignorar, const pdf::valor& viejo,
                               const pdf::valor& nuevo);

// Nothing when `nuevo` is `viejo` with exactly one element added at its end:
// "cambia la lista de campos o de anotaciones" for another length,
// "cambia un campo o una anotación" when an old element changed.
resultado_o<void> unoMas(const pdf::valor& viejo, const pdf::valor& nuevo);

// The two pieces firmarPDF calls, so that tests can put their own in: the
// CMS for a digest of the signed ranges (`cmsCon` by default) and the PDF
// signer (`firmarIncremental` by default).
struct piezasPDF {
  std::function<resultado_o<std::string>(std::string_view resumen, const firmador& clave,
                                         const std::vector<certificado>& cadena, const opcionesCMS& o,
                                         instante cuando)>
      cms;
  std::function<resultado_o<void>(const fuente& entrada, const resumidor& inicio, sumidero& s,
                                  const pdf::documento& d, std::size_t largo, const descripcionFirma& f)>
      firmador = firmarIncremental;
};

// Signs the PDF `datos` with `clave` and the certificates `cadena` (the
// signer's first; the whole chain or only that one), visibly when `estampa`
// is given, at `cuando`. `o` gives the hash, the policy, reason, location and
// contact. Returns the signed PDF, whose prefix is `datos` unchanged.
// Errors: "no es un PDF", the reader's, "el PDF está protegido con contraseña",
// "el PDF está certificado y no admite más firmas", "el PDF no tiene página %d",
// with `o.campo` campoVacio's (pades_interno.hpp),
// the PDF signer's and the CMS builder's,
// "no se firma este PDF, porque al firmarlo cambiaría lo que enseña: %w",
// "PDF ilegible: %v".
resultado_o<std::string> firmarPDF(std::string_view datos, const firmador& clave,
                                   const std::vector<certificado>& cadena, const std::optional<sello>& estampa,
                                   opcionesCMS o, instante cuando);

// firmarPDF reading the PDF from `entrada` and writing the signed PDF to
// `s`: the input is copied to `s` in pieces, digested on its way, before the
// PDF signer appends its update (so the input is the output's unchanged
// prefix by construction); the PDF reader reads the input and the signed
// file in the parts it needs. The same errors, the source's and the sink's.
resultado_o<void> firmarPDF(const fuente& entrada, sumidero& s, const firmador& clave,
                            const std::vector<certificado>& cadena, const std::optional<sello>& estampa,
                            opcionesCMS o, instante cuando);

// firmarPDF with other pieces.
resultado_o<std::string> firmarPDFCon(const piezasPDF& piezas, std::string_view datos, const firmador& clave,
                                      const std::vector<certificado>& cadena,
                                      const std::optional<sello>& estampa, opcionesCMS o, instante cuando);
resultado_o<void> firmarPDFCon(const piezasPDF& piezas, const fuente& entrada, sumidero& s, const firmador& clave,
                               const std::vector<certificado>& cadena, const std::optional<sello>& estampa,
                               opcionesCMS o, instante cuando);

}  // namespace velarta
