// The stamp's settings and text: options read, template variables filled
// from the signer's certificate (RFC 5280 names) and the signing time.
#include "pades/sello.hpp"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <charconv>
#include <cmath>

#include "pades/pades_interno.hpp"
#include "base/texto.hpp"

namespace velarta {

namespace {

// One attribute of a name, in certificate order.
struct atributo {
  std::string oid;       // dotted
  bool esTexto = false;  // a character string
  std::string valor;     // UTF-8 when esTexto, otherwise the value's whole DER
};

bool esCadenaDeCaracteres(int tipo) {
  switch (tipo) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_NUMERICSTRING:
      return true;
    default:
      return false;
  }
}

// The DER of a value that is not text. OpenSSL keeps a SEQUENCE as its
// whole encoding and a BIT STRING without its unused-bits octet, so the
// value is encoded again as an ASN.1 ANY, which undoes both.
std::string derDelValor(const ASN1_STRING* v) {
  std::string r;
  ASN1_TYPE* t = ASN1_TYPE_new();
  if (t && ASN1_TYPE_set1(t, ASN1_STRING_type(v), v)) {
    unsigned char* der = nullptr;
    const int n = i2d_ASN1_TYPE(t, &der);
    if (n > 0) r.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
  }
  ASN1_TYPE_free(t);
  return r;
}

std::vector<atributo> atributos(const X509_NAME* n) {
  std::vector<atributo> r;
  if (!n) return r;
  for (int i = 0; i < X509_NAME_entry_count(n); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(n, i);
    atributo a;
    char oid[128] = {};
    OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(e), 1);
    a.oid = oid;
    const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
    a.esTexto = esCadenaDeCaracteres(ASN1_STRING_type(v));
    unsigned char* utf8 = nullptr;
    const int largo = a.esTexto ? ASN1_STRING_to_UTF8(&utf8, v) : -1;
    if (largo >= 0) {
      a.valor.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(largo));
      OPENSSL_free(utf8);
    } else {
      a.esTexto = false;
      a.valor = derDelValor(v);
    }
    r.push_back(std::move(a));
  }
  return r;
}

std::vector<atributo> sujeto(const certificado& c) { return atributos(X509_get_subject_name(c.x509())); }

// The character-string values of one type, in order.
std::vector<std::string> valores(const std::vector<atributo>& n, std::string_view oid) {
  std::vector<std::string> r;
  for (const auto& a : n)
    if (a.oid == oid && a.esTexto) r.push_back(a.valor);
  return r;
}

std::string ultimo(const std::vector<atributo>& n, std::string_view oid) {
  const auto v = valores(n, oid);
  return v.empty() ? "" : v.back();
}

std::string primero(const std::vector<atributo>& n, std::string_view oid) {
  const auto v = valores(n, oid);
  return v.empty() ? "" : v.front();
}

// The last attribute of a type: its text, or "" when it is not a character string.
std::string ultimoAtributo(const std::vector<atributo>& n, std::string_view oid) {
  for (auto a = n.rbegin(); a != n.rend(); ++a)
    if (a->oid == oid) return a->esTexto ? a->valor : "";
  return "";
}

std::string serieDecimal(const certificado& c) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(c.x509()), nullptr);
  if (!bn) return "";
  char* dec = BN_bn2dec(bn);
  std::string r = dec ? dec : "";
  OPENSSL_free(dec);
  BN_free(bn);
  return r;
}

std::string unir(const std::vector<std::string>& v, std::string_view separador) {
  std::string r;
  for (std::size_t i = 0; i < v.size(); ++i) r += (i ? std::string(separador) : "") + v[i];
  return r;
}

}  // namespace

std::string nombreComunDe(const certificado& c) { return ultimo(sujeto(c), "2.5.4.3"); }

namespace {

// The short names of RFC 4514, 3 (with SERIALNUMBER, STREET and POSTALCODE),
// in the order the grouped names are listed.
struct tipoConocido {
  const char* oid;
  const char* nombre;
};
constexpr tipoConocido kAgrupados[] = {{"2.5.4.6", "C"},      {"2.5.4.8", "ST"},          {"2.5.4.7", "L"},
                                       {"2.5.4.9", "STREET"}, {"2.5.4.17", "POSTALCODE"}, {"2.5.4.10", "O"},
                                       {"2.5.4.11", "OU"}};

bool esConocido(std::string_view oid) {
  if (oid == "2.5.4.3" || oid == "2.5.4.5") return true;
  for (const auto& t : kAgrupados)
    if (oid == t.oid) return true;
  return false;
}

// RFC 4514, 2.4: the characters that need a backslash.
std::string escapar(std::string_view v) {
  std::string r;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    const bool barra = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' ||
                       (c == ' ' && (i == 0 || i + 1 == v.size())) || (c == '#' && i == 0);
    if (barra) r += '\\';
    r += c;
  }
  return r;
}

