// What each later update of a PDF did to the revision before it: every
// object it wrote anew judged by what it is — the catalog and the form as
// dictionaries, a page by its annotations, a field, an annotation, an
// appearance — and anything else named as a change to what the pages show.
#include <algorithm>
#include <set>

#include "base/texto.hpp"
#include "pades/pades.hpp"
#include "verificar/verificar_interno.hpp"
#include "verificar/verificar_revisiones.hpp"

namespace velarta {

bool esDeFirma(const pdf::valor& campo) {
  for (pdf::valor c = campo; !c.esNulo(); c = c.clave("Parent"))
    if (c.tiene("FT")) return c.clave("FT").nombre() == "Sig";
  return false;
}

namespace {

std::string nombreObjeto(int n, int g) { return formato("%d %d", n, g); }

// The fields of the form, each read in its revision, and their appearances.
void camposViejos(const vistaDeRevision& v, const pdf::valor& campos, int nivel, std::set<int>& campos_,
                  std::set<int>& apariencias) {
  if (nivel > kProfundidadDeCampos) return;
  const auto lista = v.seguir(campos);
  for (std::size_t i = 0; i < lista.largo(); ++i) {
    const auto entrada = lista.elemento(i);
    if (entrada.esReferencia()) campos_.insert(entrada.numero());
    const auto c = v.seguir(entrada);
    std::vector<int> suyas;
    aparienciasDe(v, c, suyas);
    apariencias.insert(suyas.begin(), suyas.end());
    if (c.tiene("Kids")) camposViejos(v, c.clave("Kids"), nivel + 1, campos_, apariencias);
  }
}

// What the annotations a page gained are.
void anotacionesNuevas(const pdf::valor& viejas, const pdf::valor& nuevas, std::size_t pagina, clasificacion& c) {
  for (std::size_t i = 0; i < viejas.largo(); ++i)
    if (i >= nuevas.largo() || !pdf::mismaEntrada(viejas.elemento(i), nuevas.elemento(i))) {
      c.otros.push_back(formato("las anotaciones de la página %zu", pagina));
      return;
    }
  for (std::size_t i = viejas.largo(); i < nuevas.largo(); ++i) {
    const auto a = nuevas.elemento(i);
    if (a.clave("Subtype").nombre() != "Widget") {
      c.que.insert(formato("una anotación en la página %zu", pagina));
    } else if (esDeFirma(a)) {
      const bool sello = a.clave("V").clave("Type").nombre() == "DocTimeStamp";
      c.que.insert(sello ? "un sello de tiempo del documento" : "una firma");
    } else {
      c.otros.push_back(formato("un campo de formulario nuevo en la página %zu", pagina));
    }
  }
}

// The catalog and the form compared as dictionaries, whichever objects hold
// them (a signer may write both anew): only the form's fields, its flags and
// resources, validation data and the version may change, and the old
// fields must all stay, in order; a new field is a signature, a document
// timestamp, or another change.
void catalogoYFormulario(const pdf::documento& viejo, const pdf::documento& nuevo, clasificacion& c) {
  const auto c0 = viejo.catalogo(), c1 = nuevo.catalogo();
  if (!mismasClaves({"AcroForm", "DSS", "Version", "Extensions", "Perms"}, c0, c1)) {
    c.otros.push_back("el catálogo del documento");
    return;
  }
  if (c1.tiene("DSS") && (!c0.tiene("DSS") || !pdf::mismaEntrada(c0.clave("DSS"), c1.clave("DSS")) ||
                          c0.clave("DSS").contenido() != c1.clave("DSS").contenido()))
    c.que.insert("datos de validación");
  const auto f0 = c0.clave("AcroForm"), f1 = c1.clave("AcroForm");
  if (!mismasClaves({"Fields", "SigFlags", "DR", "NeedAppearances"}, f0, f1)) {
    c.otros.push_back("el formulario");
    return;
  }
  const auto v0 = f0.clave("Fields"), v1 = f1.clave("Fields");
  for (std::size_t i = 0; i < v0.largo(); ++i)
    if (i >= v1.largo() || !pdf::mismaEntrada(v0.elemento(i), v1.elemento(i))) {
      c.otros.push_back("la lista de campos del formulario");
      return;
    }
  for (std::size_t i = v0.largo(); i < v1.largo(); ++i) {
    const auto campo = v1.elemento(i);
    if (!esDeFirma(campo)) {
      c.otros.push_back("un campo de formulario nuevo");
    } else if (campo.clave("V").clave("Type").nombre() == "DocTimeStamp") {
      c.que.insert("un sello de tiempo del documento");
    } else {
      c.que.insert("una firma");
    }
  }
}

// Whether the update left the page tree alone: the same root, no object
// it wrote anew is a Pages node (one with Kids) or an array (which a Kids
// entry may name) before or after, and none it added stands in the tree as
// the later revision reads it (it would fill a kid that named nothing in
// the earlier one: a page added). Then the pages are the same objects in
// the same order, and only the pages it touched need reading.
bool mismoArbol(const revisionLeida& r0, const revisionLeida& r1, const objetosDeLaActualizacion& objetos,
                const paginasPDF& p1) {
  const auto a = r0.vista.seguir(r0.doc.catalogo()).clave("Pages"),
             b = r1.vista.seguir(r1.doc.catalogo()).clave("Pages");
  if (!a.esReferencia() || !pdf::mismaEntrada(a, b)) return false;
  for (const auto& [n, g] : objetos.reescritos)
    for (const auto& o : {r0.doc.objeto(n, g), r1.doc.objeto(n, g)})
      if (o.tiene("Kids") || o.esArreglo()) return false;
  if (objetos.nuevos.empty()) return true;
  const std::set<std::pair<int, int>> nuevos(objetos.nuevos.begin(), objetos.nuevos.end());
  for (const auto& n : p1.nodos)
    if (nuevos.contains(n)) return false;
  for (const auto& p : p1.paginas)
    if (nuevos.contains(p.ref)) return false;
  return true;
}

}  // namespace

clasificacion clasificar(const revisionLeida& r0, const revisionLeida& r1) {
  const pdf::documento &viejo = r0.doc, &nuevo = r1.doc;
  clasificacion c;
  const auto objetos = objetosDe(r0.entradas, r1.entradas);
  const auto& cambiados = objetos.reescritos;
  const auto cat0 = viejo.catalogo(), cat1 = nuevo.catalogo();
  // The earlier revision's pages and what they hold, only when a change
  // needs them; page object -> its number.
  std::map<int, std::size_t> paginas;
  const paginasPDF* p0 = nullptr;
  bool recorridas = false;
  const auto recorrer = [&]() -> bool {
    if (recorridas) return p0 != nullptr;
    recorridas = true;
    const auto &a = r0.paginas(), &b = r1.paginas();
    if (!a || !b) {
      c.otros.push_back("el árbol de páginas");
      return false;
    }
    if (a->paginas.size() != b->paginas.size()) {
      c.otros.push_back(formato("el número de páginas (de %zu a %zu)", a->paginas.size(), b->paginas.size()));
      return false;
    }
    for (std::size_t p = 1; p <= a->paginas.size(); ++p) {
      if (a->paginas[p - 1].ref != b->paginas[p - 1].ref) {
        c.otros.push_back(formato("la página %zu se sustituye por otra", p));
        continue;
      }
      paginas[a->paginas[p - 1].ref.first] = p;
    }
    // What the earlier pages hold, read now that a change needs it.
    p0 = r0.anotadas();
    return p0 != nullptr;
  };
  const auto& p1 = r1.paginas();
  if (!p1) {
    c.otros.push_back("el árbol de páginas");
    return c;
  }
  if (mismoArbol(r0, r1, objetos, *p1)) {
    for (std::size_t p = 1; p <= p1->paginas.size(); ++p) paginas[p1->paginas[p - 1].ref.first] = p;
  } else if (!recorrer()) {
    return c;
  }
  std::set<int> campos, apariencias;
  const auto form0 = cat0.clave("AcroForm");
  camposViejos(r0.vista, form0.clave("Fields"), 0, campos, apariencias);
  catalogoYFormulario(viejo, nuevo, c);
  const int info = viejo.trailer().clave("Info").numero();
  // An object whose entry points at the same bytes of the signed prefix is
  // the same object: only the others are read and compared.
  for (const auto& [n, g] : cambiados) {
    const auto o0 = viejo.objeto(n, g);
    if (o0.esNulo()) continue;
    const auto o1 = nuevo.objeto(n, g);
    if (o0.contenido() == o1.contenido()) continue;
    const std::string tipo = o1.clave("Type").nombre();
    if (tipo == "XRef" || tipo == "ObjStm" || n == info) continue;
    // Judged whole above, whatever their numbers.
    if (n == cat0.numero() || n == cat1.numero() || n == form0.numero() || n == cat1.clave("AcroForm").numero())
      continue;
    if (const auto p = paginas.find(n); p != paginas.end()) {
      if (!mismasClaves({"Annots"}, o0, o1)) {
        c.otros.push_back(formato("la página %zu", p->second));
        continue;
      }
      anotacionesNuevas(o0.clave("Annots"), o1.clave("Annots"), p->second, c);
      continue;
    }
    // Fields are known from the form; the rest is judged by what the pages list.
    if (!campos.contains(n) && !recorrer()) return c;
    const std::set<int> ninguna;
    const auto& listasDeAnotaciones = p0 ? p0->listasDeAnotaciones : ninguna;
    const auto& anotaciones = p0 ? p0->anotaciones : ninguna;
    if (p0) apariencias.insert(p0->apariencias.begin(), p0->apariencias.end());
    if (listasDeAnotaciones.contains(n) || o0.tipo() == pdf::clase::arreglo) {
      // An indirect Annots or Fields array: judged with its page and form.
      bool dePagina = false;
      for (const auto& [num, p] : paginas)
        if (r1.vista.objeto(num, 0).clave("Annots").numero() == n) {
          anotacionesNuevas(o0, o1, p, c);
          dePagina = true;
        }
      if (!dePagina && form0.clave("Fields").numero() != n) c.otros.push_back("el objeto " + nombreObjeto(n, g));
      continue;
    }
    if (campos.contains(n) || (anotaciones.contains(n) && o0.clave("Subtype").nombre() == "Widget")) {
      if (!mismasClaves({"V", "AP", "AS", "M"}, o0, o1)) {
        c.otros.push_back("el campo " + nombreObjeto(n, g));
      } else if (esDeFirma(o1)) {
        c.que.insert("una firma");
      } else {
        c.que.insert("relleno de formulario");
      }
      continue;
    }
    if (anotaciones.contains(n)) {
      c.que.insert("una anotación cambiada");
      continue;
    }
    if (apariencias.contains(n)) {
      c.que.insert("relleno de formulario");
      continue;
    }
    c.otros.push_back("el objeto " + nombreObjeto(n, g));
  }
  return c;
}

}  // namespace velarta
