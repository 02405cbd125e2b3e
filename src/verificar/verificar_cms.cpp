// CMS SignedData (RFC 5652) as the verifier reads it: the outer layers by
// their headers, so an attached content of any size stays in the source and
// is only digested, and every SignerInfo checked in the basic-validation
// order with the CAdES attributes (RFC 5035, ETSI EN 319 122-1).
#include <openssl/x509v3.h>

#include <algorithm>

#include "base/base64.hpp"
#include "base/texto.hpp"
#include "der/ber.hpp"
#include "der/der.hpp"
#include "der/oid.hpp"
#include "der/openssl.hpp"
#include "verificar/verificar_interno.hpp"

namespace velarta {

namespace {

// Shared by every structural failure below; leerCMS returns this first error when turning the
// input into DER does not help either.
constexpr const char* kNoEsCMS = "no es una firma CAdES";
// What BER or PEM input is turned into DER in memory for; larger ones must be DER.
constexpr std::uint64_t kMaximoEnMemoria = 512ull * 1024 * 1024;

// RFC 5652 §5.3 signatureAlgorithm values the verifier takes.
constexpr std::string_view kRsaSha256 = oid::bytes("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B");
constexpr std::string_view kRsaSha384 = oid::bytes("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0C");
constexpr std::string_view kRsaSha512 = oid::bytes("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0D");
constexpr std::string_view kRsaSha1 = oid::bytes("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x05");
constexpr std::string_view kRsaSha224 = oid::bytes("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0E");
// Leaves out the last arc on purpose: tag, length 08 and seven of the eight content bytes make 9
// bytes, so a whole OID of this family is 10 bytes long.
constexpr std::string_view kEcdsaPrefijo = oid::bytes("\x06\x08\x2A\x86\x48\xCE\x3D\x04\x03");  // ecdsa-with-SHA2
constexpr std::string_view kEcdsaSha1 = oid::bytes("\x06\x07\x2A\x86\x48\xCE\x3D\x04\x01");
constexpr std::string_view kClaveEc = oid::bytes("\x06\x07\x2A\x86\x48\xCE\x3D\x02\x01");
// RFC 2634 §5.4 signing-certificate (v1, SHA-1).
constexpr std::string_view kCertificadoFirmanteV1 = oid::bytes("\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0C");
// ETSI EN 319 122-1 §5.5: revocation values (B-LT) and certificate values.
constexpr std::string_view kValoresDeRevocacion = oid::bytes("\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x18");
constexpr std::string_view kValoresDeCertificados = oid::bytes("\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x17");

// Compares whole DER encodings, tag and length included. The plain key OIDs, kRsa and kClaveEc,
// are also taken, since they name no hash; the hash used for the check comes from the SignerInfo's
// digestAlgorithm. For ECDSA with SHA-2, the size test of 10 allows exactly one arc byte after the
// 9-byte prefix.
bool esAlgoritmoDeFirma(std::string_view oidDER) {
  return oidDER == oid::kRsa || oidDER == kRsaSha1 || oidDER == kRsaSha224 || oidDER == kRsaSha256 ||
         oidDER == kRsaSha384 || oidDER == kRsaSha512 || oidDER == kEcdsaSha1 || oidDER == kClaveEc ||
         (oidDER.size() == 10 && oidDER.starts_with(kEcdsaPrefijo));
}

// Reads the layers of a ContentInfo through `leer(pos, n)`.
struct capas {
  const fuente& f;
  std::uint64_t fin;

