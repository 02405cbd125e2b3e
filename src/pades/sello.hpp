// The visible stamp of a PAdES signature: its settings as the signing
// options give them (general/opciones_firma reads those), its text from a
// template, and its appearance as a PDF form XObject (ISO 32000-1, 8.10) in
// a standard Type 1 font.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "der/certificado.hpp"
#include "der/nombre.hpp"
#include "base/error.hpp"
#include "p12/firmante.hpp"
#include "base/hora.hpp"

namespace velarta {

// The stamp's settings as written, checked by selloDe.
struct ajustesSello {
  std::string plantilla;                // the text template; may be empty
  std::string familia;                  // "1": Helvetica, anything else Courier
  std::string tamano;                   // font size in points, 1 to 72; empty: 12
  std::string borde;                    // "1": a border
  std::string pagina;                   // 1 and up, -1 and down; empty: the first
  std::array<std::string, 4> posicion;  // lower-left x and y, upper-right x and y
  std::string razon, lugar, contacto;   // the template's $$REASON$$, $$LOCATION$$, $$CONTACT$$
};

// One visible stamp.
struct sello {
  std::string texto;             // variables already replaced; may hold line breaks
  int pagina = 1;                // 1 and up from the start, -1 and down from the end
  std::array<double, 4> caja{};  // lower-left x, lower-left y, upper-right x, upper-right y
  double letra = 0;              // font size in points; 0 stands for 12
  bool helvetica = false;        // Helvetica, otherwise Courier
  bool borde = false;            // a border, and the text centred vertically

  // The advance width of `c` in thousandths of the font size: Courier 600;
  // Helvetica after the standard core-font metrics, a character above 126
  // counted as the first character of its canonical decomposition, 556 for
  // anything outside 32–126.
  int anchoDe(char32_t c) const;

  // The stamp's lines: paragraphs at CR LF, CR and LF, each broken greedily
  // at the last space (or inside a word longer than a line) so that no line
  // is wider than `ancho` thousandths of the font size.
  std::vector<std::string> partir(double ancho) const;

  // The appearance object (a form XObject dictionary and its stream) for the
  // rectangle `r`. Never fails; the result type is the PDF signer's.
  resultado_o<std::string> dibujar(const std::array<double, 4>& r) const;
};

// The stamp the settings ask for, or none when the lower-left x is empty.
// `cert` is the signer's certificate, `cuando` the signing time. Errors: the
// template's, "tamaño de letra no válido: %s", "posición del sello no
// válida: %s" (LowerLeftX, LowerLeftY, UpperRightX or UpperRightY), "posición
// del sello no válida", "página del sello no admitida: %s".
resultado_o<std::optional<sello>> selloDe(const ajustesSello& a, const certificado& cert, instante cuando);

// The template with its variables replaced ($$SUBJECTCN$$, $$SIGNDATE=…$$ …);
// "el texto del sello lleva una variable desconocida" when "$$" is left.
// The reason, location and contact come from `a`.
resultado_o<std::string> textoSello(std::string_view plantilla, const ajustesSello& a, const certificado& cert,
                                    instante cuando);

}  // namespace velarta
