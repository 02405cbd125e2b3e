/*
 * Turns X.500 names into text by two separate routes. nombreRFC2253 walks the raw DER with
 * der::lector and keeps views of each value, so a value written in hex shows the very bytes of the
 * input. The other functions start from a name OpenSSL has already parsed: atributosDe flattens it
 * into a list, valoresDe and ultimoValor pick from that list by dotted OID, and nombreDistinguido
 * lays the result out for display. Both routes escape through escaparValor. No state outlives a
 * call.
 */
#include "der/nombre.hpp"

#include <array>

#include <openssl/objects.h>

#include "base/texto.hpp"
#include "base/unicode.hpp"
#include "der/der.hpp"
#include "der/openssl.hpp"
#include "der/oid.hpp"

namespace velarta {

namespace {

// RFC 2253 §2.3 names the first seven; RFC 4519 adds DC and UID.
std::string_view nombreCorto(std::string_view oid) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kCortos = {{
      {oid::puntos::kNombreComun, "CN"},
      {oid::puntos::kPais, "C"},
      {oid::puntos::kLocalidad, "L"},
      {oid::puntos::kProvincia, "ST"},
      {oid::puntos::kCalle, "STREET"},
      {oid::puntos::kOrganizacion, "O"},
      {oid::puntos::kUnidad, "OU"},
      {oid::puntos::kComponenteDeDominio, "DC"},
      {oid::puntos::kIdDeUsuario, "UID"},
  }};
  for (const auto& [o, n] : kCortos) {
    if (o == oid) return n;
  }
  return {};
}

// X.680 §41.4, PrintableString.
bool esDePrintableString(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view(" '()+,-./:=?").find(static_cast<char>(c)) != std::string_view::npos;
}

// An empty value passes, so comoHex encodes it as a PrintableString of length zero.
bool esPrintableString(std::string_view v) {
  for (const char c : v) {
    if (!esDePrintableString(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool esUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t largo = 0;
    const char32_t c = leerRuna(s, i, largo);
    // U+FFFD is taken as the mark of a malformed sequence, unless the bytes read are that
    // character's own encoding, EF BF BD, which is valid text.
    if (c == U'\uFFFD' && !(largo == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) return false;
    i += largo;
  }
  return true;
}

// The UTF-8 text of a character-string value, or nothing when the value is
// not one of the string types or is not valid for its type.
std::optional<std::string> textoDe(const der::elemento& v) {
  const std::string_view c = v.contenido;
  // Runs a per-byte test over the whole content; empty content passes. The cast to unsigned char
  // keeps bytes from 0x80 up from turning negative, which would let them pass the IA5 test.
  auto todos = [&](auto prueba) {
    for (const char x : c) {
      if (!prueba(static_cast<unsigned char>(x))) return false;
    }
    return true;
  };
  switch (v.etiqueta) {
    case 0x13:  // PrintableString
      if (todos(esDePrintableString)) return std::string(c);
      return std::nullopt;
    case 0x12:  // NumericString, X.680 §41.2
      if (todos([](unsigned char x) { return x == ' ' || (x >= '0' && x <= '9'); })) return std::string(c);
      return std::nullopt;
    case 0x16:  // IA5String
      if (todos([](unsigned char x) { return x < 0x80; })) return std::string(c);
      return std::nullopt;
    case 0x0C:  // UTF8String
      if (esUTF8(c)) return std::string(c);
      return std::nullopt;
    case 0x14:  // TeletexString and GeneralString: read as Latin-1, as usual in practice
    case 0x1B: return deLatin1(c);
    case 0x1E:  // BMPString
      return deUTF16BE(c);
    // VisibleString and UniversalString also end here, so nombreRFC2253 writes them in hex,
    // although esCadenaDeCaracteres counts them as text for atributosDe.
    default: return std::nullopt;
  }
}

// XML 1.0 §2.2 Char: a value with any other character is written in the
// #hex form, or the signature would not be well-formed XML.
bool cabeEnXML(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t largo = 0;
    const char32_t c = leerRuna(s, i, largo);
    // Tab, line feed and carriage return are the only control characters below 0x20 let through;
    // surrogates, U+FFFE and U+FFFF are refused.
    const bool vale =
        c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
    if (!vale) return false;
    i += largo;
  }
  return true;
}

// RFC 2253 §2.4.
void escaparValor(std::string& salida, std::string_view v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    const bool especial = std::string_view("\\,+\"<>;").find(c) != std::string_view::npos;
    const bool alPrincipio = i == 0 && (c == '#' || c == ' ');
    const bool alFinal = i + 1 == v.size() && c == ' ' && i != 0;
    if (especial || alPrincipio || alFinal) salida += '\\';
    salida += c;
  }
}

// Reads one RDN, given as its whole SET element. Each Valor is a view into `completo`, so the
// caller's bytes must outlive the result.
resultado_o<conjunto> leerConjunto(std::string_view completo) {
  der::lector exterior(completo);
  auto rdn = exterior.entrar(der::kConjunto);
  if (!rdn) return std::unexpected(rdn.error());
  conjunto c;
  while (!rdn->vacio()) {
    auto atv = rdn->entrar(der::kSecuencia);
    if (!atv) return std::unexpected(atv.error());
    const auto tipo = atv->leer(der::kOid);
    if (!tipo) return std::unexpected(tipo.error());
    const auto valor = atv->leerElemento();
    if (!valor) return std::unexpected(valor.error());
    // An attribute is exactly a type and a value; a third element inside the SEQUENCE rejects the
    // name.
    if (!atv->vacio()) return falla("DER no válido: datos sobrantes");
    std::string oid = der::oidEnTexto(tipo->contenido);
    if (oid.empty()) return falla("DER no válido: identificador de objeto mal formado");
    c.push_back(par{std::move(oid), valor->completo});
  }
  return c;
}

bool esCadenaDeCaracteres(int tipo) {
  switch (tipo) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_NUMERICSTRING: return true;
    default: return false;
  }
}

// The DER of a value that is not text. OpenSSL keeps a SEQUENCE as its
// whole encoding and a BIT STRING without its unused-bits octet, so the
// value is encoded again as an ASN.1 ANY, which undoes both.
std::string derDelValor(const ASN1_STRING* v) {
  const openssl::tipoASN1 t(ASN1_TYPE_new());
  // ASN1_TYPE_set1 stores a copy, so `t` frees its own value and the name keeps `v`.
  if (!t || ASN1_TYPE_set1(t.get(), ASN1_STRING_type(v), v) != 1) return {};
  return openssl::aDER(t.get(), i2d_ASN1_TYPE);
}

// The short names of RFC 4514, 3 (with SERIALNUMBER, STREET and POSTALCODE),
// in the order the grouped names are listed.
struct tipoConocido {
  std::string_view oid;
  std::string_view nombre;
};
namespace puntos = oid::puntos;
constexpr tipoConocido kAgrupados[] = {{puntos::kPais, "C"},
                                       {puntos::kProvincia, "ST"},
                                       {puntos::kLocalidad, "L"},
                                       {puntos::kCalle, "STREET"},
                                       {puntos::kCodigoPostal, "POSTALCODE"},
                                       {puntos::kOrganizacion, "O"},
                                       {puntos::kUnidad, "OU"}};

// Tells which types nombreDistinguido places by name; the rest go through comoHex. Domain
// components are among the rest, although nombreCorto knows them as DC.
bool esConocido(std::string_view oid) {
  if (oid == oid::puntos::kNombreComun || oid == oid::puntos::kNumeroDeSerie) return true;
  for (const auto& t : kAgrupados)
    if (oid == t.oid) return true;
  return false;
}

std::string escapado(std::string_view v) {
  std::string r;
  escaparValor(r, v);
  return r;
}

// "OID=#hex" of an attribute without a short name: its text encoded again as
// a PrintableString when it can be, else as a UTF8String; a value that is
// not text as it is.
std::string comoHex(const atributoDeNombre& a) {
  // For example, the text "A1" becomes the element 13 02 41 31, written "#13024131". The original
  // string type is not kept.
  const std::uint8_t etiqueta = esPrintableString(a.valor) ? V_ASN1_PRINTABLESTRING : V_ASN1_UTF8STRING;
  const std::string der = a.esTexto ? der::elementoDER(etiqueta, a.valor) : a.valor;
  return a.oid + "=#" + enHex(der);
}

}  // namespace