  // Reads at most kCabezaMaxima bytes at `pos`, cut at `hasta`, so the value behind the header is
  // not loaded. The space left, hasta - pos, goes to leerCabeza along with the bytes, because the
  // piece read can be much shorter than the element it announces. A missing element (pos at the
  // end) and a wrong tag give the same error.
  resultado_o<der::cabeza> cabeza(std::uint64_t pos, std::uint64_t hasta, std::uint8_t etiqueta) const {
    if (pos >= hasta) return falla(kNoEsCMS);
    auto inicio = f.leer(pos, std::min<std::uint64_t>(der::kCabezaMaxima, hasta - pos));
    if (!inicio) return std::unexpected(inicio.error());
    auto c = der::leerCabeza(*inicio, hasta - pos);
    if (!c || c->etiqueta != etiqueta) return falla(kNoEsCMS);
    return *c;
  }
  // Loads header and value together, so it is kept for small elements such as the OIDs; the
  // content octets must not be fetched this way.
  resultado_o<std::string> entero(std::uint64_t pos, const der::cabeza& c) const {
    return f.leer(pos, c.bytes + c.largo);
  }
};

// Walks the fixed field order with absolute offsets. Adding bytes + largo to the position steps
// over an element, while adding only bytes steps into it. Each fin... value is the absolute end of
// the container being read and the limit given to the headers inside it.
resultado_o<cmsLeido> leerPorCapas(const fuente& f) {
  capas r{f, f.largo()};
  cmsLeido cms;
  auto ci = r.cabeza(0, r.fin, der::kSecuencia);
  if (!ci) return std::unexpected(ci.error());
  const std::uint64_t finCi = ci->bytes + ci->largo;
  std::uint64_t pos = ci->bytes;
  auto tipo = r.cabeza(pos, finCi, der::kOid);
  if (!tipo) return std::unexpected(tipo.error());
  auto tipoDER = r.entero(pos, *tipo);
  if (!tipoDER) return std::unexpected(tipoDER.error());
  if (*tipoDER != oid::kDatosFirmados) return falla(kNoEsCMS);
  pos += tipo->bytes + tipo->largo;
  auto explicito = r.cabeza(pos, finCi, der::contexto(0));
  if (!explicito) return std::unexpected(explicito.error());
  // Only the header is added here: the [0] wrapper is entered, and the SignedData SEQUENCE starts
  // right after it.
  pos += explicito->bytes;
  auto sd = r.cabeza(pos, finCi, der::kSecuencia);
  if (!sd) return std::unexpected(sd.error());
  const std::uint64_t finSd = pos + sd->bytes + sd->largo;
  pos += sd->bytes;
  // version, digestAlgorithms: small, read whole.
  auto version = r.cabeza(pos, finSd, der::kEntero);
  if (!version) return std::unexpected(version.error());
  pos += version->bytes + version->largo;
  auto algs = r.cabeza(pos, finSd, der::kConjunto);
  if (!algs) return std::unexpected(algs.error());
  const std::uint64_t posAlgs = pos;
  pos += algs->bytes + algs->largo;
  auto encap = r.cabeza(pos, finSd, der::kSecuencia);
  if (!encap) return std::unexpected(encap.error());
  const std::uint64_t finEncap = pos + encap->bytes + encap->largo;
  std::uint64_t p = pos + encap->bytes;
  auto tipoE = r.cabeza(p, finEncap, der::kOid);
  if (!tipoE) return std::unexpected(tipoE.error());
  auto tipoEDER = r.entero(p, *tipoE);
  if (!tipoEDER) return std::unexpected(tipoEDER.error());
  // Kept as the whole OID element, because it is later compared with the complete value of the
  // signed content-type attribute.
  cms.tipoContenido = *tipoEDER;
  p += tipoE->bytes + tipoE->largo;
  // No bytes left after the type means a detached signature, and enArchivo stays unset. An
  // attached content of zero length is different: enArchivo is set, with length 0.
  if (p < finEncap) {
    auto envoltura = r.cabeza(p, finEncap, der::contexto(0));
    if (!envoltura) return std::unexpected(envoltura.error());
    p += envoltura->bytes;
    auto octetos = r.cabeza(p, finEncap, der::kCadenaDeOctetos);
    if (!octetos) return std::unexpected(octetos.error());
    // Offset and length of the content octets, without their header, counted from the start of the
    // source being read. With p = 60 and a 4-byte header, the content starts at 64.
    cms.enArchivo = std::pair{p + octetos->bytes, octetos->largo};
    p += octetos->bytes + octetos->largo;
  }
  // The content must end exactly where its container does; extra elements after it are refused.
  if (p != finEncap) return falla(kNoEsCMS);
  // The rest (certificates, CRLs, signers) read whole, with the algorithms in front.
  auto algsDER = f.leer(posAlgs, algs->bytes + algs->largo);
  if (!algsDER) return std::unexpected(algsDER.error());
  auto cola = f.leer(finEncap, finSd - finEncap);
  if (!cola) return std::unexpected(cola.error());
  // The ContentInfo has to fill the source to its last byte, so trailing data fails here.
  if (finCi != r.fin) return falla(kNoEsCMS);
  // The two pieces sit apart in the source, with the content between them. Joined, they form the
  // run of elements that repartir expects: the algorithms SET first, then the optional [0] and [1]
  // fields and the signers SET.
  cms.bytes = *algsDER + *cola;
  return cms;
}

// Splits the read bytes (algorithms SET, then the tail) into their parts.
resultado_o<void> repartir(cmsLeido& cms) {
  der::lector r(cms.bytes);
  auto algs = r.entrar(der::kConjunto);
  if (!algs) return falla(kNoEsCMS);
  while (!algs->vacio()) {
    auto a = algs->leer(der::kSecuencia);
    if (!a) return falla(kNoEsCMS);
    cms.algoritmos.push_back(a->completo);
  }
  // Certificates [0] and CRLs [1] are optional but ordered. A field out of place is not skipped:
  // it makes the read of the signers SET below fail.
  if (r.mira(der::contexto(0))) {
    auto certs = r.entrar(der::contexto(0));
    if (!certs) return falla(kNoEsCMS);
    while (!certs->vacio()) {
      auto c = certs->leerElemento();
      if (!c) return falla(kNoEsCMS);
      // Other CertificateChoices (attribute certificates) are not signers' certificates.
      if (c->etiqueta != der::kSecuencia) continue;
      // A certificate that cannot be parsed is dropped without failing the whole file. If it was
      // the signer's and the trust store has no copy, comprobarUno reports later that the
      // certificate is missing.
      if (auto leido = certificado::deDER(c->completo)) cms.certificados.push_back(std::move(*leido));
    }
  }
  if (r.mira(der::contexto(1))) {
    auto crls = r.entrar(der::contexto(1));
    if (!crls) return falla(kNoEsCMS);
    while (!crls->vacio()) {
      auto c = crls->leerElemento();
      if (!c) return falla(kNoEsCMS);
      // A SEQUENCE is a plain CRL and is kept whole. Tag [1] is the other-format choice, whose
      // contents otraRevocacionCMS sorts into the OCSP list. Other tags are passed over.
      if (c->etiqueta == der::kSecuencia) cms.crls.emplace_back(c->completo);
      if (c->etiqueta == der::contexto(1)) otraRevocacionCMS(c->contenido, cms.ocsps);
    }
  }
  auto firmantes = r.entrar(der::kConjunto);
  // Nothing may follow the signers SET, the last field of SignedData.
  if (!firmantes || !r.vacio()) return falla(kNoEsCMS);
  while (!firmantes->vacio()) {
    auto s = firmantes->leer(der::kSecuencia);
    if (!s) return falla(kNoEsCMS);
    cms.firmantes.push_back(s->completo);
  }
  // A SignedData without signers is legal CMS, used to carry certificates alone, so it gets its
  // own message instead of the format error.
  if (cms.firmantes.empty()) return falla("el archivo no contiene ninguna firma");
  return {};
}

// PEM ("-----BEGIN CMS-----", "PKCS7") or BER, made DER in memory.
std::optional<std::string> aDERDesde(std::string_view datos) {
  std::string binario(datos);
  // The body lies between the end of the first line and the END marker. Line breaks are removed
  // before decoding, so "MIIB\nAAAA\n" is decoded as "MIIBAAAA". A marker missing, or found before
  // the first line break, gives nullopt.
  if (datos.starts_with("-----BEGIN")) {
    const auto a = datos.find('\n');
    const auto b = datos.find("-----END");
    if (a == std::string_view::npos || b == std::string_view::npos || b < a) return std::nullopt;
    std::string b64;
    for (char c : datos.substr(a, b - a))
      if (!std::isspace(static_cast<unsigned char>(c))) b64 += c;
    auto d = deBase64(b64);
    if (!d) return std::nullopt;
    binario = std::move(*d);
  }
  auto d = der::aDER(binario, 0);
  // Bytes left over after the first element make the conversion fail, which matches the rule in
  // leerPorCapas that the ContentInfo fills its source.
  if (!d || !d->resto.empty()) return std::nullopt;
  return std::move(d->der);
}

}  // namespace

// Tries the source as DER by its headers first, so a large file is not loaded. Only when that
// fails is the whole input read, converted and walked again. The content is then located, and
// repartir splits the joined bytes at the end, since it needs cms.bytes filled by leerPorCapas.
resultado_o<cmsLeido> leerCMS(const fuente& f) {
  auto cms = leerPorCapas(f);
  if (!cms) {
    // Not DER as laid out: PEM or BER (openssl cms writes both) is turned into DER when it fits in memory.
    if (f.largo() > kMaximoEnMemoria) return cms;
    auto todo = f.todo();
    if (!todo) return std::unexpected(todo.error());
    auto der = aDERDesde(*todo);
    // If conversion fails or returns the same bytes, a second walk would fail in the same way, so
    // the first error is returned.
    if (!der || *der == *todo) return cms;
    cmsLeido enMemoria;
    enMemoria.todo = std::move(*der);
    const fuente otra = fuente::deBytes(enMemoria.todo);
    auto r = leerPorCapas(otra);
    if (!r) return r;
    // The converted buffer travels with the result because the offsets in enArchivo now count from
    // its start and not from the file's.
    r->todo = std::move(enMemoria.todo);
    cms = std::move(r);
  }
  // Picks the buffer the offsets belong to: the converted copy when there is one, otherwise the
  // source if it is already in memory. When neither holds, contenido is left unset and the content
  // has to be read through enArchivo.
  if (!cms->todo.empty() && cms->enArchivo)
    cms->contenido = std::string_view(cms->todo).substr(cms->enArchivo->first, cms->enArchivo->second);
  else if (const auto m = f.enMemoria(); m && cms->enArchivo)
    cms->contenido = m->substr(cms->enArchivo->first, cms->enArchivo->second);
  if (auto r = repartir(*cms); !r) return std::unexpected(r.error());
  return cms;
}

namespace {

// Takes a whole AlgorithmIdentifier and looks only at its OID; the parameters are not examined.
// Malformed input and an OID outside the table both give nullopt.
std::optional<funcionHash> hashDeAlgoritmo(std::string_view algoritmo) {
  der::lector r(algoritmo);
  auto s = r.entrar(der::kSecuencia);
  if (!s) return std::nullopt;
  auto o = s->leer(der::kOid);
  if (!o) return std::nullopt;
  const filaResumen* f = filaPor(&filaResumen::oidDER, o->completo);
  return f ? std::optional(f->hash) : std::nullopt;
}

// UTCTime or GeneralizedTime (X.690 §11.7-11.8, RFC 5280 §4.1.2.5), to the second, in UTC.
std::optional<instante> leerHora(const der::elemento& e) {
  std::string_view t = e.contenido;
  int anio = 0;
  // Thirteen characters is YYMMDDHHMMSSZ: seconds present and UTC. Forms with an offset or without
  // seconds are refused.
  if (e.etiqueta == der::kUtcTime && t.size() == 13 && t.back() == 'Z') {
    anio = (t[0] - '0') * 10 + (t[1] - '0');
    // The RFC 5280 pivot: "49" becomes 2049 and "50" becomes 1950.
    anio += anio < 50 ? 2000 : 1900;
    t.remove_prefix(2);
  } else if (e.etiqueta == 0x18 && t.size() >= 15 && t.back() == 'Z') {
    for (int i = 0; i < 4; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
      anio = anio * 10 + (t[i] - '0');
    }
    t.remove_prefix(4);
  } else {
    return std::nullopt;
  }
  int v[5];
  // With the year removed, both forms start with MMDDHHMMSS, so a single loop reads month, day,
  // hour, minute and second as digit pairs. "240131120500Z" leaves "0131120500Z" and gives 1, 31,
  // 12, 5, 0. Fraction digits of a GeneralizedTime come after these ten characters and are not
  // read.
  for (int i = 0; i < 5; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[2 * i])) || !std::isdigit(static_cast<unsigned char>(t[2 * i + 1])))
      return std::nullopt;
    v[i] = (t[2 * i] - '0') * 10 + (t[2 * i + 1] - '0');
  }
  const std::chrono::year_month_day f{std::chrono::year(anio), std::chrono::month(v[0]), std::chrono::day(v[1])};
  return instanteDe(f, v[2], v[3], v[4]);
}

