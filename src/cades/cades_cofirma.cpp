// Co-signing: one more SignerInfo in an existing CMS SignedData (RFC 5652
// §5.1). The existing signature is read with the strict DER reader and every
// part that is kept is copied byte for byte; nothing is decoded and
// re-encoded, so the existing signatures stay valid.
#include "cades/cades.hpp"

#include <algorithm>

#include "cades/cades_interno.hpp"
#include "der/oid.hpp"
#include "der/der.hpp"

namespace velarta {

namespace {

constexpr const char* kSinDatos = "la firma no lleva los datos dentro y no se puede saber con seguridad qué se firmó";

// Where the parts of the existing SignedData lie in the source, and the
// small ones that are kept, read whole.
struct firmaExistente {
  std::string algoritmos;         // content of digestAlgorithms
  std::uint64_t encapsulado = 0;  // the whole encapContentInfo: where it starts
  std::uint64_t largoEncapsulado = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> contenido;  // the eContent's octets, when attached
  std::string certificados;                                          // content of certificates [0], maybe empty
  std::string firmantes;                                             // content of signerInfos
};

// An OBJECT IDENTIFIER whose arcs read (X.690 §8.19).
bool esOid(der::lector& r) {
  auto id = r.leer(der::kOid);
  return id && !der::oidEnTexto(id->contenido).empty();
}

// One value of an ANY field, written as X.690 §8 says its universal type
// must be: BOOLEAN one octet, NULL none, INTEGER and ENUMERATED minimal,
// OBJECT IDENTIFIER arcs that read, BIT STRING at most 7 unused bits,
// BMPString and UniversalString whole characters; SEQUENCE and SET always
// constructed, every other universal type never (§8.9, §8.11, §10.2). A verifier decodes
// the outer value of such a field; what a constructed one holds stays bytes.
bool esValor(der::lector& r) {
  auto v = r.leerElemento();
  if (!v) return false;
  const std::string_view c = v->contenido;
  const auto octeto = [&c](std::size_t i) { return static_cast<unsigned char>(c[i]); };
  const auto etiqueta = static_cast<unsigned char>(v->completo[0]);
  if ((etiqueta & 0xC0) == 0) {  // universal class
    const unsigned numero = etiqueta & 0x1F;
    const bool construido = (etiqueta & 0x20) != 0;
    if (numero == 0) return false;  // end-of-contents is no value
    // Only SEQUENCE and SET are constructed: DER writes every string
    // primitive (§10.2), and the other types are primitive anyway.
    if ((numero == 16 || numero == 17) != construido) return false;
  }
  switch (etiqueta) {
    case 0x01: return c.size() == 1;
    case 0x05: return c.empty();
    case 0x02:
    case 0x0A:
      return !c.empty() &&
             !(c.size() > 1 && ((octeto(0) == 0 && octeto(1) < 0x80) || (octeto(0) == 0xFF && octeto(1) >= 0x80)));
    case 0x06: return !der::oidEnTexto(c).empty();
    case 0x03: return !c.empty() && octeto(0) <= 7 && (c.size() > 1 || octeto(0) == 0);
    case 0x1E: return c.size() % 2 == 0;
    case 0x1C: return c.size() % 4 == 0;
    default: return true;
  }
}

// AlgorithmIdentifier (RFC 5280 §4.1.1.2): SEQUENCE { OID, parameters ANY
// OPTIONAL }.
bool esAlgoritmo(der::lector& r) {
  auto alg = r.entrar(der::kSecuencia);
  if (!alg || !esOid(*alg)) return false;
  if (!alg->vacio() && !esValor(*alg)) return false;
  return alg->vacio();
}

// Attributes (RFC 5652 §5.3): SET SIZE (1..MAX) OF SEQUENCE { OID, SET OF
// ANY }, as the content of the [0] or [1] that carries them.
bool sonAtributos(der::lector atributos) {
  if (atributos.vacio()) return false;
  while (!atributos.vacio()) {
    auto a = atributos.entrar(der::kSecuencia);
    if (!a || !esOid(*a)) return false;
    auto valores = a->entrar(der::kConjunto);
    if (!valores || !a->vacio()) return false;
    while (!valores->vacio())
      if (!esValor(*valores)) return false;
  }
  return true;
}

// An INTEGER, minimal (X.690 §8.3.2).
bool esEntero(der::lector& r) { return r.mira(der::kEntero) && esValor(r); }

// One SignerInfo with the structure of RFC 5652 §5.3 (its signature is not
// checked): version, sid (IssuerAndSerialNumber or [0] a key identifier),
// digestAlgorithm, signedAttrs [0] optional, signatureAlgorithm, the
// signature OCTET STRING, unsignedAttrs [1] optional, and nothing more.
bool esFirmante(std::string_view contenido) {
  der::lector r(contenido);
  if (!esEntero(r)) return false;  // version
  if (r.mira(0x80)) {
    if (!r.leer(0x80)) return false;  // subjectKeyIdentifier [0] IMPLICIT OCTET STRING
  } else {
    // IssuerAndSerialNumber: the issuer a Name as X.509 readers take it.
    auto emisor = r.entrar(der::kSecuencia);
    if (!emisor) return false;
    auto nombre = emisor->leer(der::kSecuencia);
    if (!nombre || !esNombreX500(nombre->completo) || !esEntero(*emisor) || !emisor->vacio()) return false;
  }
  if (!esAlgoritmo(r)) return false;
  if (r.mira(der::contexto(0))) {
    auto firmados = r.entrar(der::contexto(0));
    if (!firmados || !sonAtributos(*firmados)) return false;
  }
  if (!esAlgoritmo(r) || !r.leer(der::kCadenaDeOctetos)) return false;
  if (r.mira(der::contexto(1))) {
    auto sinFirmar = r.entrar(der::contexto(1));
    if (!sinFirmar || !sonAtributos(*sinFirmar)) return false;
  }
  return r.vacio();
}

// The kept parts must be what a verifier can read, or the co-signature
// would carry them into a signature nobody can parse: every digest algorithm
// an AlgorithmIdentifier, every certificate an X.509 certificate (the other
// CertificateChoices are not expected in CAdES), every SignerInfo of the
// form above. They are still copied as they are.
bool sePuedeConservar(std::string_view algoritmos, std::string_view certificados, std::string_view firmantes) {
  der::lector a(algoritmos);
  while (!a.vacio())
    if (!esAlgoritmo(a)) return false;
  der::lector c(certificados);
  while (!c.vacio()) {
    auto uno = c.leer(der::kSecuencia);
    if (!uno || !certificado::deDER(uno->completo)) return false;
  }
  der::lector f(firmantes);
  while (!f.vacio()) {
    auto uno = f.leer(der::kSecuencia);
    if (!uno || !esFirmante(uno->contenido)) return false;
  }
  return true;
}

// Strict DER read from a source by headers, so a content of any size stays
// where it is. A failed read of the source is kept apart from bad DER.
class lectorDeFuente {
 public:
  explicit lectorDeFuente(const fuente& f) : f_(f) {}

