// The PDF signer: one incremental update (ISO 32000-1, 7.5.6) holding the
// signature dictionary, the signature field merged with its widget (a new
// one, or the form's empty field written again with its value), for a
// visible signature its appearance and the rewritten stamp page (a new
// field's), a new catalog and a cross-reference section like the input's
// last one.
//
// Plan: everything except the signature dictionary is written once into
// text pieces (object numbers are fixed from the start). The input is
// already in the output, digested once on its way there. Each attempt then
// lays the pieces and the cross-reference section into one buffer placed
// after the input, fixes the ByteRange in place, goes on from the input's
// digest over the update's two signed parts, asks for the CMS and writes its
// hex over the reserved Contents; a CMS that does not fit raises the
// reservation and the attempt starts again. Only a fitting update is written.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <set>
#include <utility>

#include "pades/pades.hpp"
#include "pades/pades_interno.hpp"
#include "pades/pades_texto.hpp"
#include "base/hora.hpp"
#include "base/texto.hpp"
#include "der/der.hpp"
#include "der/openssl.hpp"

namespace velarta {

namespace {

constexpr std::string_view kMarcaRango = "/ByteRange[0 ********** ********** **********]";
constexpr std::size_t kBaseReserva = 4096;
constexpr int kIntentos = 5;
// A timestamp token differs from one request to the next by a few bytes
// (serial number, time, nonce): the attempt sized from a token keeps this
// much more.
constexpr std::size_t kHolguraSello = 1024;
constexpr std::string_view kNombreComponente = "Velarta";

// Whether the header ("%PDF-1.4") names a version below 1.5.
bool versionAnterior15(std::string_view entrada) {
  int mayor = 0, menor = 0;
  std::size_t i = 5;
  for (; i < entrada.size() && entrada[i] >= '0' && entrada[i] <= '9' && mayor < 100; ++i)
    mayor = mayor * 10 + (entrada[i] - '0');
  if (i < entrada.size() && entrada[i] == '.') {
    for (++i; i < entrada.size() && entrada[i] >= '0' && entrada[i] <= '9' && menor < 100; ++i)
      menor = menor * 10 + (entrada[i] - '0');
  }
  return mayor < 1 || (mayor == 1 && menor < 5);
}

// Whether the kids of a field are fields (they have a partial name T)
// rather than the field's own widget annotations (12.7.3.1).
bool hijosSonCampos(const pdf::valor& hijos) {
  for (std::size_t i = 0; i < hijos.largo(); ++i)
    if (hijos.elemento(i).tiene("T")) return true;
  return false;
}

// Signature fields already in the form: terminal fields of the field tree
// whose field type, inherited from parents when absent (12.7.3.1), is Sig.
// Fields seen twice (a tree with a loop) count once.
int contarFirmas(const pdf::valor& campos, bool firmaHeredada, std::set<std::pair<int, int>>& vistos, int hondura) {
  int total = 0;
  if (hondura > 64) return 0;
  for (std::size_t i = 0; i < campos.largo(); ++i) {
    const auto campo = campos.elemento(i);
    if (!campo.esDiccionario()) continue;
    if (campo.esReferencia() && !vistos.insert({campo.numero(), campo.generacion()}).second) continue;
    const auto ft = campo.clave("FT");
    const bool esFirma = ft.esNulo() ? firmaHeredada : ft.nombre() == "Sig";
    const auto hijos = campo.clave("Kids");
    if (hijosSonCampos(hijos))
      total += contarFirmas(hijos, esFirma, vistos, hondura + 1);
    else if (esFirma)
      ++total;
  }
  return total;
}

// The name of the new field: "Signature K" for the first K from `desde` on
// that no field at the top of the form already has as its partial name
// (12.7.3.2: two fields with one fully qualified name are one field).
std::string nombreLibre(const pdf::valor& campos, int desde) {
  std::set<std::string> usados;
  for (std::size_t i = 0; i < campos.largo(); ++i) {
    const auto t = campos.elemento(i).clave("T");
    if (t.tipo() == pdf::clase::cadena) usados.insert(t.cadenaUTF8());
  }
  int k = desde;
  while (usados.contains(formato("Signature %d", k))) ++k;
  return formato("Signature %d", k);
}

}  // namespace

std::string entradas(const pdf::valor& d, std::initializer_list<std::string_view> fuera) {
  std::string r;
  for (const auto& k : d.claves()) {
    if (std::find(fuera.begin(), fuera.end(), k) != fuera.end()) continue;
    r += pdf::nombrePDF(k) + " " + d.clave(k).texto() + " ";
  }
  return r;
}

std::string elementos(const pdf::valor& a) {
  std::string r;
  for (std::size_t i = 0; i < a.largo(); ++i) r += a.elemento(i).texto() + " ";
  return r;
}

namespace {

std::size_t elementoDER(std::size_t n) { return der::largoCabecera(n) + n; }

// The size of a certificate-only CMS (RFC 5652 signed-data with no signers)
// carrying one certificate of `n` bytes.
std::size_t cmsSoloCertificado(std::size_t n) {
  const std::size_t firmado = 3 + 2 + 13 + elementoDER(n) + 2;  // version, SETs, encapContentInfo, [0]
  return elementoDER(11 + elementoDER(elementoDER(firmado)));
}

// The hex digits reserved for Contents besides the base: the signature value,
// two digests, every certificate and the leaf's issuer name, each doubled.
std::size_t reservaVariable(const descripcionFirma& f) {
  std::size_t r = 4 * largoResumen(f.hash);
  std::size_t modulo = 512;
  if (f.clave) {
    const auto spki = f.clave->clavePublica();
    const auto* p = reinterpret_cast<const unsigned char*>(spki.data());
    if (const openssl::clave k{d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()))}) {
      modulo = static_cast<std::size_t>(std::max(EVP_PKEY_get_size(k.get()), 0));
    }
  }
  r += 2 * modulo;
  // A token carries the authority's chain, unknown until it comes: room
  // for three certificates besides its signature.
  if (f.selloDeDocumento) r += 2 * 3 * 1600;
  for (const auto& c : f.cadena) r += 2 * cmsSoloCertificado(c.size());
  if (!f.cadena.empty()) {
    const auto* p = reinterpret_cast<const unsigned char*>(f.cadena[0].data());
    if (const openssl::x509 x{d2i_X509(nullptr, &p, static_cast<long>(f.cadena[0].size()))}) {
      const int n = i2d_X509_NAME(X509_get_issuer_name(x.get()), nullptr);
      if (n > 0) r += 2 * static_cast<std::size_t>(n);
    }
  }
  return r;
}

