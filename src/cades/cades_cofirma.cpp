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

constexpr const char* kNoAmpliable = "no es una firma CAdES que se pueda ampliar";
constexpr const char* kSinDatos = "la firma no lleva los datos dentro y no se puede saber con seguridad qué se firmó";

// Where the parts of the existing SignedData lie in the source, and the
// small ones that are kept, read whole.
struct firmaExistente {
  std::string algoritmos;     // content of digestAlgorithms
  std::uint64_t encapsulado = 0;  // the whole encapContentInfo: where it starts
  std::uint64_t largoEncapsulado = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> contenido;  // the eContent's octets, when attached
  std::string certificados;   // content of certificates [0], maybe empty
  std::string firmantes;      // content of signerInfos
};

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
  if (r.etiquetaEn(p, fin) != der::contexto(0)) return !r.fallo;
  const auto explicito = r.cabezaEn(p, fin, der::contexto(0));
  if (!explicito) return false;
  const std::uint64_t q = p + explicito->bytes;
  const auto octetos = r.cabezaEn(q, q + explicito->largo, der::kCadenaDeOctetos);
  if (!octetos) return false;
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

resultado_o<void> cofirmarCAdES(const fuente& firma, sumidero& s, const firmador& clave,
                                const std::vector<certificado>& cadena, const opcionesCMS& o, instante cuando) {
  lectorDeFuente lector(firma);
  const auto f = leerFirma(lector, firma.largo());
  if (lector.fallo) return std::unexpected(*lector.fallo);
  if (!f) return falla(kNoAmpliable);
  if (cadena.empty()) return falla("la identidad no trae certificado");

  // The new SignerInfo's length is known before its digest: attached, the
  // digest is made while the encapContentInfo is copied.
  std::optional<std::string> nuevo;
  std::size_t largoNuevo = 0;
  if (f->contenido) {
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
                                       const std::vector<certificado>& cadena, const opcionesCMS& o,
                                       instante cuando) {
  auto s = sumidero::memoria();
  if (auto r = cofirmarCAdES(fuente::deBytes(firma), s, clave, cadena, o, cuando); !r)
    return std::unexpected(r.error());
  return s.tomar();
}

}  // namespace velarta