// One SignerInfo, parsed (RFC 5652 §5.3).
struct firmanteLeido {
  // Either sidClave or the other two are filled, depending on the form used. The issuer is the
  // whole element and the serial only its content bytes. All the views in this struct point into
  // the bytes given to leerFirmante, which must outlive it.
  std::string_view sidEmisor, sidSerie, sidClave;  // IssuerAndSerialNumber parts, or the key identifier
  // Empty when the digest algorithm is unknown. Parsing still succeeds, so the caller can tell an
  // unsupported algorithm from a malformed signature.
  std::optional<funcionHash> hash;
  std::string_view atributos;                                       // signedAttrs [0], whole element
  std::map<std::string_view, std::vector<der::elemento>> firmados;  // attribute type -> its values
  std::string_view algoritmoFirma;                                  // OID, whole
  std::string_view valorFirma;
  std::map<std::string_view, std::vector<der::elemento>> sinFirmar;
};

// Values of a type that appears in several attributes are gathered in one list, so unico sees the
// repetition and refuses it. An attribute with an empty SET still creates its entry: contains() is
// then true while the list is empty, and the callers depend on that difference.
bool leerAtributos(der::lector r, std::map<std::string_view, std::vector<der::elemento>>& salida) {
  while (!r.vacio()) {
    auto a = r.entrar(der::kSecuencia);
    if (!a) return false;
    auto tipo = a->leer(der::kOid);
    auto valores = a->entrar(der::kConjunto);
    if (!tipo || !valores || !a->vacio()) return false;
    auto& lista = salida[tipo->completo];
    while (!valores->vacio()) {
      auto v = valores->leerElemento();
      if (!v) return false;
      lista.push_back(*v);
    }
  }
  return true;
}