// The signature dictionary with `reserva` hex digits of Contents.
std::string diccionarioFirma(const descripcionFirma& f, std::size_t reserva) {
  if (f.selloDeDocumento) {
    // ISO 32000-2 §12.8.5: no signer, no time of its own (the token's).
    std::string r = "<< /Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161 ";
    r += kMarcaRango;
    r += " /Contents <";
    r.append(reserva, '0');
    return r + "> >>";
  }
  std::string r = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /Prop_Build << /App << /Name ";
  r += pdf::nombrePDF(kNombreComponente);
  r += " >> >> ";
  r += kMarcaRango;
  r += " /Contents <";
  r.append(reserva, '0');
  r += "> /TransformMethod /FieldMDP /TransformParams << /Type /TransformParams /Action /All /V /1.2 >>";
  r += " /DigestMethod /" + std::string(nombreOpenSSL(f.hash));
  const std::pair<const char*, const std::string*> textos[] = {
      {"Name", &f.nombre}, {"Location", &f.lugar}, {"Reason", &f.razon}, {"ContactInfo", &f.contacto}};
  for (const auto& [clave, valor] : textos)
    if (!valor->empty()) r += formato(" /%s ", clave) + textoPDF(*valor);
  r += " /M " + textoPDF(fechaPDF(f.cuando)) + " >>";
  return r;
}

// One object of the update: its number, generation and body.
struct objeto {
  int numero = 0;
  int generacion = 0;
  std::string cuerpo;  // empty for the signature dictionary, written per attempt
};

struct plan {
  std::vector<objeto> objetos;  // in the order they are written
  int catalogo = 0;
  int flujoXref = 0;           // the cross-reference stream's number, or 0 for a table
  std::string trailerCopiado;  // the old trailer's other entries (Info, ID …)
  tablaPrevia previa;
};

}  // namespace

std::string trailerCopiado(const pdf::valor& t) {
  std::string r;
  if (const auto info = t.clave("Info"); info.esReferencia()) r += "/Info " + info.texto() + " ";
  if (const auto id = t.clave("ID"); id.esArreglo()) {
    bool cadenas = id.largo() == 2;
    for (std::size_t i = 0; i < id.largo(); ++i) cadenas = cadenas && id.elemento(i).tipo() == pdf::clase::cadena;
    if (cadenas) r += "/ID " + id.texto() + " ";
  }
  return r;
}

std::string referencia(int numero, int generacion) { return formato("%d %d R", numero, generacion); }