resultado_o<std::string> nombreRFC2253(std::string_view der) {
  der::lector todo(der);
  auto nombre = todo.entrar(der::kSecuencia);
  if (!nombre || !todo.vacio()) return falla("nombre X.500 ilegible");
  // The reader only moves forward and the text starts with the last RDN, so the elements are
  // gathered first and then walked backwards.
  std::vector<std::string_view> rdns;
  while (!nombre->vacio()) {
    const auto e = nombre->leerElemento();
    if (!e) return falla("nombre X.500 ilegible");
    rdns.push_back(e->completo);
  }
  std::string salida;
  for (auto it = rdns.rbegin(); it != rdns.rend(); ++it) {
    const auto c = leerConjunto(*it);
    if (!c) return std::unexpected(c.error());
    if (it != rdns.rbegin()) salida += ',';
    for (std::size_t i = 0; i < c->size(); ++i) {
      if (i > 0) salida += '+';
      const par& p = (*c)[i];
      der::lector lv(p.Valor);
      const auto v = lv.leerElemento();  // read already once, cannot fail
      const std::string_view corto = nombreCorto(p.Tipo);
      const auto texto = v ? textoDe(*v) : std::nullopt;
      // A short name is used only with readable text that XML can hold. Otherwise the dotted OID
      // goes with the hex of the whole element, tag and length included.
      if (!corto.empty() && texto && cabeEnXML(*texto)) {
        salida += corto;
        salida += '=';
        escaparValor(salida, *texto);
      } else {
        salida += p.Tipo;
        salida += "=#";
        salida += enHex(p.Valor);
      }
    }
  }
  return salida;
}