// Reads the fields strictly in the order of the standard, and any misplaced or surplus field gives
// nullopt. It judges only the structure: whether the algorithms are supported and the required
// attributes are present is decided by its callers.
std::optional<firmanteLeido> leerFirmante(std::string_view completo) {
  firmanteLeido s;
  der::lector exterior(completo);
  auto r = exterior.entrar(der::kSecuencia);
  if (!r || !r->leer(der::kEntero)) return std::nullopt;
  // 0x80 is the primitive [0] tag of the key identifier choice; anything else must be the issuer
  // and serial SEQUENCE.
  if (r->mira(0x80)) {
    auto k = r->leer(0x80);
    if (!k) return std::nullopt;
    s.sidClave = k->contenido;
  } else {
    auto ias = r->entrar(der::kSecuencia);
    if (!ias) return std::nullopt;
    auto emisor = ias->leer(der::kSecuencia);
    auto serie = ias->leer(der::kEntero);
    if (!emisor || !serie) return std::nullopt;
    s.sidEmisor = emisor->completo;
    s.sidSerie = serie->contenido;
  }
  auto alg = r->leer(der::kSecuencia);
  if (!alg) return std::nullopt;
  s.hash = hashDeAlgoritmo(alg->completo);
  if (r->mira(der::contexto(0))) {
    auto firmados = r->leer(der::contexto(0));
    if (!firmados || !leerAtributos(der::lector(firmados->contenido), s.firmados)) return std::nullopt;
    // Keeps the original header as well, because the signature covers the encoded attributes with
    // their length bytes. The callers change only the tag before hashing.
    s.atributos = firmados->completo;
  }
  auto algFirma = r->entrar(der::kSecuencia);
  if (!algFirma) return std::nullopt;
  auto oidFirma = algFirma->leer(der::kOid);
  auto valor = r->leer(der::kCadenaDeOctetos);
  if (!oidFirma || !valor) return std::nullopt;
  s.algoritmoFirma = oidFirma->completo;
  s.valorFirma = valor->contenido;
  if (r->mira(der::contexto(1))) {
    auto sinFirmar = r->leer(der::contexto(1));
    if (!sinFirmar || !leerAtributos(der::lector(sinFirmar->contenido), s.sinFirmar)) return std::nullopt;
  }
  if (!r->vacio()) return std::nullopt;
  return s;
}

