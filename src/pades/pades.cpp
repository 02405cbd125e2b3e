// Signing a PDF: the checks before the PDF signer runs (a PDF, not
// encrypted, not certified against changes, the stamp's page there), the
// input copied as the output's prefix, and the check after (nothing shown
// changed).
#include "pades/pades.hpp"

#include <cmath>
#include <cstring>
#include <exception>
#include <set>
#include <utility>
#include <vector>

#include "cades/cades_sello.hpp"
#include "pades/pades_interno.hpp"
#include "base/texto.hpp"

namespace velarta {

namespace {

// Hex digits kept for a signature timestamp: a token of 8 KiB, which holds
// an authority's certificate and two issuers of ordinary size with room to
// spare; a larger one costs one more attempt.
constexpr std::size_t kReservaSello = 2 * 8192;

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

// ISO 32000-1, 12.7.3.1: the field tree is a tree. A form whose Kids reach
// one field again (listed twice at each of a few dozen levels) has paths by
// the million, and a verifier that walks them never ends: the tree is walked
// once, each object at most once, and an object reached twice is refused.
resultado_o<void> comprobarArbolDeCampos(const pdf::documento& d) {
  std::set<std::pair<int, int>> vistos;
  std::vector<pdf::valor> pendientes{d.catalogo().clave("AcroForm").clave("Fields")};
  while (!pendientes.empty()) {
    const pdf::valor lista = std::move(pendientes.back());
    pendientes.pop_back();
    for (std::size_t i = 0; i < lista.largo(); ++i) {
      const auto campo = lista.elemento(i);
      if (campo.esReferencia() && !vistos.insert({campo.numero(), campo.generacion()}).second)
        return falla(formato("PDF ilegible: el árbol de campos llega dos veces al objeto %d %d", campo.numero(),
                             campo.generacion()));
      if (campo.esDiccionario() && campo.tiene("Kids")) pendientes.push_back(campo.clave("Kids"));
    }
    if (auto e = pdf::estado(d); !e) return e;
  }
  return {};
}

// The stamp's page counted from 1: p itself when positive, from the end when
// negative (-1 is the last page); 0 when outside the document.
std::size_t paginaDelSello(int p, std::size_t n) {
  const long long r = p > 0 ? p : static_cast<long long>(n) + 1 + p;
  return r >= 1 && r <= static_cast<long long>(n) ? static_cast<std::size_t>(r) : 0;
}

}  // namespace

resultado_o<pdf::documento> abrirPDF(const fuente& f) {
  if (const auto m = f.enMemoria()) return pdf::abrir(*m);
  return pdf::abrirPorPartes(
      [&f](unsigned long long desde, char* destino, std::size_t n) {
        std::size_t hecho = 0;
        auto r = f.recorrer(desde, n, [&](std::string_view pieza) -> resultado_o<void> {
          std::memcpy(destino + hecho, pieza.data(), pieza.size());
          hecho += pieza.size();
          return {};
        });
        return r.has_value();
      },
      f.largo());
}

resultado_o<pdf::documento> abrirParaActualizar(const fuente& entrada) {
  const std::size_t largo = static_cast<std::size_t>(entrada.largo());
  auto principio = entrada.leer(0, std::min<std::size_t>(largo, 5));
  if (!principio) return std::unexpected(principio.error());
  if (largo <= 4 || !principio->starts_with("%PDF-")) return falla("no es un PDF");
  auto d = abrirPDF(entrada);
  if (!d) return std::unexpected(d.error());
  const bool cifrado = !d->trailer().clave("Encrypt").esNulo();
  if (auto e = pdf::estado(*d); !e) return std::unexpected(e.error());
  if (cifrado) return falla("el PDF está protegido con contraseña");
  return d;
}

resultado_o<fuente> loEscrito(sumidero& s) {
  if (const auto escrito = s.escritoEnMemoria()) return fuente::deBytes(*escrito);
  auto ruta = s.rutaEscrita();
  if (!ruta) return std::unexpected(ruta.error());
  return fuente::abrir(*ruta);
}

resultado_o<void> copiarEntrada(const fuente& entrada, std::size_t largo, sumidero& s, resumidor& inicio) {
  s.reservar(largo + 64 * 1024);
  return entrada.recorrer(0, largo, [&](std::string_view pieza) -> resultado_o<void> {
    inicio.anadir(pieza);
    return s.escribir(pieza);
  });
}

namespace {

resultado_o<void> firmarSinExcepciones(const piezasPDF& piezas, const fuente& entrada, sumidero& s,
                                       const firmador& clave, const std::vector<certificado>& cadena,
                                       const std::optional<sello>& estampa, opcionesCMS o, instante cuando) {
  const std::size_t largo = static_cast<std::size_t>(entrada.largo());
  auto d = abrirParaActualizar(entrada);
  if (!d) return std::unexpected(d.error());
  const bool bloqueado = certificado1(*d);
  if (auto e = pdf::estado(*d); !e) return std::unexpected(e.error());
  if (bloqueado) return falla("el PDF está certificado y no admite más firmas");
  // The page tree is read before anything is built (the widget's page, the
  // check afterwards): a tree that reaches a node twice is refused here.
  (void)d->paginas();
  if (auto e = pdf::estado(*d); !e) return std::unexpected(e.error());
  if (auto e = comprobarArbolDeCampos(*d); !e) return e;

  descripcionFirma f;
  f.nombre = cadena.empty() ? "" : cadena[0].nombreComunSujeto();
  f.lugar = o.lugar;
  f.razon = o.razon;
  f.contacto = o.contacto;
  f.cuando = cuando;
  f.hash = o.hash;
  f.clave = &clave;
  for (const auto& c : cadena) f.cadena.push_back(c.der());
  const auto dibujar = [&estampa](const std::array<double, 4>& r) { return estampa->dibujar(r); };
  if (!o.campo.empty()) {
    // The form's own field: its widget says where the stamp goes.
    auto c = campoVacio(*d, o.campo, estampa.has_value());
    if (!c) return std::unexpected(c.error());
    f.preparado = c->c;
    if (estampa) f.visible = apariencia{c->pagina, c->caja, dibujar};
  } else if (estampa) {
    const std::size_t n = d->paginas();
    if (auto e = pdf::estado(*d); !e) return std::unexpected(e.error());
    const std::size_t p = paginaDelSello(estampa->pagina, n);
    if (p == 0) return falla(formato("el PDF no tiene página %d", estampa->pagina));
    f.visible = apariencia{p, estampa->caja, dibujar};
  }
  o.enPDF = true;
  f.cms = [&](std::string_view resumen) -> resultado_o<std::string> {
    auto cms = piezas.cms(resumen, clave, cadena, o, cuando);
    if (!cms || !o.sellar) return cms;
    return conSelloDeTiempo(*cms, o.sellar, o.hash);
  };
  if (o.sellar) f.sello = kReservaSello;

  resumidor inicio(o.hash);
  if (auto copiado = copiarEntrada(entrada, largo, s, inicio); !copiado) return copiado;
  if (auto r = piezas.firmador(entrada, inicio, s, *d, largo, f); !r) return std::unexpected(r.error());
  auto firmado = loEscrito(s);
  if (!firmado) return std::unexpected(firmado.error());
  auto nuevo = abrirPDF(*firmado);
  if (!nuevo) return std::unexpected(nuevo.error());
  auto diferencia =
      diferencias(*d, *nuevo, f.visible.has_value(), f.visible ? f.visible->pagina : 0, !f.preparado.has_value());
  if (!diferencia) return std::unexpected(diferencia.error());
  if (!*diferencia)
    return fallaCon("no se firma este PDF, porque al firmarlo cambiaría lo que enseña: %w", diferencia->error());
  return {};
}

}  // namespace

resultado_o<void> firmarPDFCon(const piezasPDF& piezas, const fuente& entrada, sumidero& s, const firmador& clave,
                               const std::vector<certificado>& cadena, const std::optional<sello>& estampa,
                               opcionesCMS o, instante cuando) {
  // The reader answers failures as values; what still throws (qpdf from a
  // callback, the allocator) ends the signing the same way a failed read does.
  try {
    return firmarSinExcepciones(piezas, entrada, s, clave, cadena, estampa, std::move(o), cuando);
  } catch (const std::exception& e) {
    return falla(formato("PDF ilegible: %s", e.what()));
  }
}

resultado_o<std::string> firmarPDFCon(const piezasPDF& piezas, std::string_view datos, const firmador& clave,
                                      const std::vector<certificado>& cadena, const std::optional<sello>& estampa,
                                      opcionesCMS o, instante cuando) {
  auto s = sumidero::memoria();
  if (auto r = firmarPDFCon(piezas, fuente::deBytes(datos), s, clave, cadena, estampa, std::move(o), cuando); !r)
    return std::unexpected(r.error());
  return s.tomar();
}

}  // namespace velarta
