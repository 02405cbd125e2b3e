// PAdES (ETSI EN 319 142-1): each signature dictionary's byte ranges, the
// CMS inside, and what every later incremental update did to the signed
// revision — another signature, a document timestamp or validation data,
// form filling, an annotation — or any other change to what the pages show,
// which makes the earlier signature not valid.
#include <algorithm>
#include <expected>
#include <functional>
#include <map>
#include <set>

#include "base/texto.hpp"
#include "der/der.hpp"
#include "pades/pades.hpp"
#include "pdf/pdf.hpp"
#include "verificar/verificar_interno.hpp"
#include "verificar/verificar_revisiones.hpp"

namespace velarta {

namespace {

// Validation data read from the DSS per array: more than any chain needs.
constexpr std::size_t kMaximoDeDatosDSS = 1000;

struct campoDeFirma {
  pdf::valor v;  // the signature dictionary
  std::string nombre;
};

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
      if (c.que.contains("datos de validación") && (f.nivel == "B-B" || f.nivel == "B-T")) f.nivel = "B-LT";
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

// What a signature dictionary's ByteRange and Contents say: the four
// numbers, the end of the revision they cover, and the DER in the hole.
struct huecoDeFirma {
  long long r[4] = {0, 0, 0, 0};
  std::uint64_t fin = 0;
  std::string der;
};

// The dictionary's ByteRange checked against the file and its revisions,
// `subfiltros` the SubFilter values accepted, and the DER of its hole; or
// the cause (a sentence) why it cannot be checked.
std::expected<huecoDeFirma, std::string> leerHueco(const fuente& f, const campoDeFirma& c,
                                                    const std::vector<std::uint64_t>& fines,
                                                    std::initializer_list<std::string_view> subfiltros) {
  huecoDeFirma h;
  auto& r = h.r;
  const auto br = c.v.clave("ByteRange");
  const std::string sub = c.v.clave("SubFilter").nombre();
  bool bien = br.largo() == 4;
  for (std::size_t i = 0; bien && i < 4; ++i) {
    bien = br.elemento(i).tipo() == pdf::clase::entero && br.elemento(i).entero() >= 0;
    r[i] = bien ? br.elemento(i).entero() : 0;
  }
  const auto largo = static_cast<long long>(f.largo());
  if (!bien || r[0] != 0 || r[1] < 2 || r[2] < r[1] + 2 || r[3] < 0 || r[2] > largo || r[3] > largo - r[2])
    return std::unexpected("La firma no dice bien qué partes del documento cubre (ByteRange).");  // mensaje
  h.fin = static_cast<std::uint64_t>(r[2] + r[3]);
  if (std::find(subfiltros.begin(), subfiltros.end(), sub) == subfiltros.end())
    return std::unexpected(formato("La firma es de un tipo que Velarta no sabe comprobar (%s).", sub.c_str()));  // mensaje
  if (std::find(fines.begin(), fines.end(), h.fin) == fines.end())
    return std::unexpected("La firma no cubre una revisión entera del documento.");  // mensaje
  auto hueco = f.leer(static_cast<std::uint64_t>(r[1]), static_cast<std::uint64_t>(r[2] - r[1]));
  if (!hueco || hueco->front() != '<' || hueco->back() != '>')
    return std::unexpected("El hueco de la firma no es la cadena Contents.");  // mensaje
  std::string& cms = h.der;
  for (std::size_t i = 1; i + 2 < hueco->size() + 1 && i + 1 < hueco->size(); i += 2) {
    const auto x = hueco->substr(i, 2);
    if (!std::isxdigit(static_cast<unsigned char>(x[0])) || !std::isxdigit(static_cast<unsigned char>(x[1])))
      return std::unexpected("El hueco de la firma no es la cadena Contents.");  // mensaje
    cms += static_cast<char>(std::stoi(std::string(x), nullptr, 16));
  }
  // The hole must be this dictionary's own Contents, not some other string
  // of the file (qpdf writes a binary string back in hexadecimal).
  if (const std::string propio = c.v.clave("Contents").texto();
      propio.starts_with('<') && propio != "<" + enHex(cms) + ">")
    return std::unexpected("El hueco de la firma no es la cadena Contents.");  // mensaje
  // The hex string is padded with zeros after the DER element.
  if (auto cab = der::leerCabeza(cms.substr(0, der::kCabezaMaxima), cms.size())) cms.resize(cab->bytes + cab->largo);
  return h;
}

// The digest with `h` of the bytes a ByteRange covers; nothing when they cannot be read.
std::optional<std::string> resumenCubierto(const fuente& f, const long long (&r)[4], funcionHash h) {
  resumidor d(h);
  const auto anadir = [&d](std::string_view p) -> resultado_o<void> {
    d.anadir(p);
    return {};
  };
  if (!f.recorrer(0, static_cast<std::uint64_t>(r[1]), anadir) ||
      !f.recorrer(static_cast<std::uint64_t>(r[2]), static_cast<std::uint64_t>(r[3]), anadir))
    return std::nullopt;
  return d.terminar();
}

// A document timestamp (ETSI EN 319 142-1 §5.4.3): the revision it closes
// and, when its token holds, what it proves (time, authority) in `prueba`.
struct selloDelDocumento {
  std::uint64_t fin = 0;
  std::optional<instante> hora;
  firmaVerificada prueba;
};

selloDelDocumento comprobarSelloDelDocumento(const fuente& f, const campoDeFirma& c,
                                             const std::vector<std::uint64_t>& fines, const almacenDeConfianza& a) {
  selloDelDocumento s;
  auto h = leerHueco(f, c, fines, {"ETSI.RFC3161"});
  if (!h) {
    fallar(s.prueba, veredicto::indeterminada, h.error(), kPideOtraCopia);
    return s;
  }
  s.fin = h->fin;
  s.hora = comprobarSelloDeTiempo(
      h->der, [&](funcionHash hash) { return resumenCubierto(f, h->r, hash); }, a, s.prueba);
  return s;
}

// A signature that no timestamp of its own dates is dated by the earliest
// good document timestamp over its revision; a bad one is a warning.
void datarConSellos(firmaVerificada& v, std::uint64_t fin, const std::vector<selloDelDocumento>& sellos) {
  if (fallida(v) || v.horaAtestiguada) return;
  const selloDelDocumento* primero = nullptr;
  for (const auto& s : sellos) {
    if (s.fin < fin) continue;
    if (!s.hora) {
      v.avisos.push_back("un sello de tiempo del documento posterior no sirve: " + s.prueba.causa);
      continue;
    }
    if (!primero || *s.hora < *primero->hora) primero = &s;
  }
  if (!primero) return;
  v.horaAtestiguada = true;
  v.horaDelSello = primero->prueba.horaDelSello;
  v.autoridadDelSello = primero->prueba.autoridadDelSello;
  v.certificadoDelSello = primero->prueba.certificadoDelSello;
  if (v.nivel == "B-B") v.nivel = "B-T";
  std::replace(v.avisos.begin(), v.avisos.end(), std::string(kAvisoCaducado), std::string(kAvisoCaducadoSellado));
}

void comprobarDiccionario(const fuente& f, const campoDeFirma& c, const std::vector<std::uint64_t>& fines,
                          revisiones& rev, const almacenDeConfianza& a, const revocacionEmbebida& dss,
                          const std::vector<selloDelDocumento>& sellos, std::vector<firmaVerificada>& salida) {
  firmaVerificada v;
  v.formato = "PAdES";
  const auto rechazar = [&](veredicto r, std::string causa) {
    fallar(v, r, std::move(causa), kPideOtraCopia);
    salida.push_back(std::move(v));
  };
  auto h = leerHueco(f, c, fines, {"ETSI.CAdES.detached", "adbe.pkcs7.detached"});
  if (!h) return rechazar(veredicto::indeterminada, h.error());
  const auto& r = h->r;
  const std::uint64_t fin = h->fin;
  const std::string& cms = h->der;
  auto leido = leerCMS(fuente::deBytes(cms));
  if (!leido || leido->contenido)
    return rechazar(veredicto::indeterminada, "La firma del PDF no es una firma CMS separada que se pueda leer.");
  leido->crls.insert(leido->crls.end(), dss.crls.begin(), dss.crls.end());
  leido->ocsps.insert(leido->ocsps.end(), dss.ocsps.begin(), dss.ocsps.end());
  leido->certificados.insert(leido->certificados.end(), dss.certificados.begin(), dss.certificados.end());
  std::map<funcionHash, std::string> resumenes;
  for (const auto hash : hashesDe(*leido)) {
    auto d = resumenCubierto(f, r, hash);
    if (!d) return rechazar(veredicto::indeterminada, "No se ha podido leer el documento.");
    resumenes[hash] = std::move(*d);
  }
  const std::string cubre =
      fin >= f.largo() ? "el documento entero"
                       : formato("el documento hasta el byte %llu de %llu (le siguen cambios)",
                                 static_cast<unsigned long long>(fin), static_cast<unsigned long long>(f.largo()));
  std::vector<firmaVerificada> uno;
  comprobarFirmantes(*leido, resumenes, a, true, fechaPDF(c.v.clave("M").cadenaUTF8()), cubre, uno);
  if (uno.empty()) return rechazar(veredicto::indeterminada, "La firma del PDF no trae ningún firmante.");
  v = std::move(uno.front());
  datarConSellos(v, fin, sellos);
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
  // Document timestamps are not signatures of their own: they date the
  // signatures of the revisions they cover.
  std::vector<selloDelDocumento> sellos;
  for (const auto& c : campos)
    if (c.v.clave("Type").nombre() == "DocTimeStamp") sellos.push_back(comprobarSelloDelDocumento(f, c, *fines, a));
  std::vector<firmaVerificada> salida;
  for (const auto& c : campos)
    if (c.v.clave("Type").nombre() != "DocTimeStamp") comprobarDiccionario(f, c, *fines, rev, a, dss, sellos, salida);
  return salida;
}

}  // namespace velarta
