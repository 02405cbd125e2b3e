// A document timestamp (ISO 32000-2 §12.8.5, ETSI EN 319 142-1 §5.4.3):
// the PDF signer's incremental update with a DocTimeStamp dictionary whose
// Contents is an RFC 3161 token over the digest of the ByteRange.
#include "base/texto.hpp"
#include "pades/pades.hpp"
#include "pades/pades_interno.hpp"

namespace velarta {

namespace {

// The input must be in `s` before the update is built, because `inicio` carries its digest on into
// the signed range. The check at the end reads back what was written, so when it fails `s` already
// holds the whole output.
resultado_o<void> sellarSinExcepciones(const fuente& entrada, sumidero& s, const sellador& sellar, funcionHash h) {
  const std::size_t largo = static_cast<std::size_t>(entrada.largo());
  auto d = abrirParaActualizar(entrada);
  if (!d) return std::unexpected(d.error());

  descripcionFirma f;
  f.selloDeDocumento = true;
  f.hash = h;
  // Captures by reference, which holds because `f` is used only within this call.
  f.cms = [&](std::string_view resumen) { return sellar(h, resumen); };
  resumidor inicio(h);
  if (auto copiado = copiarEntrada(entrada, largo, s, inicio); !copiado) return copiado;
  if (auto r = firmarIncremental(entrada, inicio, s, *d, largo, f); !r) return r;
  auto escrito = loEscrito(s);
  if (!escrito) return std::unexpected(escrito.error());
  auto nuevo = abrirPDF(*escrito);
  if (!nuevo) return std::unexpected(nuevo.error());
  // Page 0 is never looked up: with `visible` false the comparison returns before the stamp page.
  // The last argument makes it expect exactly one more form field.
  auto diferencia = diferencias(*d, *nuevo, false, 0, true);
  if (!diferencia) return std::unexpected(diferencia.error());
  // The outer result, handled above, is a failed read; this inner one is a real difference.
  if (!*diferencia)
    return fallaCon("no se sella este PDF, porque al sellarlo cambiaría lo que enseña: %w", diferencia->error());
  return {};
}

}  // namespace

resultado_o<void> sellarDocumentoPDF(const fuente& entrada, sumidero& s, const sellador& sellar, funcionHash h) {
  try {
    return sellarSinExcepciones(entrada, s, sellar, h);
  } catch (const std::exception& e) {
    return falla(formato("PDF ilegible: %s", e.what()));
  }
}

}  // namespace velarta