namespace {

std::string rectangulo(const std::optional<apariencia>& v) {
  if (!v) return "[0 0 0 0]";
  const auto& c = v->caja;
  return formato("[%.6f %.6f %.6f %.6f]", c[0], c[1], c[2], c[3]);
}

// The new field merged with its widget ("Signature N") and, for a visible
// signature, the stamp page again with the widget last in its Annots.
void nuevoCampo(plan& p, const descripcionFirma& f, const pdf::valor& formulario, const pdf::valor& pagina,
                bool conPagina, int firma, int aspecto, int campo) {
  std::set<std::pair<int, int>> vistos;
  const int previas = contarFirmas(formulario.clave("Fields"), false, vistos, 0);
  std::string widget = "<< /Type /Annot /Subtype /Widget /Rect " + rectangulo(f.visible);
  if (f.visible) widget += " /AP << /N " + referencia(aspecto) + " >>";
  if (conPagina) widget += " /P " + referencia(pagina.numero(), pagina.generacion());
  widget += " /F 132 /FT /Sig /T " + textoPDF(nombreLibre(formulario.clave("Fields"), previas + 1)) + " /V " +
            referencia(firma) + " >>";
  p.objetos.push_back({campo, 0, std::move(widget)});

  if (f.visible) {
    std::string cuerpo = "<< " + entradas(pagina, {"Annots"}) + "/Annots [" + elementos(pagina.clave("Annots")) +
                         referencia(campo) + "] >>";
    p.objetos.push_back({pagina.numero(), pagina.generacion(), std::move(cuerpo)});
  }
}

// An empty field of the form signed into: the field again with its V, and
// for a visible signature the widget with the stamp as its appearance. The
// page already lists the widget.
void prepararCampo(plan& p, const campoPreparado& c, int firma, int aspecto) {
  const bool juntos = c.widget.numero() == c.campo.numero() && c.widget.generacion() == c.campo.generacion();
  std::string cuerpo = "<< " + entradas(c.campo, aspecto && juntos ? std::initializer_list<std::string_view>{"V", "AP"}
                                                                   : std::initializer_list<std::string_view>{"V"});
  if (aspecto && juntos) cuerpo += "/AP << /N " + referencia(aspecto) + " >> ";
  p.objetos.push_back({c.campo.numero(), c.campo.generacion(), cuerpo + "/V " + referencia(firma) + " >>"});
  if (aspecto && !juntos)
    p.objetos.push_back({c.widget.numero(), c.widget.generacion(),
                         "<< " + entradas(c.widget, {"AP"}) + "/AP << /N " + referencia(aspecto) + " >> >>"});
}

// Numbers the new objects and writes every one except the signature
// dictionary. The added trailer keeps the old one's other entries, as
// 7.5.6 asks of an incremental update.
resultado_o<plan> planear(const fuente& entrada, std::size_t largo, const pdf::documento& d,
                          const descripcionFirma& f) {
  plan p;
  auto previa = ultimaTabla(entrada, largo);
  if (!previa) return std::unexpected(previa.error());
  p.previa = *previa;
  // The header's version: "%PDF-" and two numbers of at most three digits.
  auto cabecera = entrada.leer(0, std::min<std::size_t>(largo, 16));
  if (!cabecera) return std::unexpected(cabecera.error());
  const auto catalogo = d.catalogo();
  if (!catalogo.esDiccionario()) return falla("PDF ilegible: el catálogo no es un diccionario");
  int siguiente = d.mayorObjeto() + 1;
  const int firma = siguiente++;
  const int aspecto = f.visible ? siguiente++ : 0;
  const int campo = f.preparado ? 0 : siguiente++;
  p.catalogo = siguiente++;
  p.flujoXref = p.previa.flujo ? siguiente++ : 0;

  const auto pagina = d.pagina(f.visible ? f.visible->pagina : 1);
  const bool conPagina = pagina.esReferencia() && pagina.numero() <= d.mayorObjeto();
  if (f.visible && !conPagina) return falla("PDF ilegible: la página del sello no es un objeto del archivo");

  p.objetos.push_back({firma, 0, ""});
  if (f.visible) {
    const auto& c = f.visible->caja;
    if (c[2] - c[0] < 1 || c[3] - c[1] < 1) return falla("el sello es demasiado pequeño");
    auto dibujo = f.visible->dibujar(c);
    if (!dibujo) return std::unexpected(dibujo.error());
    p.objetos.push_back({aspecto, 0, std::move(*dibujo)});
  }
  const auto formulario = catalogo.clave("AcroForm");
  if (f.preparado) {
    prepararCampo(p, *f.preparado, firma, aspecto);
  } else {
    nuevoCampo(p, f, formulario, pagina, conPagina, firma, aspecto, campo);
  }

  // The catalog's entries as they stand, Type too (missing or misspelt, it
  // is the file's own: the check afterwards wants it unchanged).
  std::string cat = "<< ";
  if (catalogo.tiene("Type")) cat += "/Type " + catalogo.clave("Type").texto() + " ";
  if (versionAnterior15(*cabecera) && !catalogo.tiene("Version")) cat += "/Version /1.5 ";
  cat += entradas(catalogo, {"Type", "AcroForm"});
  cat += "/AcroForm << " + entradas(formulario, {"Fields", "SigFlags"});
  cat += "/Fields [" + elementos(formulario.clave("Fields")) + (f.preparado ? "" : referencia(campo)) +
         "] /SigFlags 3 >> >>";
  p.objetos.push_back({p.catalogo, 0, std::move(cat)});

  p.trailerCopiado = trailerCopiado(d.trailer());
  if (auto e = pdf::estado(d); !e) return std::unexpected(e.error());
  return p;
}

// Where the signature dictionary's placeholders ended up in the buffer.
struct huecos {
  std::size_t rango = 0;      // the 46-character ByteRange placeholder
  std::size_t contenido = 0;  // the "<" that opens Contents
};

// Lays the whole update in `out`, which goes after the `base` bytes of the input.
huecos escribirActualizacion(std::string& out, std::size_t base, const plan& p, const descripcionFirma& f,
                             std::size_t reserva) {
  huecos h;
  std::vector<posicion> pos;
  out += '\n';
  for (const auto& o : p.objetos) {
    out += '\n';
    pos.push_back({o.numero, o.generacion, base + out.size()});
    out += formato("%d %d obj\n", o.numero, o.generacion);
    if (o.cuerpo.empty()) {
      const auto cuerpo = diccionarioFirma(f, reserva);
      h.rango = out.size() + cuerpo.find(kMarcaRango);
      h.contenido = out.size() + cuerpo.find("/Contents <") + 10;
      out += cuerpo;
    } else {
      out += o.cuerpo;
    }
    out += "\nendobj\n";
  }
  const cierreDeTabla cierre{p.catalogo, p.flujoXref, p.previa.desplazamiento, p.trailerCopiado, base};
  if (p.flujoXref)
    escribirFlujo(out, std::move(pos), cierre);
  else
    escribirTabla(out, std::move(pos), cierre);
  return h;
}

}  // namespace