// X.680 PrintableString characters.
bool esImprimible(std::string_view v) {
  for (const char c : v) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view(" '()+,-./:=?").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string cabeceraDER(int etiqueta, std::size_t largo) {
  std::string r(1, static_cast<char>(etiqueta));
  if (largo < 128) return r + static_cast<char>(largo);
  std::string bytes;
  for (std::size_t v = largo; v > 0; v >>= 8) bytes.insert(bytes.begin(), static_cast<char>(v & 0xFF));
  return r + static_cast<char>(0x80 | bytes.size()) + bytes;
}

// "OID=#hex" of an attribute without a short name: its text encoded again as
// a PrintableString when it can be, else as a UTF8String; a value that is
// not text as it is.
std::string comoHex(const atributo& a) {
  const int etiqueta = esImprimible(a.valor) ? V_ASN1_PRINTABLESTRING : V_ASN1_UTF8STRING;
  const std::string der = a.esTexto ? cabeceraDER(etiqueta, a.valor.size()) + a.valor : a.valor;
  std::string hex;
  for (const char c : der) hex += formato("%02x", static_cast<unsigned char>(c));
  return a.oid + "=#" + hex;
}

}  // namespace

std::string nombreDistinguido(const certificado& cert) {
  const auto n = sujeto(cert);
  std::vector<std::string> rdns;
  for (const auto& a : n)
    if (!esConocido(a.oid)) rdns.push_back(comoHex(a));
  for (const auto& t : kAgrupados) {
    const auto v = valores(n, t.oid);
    if (v.empty()) continue;
    std::string rdn;
    for (std::size_t i = 0; i < v.size(); ++i) rdn += (i ? "+" : "") + std::string(t.nombre) + "=" + escapar(v[i]);
    rdns.push_back(rdn);
  }
  if (const auto cn = ultimo(n, "2.5.4.3"); !cn.empty()) rdns.push_back("CN=" + escapar(cn));
  if (const auto sn = ultimo(n, "2.5.4.5"); !sn.empty()) rdns.push_back("SERIALNUMBER=" + escapar(sn));
  std::string r;
  for (auto i = rdns.rbegin(); i != rdns.rend(); ++i) r += (r.empty() ? "" : ",") + *i;
  return r;
}

std::string fechaConPatron(const momentoLocal& t, std::string_view patron) {
  const int d = std::abs(t.desplazamiento);
  const std::string desplazamiento = formato("%c%02d%02d", t.desplazamiento < 0 ? '-' : '+', d / 60, d % 60);
  std::string r;
  for (std::size_t i = 0; i < patron.size();) {
    const auto resto = patron.substr(i);
    const auto toma = [&](std::string_view p, const std::string& v) {
      if (!resto.starts_with(p)) return false;
      r += v;
      i += p.size();
      return true;
    };
    const int h12 = t.hora % 12 == 0 ? 12 : t.hora % 12;
    if (toma("yyyy", formato("%04d", t.anio)) || toma("yy", formato("%02d", t.anio % 100)) ||
        toma("MM", formato("%02d", t.mes)) || toma("dd", formato("%02d", t.dia)) ||
        toma("HH", formato("%02d", t.hora)) || toma("hh", formato("%02d", h12)) ||
        toma("mm", formato("%02d", t.minuto)) || toma("ss", formato("%02d", t.segundo)) ||
        toma("Z", desplazamiento) || toma("z", t.zona.empty() ? desplazamiento : t.zona) || toma("'", ""))
      continue;
    r += patron[i++];
  }
  return r;
}