  // The header of the element at `pos`, which must end by `fin` and carry
  // `etiqueta`.
  std::optional<der::cabeza> cabezaEn(std::uint64_t pos, std::uint64_t fin, std::uint8_t etiqueta) {
    if (pos >= fin) return std::nullopt;
    auto inicio = f_.leer(pos, std::min<std::uint64_t>(der::kCabezaMaxima, fin - pos));
    if (!inicio) {
      fallo = inicio.error();
      return std::nullopt;
    }
    auto c = der::leerCabeza(*inicio, fin - pos);
    if (!c || c->etiqueta != etiqueta) return std::nullopt;
    return *c;
  }
  // The tag at `pos`, 0 at `fin`.
  std::uint8_t etiquetaEn(std::uint64_t pos, std::uint64_t fin) {
    if (pos >= fin) return 0;
    auto b = f_.leer(pos, 1);
    if (!b) fallo = b.error();
    return b ? static_cast<std::uint8_t>((*b)[0]) : 0;
  }
  // The content of an element whose header `c` was read at `pos`.
  std::optional<std::string> contenidoEn(std::uint64_t pos, const der::cabeza& c) {
    auto b = f_.leer(pos + c.bytes, c.largo);
    if (!b) {
      fallo = b.error();
      return std::nullopt;
    }
    return std::move(*b);
  }

