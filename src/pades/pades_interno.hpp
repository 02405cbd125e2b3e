// What the pieces of the PAdES unit share and nobody else needs.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.hpp"
#include "pdf/pdf.hpp"

namespace velarta {

// mismoPDF with the two kinds of failure apart: the outer error is the
// reader's (the signed bytes do not open, or a read failed), the inner one a
// difference in what the PDF shows.
resultado_o<resultado_o<void>> diferencias(const pdf::documento& viejo, std::string_view firmado, bool visible,
                                           std::size_t pagina);

}  // namespace velarta

#include <string>

#include "der/certificado.hpp"

namespace velarta {

// The last common-name value of the subject of `c` ("" without one).
std::string nombreComunDe(const certificado& c);

}  // namespace velarta