// The one value of a signed attribute, or nullopt when absent or repeated.
std::optional<der::elemento> unico(const std::map<std::string_view, std::vector<der::elemento>>& a,
                                   std::string_view tipo) {
  // An absent type, an empty SET and several values all end as nullopt, so a caller that must tell
  // them apart has to look in the map as well.
  const auto i = a.find(tipo);
  if (i == a.end() || i->second.size() != 1) return std::nullopt;
  return i->second[0];
}

// The certificate the SignerInfo names by issuer and serial or by key identifier.
const certificado* buscarCertificado(const firmanteLeido& s, const std::vector<certificado>& certs) {
  // The first match wins, so the order of the list decides between equal candidates. The pointer
  // returned goes into `certs`, which must stay alive and unchanged while it is used.
  for (const auto& c : certs) {
    if (!s.sidClave.empty()) {
      const ASN1_OCTET_STRING* k = X509_get0_subject_key_id(c.x509());
      if (k && std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(k)),
                                static_cast<std::size_t>(ASN1_STRING_length(k))) == s.sidClave)
        return &c;
      // With a key identifier in the SignerInfo, issuer and serial are not tried: a certificate
      // without that extension cannot match.
      continue;
    }
    const ASN1_INTEGER* serie = X509_get0_serialNumber(c.x509());
    // The serial is encoded again so that both sides are compared as DER content bytes. Serial 128
    // becomes 02 02 00 80, and the bytes compared are 00 80, with the leading zero that keeps it
    // positive.
    const std::string entero = openssl::aDER(serie, i2d_ASN1_INTEGER);
    if (c.emisorDER() == s.sidEmisor && der::lector(entero).leer(der::kEntero)->contenido == s.sidSerie) return &c;
  }
  return nullptr;
}

// ESS signing-certificate v1 or v2 (RFC 2634 §5.4, RFC 5035 §3): the first
// ESSCertID must be the hash of the signer's certificate. True when the
// attribute names `c`; sets `hay` when there is one.
bool nombraAlCertificado(const firmanteLeido& s, const certificado& c, bool& hay) {
  // When v2 is present it decides alone; v1 is not consulted even if v2 turns out to be unusable.
  const bool v2 = s.firmados.contains(oid::kCertificadoFirmanteV2);
  const auto atributo = unico(s.firmados, v2 ? oid::kCertificadoFirmanteV2 : kCertificadoFirmanteV1);
  // The presence of either attribute counts, even one that is repeated or has no value. The caller
  // then treats it as a reference that fails, and not as a plain CMS signature that never had one.
  hay = atributo.has_value() || s.firmados.contains(kCertificadoFirmanteV1) ||
        s.firmados.contains(oid::kCertificadoFirmanteV2);
  if (!atributo) return false;
  der::lector r(atributo->completo);
  auto sc = r.entrar(der::kSecuencia);
  if (!sc) return false;
  auto ids = sc->entrar(der::kSecuencia);
  if (!ids) return false;
  auto id = ids->entrar(der::kSecuencia);
  if (!id) return false;
  // DER leaves out a field equal to its default, so a v2 identifier without an algorithm means
  // SHA-256. Version 1 has no algorithm field and is SHA-1 by definition.
  funcionHash h = v2 ? funcionHash::sha256 : funcionHash::sha1;
  if (v2 && id->mira(der::kSecuencia)) {
    auto alg = id->leer(der::kSecuencia);
    const auto leido = alg ? hashDeAlgoritmo(alg->completo) : std::nullopt;
    if (!leido) return false;
    h = *leido;
  }
  auto huella = id->leer(der::kCadenaDeOctetos);
  return huella && huella->contenido == resumir(h, c.der());
}

