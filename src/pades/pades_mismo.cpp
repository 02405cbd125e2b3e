// The check that a signed PDF shows what its input showed: the only changes
// allowed are one more form field at the end of the field list and, for a
// visible signature, one more annotation at the end of the stamp page's list.
#include <algorithm>

#include "pades/pades.hpp"
#include "pades/pades_interno.hpp"
#include "base/texto.hpp"

namespace velarta {

namespace {

// The canonical text of an entry that may be absent ("" then).
std::string textoDe(const pdf::valor& d, std::string_view clave) {
  return d.tiene(clave) ? d.clave(clave).texto() : "";
}

// Nothing when `nuevo` is `viejo` with the same elements in the same order.
resultado_o<void> mismaLista(const pdf::valor& viejo, const pdf::valor& nuevo) {
  if (nuevo.largo() != viejo.largo()) return falla("cambia la lista de campos o de anotaciones");
  for (std::size_t i = 0; i < viejo.largo(); ++i)
    if (!pdf::mismaEntrada(viejo.elemento(i), nuevo.elemento(i))) return falla("cambia un campo o una anotación");
  return {};
}

resultado_o<void> comparar(const pdf::documento& viejo, const pdf::documento& nuevo, bool visible, std::size_t pagina,
                           bool campoNuevo) {
  const auto c0 = viejo.catalogo();
  const auto c1 = nuevo.catalogo();
  if (auto r = mismasClaves({"AcroForm", "Version"}, c0, c1); !r) return r;
  const auto f0 = c0.clave("AcroForm");
  const auto f1 = c1.clave("AcroForm");
  if (auto r = mismasClaves({"Fields", "SigFlags"}, f0, f1); !r) return r;
  const auto campos0 = f0.clave("Fields"), campos1 = f1.clave("Fields");
  if (auto r = campoNuevo ? unoMas(campos0, campos1) : mismaLista(campos0, campos1); !r) return r;
  // A Version only the new catalog has is the PDF signer's own 1.5.
  if (c0.tiene("Version") && !c0.clave("Version").texto().empty() && textoDe(c1, "Version") != textoDe(c0, "Version"))
    return falla("cambia Version");
  if (viejo.paginas() != nuevo.paginas()) return falla("cambia el número de páginas");
  if (!visible) return {};
  const auto p0 = viejo.pagina(pagina);
  const auto p1 = nuevo.pagina(pagina);
  if (!p0.esReferencia() || !p1.esReferencia() || p0.numero() != p1.numero() || p0.generacion() != p1.generacion() ||
      !p0.esDiccionario())
    return falla("cambia la página del sello");
  if (auto r = mismasClaves({"Annots"}, p0, p1); !r) return r;
  if (!campoNuevo) return mismaLista(p0.clave("Annots"), p1.clave("Annots"));
  return unoMas(p0.clave("Annots"), p1.clave("Annots"));
}

}  // namespace

resultado_o<void> mismasClaves(const std::vector<std::string_view>& ignorar, const pdf::valor& viejo,
                               const pdf::valor& nuevo) {
  auto claves = viejo.claves();
  const auto otras = nuevo.claves();
  claves.insert(claves.end(), otras.begin(), otras.end());
  for (const auto& k : claves) {
    if (std::find(ignorar.begin(), ignorar.end(), k) != ignorar.end()) continue;
    if (!viejo.tiene(k) || !nuevo.tiene(k) || !pdf::mismaEntrada(viejo.clave(k), nuevo.clave(k)))
      return falla("cambia " + citar(k, 40));
  }
  return {};
}

resultado_o<void> unoMas(const pdf::valor& viejo, const pdf::valor& nuevo) {
  const std::size_t n = viejo.largo();
  if (nuevo.largo() != n + 1) return falla("cambia la lista de campos o de anotaciones");
  for (std::size_t i = 0; i < n; ++i)
    if (!pdf::mismaEntrada(viejo.elemento(i), nuevo.elemento(i))) return falla("cambia un campo o una anotación");
  return {};
}

resultado_o<resultado_o<void>> diferencias(const pdf::documento& viejo, const pdf::documento& nuevo, bool visible,
                                           std::size_t pagina, bool campoNuevo) {
  auto r = comparar(viejo, nuevo, visible, pagina, campoNuevo);
  // A difference seen through a failed read is no difference: the failure wins.
  if (auto e = pdf::estado(viejo); !e) return std::unexpected(e.error());
  if (auto e = pdf::estado(nuevo); !e) return std::unexpected(e.error());
  return r;
}

resultado_o<resultado_o<void>> diferencias(const pdf::documento& viejo, std::string_view firmado, bool visible,
                                           std::size_t pagina) {
  auto nuevo = pdf::abrir(firmado);
  if (!nuevo) return std::unexpected(nuevo.error());
  return diferencias(viejo, *nuevo, visible, pagina);
}

resultado_o<void> mismoPDF(const pdf::documento& viejo, const pdf::documento& firmado, bool visible,
                           std::size_t pagina) {
  auto r = diferencias(viejo, firmado, visible, pagina);
  if (!r) return std::unexpected(r.error());
  return *r;
}

resultado_o<void> mismoPDF(const pdf::documento& viejo, std::string_view firmado, bool visible, std::size_t pagina) {
  auto r = diferencias(viejo, firmado, visible, pagina);
  if (!r) return std::unexpected(r.error());
  return *r;
}

}  // namespace velarta