  std::optional<error> fallo;

 private:
  const fuente& f_;
};

// Whether the element at `pos` is exactly the OID `esperado`.
bool esOid(lectorDeFuente& r, std::uint64_t pos, std::uint64_t fin, std::string_view esperado, std::uint64_t& sigue) {
  const auto c = r.cabezaEn(pos, fin, der::kOid);
  if (!c || c->bytes + c->largo != esperado.size()) return false;  // not read whole when it cannot match
  const auto valor = r.contenidoEn(pos, *c);
  sigue = pos + c->bytes + c->largo;
  return valor && *valor == esperado.substr(c->bytes);
}

// The encapContentInfo: eContentType id-data, and an optional eContent [0]
// whose first element is a primitive OCTET STRING.
bool leerEncapsulado(lectorDeFuente& r, firmaExistente& f) {
  const std::uint64_t fin = f.encapsulado + f.largoEncapsulado;
  const auto encap = r.cabezaEn(f.encapsulado, fin, der::kSecuencia);
  if (!encap) return false;
  std::uint64_t p = f.encapsulado + encap->bytes;
  if (!esOid(r, p, fin, oid::kDatos, p)) return false;
  if (p == fin) return true;  // detached
  // eContent [0] fills the rest, and its OCTET STRING fills it: nothing may
  // follow either (a verifier would not read the signature).
  const auto explicito = r.cabezaEn(p, fin, der::contexto(0));
  if (!explicito || p + explicito->bytes + explicito->largo != fin) return false;
  const std::uint64_t q = p + explicito->bytes;
  const auto octetos = r.cabezaEn(q, q + explicito->largo, der::kCadenaDeOctetos);
  if (!octetos || octetos->bytes + octetos->largo != explicito->largo) return false;
  f.contenido = std::make_pair(q + octetos->bytes, octetos->largo);
  return true;
}

// The kept parts are read here, each whole: the digest algorithms, the
// certificates and the SignerInfos (small beside the content). The
// content is not read.
std::optional<firmaExistente> leerFirma(lectorDeFuente& r, std::uint64_t largo) {
  firmaExistente f;
  const auto info = r.cabezaEn(0, largo, der::kSecuencia);  // bytes after the ContentInfo are ignored
  if (!info) return std::nullopt;
  const std::uint64_t finInfo = info->bytes + info->largo;
  std::uint64_t p = info->bytes;
  if (!esOid(r, p, finInfo, oid::kDatosFirmados, p)) return std::nullopt;
  const auto explicito = r.cabezaEn(p, finInfo, der::contexto(0));
  if (!explicito) return std::nullopt;
  p += explicito->bytes;
  const auto datos = r.cabezaEn(p, p + explicito->largo, der::kSecuencia);
  if (!datos) return std::nullopt;
  const std::uint64_t fin = p + datos->bytes + datos->largo;
  p += datos->bytes;
  const auto version = r.cabezaEn(p, fin, der::kEntero);  // rewritten as 1
  if (!version) return std::nullopt;
  p += version->bytes + version->largo;
  const auto algoritmos = r.cabezaEn(p, fin, der::kConjunto);
  if (!algoritmos) return std::nullopt;
  auto algoritmosLeidos = r.contenidoEn(p, *algoritmos);
  if (!algoritmosLeidos) return std::nullopt;
  f.algoritmos = std::move(*algoritmosLeidos);
  p += algoritmos->bytes + algoritmos->largo;
  const auto encap = r.cabezaEn(p, fin, der::kSecuencia);
  if (!encap) return std::nullopt;
  f.encapsulado = p;
  f.largoEncapsulado = encap->bytes + encap->largo;
  if (!leerEncapsulado(r, f)) return std::nullopt;
  p += f.largoEncapsulado;
  if (r.etiquetaEn(p, fin) == der::contexto(0)) {
    const auto certificados = r.cabezaEn(p, fin, der::contexto(0));
    if (!certificados) return std::nullopt;
    auto leidos = r.contenidoEn(p, *certificados);
    if (!leidos) return std::nullopt;
    f.certificados = std::move(*leidos);
    p += certificados->bytes + certificados->largo;
  }
  // CRLs would have to be carried over and kept consistent; not supported.
  if (r.etiquetaEn(p, fin) == der::contexto(1)) return std::nullopt;
  const auto firmantes = r.cabezaEn(p, fin, der::kConjunto);
  if (!firmantes || firmantes->largo == 0) return std::nullopt;
  auto leidos = r.contenidoEn(p, *firmantes);
  if (!leidos) return std::nullopt;
  f.firmantes = std::move(*leidos);
  if (!sePuedeConservar(f.algoritmos, f.certificados, f.firmantes)) return std::nullopt;
  return f;
}

}  // namespace

std::optional<std::string> resumenDe(std::string_view firmante, funcionHash h) {
  der::lector r(firmante);
  if (!r.leer(der::kEntero) || !r.leerElemento()) return std::nullopt;  // version, sid
  auto alg = r.entrar(der::kSecuencia);
  if (!alg) return std::nullopt;
  auto id = alg->leer(der::kOid);
  if (!id || id->completo != oidDeResumen(h)) return std::nullopt;  // parameters do not matter
  auto atributos = r.entrar(der::contexto(0));
  if (!atributos) return std::nullopt;
  while (!atributos->vacio()) {
    auto atributo = atributos->entrar(der::kSecuencia);
    if (!atributo) return std::nullopt;
    auto tipo = atributo->leer(der::kOid);
    if (!tipo) return std::nullopt;
    auto valores = atributo->entrar(der::kConjunto);
    if (!valores) return std::nullopt;
    if (tipo->completo != oid::kResumenDelMensaje) continue;
    auto valor = valores->leer(der::kCadenaDeOctetos);
    if (valor && valor->contenido.size() == largoResumen(h)) return std::string(valor->contenido);
  }
  return std::nullopt;
}

std::optional<std::string> resumenPrevio(std::string_view firmantes, funcionHash h) {
  der::lector r(firmantes);
  std::optional<std::string> comun;
  while (!r.vacio()) {
    auto firmante = r.leer(der::kSecuencia);
    if (!firmante) return std::nullopt;
    auto resumen = resumenDe(firmante->contenido, h);
    if (!resumen || (comun && *comun != *resumen)) return std::nullopt;
    comun = std::move(resumen);
  }
  return comun;
}

std::optional<bool> llevaSuContenido(const fuente& firma) {
  lectorDeFuente lector(firma);
  const auto f = leerFirma(lector, firma.largo());
  if (lector.fallo || !f) return std::nullopt;
  return f->contenido.has_value();
}

resultado_o<void> cofirmarCAdES(const fuente& firma, sumidero& s, const firmador& clave,
                                const std::vector<certificado>& cadena, const opcionesCMS& o, instante cuando) {
  lectorDeFuente lector(firma);
  const auto f = leerFirma(lector, firma.largo());
  if (lector.fallo) return std::unexpected(*lector.fallo);
  if (!f) return falla(kNoAmpliable);
  if (cadena.empty()) return falla("la identidad no trae certificado");

  // The new SignerInfo's length is known before its digest: attached, the
  // digest is made while the encapContentInfo is copied.
  std::optional<std::string> nuevo, resumenSellado;
  std::size_t largoNuevo = 0;
  if (f->contenido && o.sellar) {
    // With a timestamp the new SignerInfo is made first, from a first
    // reading of the content: its length depends on the token.
    auto previo = resumenPrevioDe(firma, f->contenido->first, f->contenido->second, o.hash);
    if (!previo) return std::unexpected(previo.error());
    auto hecho = firmanteCMS(*previo, clave, cadena.front(), cuando, o);
    if (!hecho) return std::unexpected(hecho.error());
    largoNuevo = hecho->size();
    nuevo = std::move(*hecho);
    resumenSellado = std::move(*previo);
  } else if (f->contenido) {
    auto largo = largoFirmanteCMS(clave, cadena.front(), cuando, o);
    if (!largo) return std::unexpected(largo.error());
    largoNuevo = *largo;
  } else {
    // Detached: the new signer can only sign the digest every existing
    // signer signed, and only under the same hash function.
    auto previo = resumenPrevio(f->firmantes, o.hash);
    if (!previo) return falla(kSinDatos);
    auto hecho = firmanteCMS(*previo, clave, cadena.front(), cuando, o);
    if (!hecho) return std::unexpected(hecho.error());
    largoNuevo = hecho->size();
    nuevo = std::move(*hecho);
  }

  // One identifier per digest algorithm: the OID is looked for as bytes, so
  // an existing one with or without NULL parameters counts.
  std::string algoritmos(f->algoritmos);
  if (f->algoritmos.find(oidDeResumen(o.hash)) == std::string_view::npos) algoritmo(algoritmos, oidDeResumen(o.hash));

  std::string certificados;
  certificados.reserve(f->certificados.size() + 8192);
  certificados.append(f->certificados);
  for (const auto& c : cadena) {
    if (f->certificados.find(c.der()) == std::string_view::npos) certificados += c.der();
    if (o.soloCert) break;
  }

  const std::uint64_t largoFirmantes = f->firmantes.size() + largoNuevo;
  s.reservar(f->largoEncapsulado + algoritmos.size() + certificados.size() + largoFirmantes + 64);
  if (auto e = s.escribir(cabeceraCMS(algoritmos, f->largoEncapsulado, certificados, largoFirmantes)); !e) return e;
  // The encapContentInfo byte for byte; the eContent's octets are digested
  // as they pass.
  resumidor r(o.hash);
  std::uint64_t pos = f->encapsulado;
  auto copiado = firma.recorrer(f->encapsulado, f->largoEncapsulado, [&](std::string_view pieza) -> resultado_o<void> {
    if (f->contenido) {
      const auto [desde, largo] = *f->contenido;
      const std::uint64_t a = std::max(pos, desde), b = std::min(pos + pieza.size(), desde + largo);
      if (a < b) r.anadir(pieza.substr(a - pos, b - a));
    }
    pos += pieza.size();
    return s.escribir(pieza);
  });
  if (!copiado) return copiado;
  if (resumenSellado && r.terminar() != *resumenSellado) return falla(kArchivoCambiado);
  if (!nuevo) {
    auto hecho = firmanteCMS(r.terminar(), clave, cadena.front(), cuando, o);
    if (!hecho) return std::unexpected(hecho.error());
    if (hecho->size() != largoNuevo) return falla("la firma no tiene el largo que anuncia la clave");
    nuevo = std::move(*hecho);
  }
  std::string firmantes;
  firmantes.reserve(largoFirmantes);
  firmantes.append(f->firmantes);
  firmantes += *nuevo;
  return s.escribir(colaCMS(certificados, firmantes));
}

resultado_o<std::string> cofirmarCAdES(std::string_view firma, const firmador& clave,
                                       const std::vector<certificado>& cadena, const opcionesCMS& o, instante cuando) {
  return enMemoria([&](sumidero& s) { return cofirmarCAdES(fuente::deBytes(firma), s, clave, cadena, o, cuando); });
}

}  // namespace velarta
