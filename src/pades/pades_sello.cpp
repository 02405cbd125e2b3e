// Drawing the stamp: character widths of the standard Type 1 fonts, greedy
// line breaking, and the form XObject (ISO 32000-1, 8.10) with its content
// stream in WinAnsiEncoding.

#include <charconv>
#include <string>

#include "pades/sello.hpp"
#include "base/texto.hpp"
#include "base/unicode.hpp"

namespace velarta {

namespace {

// Advance widths of Helvetica (Adobe's core-font metrics, Helvetica.afm) for
// the WinAnsiEncoding codes 32 to 126; code 39 is quotesingle and 96 grave.
constexpr short kHelvetica[95] = {
    278,  278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // space … /
    556,  556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0 … ?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @ … O
    667,  778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // P … _
    333,  556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // ` … o
    556,  556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,       // p … ~
};

// Windows-1252 for 0x80–0x9F as the WHATWG index maps them; the five
// positions it leaves to the C1 controls map to themselves.
constexpr char16_t k1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The Windows-1252 byte of `c`; 0x1A (SUB) for a character it lacks.
char enWindows1252(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i)
    if (k1252[i] == c) return static_cast<char>(0x80 + i);
  return '\x1A';
}

std::vector<char32_t> runas(std::string_view s) {
  std::vector<char32_t> r;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t largo = 0;
    r.push_back(leerRuna(s, i, largo));
    i += largo;
  }
  return r;
}

std::string utf8(const std::vector<char32_t>& r, std::size_t desde, std::size_t hasta) {
  std::string s;
  for (std::size_t i = desde; i < hasta; ++i) escribirRuna(s, r[i]);
  return s;
}

// The shortest decimal form of `v` that reads back as `v`, with an exponent
// only below 0.0001 or from a million on ("12", "7.59", "1e+06").
std::string numeroCorto(double v) {
  char buf[64];
  const auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return "0";
  std::string_view t(buf, static_cast<std::size_t>(fin - buf));
  std::string signo;
  if (t.starts_with("-")) {
    signo = "-";
    t.remove_prefix(1);
  }
  const auto e = t.find('e');
  std::string cifras;
  for (const char c : t.substr(0, e))
    if (c != '.') cifras += c;
  int exponente = 0;
  std::from_chars(t.data() + e + (t[e + 1] == '+' ? 2 : 1), t.data() + t.size(), exponente);
  if (exponente < -4 || exponente >= 6) {
    std::string m = cifras.substr(0, 1) + (cifras.size() > 1 ? "." + cifras.substr(1) : "");
    return signo + m + formato("e%c%02d", exponente < 0 ? '-' : '+', exponente < 0 ? -exponente : exponente);
  }
  const int punto = exponente + 1;  // digits before the decimal point
  const int n = static_cast<int>(cifras.size());
  if (punto <= 0) return signo + "0." + std::string(static_cast<std::size_t>(-punto), '0') + cifras;
  if (punto >= n) return signo + cifras + std::string(static_cast<std::size_t>(punto - n), '0');
  return signo + cifras.substr(0, static_cast<std::size_t>(punto)) + "." +
         cifras.substr(static_cast<std::size_t>(punto));
}

}  // namespace

int sello::anchoDe(char32_t c) const {
  if (!helvetica) return 600;
  if (c > 126) c = primeraDeNFD(c);
  if (c >= 32 && c <= 126) return kHelvetica[c - 32];
  return 556;
}

std::vector<std::string> sello::partir(double ancho) const {
  std::string t;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == '\r') {
      t += '\n';
      if (i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else {
      t += texto[i];
    }
  }
  std::vector<std::string> lineas;
  std::size_t inicio = 0;
  while (true) {
    const auto fin = t.find('\n', inicio);
    const auto r =
        runas(std::string_view(t).substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio));
    std::size_t desde = 0;  // the paragraph's first remaining character
    while (true) {
      double suma = 0;
      std::size_t espacio = 0;  // the last space seen after the first position, or 0
      std::size_t corte = r.size();
      for (std::size_t i = desde; i < r.size(); ++i) {
        if (r[i] == ' ' && i > desde) espacio = i;
        suma += anchoDe(r[i]);
        if (suma > ancho && i > desde) {
          corte = espacio > desde ? espacio : i;
          break;
        }
      }
      if (corte == r.size()) {
        lineas.push_back(utf8(r, desde, r.size()));
        break;
      }
      std::size_t hasta = corte;
      while (hasta > desde && r[hasta - 1] == ' ') --hasta;
      lineas.push_back(utf8(r, desde, hasta));
      desde = corte;
      while (desde < r.size() && r[desde] == ' ') ++desde;
      if (desde == r.size()) break;
    }
    if (fin == std::string::npos) break;
    inicio = fin + 1;
  }
  return lineas;
}

resultado_o<std::string> sello::dibujar(const std::array<double, 4>& r) const {
  const double s = letra == 0 ? 12 : letra;
  const double w = r[2] - r[0];
  const double h = r[3] - r[1];
  std::string contenido;
  double margen = 2;
  if (borde) {
    contenido += formato("1 w 0 0 %.2f %.2f re S\n", w, h);
    margen = 7.59;
  }
  const auto lineas = partir((w - margen - 2) / s * 1000);
  const double base = borde ? (static_cast<double>(lineas.size()) * s + h) * 0.5 - 1.06 * s : h - s - 2;
  contenido += "BT /F1 " + numeroCorto(s) + " Tf 0 0 0 rg " + numeroCorto(s) + " TL " + numeroCorto(margen) +
               formato(" %.2f Td\n", base);
  for (const auto& linea : lineas) {
    contenido += '(';
    for (const char32_t c : runas(linea)) {
      const char b = enWindows1252(c);
      if (b == '\\' || b == '(' || b == ')') contenido += '\\';
      contenido += b;
    }
    contenido += ") Tj T*\n";
  }
  contenido += "ET";
  return formato(
             "<< /Type /XObject /Subtype /Form /FormType 1 /BBox [0 0 %.2f %.2f] /Resources << /Font << /F1 << "
             "/Type /Font /Subtype /Type1 /BaseFont /%s /Encoding /WinAnsiEncoding >> >> >> /Length %zu >>\n"
             "stream\n",
             w, h, helvetica ? "Helvetica" : "Courier", contenido.size()) +
         contenido + "\nendstream\n";
}

}  // namespace velarta