std::vector<atributoDeNombre> atributosDe(const X509_NAME* n) {
  std::vector<atributoDeNombre> r;
  if (!n) return r;
  // Entries come out flat: which attributes shared an RDN is not recorded.
  for (int i = 0; i < X509_NAME_entry_count(n); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(n, i);
    atributoDeNombre a;
    char oid[128] = {};
    if (OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(e), 1) > 0) a.oid = oid;
    const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
    a.esTexto = esCadenaDeCaracteres(ASN1_STRING_type(v));
    unsigned char* utf8 = nullptr;
    // A length of -1 stands both for a value that is not text and for a failed conversion; either
    // way the value falls back to its DER and esTexto becomes false, so a true esTexto guarantees
    // UTF-8.
    const int largo = a.esTexto ? ASN1_STRING_to_UTF8(&utf8, v) : -1;
    const openssl::bytes propio(utf8);
    if (largo >= 0) {
      a.valor.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(largo));
    } else {
      a.esTexto = false;
      a.valor = derDelValor(v);
    }
    r.push_back(std::move(a));
  }
  return r;
}

std::string ultimoValor(const std::vector<atributoDeNombre>& n, std::string_view oid) {
  const auto v = valoresDe(n, oid);
  return v.empty() ? "" : v.back();
}

std::vector<std::string> valoresDe(const std::vector<atributoDeNombre>& n, std::string_view oid) {
  std::vector<std::string> r;
  for (const auto& a : n)
    if (a.oid == oid && a.esTexto) r.push_back(a.valor);
  return r;
}

std::string nombreComun(const X509_NAME* n) { return ultimoValor(atributosDe(n), oid::puntos::kNombreComun); }

// Builds the list from most general to most particular and joins it in reverse. With C=ES, O=Uno
// and CN=Ana the text is "CN=Ana,O=Uno,C=ES"; attributes written in hex come last.
std::string nombreDistinguido(const certificado& cert) {
  const auto n = atributosDe(X509_get_subject_name(cert.x509()));
  std::vector<std::string> rdns;
  for (const auto& a : n)
    if (!esConocido(a.oid)) rdns.push_back(comoHex(a));
  for (const auto& t : kAgrupados) {
    const auto v = valoresDe(n, t.oid);
    if (v.empty()) continue;
    std::string rdn;
    // Repeated values of one type share a single entry, even if they were separate RDNs in the
    // certificate: units A and B give "OU=A+OU=B".
    for (std::size_t i = 0; i < v.size(); ++i) rdn += (i ? "+" : "") + std::string(t.nombre) + "=" + escapado(v[i]);
    rdns.push_back(rdn);
  }
  // Only the last textual common name and serial number are shown. Being pushed after the groups,
  // they open the final text, serial number first.
  if (const auto cn = ultimoValor(n, oid::puntos::kNombreComun); !cn.empty()) rdns.push_back("CN=" + escapado(cn));
  if (const auto sn = ultimoValor(n, oid::puntos::kNumeroDeSerie); !sn.empty()) {
    rdns.push_back("SERIALNUMBER=" + escapado(sn));
  }
  std::string r;
  for (auto i = rdns.rbegin(); i != rdns.rend(); ++i) r += (r.empty() ? "" : ",") + *i;
  return r;
}

std::optional<std::string> serieDecimal(const certificado& cert) {
  // Goes through a BIGNUM because a serial number can be wider than any built-in integer; content
  // bytes 01 00 give "256".
  const openssl::numero bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.x509()), nullptr));
  if (!bn) return std::nullopt;
  const openssl::texto dec(BN_bn2dec(bn.get()));
  if (!dec) return std::nullopt;
  return std::string(dec.get());
}

}  // namespace velarta
