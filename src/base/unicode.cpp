#include "base/unicode.hpp"

#include <utf8proc.h>

#include "base/texto.hpp"

namespace velarta {

namespace {

constexpr char32_t kMaximo = 0x10FFFF;

utf8proc_int32_t comoUtf8proc(char32_t c) {
  // Out-of-range values go to utf8proc as -1, which it answers with its
  // "unassigned" entry instead of reading past its tables.
  return c > kMaximo ? -1 : static_cast<utf8proc_int32_t>(c);
}

bool esSustituto(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The last character of `s`, found this way:
// back over at most three continuation bytes to a lead byte, decoded from
// there; anything that does not end exactly at the end is one invalid byte.
char32_t ultimaRuna(std::string_view s, std::size_t& largo) {
  const std::size_t fin = s.size();
  std::size_t inicio = fin - 1;
  if (static_cast<unsigned char>(s[inicio]) < 0x80) {
    largo = 1;
    return static_cast<unsigned char>(s[inicio]);
  }
  const std::size_t limite = fin >= 4 ? fin - 4 : 0;
  while (inicio > limite && (static_cast<unsigned char>(s[inicio]) & 0xC0) == 0x80) --inicio;
  std::size_t n = 1;
  const char32_t c = leerRuna(s, inicio, n);
  if (inicio + n != fin) {
    largo = 1;
    return U'\uFFFD';
  }
  largo = n;
  return c;
}

}  // namespace

categoria categoriaDe(char32_t c) {
  if (esSustituto(c)) return categoria::Cs;
  return static_cast<categoria>(utf8proc_category(comoUtf8proc(c)));
}

std::string_view nombreCategoria(categoria k) {
  static constexpr std::string_view nombres[] = {
      "Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps",
      "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co",
  };
  const auto i = static_cast<std::size_t>(k);
  return i < std::size(nombres) ? nombres[i] : "Cn";
}

bool esOtro(char32_t c) {
  switch (categoriaDe(c)) {
    case categoria::Cc:
    case categoria::Cf:
    case categoria::Cs:
    case categoria::Co:
    case categoria::Cn: return true;
    default: return false;
  }
}

bool esImprimible(char32_t c) {
  if (c == U' ') return true;
  const auto k = categoriaDe(c);
  return k >= categoria::Lu && k <= categoria::So;  // L, M, N, P and S are contiguous
}

bool esBlanco(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const auto k = categoriaDe(c);
  return k == categoria::Zs || k == categoria::Zl || k == categoria::Zp;
}

char32_t mayuscula(char32_t c) {
  // UnicodeData.txt gives "ß" no simple upper-case mapping; utf8proc answers
  // "ẞ", which only its lower-case mapping points back to.
  if (c > kMaximo || esSustituto(c) || c == 0xDF) return c;
  return static_cast<char32_t>(utf8proc_toupper(comoUtf8proc(c)));
}

char32_t minuscula(char32_t c) {
  if (c > kMaximo || esSustituto(c)) return c;
  return static_cast<char32_t>(utf8proc_tolower(comoUtf8proc(c)));
}

char32_t plegar(char32_t c) {
  if (c > kMaximo || esSustituto(c)) return c;
  // utf8proc keeps the full folding (status C and F). A one-character result
  // is the common (C) mapping; where the full one expands, the simple (S)
  // mapping exists only for these capitals, and every other such character
  // (ß, ŉ, İ, ﬁ …) has no simple folding.
  utf8proc_int32_t salida[4];
  int clase = 0;
  const auto n = utf8proc_decompose_char(comoUtf8proc(c), salida, 4, UTF8PROC_CASEFOLD, &clase);
  if (n == 1) return static_cast<char32_t>(salida[0]);
  if (c == 0x1E9E) return 0xDF;
  if ((c >= 0x1F88 && c <= 0x1F8F) || (c >= 0x1F98 && c <= 0x1F9F) || (c >= 0x1FA8 && c <= 0x1FAF)) return c - 8;
  if (c == 0x1FBC || c == 0x1FCC || c == 0x1FFC) return c - 9;
  return c;
}

char32_t primeraDeNFD(char32_t c) {
  if (c < 0x80 || c > kMaximo || esSustituto(c)) return c;
  std::string unidad;
  escribirRuna(unidad, c);
  // The longest canonical decomposition of one character has four; STABLE
  // asks for the decomposition of the Unicode version, with marks reordered.
  utf8proc_int32_t salida[8];
  const auto n = utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(unidad.data()),
                                    static_cast<utf8proc_ssize_t>(unidad.size()), salida, 8,
                                    static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STABLE));
  if (n < 1 || n > 8) return c;
  return static_cast<char32_t>(salida[0]);
}

std::string_view recortarBlancos(std::string_view s) {
  while (!s.empty()) {
    std::size_t largo = 1;
    if (!esBlanco(leerRuna(s, 0, largo))) break;
    s.remove_prefix(largo);
  }
  while (!s.empty()) {
    std::size_t largo = 1;
    if (!esBlanco(ultimaRuna(s, largo))) break;
    s.remove_suffix(largo);
  }
  return s;
}

std::vector<std::string_view> partirEnBlancos(std::string_view s) {
  std::vector<std::string_view> piezas;
  std::size_t inicio = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t largo = 1;
    const bool blanco = esBlanco(leerRuna(s, i, largo));
    if (blanco && inicio != std::string_view::npos) {
      piezas.push_back(s.substr(inicio, i - inicio));
      inicio = std::string_view::npos;
    } else if (!blanco && inicio == std::string_view::npos) {
      inicio = i;
    }
    i += largo;
  }
  if (inicio != std::string_view::npos) piezas.push_back(s.substr(inicio));
  return piezas;
}

std::string aUTF16BE(std::string_view utf8) {
  std::string salida;
  const auto unidad = [&salida](char32_t u) {
    salida += static_cast<char>(u >> 8);
    salida += static_cast<char>(u & 0xFF);
  };
  for (std::size_t i = 0, largo = 0; i < utf8.size(); i += largo) {
    const char32_t c = leerRuna(utf8, i, largo);
    if (c > 0xFFFF) {
      unidad(0xD800 + ((c - 0x10000) >> 10));
      unidad(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unidad(c);
    }
  }
  return salida;
}

std::optional<std::string> deUTF16BE(std::string_view s) {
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

std::string deLatin1(std::string_view bytes) {
  std::string salida;
  for (const char c : bytes) escribirRuna(salida, static_cast<unsigned char>(c));
  return salida;
}

}  // namespace velarta
