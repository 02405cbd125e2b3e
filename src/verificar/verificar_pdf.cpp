// PAdES (ETSI EN 319 142-1): each signature dictionary's byte ranges, the
// CMS inside, and what every later incremental update did to the signed
// revision — another signature, a document timestamp or validation data,
// form filling, an annotation — or any other change to what the pages show,
// which makes the earlier signature not valid.
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "base/texto.hpp"
#include "der/der.hpp"
#include "pades/pades.hpp"
#include "pdf/pdf.hpp"
#include "verificar/verificar_interno.hpp"
#include "verificar/verificar_paginas.hpp"

namespace velarta {

namespace {

// Fields nest (ISO 32000-1, 12.7.3.1); deeper trees are not walked.
constexpr int kProfundidadDeCampos = 32;
// Validation data read from the DSS per array: more than any chain needs.
constexpr std::size_t kMaximoDeDatosDSS = 1000;

struct campoDeFirma {
  pdf::valor v;  // the signature dictionary
  std::string nombre;
};

bool esDeFirma(const pdf::valor& campo) {
  for (pdf::valor c = campo; !c.esNulo(); c = c.clave("Parent"))
    if (c.tiene("FT")) return c.clave("FT").nombre() == "Sig";
  return false;
}

void camposDeFirma(const pdf::valor& campos, int nivel, std::vector<campoDeFirma>& salida) {
  if (nivel > kProfundidadDeCampos) return;
  for (std::size_t i = 0; i < campos.largo(); ++i) {
    const auto c = campos.elemento(i);
    if (c.tiene("Kids")) camposDeFirma(c.clave("Kids"), nivel + 1, salida);
    if (esDeFirma(c) && c.clave("V").esDiccionario()) salida.push_back({c.clave("V"), c.clave("T").cadenaUTF8()});
  }
}

// "D:YYYYMMDDHHmmSS+HH'mm'" (ISO 32000-1, 7.9.4), read as far as it goes.
std::optional<instante> fechaPDF(std::string t) {
  if (t.starts_with("D:")) t = t.substr(2);
  int v[6] = {0, 1, 1, 0, 0, 0};
  const int largos[6] = {4, 2, 2, 2, 2, 2};
  std::size_t p = 0;
  for (int i = 0; i < 6 && p + largos[i] <= t.size(); ++i) {
    int n = 0;
    for (int k = 0; k < largos[i]; ++k) {
      if (!std::isdigit(static_cast<unsigned char>(t[p + k]))) return std::nullopt;
      n = n * 10 + (t[p + k] - '0');
    }
    v[i] = n;
    p += largos[i];
  }
  int desfase = 0;
  if (p + 3 <= t.size() && (t[p] == '+' || t[p] == '-')) {
    const int h = (t[p + 1] - '0') * 10 + (t[p + 2] - '0');
    int m = 0;
    if (p + 6 <= t.size() && t[p + 3] == '\'') m = (t[p + 4] - '0') * 10 + (t[p + 5] - '0');
    desfase = (t[p] == '-' ? -1 : 1) * (h * 60 + m);
  }
  const std::chrono::year_month_day f{std::chrono::year(v[0]), std::chrono::month(static_cast<unsigned>(v[1])),
                                      std::chrono::day(static_cast<unsigned>(v[2]))};
  return instanteDe(f, v[3], v[4], v[5], desfase);
}

// Where each revision of the file ends: after each "%%EOF" and its end of line.
resultado_o<std::vector<std::uint64_t>> finesDeRevision(const fuente& f) {
  std::vector<std::uint64_t> fines;
  std::string cola;  // the last bytes of the previous piece, for a marker split between two
  std::uint64_t base = 0;
  auto r = f.recorrer(0, f.largo(), [&](std::string_view pieza) -> resultado_o<void> {
    const std::string juntos = cola + std::string(pieza);
    const std::uint64_t inicio = base - cola.size();
    for (std::size_t p = juntos.find("%%EOF"); p != std::string::npos; p = juntos.find("%%EOF", p + 1))
      if (p + 5 > cola.size() || p + 5 == cola.size()) fines.push_back(inicio + p + 5);
    cola = juntos.substr(juntos.size() > 4 ? juntos.size() - 4 : 0);
    base += pieza.size();
    return {};
  });
  if (!r) return std::unexpected(r.error());
  std::sort(fines.begin(), fines.end());
  fines.erase(std::unique(fines.begin(), fines.end()), fines.end());
  // An end of line after the marker belongs to the revision.
  for (auto& fin : fines) {
    auto resto = f.leer(fin, std::min<std::uint64_t>(2, f.largo() - fin));
    if (!resto) return std::unexpected(resto.error());
    if (resto->starts_with("\r\n"))
      fin += 2;
    else if (!resto->empty() && ((*resto)[0] == '\n' || (*resto)[0] == '\r'))
      fin += 1;
  }
  return fines;
}

// What one later update did to the revision before it.
struct clasificacion {
  std::set<std::string> que;       // "una firma", "una anotación"…
  std::vector<std::string> otros;  // the objects of any other change
};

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

// A revision as the comparison reads it; its pages walked when asked for.
struct revisionLeida {
  const pdf::documento& doc;
  const entradasPDF& entradas;
  const vistaDeRevision& vista;
  std::function<const std::optional<paginasPDF>&()> paginas;
};

// The objects that existed before the update and that it wrote anew.
std::vector<std::pair<int, int>> reescritos(const revisionLeida& r0, const revisionLeida& r1) {
  std::vector<std::pair<int, int>> r;
  for (const auto& [clave, e] : r1.entradas)
    if (r0.entradas.contains(clave) && !mismoLugar(r0.entradas, r1.entradas, clave.first, clave.second))
      r.push_back(clave);
  return r;
}

// Whether the update left the page tree alone: the same root, and no
// object it wrote anew is a Pages node (one with Kids) or an array (which
// a Kids entry may name) before or after. Then the pages are the same
// objects in the same order, and only the pages it touched need reading.
bool mismoArbol(const revisionLeida& r0, const revisionLeida& r1, const std::vector<std::pair<int, int>>& objetos) {
  const auto a = r0.vista.seguir(r0.doc.catalogo()).clave("Pages"),
             b = r1.vista.seguir(r1.doc.catalogo()).clave("Pages");
  if (!a.esReferencia() || !pdf::mismaEntrada(a, b)) return false;
  for (const auto& [n, g] : objetos)
    for (const auto& o : {r0.doc.objeto(n, g), r1.doc.objeto(n, g)})
      if (o.tiene("Kids") || o.esArreglo()) return false;
  return true;
}

clasificacion clasificar(const revisionLeida& r0, const revisionLeida& r1) {
  const pdf::documento &viejo = r0.doc, &nuevo = r1.doc;
  clasificacion c;
  const auto cambiados = reescritos(r0, r1);
  const auto cat0 = viejo.catalogo(), cat1 = nuevo.catalogo();
  // The walk of both trees, only when a change needs it: page object -> its number.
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
    p0 = &*a;
    return true;
  };
  const bool intacto = mismoArbol(r0, r1, cambiados);
  if (!intacto && !recorrer()) return c;
  const auto paginaDe = [&](int n, int g) -> std::optional<std::size_t> {
    if (!intacto) {
      const auto i = paginas.find(n);
      return i == paginas.end() ? std::nullopt : std::optional(i->second);
    }
    return numeroDePagina(r1.vista, {n, g});
  };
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
    if (const auto p = paginaDe(n, g)) {
      if (!mismasClaves({"Annots"}, o0, o1)) {
        c.otros.push_back(formato("la página %zu", *p));
        continue;
      }
      anotacionesNuevas(o0.clave("Annots"), o1.clave("Annots"), *p, c);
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

class revisiones {
 public:
  explicit revisiones(const fuente& f) : f_(f) {}
  // The file up to `fin` opened as a PDF (the revision that ends there).
  resultado_o<const pdf::documento*> hasta(std::uint64_t fin) {
    if (auto i = abiertas_.find(fin); i != abiertas_.end()) return &i->second.doc;
    auto d = pdf::abrirPorPartes(
        [this, fin](unsigned long long desde, char* destino, std::size_t n) {
          if (desde + n > fin) return false;
          auto b = f_.leer(desde, n);
          if (!b || b->size() != n) return false;
          std::copy(b->begin(), b->end(), destino);
          return true;
        },
        fin);
    if (!d) return std::unexpected(d.error());
    auto& a = abiertas_.emplace(fin, abierta{std::move(*d)}).first->second;
    a.entradas = entradasDe(a.doc);
    return &a.doc;
  }
  // Where the file's revisions end (the last at its length), for leida().
  void fijarFines(std::vector<std::uint64_t> fines) { fines_ = std::move(fines); }
  // The revision that ends at `fin` read through the last one. Errors: the opening's.
  resultado_o<revisionLeida> leida(std::uint64_t fin) {
    auto a = abrirVista(fin);
    if (!a) return std::unexpected(a.error());
    return revisionLeida{(*a)->doc, (*a)->entradas, *(*a)->vista,
                         [this, fin]() -> const std::optional<paginasPDF>& { return paginasHasta(fin); }};
  }
  // The pages of the revision that ends at `fin`, taken from the next
  // revision's where the update between them left them alone: the last is
  // walked first, the others from it (without recursion: a file may end many).
  const std::optional<paginasPDF>& paginasHasta(std::uint64_t fin) {
    std::vector<std::uint64_t> camino{fin};
    for (auto i = std::upper_bound(fines_.begin(), fines_.end(), fin); i != fines_.end() && *i < f_.largo(); ++i)
      camino.push_back(*i);
    if (fin < f_.largo()) camino.push_back(f_.largo());
    const abierta* despues = nullptr;
    for (auto i = camino.rbegin(); i != camino.rend(); ++i) {
      auto a = abrirVista(*i);
      if (!a) {
        despues = nullptr;
        continue;
      }
      if (!(*a)->paginas)
        (*a)->paginas = despues && *despues->paginas ? paginasDe(*(*a)->vista, &**despues->paginas, &despues->entradas)
                                                     : paginasDe(*(*a)->vista);
      despues = *a;
    }
    return *abiertas_.at(fin).paginas;
  }
  // What the update from `desde` to `hasta` did, worked out once for every
  // signature before it.
  const clasificacion& cambio(std::uint64_t desde, std::uint64_t hasta, const revisionLeida& a,
                              const revisionLeida& b) {
    auto i = hechas_.find({desde, hasta});
    if (i == hechas_.end()) i = hechas_.emplace(std::pair{desde, hasta}, clasificar(a, b)).first;
    return i->second;
  }

 private:
  struct abierta {
    pdf::documento doc;
    entradasPDF entradas;
    std::optional<vistaDeRevision> vista;
    std::optional<std::optional<paginasPDF>> paginas;
  };
  resultado_o<abierta*> abrirVista(std::uint64_t fin) {
    if (auto u = hasta(f_.largo()); !u) return std::unexpected(u.error());
    if (auto d = hasta(fin); !d) return std::unexpected(d.error());
    auto& a = abiertas_.at(fin);
    const auto& u = abiertas_.at(f_.largo());
    if (!a.vista) a.vista.emplace(a.doc, a.entradas, u.doc, u.entradas);
    return &a;
  }
  std::map<std::pair<std::uint64_t, std::uint64_t>, clasificacion> hechas_;
  const fuente& f_;
  std::map<std::uint64_t, abierta> abiertas_;
  std::vector<std::uint64_t> fines_;
};

// The DocMDP permission of a certification signature (ISO 32000-1,
// 12.8.2.2): 1 no change, 2 form filling and signing, 3 annotations too;
// 0 for an approval signature, which permits what any later signer does.
long long permisoDocMDP(const pdf::valor& firma) {
  const auto refs = firma.clave("Reference");
  for (std::size_t i = 0; i < refs.largo(); ++i) {
    const auto r = refs.elemento(i);
    if (r.clave("TransformMethod").nombre() != "DocMDP") continue;
    const auto p = r.clave("TransformParams").clave("P");
    return p.tipo() == pdf::clase::entero && p.entero() >= 1 && p.entero() <= 3 ? p.entero() : 2;
  }
  return 0;
}

// What a certification signature with `permiso` forbids of what an update did.
void prohibidos(const std::set<std::string>& que, long long permiso, std::vector<std::string>& salida) {
  for (const auto& q : que) {
    // Validation data and document timestamps are always allowed (ETSI EN 319 142-1, 5.4).
    if (q == "datos de validación" || q == "un sello de tiempo del documento") continue;
    if (permiso == 1 || (permiso == 2 && q.starts_with("una anotación"))) salida.push_back(q);
  }
}

// The later updates of a signature whose revision ends at `fin`.
void cambiosPosteriores(revisiones& rev, const std::vector<std::uint64_t>& fines, std::uint64_t fin,
                        std::uint64_t largo, long long permiso, firmaVerificada& f) {
  std::vector<std::uint64_t> siguientes;
  for (const auto x : fines)
    if (x > fin) siguientes.push_back(x);
  if (siguientes.empty() || siguientes.back() < largo) siguientes.push_back(largo);
  std::uint64_t anterior = fin;
  std::vector<std::string> otros, noPermitidos;
  std::size_t paginas = 0;
  for (const auto x : siguientes) {
    auto a = rev.leida(anterior);
    auto b = rev.leida(x);
    if (!a || !b) {
      otros.push_back("una actualización posterior que no se puede leer");
      break;
    }
    const auto& c = rev.cambio(anterior, x, *a, *b);
    // The page count only for the verdict's text of a change that fails.
    if (!c.otros.empty())
      if (const auto& p = b->paginas()) paginas = p->paginas.size();
    // What was read for them through the last revision counts too.
    if (pdf::estado(a->doc) && pdf::estado(b->doc) && pdf::estado(b->vista.ultima())) {
      std::string que;
      for (const auto& q : c.que) que += (que.empty() ? "" : ", ") + q;
      for (const auto& o : c.otros) otros.push_back(o);
      if (!c.otros.empty()) que += std::string(que.empty() ? "" : ", ") + "otros cambios";
      if (que.empty()) que = "ningún cambio visible";
      f.cambios.push_back(formato("bytes %llu a %llu: ", static_cast<unsigned long long>(anterior),
                                  static_cast<unsigned long long>(x)) +
                          que);
      if (c.que.contains("datos de validación") && f.nivel == "B-B") f.nivel = "B-LT";
      prohibidos(c.que, permiso, noPermitidos);
    } else {
      otros.push_back("una actualización posterior que no se puede leer");
    }
    anterior = x;
  }
  if (otros.empty() && !noPermitidos.empty()) {
    std::string lista;
    for (const auto& q : noPermitidos) lista += (lista.empty() ? "" : ", ") + q;
    fallar(f, veredicto::noValida,
           formato("El documento ha cambiado después de firmarse de una forma que su firma de certificación no "
                   "permite (%s).",
                   lista.c_str()),
           "Pida al remitente el documento tal como se certificó.");
    return;
  }
  if (otros.empty()) return;
  std::string lista;
  for (std::size_t i = 0; i < otros.size() && i < 10; ++i) lista += (i ? ", " : "") + otros[i];
  if (otros.size() > 10) lista += formato(" y %zu más", otros.size() - 10);
  fallar(f, veredicto::noValida,
         formato("El documento ha cambiado después de firmarse: una actualización posterior cambia lo que muestra "
                 "(%zu páginas; cambia %s).",
                 paginas, lista.c_str()),
         "Pida al remitente el documento tal como se firmó, o la versión firmada de nuevo.");
}

// The document security store of the last revision (ETSI EN 319 142-1
// §5.4.2): the streams of its Certs, OCSPs and CRLs, which serve every
// signature of the file. VRI, the per-signature index, is not needed.
revocacionEmbebida revocacionDelPDF(const pdf::documento& d) {
  revocacionEmbebida r;
  const auto dss = d.catalogo().clave("DSS");
  const auto flujos = [&dss](const char* clave, std::vector<std::string>& salida) {
    const auto lista = dss.clave(clave);
    for (std::size_t i = 0; i < lista.largo() && i < kMaximoDeDatosDSS; ++i)
      if (auto datos = lista.elemento(i).datosDeFlujo()) salida.push_back(std::move(*datos));
  };
  std::vector<std::string> certs;
  flujos("Certs", certs);
  flujos("OCSPs", r.ocsps);
  flujos("CRLs", r.crls);
  for (const auto& c : certs)
    if (auto leido = certificado::deDER(c)) r.certificados.push_back(std::move(*leido));
  return r;
}

void comprobarDiccionario(const fuente& f, const campoDeFirma& c, const std::vector<std::uint64_t>& fines,
                          revisiones& rev, const almacenDeConfianza& a, const revocacionEmbebida& dss,
                          std::vector<firmaVerificada>& salida) {
  firmaVerificada v;
  v.formato = "PAdES";
  const auto br = c.v.clave("ByteRange");
  const std::string sub = c.v.clave("SubFilter").nombre();
  const auto rechazar = [&](veredicto r, std::string causa) {
    fallar(v, r, std::move(causa), kPideOtraCopia);
    salida.push_back(std::move(v));
  };
  long long r[4] = {0, 0, 0, 0};
  bool bien = br.largo() == 4;
  for (std::size_t i = 0; bien && i < 4; ++i) {
    bien = br.elemento(i).tipo() == pdf::clase::entero && br.elemento(i).entero() >= 0;
    r[i] = bien ? br.elemento(i).entero() : 0;
  }
  const auto largo = static_cast<long long>(f.largo());
  if (!bien || r[0] != 0 || r[1] < 2 || r[2] < r[1] + 2 || r[3] < 0 || r[2] > largo || r[3] > largo - r[2])
    return rechazar(veredicto::indeterminada, "La firma no dice bien qué partes del documento cubre (ByteRange).");
  const auto fin = static_cast<std::uint64_t>(r[2] + r[3]);
  if (sub != "ETSI.CAdES.detached" && sub != "adbe.pkcs7.detached")
    return rechazar(veredicto::indeterminada, "La firma es de un tipo que Velarta no sabe comprobar (" + sub + ").");
  if (std::find(fines.begin(), fines.end(), fin) == fines.end())
    return rechazar(veredicto::indeterminada, "La firma no cubre una revisión entera del documento.");
  auto hueco = f.leer(static_cast<std::uint64_t>(r[1]), static_cast<std::uint64_t>(r[2] - r[1]));
  if (!hueco || hueco->front() != '<' || hueco->back() != '>')
    return rechazar(veredicto::indeterminada, "El hueco de la firma no es la cadena Contents.");
  std::string cms;
  for (std::size_t i = 1; i + 2 < hueco->size() + 1 && i + 1 < hueco->size(); i += 2) {
    const auto x = hueco->substr(i, 2);
    if (!std::isxdigit(static_cast<unsigned char>(x[0])) || !std::isxdigit(static_cast<unsigned char>(x[1])))
      return rechazar(veredicto::indeterminada, "El hueco de la firma no es la cadena Contents.");
    cms += static_cast<char>(std::stoi(std::string(x), nullptr, 16));
  }
  // The hole must be this dictionary's own Contents, not some other string
  // of the file (qpdf writes a binary string back in hexadecimal).
  if (const std::string propio = c.v.clave("Contents").texto();
      propio.starts_with('<') && propio != "<" + enHex(cms) + ">")
    return rechazar(veredicto::indeterminada, "El hueco de la firma no es la cadena Contents.");
  // The hex string is padded with zeros after the DER element.
  if (auto cab = der::leerCabeza(cms.substr(0, der::kCabezaMaxima), cms.size())) cms.resize(cab->bytes + cab->largo);
  auto leido = leerCMS(fuente::deBytes(cms));
  if (!leido || leido->contenido)
    return rechazar(veredicto::indeterminada, "La firma del PDF no es una firma CMS separada que se pueda leer.");
  leido->crls.insert(leido->crls.end(), dss.crls.begin(), dss.crls.end());
  leido->ocsps.insert(leido->ocsps.end(), dss.ocsps.begin(), dss.ocsps.end());
  leido->certificados.insert(leido->certificados.end(), dss.certificados.begin(), dss.certificados.end());
  std::map<funcionHash, std::string> resumenes;
  for (const auto h : hashesDe(*leido)) {
    resumidor d(h);
    const auto anadir = [&d](std::string_view p) -> resultado_o<void> {
      d.anadir(p);
      return {};
    };
    if (!f.recorrer(0, static_cast<std::uint64_t>(r[1]), anadir) ||
        !f.recorrer(static_cast<std::uint64_t>(r[2]), static_cast<std::uint64_t>(r[3]), anadir))
      return rechazar(veredicto::indeterminada, "No se ha podido leer el documento.");
    resumenes[h] = d.terminar();
  }
  const std::string cubre =
      fin >= f.largo() ? "el documento entero"
                       : formato("el documento hasta el byte %llu de %llu (le siguen cambios)",
                                 static_cast<unsigned long long>(fin), static_cast<unsigned long long>(f.largo()));
  std::vector<firmaVerificada> uno;
  comprobarFirmantes(*leido, resumenes, a, true, fechaPDF(c.v.clave("M").cadenaUTF8()), cubre, uno);
  if (uno.empty()) return rechazar(veredicto::indeterminada, "La firma del PDF no trae ningún firmante.");
  v = std::move(uno.front());
  if (!fallida(v) && fin < f.largo()) {
    cambiosPosteriores(rev, fines, fin, f.largo(), permisoDocMDP(c.v), v);
  }
  salida.push_back(std::move(v));
}

}  // namespace

resultado_o<std::vector<firmaVerificada>> verificarPDF(const fuente& f, const almacenDeConfianza& a) {
  revisiones rev(f);
  auto todo = rev.hasta(f.largo());
  if (!todo) return std::unexpected(todo.error());
  const pdf::documento& d = **todo;
  std::vector<campoDeFirma> campos;
  camposDeFirma(d.catalogo().clave("AcroForm").clave("Fields"), 0, campos);
  if (auto e = pdf::estado(d); !e) return std::unexpected(e.error());
  auto fines = finesDeRevision(f);
  if (!fines) return std::unexpected(fines.error());
  rev.fijarFines(*fines);
  const auto dss = revocacionDelPDF(d);
  std::vector<firmaVerificada> salida;
  for (const auto& c : campos) {
    if (c.v.clave("Type").nombre() == "DocTimeStamp") continue;  // a timestamp, not a signature
    comprobarDiccionario(f, c, *fines, rev, a, dss, salida);
  }
  return salida;
}

}  // namespace velarta
