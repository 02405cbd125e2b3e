// Co-signing: one more SignerInfo in an existing CMS SignedData (RFC 5652
// §5.1). The existing signature is read with the strict DER reader and every
// part that is kept is copied byte for byte; nothing is decoded and
// re-encoded, so the existing signatures stay valid.
#include "cades/cades.hpp"
#include "der/oid.hpp"
#include "der/der.hpp"

namespace velarta {

namespace {

constexpr const char* kNoAmpliable = "no es una firma CAdES que se pueda ampliar";
constexpr const char* kSinDatos = "la firma no lleva los datos dentro y no se puede saber con seguridad qué se firmó";

// The parts of the existing SignedData that go into the new one.
struct firmaExistente {
  std::string_view algoritmos;    // content of digestAlgorithms
  std::string_view encapsulado;   // the whole encapContentInfo
  std::optional<std::string_view> contenido;  // the eContent's octets, when attached
  std::string_view certificados;  // content of certificates [0], maybe empty
  std::string_view firmantes;     // content of signerInfos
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
    case 0x01:
      return c.size() == 1;
    case 0x05:
      return c.empty();
    case 0x02:
    case 0x0A:
      return !c.empty() && !(c.size() > 1 && ((octeto(0) == 0 && octeto(1) < 0x80) ||
                                              (octeto(0) == 0xFF && octeto(1) >= 0x80)));
    case 0x06:
      return !der::oidEnTexto(c).empty();
    case 0x03:
      return !c.empty() && octeto(0) <= 7 && (c.size() > 1 || octeto(0) == 0);
    case 0x1E:
      return c.size() % 2 == 0;
    case 0x1C:
      return c.size() % 4 == 0;
    default:
      return true;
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

// The encapContentInfo: eContentType id-data, and an optional eContent [0]
// whose first element is a primitive OCTET STRING.
bool leerEncapsulado(firmaExistente& f) {
  der::lector r(f.encapsulado);
  auto encap = r.entrar(der::kSecuencia);
  if (!encap) return false;
  auto tipo = encap->leer(der::kOid);
  if (!tipo || tipo->completo != oid::kDatos) return false;
  if (encap->mira(der::contexto(0))) {
    auto explicito = encap->entrar(der::contexto(0));
    if (!explicito) return false;
    auto octetos = explicito->leer(der::kCadenaDeOctetos);
    if (!octetos || !explicito->vacio()) return false;
    f.contenido = octetos->contenido;
  }
  return encap->vacio();
}

std::optional<firmaExistente> leerFirma(std::string_view firma) {
  firmaExistente f;
  der::lector r(firma);
  auto info = r.entrar(der::kSecuencia);  // bytes after the ContentInfo are ignored
  if (!info) return std::nullopt;
  auto tipo = info->leer(der::kOid);
  if (!tipo || tipo->completo != oid::kDatosFirmados) return std::nullopt;
  auto explicito = info->entrar(der::contexto(0));
  if (!explicito) return std::nullopt;
  auto datos = explicito->entrar(der::kSecuencia);
  if (!datos) return std::nullopt;
  if (!datos->leer(der::kEntero)) return std::nullopt;  // version: rewritten as 1
  auto algoritmos = datos->leer(der::kConjunto);
  if (!algoritmos) return std::nullopt;
  f.algoritmos = algoritmos->contenido;
  auto encap = datos->leer(der::kSecuencia);
  if (!encap) return std::nullopt;
  f.encapsulado = encap->completo;
  if (!leerEncapsulado(f)) return std::nullopt;
  if (datos->mira(der::contexto(0))) {
    auto certificados = datos->leer(der::contexto(0));
    if (!certificados) return std::nullopt;
    f.certificados = certificados->contenido;
  }
  // CRLs would have to be carried over and kept consistent; not supported.
  if (datos->mira(der::contexto(1))) return std::nullopt;
  auto firmantes = datos->leer(der::kConjunto);
  if (!firmantes || firmantes->contenido.empty()) return std::nullopt;
  f.firmantes = firmantes->contenido;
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

resultado_o<std::string> cofirmarCAdES(std::string_view firma, const firmador& clave,
                                       const std::vector<certificado>& cadena, const opcionesCMS& o,
                                       instante cuando) {
  const auto f = leerFirma(firma);
  if (!f) return falla(kNoAmpliable);
  if (cadena.empty()) return falla("la identidad no trae certificado");

  std::string resumen;
  if (f->contenido) {
    resumen = resumir(o.hash, *f->contenido);
  } else {
    // Detached: the new signer can only sign the digest every existing
    // signer signed, and only under the same hash function.
    auto previo = resumenPrevio(f->firmantes, o.hash);
    if (!previo) return falla(kSinDatos);
    resumen = std::move(*previo);
  }
  auto nuevo = firmanteCMS(resumen, clave, cadena.front(), cuando, o);
  if (!nuevo) return std::unexpected(nuevo.error());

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

  std::string firmantes;
  firmantes.reserve(f->firmantes.size() + nuevo->size());
  firmantes.append(f->firmantes);
  firmantes += *nuevo;
  return montarCMS(algoritmos, f->encapsulado, certificados, firmantes);
}

}  // namespace velarta