resultado_o<std::string> textoSello(std::string_view plantilla, const opciones& p, const certificado& cert,
                                    instante cuando) {
  const auto n = sujeto(cert);
  const auto opcion = [&p](std::string_view k) { return valorDe(p, k); };
  const std::pair<std::string_view, std::string> variables[] = {
      {"$$SUBJECTCN$$", ultimo(n, "2.5.4.3")},
      {"$$ISSUERCN$$", ultimo(atributos(X509_get_issuer_name(cert.x509())), "2.5.4.3")},
      {"$$CERTSERIAL$$", serieDecimal(cert)},
      {"$$SUBJECTDN$$", nombreDistinguido(cert)},
      {"$$ORGANIZATION$$", primero(n, "2.5.4.10")},
      {"$$OU$$", primero(n, "2.5.4.11")},
      {"$$OUS$$", unir(valores(n, "2.5.4.11"), ", ")},
      {"$$GIVENNAME$$", ultimoAtributo(n, "2.5.4.42")},
      {"$$SURNAME$$", ultimoAtributo(n, "2.5.4.4")},
      {"$$TITLE$$", ultimoAtributo(n, "2.5.4.12")},
      {"$$PSEUDONYM$$", ultimoAtributo(n, "2.5.4.65")},
      {"$$REASON$$", opcion("signReason")},
      {"$$LOCATION$$", opcion("signatureProductionCity")},
      {"$$CONTACT$$", opcion("signerContact")},
  };
  // One pass: what is put in is not looked at again.
  std::string texto;
  for (std::size_t i = 0; i < plantilla.size();) {
    bool hecho = false;
    if (plantilla.substr(i).starts_with("$$")) {
      for (const auto& [nombre, valor] : variables) {
        if (!plantilla.substr(i).starts_with(nombre)) continue;
        texto += valor;
        i += nombre.size();
        hecho = true;
        break;
      }
    }
    if (!hecho) texto += plantilla[i++];
  }
  // Each round removes at least four "$" and adds none, so it ends.
  const auto hora = enHoraLocal(cuando);
  for (auto inicio = texto.find("$$SIGNDATE"); inicio != std::string::npos; inicio = texto.find("$$SIGNDATE")) {
    const auto fin = texto.find("$$", inicio + 10);
    if (fin == std::string::npos) break;
    std::string_view patron = std::string_view(texto).substr(inicio + 10, fin - inicio - 10);
    if (patron.starts_with("=")) patron.remove_prefix(1);
    const auto fecha = fechaConPatron(hora, patron.empty() ? "dd/MM/yyyy HH:mm:ss" : patron);
    texto.replace(inicio, fin + 2 - inicio, fecha);
  }
  if (texto.find("$$") != std::string::npos) return falla("el texto del sello lleva una variable desconocida");
  return texto;
}

namespace {

// A floating-point number written in decimal (an optional sign, digits with
// a point, an exponent) or as infinity or not-a-number; nothing else around it.
std::optional<double> leerReal(std::string_view s) {
  if (s.starts_with("+")) {
    s.remove_prefix(1);
    if (s.starts_with("-") || s.starts_with("+")) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  const auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || fin != s.data() + s.size()) return std::nullopt;
  return v;
}

// A decimal integer with an optional sign, within ±1,000,000.
std::optional<int> leerPagina(std::string_view s) {
  bool negativo = false;
  if (s.starts_with("+") || s.starts_with("-")) {
    negativo = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  long long v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > 1000000) return std::nullopt;
  }
  return static_cast<int>(negativo ? -v : v);
}

}  // namespace

resultado_o<std::optional<sello>> selloDe(const opciones& p, const certificado& cert, instante cuando) {
  const auto opcion = [&p](std::string_view k) { return valorDe(p, k); };
  if (opcion("signaturePositionOnPageLowerLeftX").empty()) return std::optional<sello>();
  sello s;
  auto texto = textoSello(opcion("layer2Text"), p, cert, cuando);
  if (!texto) return std::unexpected(texto.error());
  s.texto = std::move(*texto);
  s.helvetica = opcion("layer2FontFamily") == "1";
  s.borde = opcion("selloBorde") == "1";
  if (const auto letra = opcion("layer2FontSize"); !letra.empty()) {
    const auto v = leerReal(letra);
    if (!v || !(*v >= 1 && *v <= 72)) return falla("tamaño de letra no válido: " + mostrar(letra));
    s.letra = *v;
  }
  const char* nombres[] = {"LowerLeftX", "LowerLeftY", "UpperRightX", "UpperRightY"};
  for (int i = 0; i < 4; ++i) {
    // Infinite or not-a-number coordinates would reach the PDF as words no
    // reader takes for numbers: refused like any other bad number.
    const auto v = leerReal(opcion(std::string("signaturePositionOnPage") + nombres[i]));
    if (!v || !std::isfinite(*v)) return falla(std::string("posición del sello no válida: ") + nombres[i]);
    s.caja[i] = *v;
  }
  if (!(s.caja[2] > s.caja[0]) || !(s.caja[3] > s.caja[1])) return falla("posición del sello no válida");
  if (const auto pagina = opcion("signaturePage"); !pagina.empty()) {
    const auto v = leerPagina(pagina);
    if (!v || *v == 0) return falla("página del sello no admitida: " + mostrar(pagina));
    s.pagina = *v;
  }
  return std::optional<sello>(std::move(s));
}

}  // namespace velarta
