// The RFC 2253 text of an X.500 name, for ds:X509IssuerName.
#include <array>

#include "der/der.hpp"
#include "base/texto.hpp"
#include "xades/xades.hpp"

namespace velarta {

namespace {

// RFC 2253 §2.3 names the first seven; RFC 4519 adds DC and UID.
std::string_view nombreCorto(std::string_view oid) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kCortos = {{
      {"2.5.4.3", "CN"},
      {"2.5.4.6", "C"},
      {"2.5.4.7", "L"},
      {"2.5.4.8", "ST"},
      {"2.5.4.9", "STREET"},
      {"2.5.4.10", "O"},
      {"2.5.4.11", "OU"},
      {"0.9.2342.19200300.100.1.25", "DC"},
      {"0.9.2342.19200300.100.1.1", "UID"},
  }};
  for (const auto& [o, n] : kCortos) {
    if (o == oid) return n;
  }
  return {};
}

bool esImprimible(unsigned char c) {
  // X.680 §41.4, PrintableString.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view(" '()+,-./:=?").find(static_cast<char>(c)) != std::string_view::npos;
}

bool esUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t largo = 0;
    const char32_t c = leerRuna(s, i, largo);
    if (c == U'\uFFFD' && !(largo == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) return false;
    i += largo;
  }
  return true;
}

// Each byte read as the code point of the same number.
std::string deLatin1(std::string_view s) {
  std::string salida;
  for (const char c : s) escribirRuna(salida, static_cast<unsigned char>(c));
  return salida;
}

// UCS-2 / UTF-16 big-endian; a lone surrogate makes the value unreadable.
std::optional<std::string> deBMP(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  std::string salida;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    char32_t c = static_cast<unsigned char>(s[i]) << 8 | static_cast<unsigned char>(s[i + 1]);
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 3 >= s.size()) return std::nullopt;
      const char32_t b = static_cast<unsigned char>(s[i + 2]) << 8 | static_cast<unsigned char>(s[i + 3]);
      if (b < 0xDC00 || b > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (b - 0xDC00);
      i += 2;
    }
    escribirRuna(salida, c);
  }
  return salida;
}

// The UTF-8 text of a character-string value, or nothing when the value is
// not one of the string types or is not valid for its type.
std::optional<std::string> textoDe(const der::elemento& v) {
  const std::string_view c = v.contenido;
  auto todos = [&](auto prueba) {
    for (const char x : c) {
      if (!prueba(static_cast<unsigned char>(x))) return false;
    }
    return true;
  };
  switch (v.etiqueta) {
    case 0x13:  // PrintableString
      if (todos(esImprimible)) return std::string(c);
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
    case 0x1B:
      return deLatin1(c);
    case 0x1E:  // BMPString
      return deBMP(c);
    default:
      return std::nullopt;
  }
}

// XML 1.0 §2.2 Char: a value with any other character is written in the
// #hex form, or the signature would not be well-formed XML.
bool cabeEnXML(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t largo = 0;
    const char32_t c = leerRuna(s, i, largo);
    const bool vale = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                      (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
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
    if (!atv->vacio()) return falla("DER no válido: datos sobrantes");
    std::string oid = der::oidEnTexto(tipo->contenido);
    if (oid.empty()) return falla("DER no válido: identificador de objeto mal formado");
    c.push_back(par{std::move(oid), valor->completo});
  }
  return c;
}

}  // namespace

resultado_o<std::string> nombreRFC2253(std::string_view der) {
  der::lector todo(der);
  auto nombre = todo.entrar(der::kSecuencia);
  if (!nombre || !todo.vacio()) return falla("nombre X.500 ilegible");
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

}  // namespace velarta