void politicaDe(const firmanteLeido& s, firmaVerificada& f) {
  const auto atributo = unico(s.firmados, oid::kPolitica);
  if (!atributo) return;
  der::lector r(atributo->completo);
  auto spi = r.entrar(der::kSecuencia);
  if (!spi) return;  // signaturePolicyImplied (NULL)
  auto id = spi->leer(der::kOid);
  auto huella = spi->entrar(der::kSecuencia);
  if (!id || !huella) {
    fallar(f, veredicto::indeterminada, "La política de firma que trae la firma está mal escrita.", kPideOtraCopia);
    return;
  }
  auto alg = huella->leer(der::kSecuencia);
  auto valor = huella->leer(der::kCadenaDeOctetos);
  if (!alg || !valor) {
    fallar(f, veredicto::indeterminada, "La política de firma que trae la firma está mal escrita.", kPideOtraCopia);
    return;
  }
  // An unknown hash algorithm is passed on as nullopt, so comprobarPolitica decides what that
  // means for the verdict.
  comprobarPolitica(der::oidEnTexto(id->contenido), hashDeAlgoritmo(alg->completo), valor->contenido, f);
}

// Long-term data may be in the signer's revocation-values attribute or in the
// SignedData's crls field, where velarta ampliar puts it (EN 319 122-1 §6.4).
void nivelDe(const firmanteLeido& s, bool conCertificado, bool crlsEnLaFirma, firmaVerificada& f) {
  // Without the signed reference to the certificate the level stays at "CMS", whatever timestamps
  // or revocation data are attached.
  if (!conCertificado) {
    f.nivel = "CMS";
    f.avisos.push_back("la firma no liga el certificado del firmante a lo firmado (no es CAdES)");
    return;
  }
  f.nivel = "B-B";
  // Goes by presence alone; horaSellada checks the tokens afterwards. Levels build on each other,
  // so revocation data without a timestamp leaves the signature at B-B, and only both together
  // give B-LT.
  if (const auto sello = s.sinFirmar.find(oid::kSelloDeFirma); sello != s.sinFirmar.end() && !sello->second.empty()) {
    f.nivel = "B-T";
    if (crlsEnLaFirma || s.sinFirmar.contains(kValoresDeRevocacion)) f.nivel = "B-LT";
  }
}

// What the signed data and this signer's unsigned attributes carry for revocation.
revocacionEmbebida revocacionDe(const cmsLeido& cms, const firmanteLeido& s) {
  // Starts from copies of the SignedData's lists, shared by all signers, and valoresCAdES then
  // receives this signer's own two attributes. An attribute that is absent or repeated is passed
  // as an empty view.
  revocacionEmbebida r{cms.crls, cms.ocsps, {}};
  const auto valor = [&s](std::string_view tipo) {
    const auto v = unico(s.sinFirmar, tipo);
    return v ? v->completo : std::string_view();
  };
  valoresCAdES(valor(kValoresDeCertificados), valor(kValoresDeRevocacion), r);
  return r;
}

// The signature timestamps over the signature value (RFC 5126 §6.1.1), each
// checked: the earliest time they prove, nothing when there are none, and
// the signature failed when one is bad.
std::optional<instante> horaSellada(const firmanteLeido& s, const almacenDeConfianza& a, firmaVerificada& f) {
  const auto sellos = s.sinFirmar.find(oid::kSelloDeFirma);
  if (sellos == s.sinFirmar.end()) return std::nullopt;
  std::optional<instante> primera;
  for (const auto& token : sellos->second) {
    const auto t = comprobarSelloDeTiempo(token.completo, s.valorFirma, a, f);
    // This nullopt looks the same as having no timestamps. The difference is only in `f`, so the
    // caller must test fallida before using the result.
    if (!t) return std::nullopt;
    // Each token proves that the signature existed by its time, so the earliest is the strongest
    // proof: with 12:00 and 10:00 the result is 10:00.
    if (!primera || *t < *primera) primera = t;
  }
  return primera;
}

