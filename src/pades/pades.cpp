// Signing a PDF: the checks before the PDF signer runs (a PDF, not
// encrypted, not certified against changes, the stamp's page there) and
// after (the input kept as prefix, nothing shown changed).
#include "pades/pades.hpp"

#include <cmath>
#include <exception>

#include "pades/pades_interno.hpp"
#include "base/texto.hpp"

namespace velarta {

namespace {

// Whether a DocMDP signature (ISO 32000-1, 12.8.2.2) forbids any change:
// TransformParams P 1 in one of its signature references. A real counts
// truncated towards zero; anything else counts as 0.
bool certificado1(const pdf::documento& d) {
  const auto referencias = d.catalogo().clave("Perms").clave("DocMDP").clave("Reference");
  for (std::size_t i = 0; i < referencias.largo(); ++i) {
    const auto p = referencias.elemento(i).clave("TransformParams").clave("P");
    double nivel = 0;
    if (p.tipo() == pdf::clase::entero)
      nivel = static_cast<double>(p.entero());
    else if (p.tipo() == pdf::clase::real)
      nivel = std::trunc(p.numeroReal());
    if (nivel == 1) return true;
  }
  return false;
}

// The stamp's page counted from 1: p itself when positive, from the end when
// negative (-1 is the last page); 0 when outside the document.
std::size_t paginaDelSello(int p, std::size_t n) {
  const long long r = p > 0 ? p : static_cast<long long>(n) + 1 + p;
  return r >= 1 && r <= static_cast<long long>(n) ? static_cast<std::size_t>(r) : 0;
}

resultado_o<std::string> firmarSinExcepciones(const piezasPDF& piezas, std::string_view datos, const firmador& clave,
                                              const std::vector<certificado>& cadena,
                                              const std::optional<sello>& estampa, opcionesCMS o, instante cuando) {
  if (datos.size() <= 4 || !datos.starts_with("%PDF-")) return falla("no es un PDF");
  auto d = pdf::abrir(datos);
  if (!d) return std::unexpected(d.error());
  const bool cifrado = !d->trailer().clave("Encrypt").esNulo();
  if (auto e = pdf::estado(*d); !e) return std::unexpected(e.error());
  if (cifrado) return falla("el PDF está protegido con contraseña");
  const bool bloqueado = certificado1(*d);
  if (auto e = pdf::estado(*d); !e) return std::unexpected(e.error());
  if (bloqueado) return falla("el PDF está certificado y no admite más firmas");
  // The page tree is read before anything is built (the widget's page, the
  // check afterwards): a tree that reaches a node twice is refused here.
  (void)d->paginas();
  if (auto e = pdf::estado(*d); !e) return std::unexpected(e.error());

  descripcionFirma f;
  f.nombre = cadena.empty() ? "" : cadena[0].nombreComunSujeto();
  f.lugar = o.lugar;
  f.razon = o.razon;
  f.contacto = o.contacto;
  f.cuando = cuando;
  f.hash = o.hash;
  f.clave = &clave;
  for (const auto& c : cadena) f.cadena.push_back(c.der());
  if (estampa) {
    const std::size_t n = d->paginas();
    if (auto e = pdf::estado(*d); !e) return std::unexpected(e.error());
    const std::size_t p = paginaDelSello(estampa->pagina, n);
    if (p == 0) return falla(formato("el PDF no tiene página %d", estampa->pagina));
    f.visible = apariencia{p, estampa->caja, [&estampa](const std::array<double, 4>& r) { return estampa->dibujar(r); }};
  }
  o.enPDF = true;
  f.cms = [&](std::string_view antes, std::string_view despues) {
    resumidor r(o.hash);
    r.anadir(antes);
    r.anadir(despues);
    return piezas.cms(r.terminar(), clave, cadena, o, cuando);
  };

  salida s;
  if (auto r = piezas.firmador(datos, s, *d, datos.size(), f); !r) return std::unexpected(r.error());
  const auto& firmado = s.b();
  if (firmado.size() < datos.size() || std::string_view(firmado).substr(0, datos.size()) != datos)
    return falla("la firma alteró el documento original");
  auto diferencia = diferencias(*d, firmado, f.visible.has_value(), f.visible ? f.visible->pagina : 0);
  if (!diferencia) return std::unexpected(diferencia.error());
  if (!*diferencia) return fallaCon("no se firma este PDF, porque al firmarlo cambiaría lo que enseña: %w", diferencia->error());
  return s.tomar();
}

}  // namespace

resultado_o<std::string> firmarPDFCon(const piezasPDF& piezas, std::string_view datos, const firmador& clave,
                                      const std::vector<certificado>& cadena,
                                      const std::optional<sello>& estampa, opcionesCMS o, instante cuando) {
  // The reader answers failures as values; what still throws (qpdf from a
  // callback, the allocator) ends the signing the same way a failed read does.
  try {
    return firmarSinExcepciones(piezas, datos, clave, cadena, estampa, std::move(o), cuando);
  } catch (const std::exception& e) {
    return falla(formato("PDF ilegible: %s", e.what()));
  }
}

}  // namespace velarta
