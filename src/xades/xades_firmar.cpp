// One XAdES signature and its placement.
//
// Plan: choose the methods; fill the record; read the data (or carry it in
// Base64); when co-signing, find what the existing signatures point at; work
// out the data reference and its digest for the placement; digest the
// signature's own SignedProperties and KeyInfo on a skeleton placed in its
// final context; sign the canonical SignedInfo; write and place the text.
#include <cstdint>
#include <memory>
#include <utility>

#include "base/base64.hpp"
#include "xml/c14n.hpp"
#include "base/texto.hpp"
#include "der/der.hpp"
#include "der/oid.hpp"
#include "xades/xades.hpp"

namespace velarta {

namespace {

constexpr std::string_view kMimeBinario = "application/octet-stream";
constexpr std::string_view kDeclaracion = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// What a signature around or beside the data takes, kept free in the
// buffer that holds the data's text (a few certificates and the values).
constexpr std::size_t kHolgura = 64 * 1024;

// Everything one call works on; the trees it builds live here until the
// signature has been placed.
struct trabajo {
  datosXAdES d;
  std::vector<certificado> mostrados;
  colocacion donde = colocacion::envolvente;
  std::optional<documento> doc;          // the data read as XML
  bool base64 = false;                   // the data is carried as Base64 text
  std::string idDatos;                   // Id of the element that holds the data
  nodo* contexto = nullptr;              // the signature's parent once placed
  std::unique_ptr<nodo> padreContenido;  // AFIRMA, or the ds-declaring parent of ds:Object
  std::unique_ptr<nodo> nodoContenido;   // CONTENT or ds:Object over the data's root
  std::string afirma;                    // the new detached document
};

// SHA-1 has no RSA signature method Velarta writes (RFC 6931 §2.3.1 is the
// old one of XML-DSig itself).
std::optional<std::string_view> metodoDeFirma(funcionHash h) {
  const std::string_view uri = filaDe(h).uriFirmaRsa;
  if (uri.empty()) return std::nullopt;
  return uri;
}

std::string sinBlancos(std::string_view s) {
  std::string salida;
  salida.reserve(s.size());
  for (const char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') salida += c;
  }
  return salida;
}

// Co-signing: the existing signatures decide the placement. A detached
// wrapper (a root child CONTENT with an Id, whoever wrote it) gets another
// detached signature of the same data; anything else an enveloped one.
resultado_o<void> buscarDatos(trabajo& t) {
  const nodo& raiz = *t.doc->raiz;
  if (raiz.buscar(esFirma) == nullptr) return falla("no hay ninguna firma previa a la que añadir otra");
  if (esFirma(raiz)) return falla("todavía no se pueden añadir firmas a un XML envolvente");
  const nodo* datos = nullptr;
  for (const auto& h : raiz.hijos) {
    const auto* n = std::get_if<nodo*>(&h);
    if (n != nullptr && (*n)->local == "CONTENT" && !(*n)->atributo("Id").empty()) datos = *n;
  }
  if (datos == nullptr) {
    t.donde = colocacion::envuelta;
    return {};
  }
  t.donde = colocacion::separada;
  t.idDatos = datos->atributo("Id");
  t.d.mime = datos->atributo("MimeType");
  t.base64 = datos->atributo("Encoding") == xades::kBase64;
  if (t.base64) {
    const auto bytes = deB64(sinBlancos(datos->texto()));
    if (!bytes) return std::unexpected(bytes.error());
    t.d.digDoc = huella(t.d.alg, *bytes);
  }
  return {};
}

// Enveloped and FacturaE: the reference is the whole document without its
// signatures, which is what the transforms compute.
resultado_o<void> prepararEnvuelta(trabajo& t, bool cofirmar) {
  const documento& doc = *t.doc;
  if (!cofirmar && doc.raiz->buscar(esFirma) != nullptr) return falla("el XML ya viene firmado");
  if (t.donde == colocacion::facturae) {
    if (doc.raiz->local != "Facturae") return falla("no es una factura electrónica");
    t.d.transf = xades::kTransformadaFirmaEnvuelta;
  }
  auto h = huellaCanonica(t.d.alg, doc, esFirma);
  if (!h) return std::unexpected(h.error());
  t.d.digDoc = std::move(*h);
  t.contexto = doc.raiz;
  return {};
}

// Whether `parte` lies inside `todo` (the data's bytes, or a copy the
// reader made of them in another encoding).
bool dentroDe(std::string_view parte, std::string_view todo) {
  const auto p = reinterpret_cast<std::uintptr_t>(parte.data());
  const auto t = reinterpret_cast<std::uintptr_t>(todo.data());
  return p >= t && p + parte.size() <= t + todo.size();
}

// Appends to `destino` the element that carries the data (ds:Object or
// CONTENT) as text; for XML data, the canonical form of a tree over the
// data's root under `padre` is the reference's digest. That tree is dropped
// once digested when its text is the caller's own bytes, so the element's
// text is the only copy of the data held beside them.
resultado_o<void> envolverContenido(trabajo& t, std::string_view datos, std::string_view prefijo,
                                    std::string_view local, std::unique_ptr<nodo> padre, std::string& destino) {
  const std::string nombre = prefijo.empty() ? std::string(local) : std::string(prefijo) + ":" + std::string(local);
  if (t.base64) t.d.mime = kMimeBinario;
  t.padreContenido = std::move(padre);
  std::string_view crudo;
  if (!t.base64) {
    // The node's names and values are views: of the caller's literals and of
    // `t`, which outlives it.
    auto n = std::make_unique<nodo>();
    n->padre = t.padreContenido.get();
    n->prefijo = prefijo;
    n->local = local;
    n->atributos = {{"", "Id", t.idDatos}, {"", "MimeType", t.d.mime}};
    n->hijos.emplace_back(t.doc->raiz);
    t.doc->raiz->padre = n.get();
    t.nodoContenido = std::move(n);
    auto h = huellaCanonica(t.d.alg, *t.nodoContenido);
    if (!h) return std::unexpected(h.error());
    t.d.digDoc = std::move(*h);
    crudo = t.doc->crudo;
    if (dentroDe(crudo, datos)) {
      t.nodoContenido.reset();
      t.doc.reset();
    }
  }
  // Room for the signature too, which may be written around this text.
  destino.reserve(destino.size() + kHolgura + (t.base64 ? (datos.size() + 2) / 3 * 4 : crudo.size()));
  destino += '<';
  destino += nombre;
  if (t.base64) destino += " Encoding=\"" + std::string(xades::kBase64) + "\"";
  destino += " Id=\"" + escaparAtributo(t.idDatos) + "\" MimeType=\"" + escaparAtributo(t.d.mime) + "\">";
  if (t.base64) {
    destino += aBase64(datos);
    t.d.digDoc = huella(t.d.alg, datos);
  } else {
    destino += crudo;
  }
  destino += "</" + nombre + ">";
  return {};
}

// Enveloping and detached: the reference points at the element that holds
// the data, canonicalised, or decoded from Base64.
resultado_o<void> prepararContenido(trabajo& t, std::string_view datos, bool cofirmar) {
  t.d.transf = xades::kTransformadaC14n;
  t.d.referencia.clear();
  if (t.base64) {
    t.d.transf = xades::kTransformadaBase64;
    t.d.oid = der::oidEnTexto(oid::kDatos.substr(2));  // id-data, RFC 5652 §4
    t.d.codif = xades::kBase64;
  }
  if (cofirmar) {
    if (!t.base64) {
      const auto n = porID(*t.doc, t.idDatos);
      if (!n) return std::unexpected(n.error());
      auto h = huellaCanonica(t.d.alg, **n);
      if (!h) return std::unexpected(h.error());
      t.d.digDoc = std::move(*h);
    }
    t.contexto = t.doc->raiz;
  } else if (t.donde == colocacion::envolvente) {
    t.idDatos = "Object-" + uuid();
    auto padre = std::make_unique<nodo>();
    padre->local = "Signature";
    padre->prefijo = "ds";
    padre->espacios = std::make_shared<const espaciosXML>(espaciosXML{{"ds", std::string(xades::kDsig)}});
    if (auto r = envolverContenido(t, datos, "ds", "Object", std::move(padre), t.d.objeto); !r) return r;
    t.d.referencia = " Type=\"" + std::string(xades::kTipoObjeto) + "\"";
  } else {
    t.idDatos = "CONTENT-" + uuid();
    auto padre = std::make_unique<nodo>();
    padre->local = "AFIRMA";
    t.afirma = std::string(kDeclaracion) + "<AFIRMA Id=\"AFIRMA-Root-" + uuid() + "\">";
    if (auto r = envolverContenido(t, datos, "", "CONTENT", std::move(padre), t.afirma); !r) return r;
    t.contexto = t.padreContenido.get();
    t.afirma += "</AFIRMA>";
  }
  t.d.referencia += " URI=\"#" + escaparAtributo(t.idDatos) + "\"";
  return {};
}

// The signature text read back as a tree and hung under the context
// element, so that the canonical forms of its parts carry the namespace
// declarations and xml: attributes in force where it will stand.
resultado_o<documento> esqueleto(const trabajo& t) {
  const auto texto = textoFirma(t.mostrados, t.d);
  if (!texto) return std::unexpected(texto.error());
  auto doc = leerXML(*texto);
  if (!doc) return std::unexpected(doc.error());
  doc->raiz->padre = t.contexto;
  return doc;
}

// Level B-T: the signature's own value, canonical where it will stand (the
// skeleton again, now with the value), stamped by the authority.
resultado_o<std::string> selloPropio(const trabajo& t, const sellador& sellar, funcionHash h) {
  auto e = esqueleto(t);
  if (!e) return std::unexpected(e.error());
  const std::string idS = "Signature-" + t.d.idFirma;
  const auto valor = porID(*e, idS + "-SignatureValue");
  if (!valor) return std::unexpected(valor.error());
  auto huella = huellaDelValorDeFirma(**valor, h);
  if (!huella) return std::unexpected(huella.error());
  auto token = sellar(h, *huella);
  if (!token) return std::unexpected(token.error());
  return selloDeTiempoXML(*token, idS + "-SignatureTimeStamp", 2);
}

// Digests of SignedProperties and KeyInfo, then the signature value over
// SignedInfo, which holds them; the data object plays no part in either.
// With a sealer, the unsigned properties come last, over that value.
resultado_o<std::string> firmarPropias(trabajo& t, const firmador& clave, funcionHash h, const sellador& sellar) {
  std::string objeto = std::exchange(t.d.objeto, std::string());
  auto e = esqueleto(t);
  if (!e) return std::unexpected(e.error());
  const std::string idS = "Signature-" + t.d.idFirma;
  for (const auto& [sufijo, destino] : {std::pair{"-SignedProperties", &t.d.digProps}, {"-KeyInfo", &t.d.digKeyInfo}}) {
    const auto n = porID(*e, idS + sufijo);
    if (!n) return std::unexpected(n.error());
    auto c = huellaCanonica(t.d.alg, **n);
    if (!c) return std::unexpected(c.error());
    *destino = std::move(*c);
  }
  e = esqueleto(t);
  if (!e) return std::unexpected(e.error());
  // textoFirma writes ds:SignedInfo as the signature's first child.
  const auto* info = e->raiz->hijos.empty() ? nullptr : std::get_if<nodo*>(&e->raiz->hijos[0]);
  if (info == nullptr) return falla("firma XAdES sin SignedInfo");
  const auto c = canonico(**info);
  if (!c) return std::unexpected(c.error());
  const auto valor = firmarBytes(clave, h, *c);
  if (!valor) return std::unexpected(valor.error());
  t.d.firma = aBase64(*valor);
  if (sellar) {
    auto sello = selloPropio(t, sellar, h);
    if (!sello) return std::unexpected(sello.error());
    t.d.sinFirmar = std::move(*sello);
  }
  // The enveloping placement's whole document: the declaration, and the
  // signature written around the object in the object's own buffer.
  const std::string_view delante = t.donde == colocacion::envolvente && !objeto.empty() ? kDeclaracion : "";
  return textoFirmaAlrededor(t.mostrados, t.d, std::move(objeto), delante);
}

resultado_o<std::string> colocar(trabajo& t, std::string_view datos, bool cofirmar, std::string firma) {
  // The trees, and the record (whose object may hold a copy of the data),
  // are no longer needed: free them before the output is built.
  const long long cierre = t.doc ? t.doc->cierre : -1;
  t.nodoContenido.reset();
  t.doc.reset();
  t.d = datosXAdES();
  // The placements this call wrote are UTF-8 text with room kept for the
  // signature: it goes in place, without a second copy of the data.
  if (t.donde == colocacion::envolvente) {
    if (!firma.starts_with(kDeclaracion)) firma.insert(0, kDeclaracion);
    return firma;
  }
  if (t.donde == colocacion::separada && !cofirmar) {
    std::string afirma = std::move(t.afirma);
    afirma.insert(afirma.rfind("</AFIRMA>"), firma);
    return afirma;
  }
  return insertar(datos, cierre, firma);
}

}  // namespace

resultado_o<std::string> firmarXML(std::string_view datos, const firmador& clave,
                                   const std::vector<certificado>& cadena, const opcionesXML& o, instante cuando,
                                   std::chrono::seconds desfase) {
  const auto algFirma = metodoDeFirma(o.hash);
  if ((o.resumen != xades::kSha256 && o.resumen != xades::kSha512) || !algFirma) {
    return falla("resumen no admitido: " + mostrar(o.resumen));
  }
  trabajo t;
  t.donde = o.donde;
  t.d.alg = o.resumen;
  t.d.algFirma = *algFirma;
  t.d.idFirma = uuid();
  t.d.idRef = uuid();
  t.d.hora = horaXAdES(cuando, desfase);
  t.d.extra = xml(o.pol);
  if (!o.rol.empty()) t.d.extra += rolReclamado(o.rol);
  t.mostrados = o.soloHoja ? std::vector<certificado>{cadena.front()} : cadena;

  // Borrowed: `datos` outlives every tree of this call, and the enveloped
  // placements insert into these very bytes at the end.
  auto doc = leerXMLPrestado(datos);
  if (doc) {
    t.doc = std::move(*doc);
  } else if ((o.donde == colocacion::envolvente || o.donde == colocacion::separada) && !o.cofirmar) {
    t.base64 = true;
  } else {
    return std::unexpected(doc.error());
  }
  if (o.cofirmar) {
    if (auto r = buscarDatos(t); !r) return std::unexpected(r.error());
  }
  const bool envuelta = t.donde == colocacion::envuelta || t.donde == colocacion::facturae;
  if (auto r = envuelta ? prepararEnvuelta(t, o.cofirmar) : prepararContenido(t, datos, o.cofirmar); !r) {
    return std::unexpected(r.error());
  }
  auto firma = firmarPropias(t, clave, o.hash, o.sellar);
  if (!firma) return std::unexpected(firma.error());
  return colocar(t, datos, o.cofirmar, std::move(*firma));
}

resultado_o<std::string> firmarXML(std::string_view datos, const firmador& clave,
                                   const std::vector<certificado>& cadena, const opcionesXML& o, instante cuando) {
  return firmarXML(datos, clave, cadena, o, cuando, desfaseLocal(cuando));
}

}  // namespace velarta