// The steps for one signer, stopping at the first failure.
void comprobarUno(const cmsLeido& cms, std::string_view completo, const std::map<funcionHash, std::string>& resumenes,
                  const almacenDeConfianza& a, std::optional<instante> horaPDF, firmaVerificada& f) {
  // 1. Format.
  const auto s = leerFirmante(completo);
  if (!s) {
    fallar(f, veredicto::indeterminada, "La firma está mal formada: no se puede leer.", kPideOtraCopia);
    return;
  }
  if (!s->hash || !esAlgoritmoDeFirma(s->algoritmoFirma)) {
    fallar(f, veredicto::indeterminada, "La firma usa un algoritmo que Velarta no sabe comprobar.", kPideOtraCopia);
    return;
  }
  // Both attributes are mandatory once there are signed attributes, and signed attributes are
  // required here. The content type must equal the one in the encapsulated content, which ties the
  // signed statement to this SignedData.
  const auto tipo = unico(s->firmados, oid::kTipoDeContenido);
  const auto resumen = unico(s->firmados, oid::kResumenDelMensaje);
  if (s->atributos.empty() || !tipo || !resumen || tipo->completo != cms.tipoContenido ||
      resumen->etiqueta != der::kCadenaDeOctetos) {
    fallar(f, veredicto::indeterminada,
           "A la firma le faltan los atributos firmados que toda firma CAdES lleva (tipo de contenido y huella).",
           kPideOtraCopia);
    return;
  }
  std::optional<instante> hora = horaPDF;
  // The signed signing-time replaces the time taken from the PDF. One that is present but
  // unreadable stops the check instead of falling back to the PDF's time.
  if (const auto h = unico(s->firmados, oid::kHoraDeFirma)) {
    hora = leerHora(*h);
    if (!hora) {
      fallar(f, veredicto::indeterminada, "La hora de la firma está mal escrita.", kPideOtraCopia);
      return;
    }
  }
  if (hora) f.hora = enISO(*hora);
  // 2. The signing certificate.
  auto pool = cms.certificados;
  // The store's intermediates are candidates too, for signatures that leave out the certificate.
  // Those embedded come first and win a tie. `cert` points into this local copy, so the copy must
  // not change from here on.
  pool.insert(pool.end(), a.intermedias().begin(), a.intermedias().end());
  const certificado* cert = buscarCertificado(*s, pool);
  if (!cert) {
    fallar(f, veredicto::indeterminada, "La firma no trae el certificado de quien la hizo.", kPideOtraCopia);
    return;
  }
  f.quien = titularDe(*cert);
  bool hayReferencia = false;
  const bool nombrado = nombraAlCertificado(*s, *cert, hayReferencia);
  // A missing reference is tolerated and only lowers the level, in nivelDe; one that names another
  // certificate makes the signature invalid.
  if (hayReferencia && !nombrado) {
    fallar(f, veredicto::noValida, "El certificado que trae la firma no es el que la firma dice haber usado.",
           kNoSeFie);
    return;
  }
  // 3. Cryptographic checks: the content's digest, then the signature value
  // over the DER SET OF the signed attributes (RFC 5652 §5.4).
  const auto calculado = resumenes.find(*s->hash);
  // The digests are computed beforehand by the caller. One missing for this signer's hash is
  // reported as changed content, so the map has to cover what hashesDe returns.
  if (calculado == resumenes.end() || calculado->second != resumen->contenido) {
    fallar(f, veredicto::noValida, "El contenido ha cambiado después de firmarse: su huella no es la firmada.",
           kPideOtraCopia);
    return;
  }
  std::string conjunto(s->atributos);
  // The attributes are stored under the [0] tag but signed as a SET OF, so the first byte goes
  // from A0 to 31. Length and contents stay as they were: A0 45 ... is hashed as 31 45 ...
  conjunto[0] = static_cast<char>(der::kConjunto);
  if (!verificaFirma(*cert, *s->hash, resumir(*s->hash, conjunto), s->valorFirma)) {
    fallar(f, veredicto::noValida,
           "El valor de la firma no corresponde: la firma o sus atributos se han cambiado, o no la hizo la clave del "
           "certificado.",
           kPideOtraCopia);
    return;
  }
  // 4. The timestamps of a CAdES signature: a good one proves the time the
  // chain is judged at.
  nivelDe(*s, nombrado, !cms.crls.empty() || !cms.ocsps.empty(), f);
  const auto sellada = nombrado ? horaSellada(*s, a, f) : std::nullopt;
  // Tells a bad timestamp from none at all, since horaSellada returns nullopt for both. Without
  // this stop, the chain would be judged at the claimed time after a failed timestamp.
  if (fallida(f)) return;
  // 5. X.509 validation at that time, or else at the claimed time.
  a.comprobar(*cert, cms.certificados, revocacionDe(cms, *s), sellada ? sellada : hora, f);
  if (fallida(f)) return;
  // With a proven time, the warning about an expired certificate is swapped for its timestamped
  // wording. The match is on the whole text and has to run after the chain validation, which works
  // on the same `f`.
  if (sellada)
    std::replace(f.avisos.begin(), f.avisos.end(), std::string(kAvisoCaducado), std::string(kAvisoCaducadoSellado));
  // 6. Acceptance: policy, algorithms.
  politicaDe(*s, f);
  if (fallida(f)) return;
  avisarDebiles(*s->hash, *cert, f);
}

}  // namespace

