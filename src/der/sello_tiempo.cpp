// RFC 3161 messages on the project's DER reader and builder.
#include "der/sello_tiempo.hpp"

#include <chrono>
#include <vector>

#include "base/texto.hpp"
#include "der/der.hpp"
#include "der/oid.hpp"

namespace velarta::tsp {

namespace {

// Universal tags that only leerTSTInfo needs: the ordering flag and genTime.
constexpr std::uint8_t kBooleano = 0x01;
constexpr std::uint8_t kHoraGeneralizada = 0x18;
// id-ct-TSTInfo, RFC 3161 §2.4.2.
constexpr std::string_view kTSTInfo = oid::bytes("\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x01\x04");

// Each reader has one message for every structural failure, whichever element was at fault.
// Refusals that mean something else, such as a rejected request or a wrong content type, have
// texts of their own.
constexpr const char* kRespuestaMala = "la respuesta de la autoridad de sellado no es DER válido";
constexpr const char* kTokenMalo = "el sello de tiempo no es DER válido";
constexpr const char* kInfoMala = "el sello de tiempo tiene un TSTInfo mal formado";

// PKIStatus values (RFC 3161 §2.4.2), in Spanish.
constexpr const char* kEstados[] = {"concedido", "concedido con cambios", "rechazo",
                                    "en espera", "aviso de revocación",   "notificación de revocación"};

// PKIFailureInfo bits that RFC 3161 §2.4.2 names.
struct motivo {
  // Counted as ASN.1 counts bits: 0 is the most significant bit of the first data octet.
  unsigned bit;
  const char* texto;
};
// motivosDe walks this table in order, so reasons come out by ascending bit. A bit that is set but
// not listed here adds no text.
constexpr motivo kMotivos[] = {
    {0, "algoritmo no reconocido"},
    {2, "petición mal formada"},
    {5, "datos en un formato equivocado"},
    {14, "la hora no está disponible"},
    {15, "política no aceptada"},
    {16, "extensión no aceptada"},
    {17, "información adicional no disponible"},
    {25, "fallo del sistema de la autoridad"},
};

// A minimal INTEGER content (X.690 §8.3.2): not empty, no redundant leading byte.
bool enteroMinimo(std::string_view c) {
  // INTEGER contents are two's complement, so a leading 00 is needed only before a byte with its
  // top bit set, and a leading FF only before one without it. 00 80 (128) and FF 7F (-129) pass;
  // 00 7F and FF 80 are refused, since 7F and 80 say the same in one byte.
  if (c.empty()) return false;
  if (c.size() == 1) return true;
  // Through uint8_t because plain char may be signed, and then a byte FF would never equal 0xFF.
  const auto a = static_cast<std::uint8_t>(c[0]);
  const auto b = static_cast<std::uint8_t>(c[1]);
  return !((a == 0x00 && (b & 0x80) == 0) || (a == 0xFF && (b & 0x80) != 0));
}

bool esPositivo(std::string_view c) {
  // In a minimal INTEGER the top bit of the first byte is the sign. Zero is the single byte 00,
  // which the search for a non-zero byte below turns away.
  if (!enteroMinimo(c) || (static_cast<std::uint8_t>(c[0]) & 0x80)) return false;
  return c.find_first_not_of('\0') != std::string_view::npos;
}

// Small non-negative INTEGER contents (status, version).
std::optional<unsigned> enteroPequeno(std::string_view c) {
  // Two bytes with the sign bit clear reach 32767 at most, so the shifts below cannot overflow.
  // Negative, padded or longer values give nothing.
  if (!enteroMinimo(c) || c.size() > 2 || (static_cast<std::uint8_t>(c[0]) & 0x80)) return std::nullopt;
  unsigned v = 0;
  for (char b : c) v = v << 8 | static_cast<std::uint8_t>(b);
  return v;
}

// The reasons of a PKIFailureInfo BIT STRING content, joined by ", ".
std::string motivosDe(std::string_view bits) {
  std::string r;
  if (bits.empty()) return r;
  for (const auto& m : kMotivos) {
    // Octet 0 of a BIT STRING content counts the unused bits, so data starts at octet 1. Bit 14 is
    // in octet 1 + 14/8 = 2, shifted right by 7 - 14%8 = 1, which is mask 0x02.
    const std::size_t byte = 1 + m.bit / 8;
    // DER drops trailing zero bits of a named-bit list, so a bit beyond the end is simply not set.
    if (byte < bits.size() && (static_cast<std::uint8_t>(bits[byte]) >> (7 - m.bit % 8) & 1)) {
      if (!r.empty()) r += ", ";
      r += m.texto;
    }
  }
  return r;
}

}  // namespace

// Drops the tag and the length byte. A 64-bit value takes at most 9 content bytes (a leading 00
// when its top bit is set), so the length always fits in one byte and the header is always 2
// bytes.
std::string contenidoDelNonce(std::uint64_t nonce) { return der::entero(nonce).substr(2); }

// Builds from the inside out, because a DER element needs the length of its contents first. The
// fields must be appended in the order of the TimeStampReq.
resultado_o<std::string> peticionDER(const peticion& p) {
  if (p.huella.size() != largoResumen(p.hash))
    return falla("la huella que se quiere sellar no tiene el largo de su resumen");
  // leerTSTInfo refuses a nonce that is not positive, so a zero sent here could never come back in
  // a token it accepts.
  if (p.nonce == 0) return falla("el número único de la petición de sello no puede ser cero");
  std::string algoritmo(oidDeResumen(p.hash));
  // NULL parameters of the AlgorithmIdentifier. The explicit length 2 keeps the 00 byte, which
  // would otherwise end the C string.
  algoritmo.append("\x05\x00", 2);
  std::string imprint = der::elementoDER(der::kSecuencia, algoritmo);
  imprint += der::elementoDER(der::kCadenaDeOctetos, p.huella);
  std::string cuerpo = der::entero(1);
  cuerpo += der::elementoDER(der::kSecuencia, imprint);
  if (!p.politica.empty()) {
    auto pol = der::oid(p.politica);
    if (!pol) return std::unexpected(pol.error());
    cuerpo += *pol;
  }
  cuerpo += der::entero(p.nonce);
  cuerpo.append("\x01\x01\xFF", 3);  // certReq TRUE (DER writes TRUE as FF, X.690 §11.1)
  return der::elementoDER(der::kSecuencia, cuerpo);
}

// The status block is read to its end before the status is judged, so a malformed one is reported
// as bad DER even when the authority granted the stamp.
resultado_o<std::string_view> tokenDeRespuesta(std::string_view respuesta) {
  der::lector todo(respuesta);
  auto resp = todo.entrar(der::kSecuencia);
  if (!resp || !todo.vacio()) return falla(kRespuestaMala);
  auto info = resp->entrar(der::kSecuencia);
  if (!info) return falla(kRespuestaMala);
  auto estado = info->leer(der::kEntero);
  if (!estado) return falla(kRespuestaMala);
  const auto valor = enteroPequeno(estado->contenido);
  if (!valor) return falla(kRespuestaMala);
  std::string texto;
  if (info->mira(der::kSecuencia)) {  // PKIFreeText: SEQUENCE OF UTF8String
    auto libre = info->entrar(der::kSecuencia);
    if (!libre) return falla(kRespuestaMala);
    while (!libre->vacio()) {
      auto t = libre->leer(der::kUtf8);
      if (!t) return falla(kRespuestaMala);
      if (!texto.empty()) texto += "; ";
      texto += t->contenido;
    }
  }
  std::string motivos;
  if (info->mira(der::kCadenaDeBits)) {
    auto bits = info->leer(der::kCadenaDeBits);
    if (!bits) return falla(kRespuestaMala);
    motivos = motivosDe(bits->contenido);
  }
  if (!info->vacio()) return falla(kRespuestaMala);
  // Status 2 with failure bit 2 gives "estado 2: rechazo; motivo: petición mal formada". A status
  // past the six known names, such as 7, shows its number alone.
  if (*valor > 1) {
    std::string detalle = formato("estado %u", *valor);
    if (*valor < std::size(kEstados)) detalle += formato(": %s", kEstados[*valor]);
    if (!motivos.empty()) detalle += "; motivo: " + motivos;
    if (!texto.empty()) detalle += "; dice " + citar(texto, 200);
    return falla("la autoridad de sellado ha rechazado la petición (" + detalle + ")");
  }
  if (resp->vacio()) return falla("la autoridad de sellado concede el sello pero no lo envía");
  auto token = resp->leer(der::kSecuencia);
  if (!token || !resp->vacio()) return falla(kRespuestaMala);
  // The whole element, header included, because tstInfoDe enters it as a SEQUENCE again.
  return token->completo;
}

// Goes down ContentInfo, SignedData and EncapsulatedContentInfo to the octets. The result is a
// view into `token`, which must outlive it.
resultado_o<std::string_view> tstInfoDe(std::string_view token) {
  der::lector todo(token);
  auto ci = todo.entrar(der::kSecuencia);
  if (!ci || !todo.vacio()) return falla(kTokenMalo);
  auto tipo = ci->leer(der::kOid);
  if (!tipo) return falla(kTokenMalo);
  if (tipo->completo != oid::kDatosFirmados) return falla("el sello de tiempo no contiene un TSTInfo");
  auto explicito = ci->entrar(der::contexto(0));
  if (!explicito || !ci->vacio()) return falla(kTokenMalo);
  auto sd = explicito->entrar(der::kSecuencia);
  if (!sd || !explicito->vacio()) return falla(kTokenMalo);
  // Steps over the version and digestAlgorithms only to reach the content. What follows the
  // content in the SignedData (certificates, signers) is not looked at here, so `sd` is not
  // required to end.
  if (!sd->leer(der::kEntero) || !sd->leer(der::kConjunto)) return falla(kTokenMalo);
  auto encap = sd->entrar(der::kSecuencia);
  if (!encap) return falla(kTokenMalo);
  auto tipoE = encap->leer(der::kOid);
  if (!tipoE) return falla(kTokenMalo);
  if (tipoE->completo != kTSTInfo) return falla("el sello de tiempo no contiene un TSTInfo");
  auto envoltura = encap->entrar(der::contexto(0));
  if (!envoltura || !encap->vacio()) return falla(kTokenMalo);
  auto octetos = envoltura->leer(der::kCadenaDeOctetos);
  if (!octetos || !envoltura->vacio()) return falla(kTokenMalo);
  return octetos->contenido;
}

std::optional<instante> leerHoraGeneralizada(std::string_view t) {
  using namespace std::chrono;
  // 15 is the fourteen digits and the Z, the shortest form there is; the fixed positions read
  // below rely on it.
  if (t.size() < 15 || t.back() != 'Z') return std::nullopt;
  t.remove_suffix(1);
  const auto digitos = [](std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; };
  if (!digitos(t.substr(0, 14))) return std::nullopt;
  // Needs digits at every position it reads, which the check of the first fourteen has already
  // ensured.
  const auto num = [&](std::size_t i, std::size_t n) {
    int v = 0;
    for (std::size_t k = i; k < i + n; ++k) v = v * 10 + (t[k] - '0');
    return v;
  };
  // X.690 §11.7: the fraction, when there, is "." and digits, the last not 0.
  long long nanos = 0;
  if (t.size() > 14) {
    const std::string_view fraccion = t.substr(15);
    // An empty fraction has to be caught before back() is called on it.
    if (t[14] != '.' || fraccion.empty() || !digitos(fraccion) || fraccion.back() == '0') return std::nullopt;
    // Pads to nine digits, so "5" becomes 500000000. Digits after the ninth are dropped, not
    // rounded.
    for (std::size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < fraccion.size() ? fraccion[i] - '0' : 0);
  }
  // ok() below refuses dates the calendar lacks, such as 30 February.
  const year_month_day f{year(num(0, 4)), month(static_cast<unsigned>(num(4, 2))),
                         day(static_cast<unsigned>(num(6, 2)))};
  const int h = num(8, 2), mi = num(10, 2), s = num(12, 2);
  // Seconds to 59: a leap second cannot be an instante, and no authority writes one.
  if (!f.ok() || f.year() < year(1900) || f.year() > year(2199) || h > 23 || mi > 59 || s > 59) return std::nullopt;
  // The cast cuts the fraction to the clock's own tick, which on some platforms is coarser than a
  // nanosecond.
  return sys_days(f) + hours(h) + minutes(mi) + seconds(s) + duration_cast<system_clock::duration>(nanoseconds(nanos));
}

// Fields are taken in the order of the TSTInfo. An optional one is read only when its tag comes
// next, so an element that is unknown, repeated or out of place stays unread and fails the final
// check for leftovers.
resultado_o<infoSello> leerTSTInfo(std::string_view derInfo) {
  infoSello i;
  der::lector todo(derInfo);
  auto r = todo.entrar(der::kSecuencia);
  if (!r || !todo.vacio()) return falla(kInfoMala);
  auto version = r->leer(der::kEntero);
  // An empty optional also differs from 1, so an unreadable version fails in the same test.
  if (!version || enteroPequeno(version->contenido) != 1u) return falla(kInfoMala);
  auto politica = r->leer(der::kOid);
  if (!politica) return falla(kInfoMala);
  i.politica = der::oidEnTexto(politica->contenido);
  if (i.politica.empty()) return falla(kInfoMala);
  auto imprint = r->entrar(der::kSecuencia);
  if (!imprint) return falla(kInfoMala);
  auto alg = imprint->entrar(der::kSecuencia);
  if (!alg) return falla(kInfoMala);
  auto algOid = alg->leer(der::kOid);
  if (!algOid) return falla(kInfoMala);
  // The parameters may be absent or NULL; anything else stays in `alg` and fails the vacio() test
  // below.
  if (alg->mira(der::kNulo) && !alg->leer(der::kNulo)) return falla(kInfoMala);
  auto huella = imprint->leer(der::kCadenaDeOctetos);
  if (!alg->vacio() || !huella || !imprint->vacio()) return falla(kInfoMala);
  i.algoritmo = std::string(algOid->completo);
  i.huella = std::string(huella->contenido);
  auto serie = r->leer(der::kEntero);
  if (!serie || !enteroMinimo(serie->contenido)) return falla(kInfoMala);
  // Kept as bytes because a serial number may be longer than any built-in integer. Its sign is not
  // checked, only that the encoding is minimal.
  i.serie = std::string(serie->contenido);
  auto hora = r->leer(kHoraGeneralizada);
  if (!hora) return falla(kInfoMala);
  const auto cuando = leerHoraGeneralizada(hora->contenido);
  if (!cuando) return falla("la hora del sello de tiempo está mal escrita");
  i.hora = *cuando;
  i.horaTexto = std::string(hora->contenido);
  if (r->mira(der::kSecuencia) && !r->leer(der::kSecuencia)) return falla(kInfoMala);  // accuracy
  if (r->mira(kBooleano)) {                                                            // ordering
    auto orden = r->leer(kBooleano);
    // DEFAULT FALSE: DER leaves FALSE out (X.690 §11.5), so only TRUE (FF) may be written.
    if (!orden || orden->contenido != "\xFF") return falla(kInfoMala);
  }
  if (r->mira(der::kEntero)) {
    auto nonce = r->leer(der::kEntero);
    if (!nonce || !esPositivo(nonce->contenido)) return falla(kInfoMala);
    // The same form as contenidoDelNonce gives. Both are minimal, so equal numbers have equal
    // bytes and can be compared as strings.
    i.nonce = std::string(nonce->contenido);
  }
  if (r->mira(der::contexto(0)) && !r->leer(der::contexto(0))) return falla(kInfoMala);  // tsa
  if (r->mira(der::contexto(1)) && !r->leer(der::contexto(1))) return falla(kInfoMala);  // extensions
  if (!r->vacio()) return falla(kInfoMala);
  return i;
}

}  // namespace velarta::tsp
