// The empty signature field a prepared form holds for its signer: found by
// its fully qualified name (ISO 32000-1, 12.7.3.2), and refused by that name
// when it is missing, of another type or already signed.
#include <algorithm>
#include <vector>

#include "base/texto.hpp"
#include "pades/pades_interno.hpp"

namespace velarta {

namespace {

// Whether the kids of a field are fields (they have a partial name T) rather
// than its widget annotations (12.7.3.1).
bool hijosSonCampos(const pdf::valor& hijos) {
  for (std::size_t i = 0; i < hijos.largo(); ++i)
    if (hijos.elemento(i).tiene("T")) return true;
  return false;
}

struct hallado {
  pdf::valor campo;
  bool firma = false;  // its field type, inherited when absent, is Sig
  bool terminal = false;
};

// The field named `nombre` in the tree under `campos` (already known to reach
// no object twice), or none.
std::optional<hallado> buscar(const pdf::valor& campos, std::string_view nombre) {
  struct pendiente {
    pdf::valor lista;
    std::string padre;
    bool firma;
  };
  std::vector<pendiente> pendientes{{campos, "", false}};
  while (!pendientes.empty()) {
    const pendiente p = std::move(pendientes.back());
    pendientes.pop_back();
    for (std::size_t i = 0; i < p.lista.largo(); ++i) {
      const auto campo = p.lista.elemento(i);
      if (!campo.esDiccionario()) continue;
      const auto ft = campo.clave("FT");
      const bool firma = ft.esNulo() ? p.firma : ft.nombre() == "Sig";
      std::string completo = p.padre;
      if (campo.tiene("T")) completo += (completo.empty() ? "" : ".") + campo.clave("T").cadenaUTF8();
      const auto hijos = campo.clave("Kids");
      const bool terminal = !hijosSonCampos(hijos);
      if (completo == nombre && campo.tiene("T")) return hallado{campo, firma, terminal};
      if (!terminal) pendientes.push_back({hijos, completo, firma});
    }
  }
  return std::nullopt;
}

// The page (from 1) whose Annots list `widget`, or 0.
std::size_t paginaDe(const pdf::documento& d, const pdf::valor& widget) {
  for (std::size_t n = 1; n <= d.paginas(); ++n) {
    const auto anotaciones = d.pagina(n).clave("Annots");
    for (std::size_t i = 0; i < anotaciones.largo(); ++i) {
      const auto a = anotaciones.elemento(i);
      if (a.esReferencia() && a.numero() == widget.numero() && a.generacion() == widget.generacion()) return n;
    }
  }
  return 0;
}

}  // namespace

resultado_o<campoHallado> campoVacio(const pdf::documento& d, std::string_view nombre, bool visible) {
  const auto citado = "«" + mostrar(nombre) + "»";
  const auto h = buscar(d.catalogo().clave("AcroForm").clave("Fields"), nombre);
  if (auto e = pdf::estado(d); !e) return std::unexpected(e.error());
  if (!h) return falla("el PDF no tiene ningún campo " + citado);
  if (!h->firma || !h->terminal) return falla("el campo " + citado + " del PDF no es un campo de firma");
  if (!h->campo.clave("V").esNulo()) return falla("el campo de firma " + citado + " del PDF ya está firmado");
  if (!h->campo.esReferencia())
    return falla("PDF ilegible: el campo de firma " + citado + " no es un objeto del archivo");
  // Only a field merged with its widget (12.7.3.1), as forms prepare them:
  // the signature of a field whose widgets are its kids is not found by
  // every verifier (poppler looks for it in the widget).
  if (h->campo.tiene("Kids"))
    return falla("el campo de firma " + citado + " del PDF tiene sus widgets aparte y no se puede rellenar");
  campoHallado r;
  r.c.campo = h->campo;
  r.c.widget = h->campo;
  if (auto e = pdf::estado(d); !e) return std::unexpected(e.error());
  if (!visible) return r;
  r.pagina = paginaDe(d, r.c.widget);
  const auto rect = r.c.widget.clave("Rect");
  if (auto e = pdf::estado(d); !e) return std::unexpected(e.error());
  if (r.pagina == 0) return falla("el campo de firma " + citado + " no está en ninguna página del PDF");
  if (rect.largo() != 4) return falla("el campo de firma " + citado + " no tiene un rectángulo válido");
  double v[4];
  for (std::size_t i = 0; i < 4; ++i) v[i] = rect.elemento(i).numeroReal();
  r.caja = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
  return r;
}

}  // namespace velarta