// Follows the same order as comprobarUno up to the signature value, but reports failures as errors
// and requires the certificate reference. It does not judge the authority's chain, dates or
// revocation: a returned certificate means only that its key signed this content.
resultado_o<certificado> comprobarFirmaDelSello(const cmsLeido& cms, std::string_view contenido,
                                                const std::vector<certificado>& otros) {
  if (cms.firmantes.size() != 1) return falla("el sello de tiempo no tiene un único firmante");
  const auto s = leerFirmante(cms.firmantes[0]);
  if (!s) return falla("el sello de tiempo está mal formado");
  if (!s->hash || !esAlgoritmoDeFirma(s->algoritmoFirma))
    return falla("el sello de tiempo usa un algoritmo que Velarta no sabe comprobar");
  const auto tipo = unico(s->firmados, oid::kTipoDeContenido);
  const auto resumen = unico(s->firmados, oid::kResumenDelMensaje);
  if (s->atributos.empty() || !tipo || !resumen || tipo->completo != cms.tipoContenido ||
      resumen->etiqueta != der::kCadenaDeOctetos)
    return falla("al sello de tiempo le faltan sus atributos firmados (tipo de contenido y huella)");
  auto pool = cms.certificados;
  pool.insert(pool.end(), otros.begin(), otros.end());
  const certificado* cert = buscarCertificado(*s, pool);
  if (!cert) return falla("el sello de tiempo no trae el certificado de la autoridad de sellado");
  bool hayReferencia = false;
  const bool nombrado = nombraAlCertificado(*s, *cert, hayReferencia);
  // RFC 3161 §2.4.2: the token must name the authority's certificate in a signed attribute.
  if (!hayReferencia)
    return falla("el sello de tiempo no lleva la referencia firmada al certificado de la autoridad de sellado");
  if (!nombrado)
    return falla("la referencia firmada del sello de tiempo no es el certificado de la autoridad de sellado");
  // The content is at hand here, so it is hashed directly instead of being looked up in a map of
  // digests.
  if (resumir(*s->hash, contenido) != resumen->contenido)
    return falla("el contenido del sello de tiempo ha cambiado: su huella no es la firmada");
  std::string conjunto(s->atributos);
  conjunto[0] = static_cast<char>(der::kConjunto);
  if (!verificaFirma(*cert, *s->hash, resumir(*s->hash, conjunto), s->valorFirma))
    return falla("la firma del sello de tiempo no corresponde al certificado de la autoridad de sellado");
  // Returned by value because `cert` points into the local pool, which is destroyed on return.
  return *cert;
}

// Lists the digests to compute over the content before comprobarFirmantes is called, each once:
// signers with SHA-256, SHA-512 and SHA-256 give two entries, so the content is not hashed twice
// with the same function. Unreadable signers and unknown algorithms are skipped, since
// comprobarUno stops on them before it needs a digest.
std::vector<funcionHash> hashesDe(const cmsLeido& cms) {
  std::vector<funcionHash> r;
  for (const auto& s : cms.firmantes) {
    const auto leido = leerFirmante(s);
    if (leido && leido->hash && std::find(r.begin(), r.end(), *leido->hash) == r.end()) r.push_back(*leido->hash);
  }
  return r;
}

void comprobarFirmantes(const cmsLeido& cms, const std::map<funcionHash, std::string>& resumenes,
                        const almacenDeConfianza& a, bool enPDF, std::optional<instante> horaPDF,
                        std::string_view cubre, std::vector<firmaVerificada>& salida) {
  // Signers are judged independently and in file order, so a failed one still adds its entry and
  // does not stop the rest. aceptar runs for each, whether comprobarUno finished or stopped early.
  // Results are appended to whatever `salida` already holds.
  for (const auto& s : cms.firmantes) {
    firmaVerificada f;
    f.formato = enPDF ? "PAdES" : "CAdES";
    f.cubre = std::string(cubre);
    comprobarUno(cms, s, resumenes, a, horaPDF, f);
    aceptar(f);
    salida.push_back(std::move(f));
  }
}

}  // namespace velarta