resultado_o<void> firmarIncremental(const fuente& entrada, const resumidor& inicio, sumidero& s,
                                    const pdf::documento& d, std::size_t largo, const descripcionFirma& f) {
  if (largo > entrada.largo()) largo = static_cast<std::size_t>(entrada.largo());
  auto p = planear(entrada, largo, d, f);
  if (!p) return std::unexpected(p.error());
  std::size_t base = kBaseReserva;
  const std::size_t variable = reservaVariable(f);
  std::size_t piezas = 0;
  for (const auto& o : p->objetos) piezas += o.cuerpo.size() + 32;

  std::string out;
  // Each attempt with a timestamp asks the authority again: one retry only.
  const bool pideSello = f.sello || f.selloDeDocumento;
  const int intentos = pideSello ? 2 : kIntentos;
  for (int intento = 0; intento < intentos; ++intento) {
    const std::size_t reserva = base + variable + f.sello;
    out.clear();
    out.reserve(piezas + reserva + 2048);
    const auto h = escribirActualizacion(out, largo, *p, f, reserva);
    const std::size_t fin = h.contenido + reserva + 2;
    auto rango = formato("/ByteRange [0 %zu %zu %zu]", largo + h.contenido, largo + fin, out.size() - fin);
    if (rango.size() > kMarcaRango.size()) return falla("el PDF es demasiado grande para firmarlo");
    rango.resize(kMarcaRango.size(), ' ');
    out.replace(h.rango, rango.size(), rango);
    const std::string_view todo(out);
    resumidor r(inicio);
    r.anadir(todo.substr(0, h.contenido));
    r.anadir(todo.substr(fin));
    auto cms = f.cms(r.terminar());
    if (!cms) return std::unexpected(cms.error());
    const auto hex = enHex(*cms);
    if (hex.size() > reserva) {
      // A new token may come some bytes longer than the last (its nonce,
      // its time's fraction): room for that too, so one retry is enough.
      base += hex.size() - reserva + 1 + (pideSello ? kHolguraSello : 0);
      continue;
    }
    out.replace(h.contenido + 1, hex.size(), hex);
    return s.escribir(out);
  }
  return falla("la firma no cabe en el espacio reservado");
}

}  // namespace velarta
