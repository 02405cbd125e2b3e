#include "mcp/rutas.hpp"

#include <vector>

#include "base/texto.hpp"
#include "base/unicode.hpp"

namespace velarta {

namespace {

// Valid UTF-8, no character of the category Other nor a line or paragraph
// separator, at most kRutaMaxima characters.
bool textoAdmitido(std::string_view s) {
  std::size_t caracteres = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t largo = 0;
    const char32_t c = leerRuna(s, i, largo);
    if (c == 0xFFFD && largo == 1) return false;  // not UTF-8
    if (esOtro(c) || c == 0x2028 || c == 0x2029) return false;
    if (++caracteres > kRutaMaxima) return false;
    i += largo;
  }
  return true;
}

// The elements of `s` between separators, with "." dropped and ".." taking
// away the element before it (at the root it takes nothing: the root's
// parent is the root).
std::vector<std::string_view> elementos(std::string_view s, std::string_view separadores) {
  std::vector<std::string_view> pila;
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t fin = s.find_first_of(separadores, i);
    if (fin == std::string_view::npos) fin = s.size();
    const std::string_view e = s.substr(i, fin - i);
    if (e == "..") {
      if (!pila.empty()) pila.pop_back();
    } else if (!e.empty() && e != ".") {
      pila.push_back(e);
    }
    i = fin + 1;
  }
  return pila;
}

std::string unir(std::string raiz, const std::vector<std::string_view>& partes, char separador) {
  for (std::size_t i = 0; i < partes.size(); ++i) {
    if (i > 0) raiz += separador;
    raiz += partes[i];
  }
  return raiz;
}

bool esSeparadorWindows(char c) { return c == '\\' || c == '/'; }

bool esLetraASCII(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char mayusculaASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A device name of Windows: CON, PRN, AUX, NUL, COM1–COM9, LPT1–LPT9 (the
// superscript digits ¹ ² ³ count as digits), CONIN$, CONOUT$, in any letter
// case, whatever extension follows and with trailing spaces ignored. Some
// Windows versions open the device for "NUL.txt" too, so an extension does
// not make the name safe.
bool esDispositivo(std::string_view nombre) {
  std::string_view base = nombre.substr(0, nombre.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string mayus;
  for (const char c : base) mayus += mayusculaASCII(c);
  if (mayus == "CON" || mayus == "PRN" || mayus == "AUX" || mayus == "NUL" || mayus == "CONIN$" || mayus == "CONOUT$") {
    return true;
  }
  if (mayus.size() < 4 || (mayus.substr(0, 3) != "COM" && mayus.substr(0, 3) != "LPT")) return false;
  const std::string_view cifra = std::string_view(mayus).substr(3);
  return (cifra.size() == 1 && cifra[0] >= '1' && cifra[0] <= '9') || cifra == "\u00b9" || cifra == "\u00b2" ||
         cifra == "\u00b3";
}

bool prefijo(const std::vector<std::string_view>& carpeta, const std::vector<std::string_view>& ruta, bool sinCaso) {
  if (carpeta.size() > ruta.size()) return false;
  for (std::size_t i = 0; i < carpeta.size(); ++i) {
    if (sinCaso ? !igualesSinCaso(carpeta[i], ruta[i]) : carpeta[i] != ruta[i]) return false;
  }
  return true;
}

}  // namespace

resultado_o<std::string> rutaLocalWindows(std::string_view ruta) {
  const bool conUnidad = ruta.size() >= 3 && esLetraASCII(ruta[0]) && ruta[1] == ':' && esSeparadorWindows(ruta[2]);
  const bool dobleSeparador = ruta.size() >= 2 && esSeparadorWindows(ruta[0]) && esSeparadorWindows(ruta[1]);
  if (!(conUnidad || dobleSeparador) || !textoAdmitido(ruta)) return falla(kRutaInvisible);
  // "\\servidor\recurso", "\\.\dispositivo", "\\?\…": a volume that is not a drive.
  if (!conUnidad) return falla(kRutaDeRed);
  const std::string limpia = unir(std::string(ruta.substr(0, 2)) + "\\", elementos(ruta.substr(3), "\\/"), '\\');
  // A ":" after the drive names an alternate data stream (or a device).
  if (limpia.find(':', 2) != std::string::npos) return falla(kRutaDeRed);
  return limpia;
}

bool dentroWindows(std::string_view carpeta, std::string_view ruta) {
  const auto c = rutaLocalWindows(carpeta);
  const auto r = rutaLocalWindows(ruta);
  if (!c || !r || !igualesSinCaso(c->substr(0, 2), r->substr(0, 2))) return false;
  const auto ec = elementos(std::string_view(*c).substr(3), "\\");
  const auto er = elementos(std::string_view(*r).substr(3), "\\");
  if (!prefijo(ec, er, true)) return false;
  for (std::size_t i = ec.size(); i < er.size(); ++i) {
    if (esDispositivo(er[i])) return false;
  }
  return true;
}

resultado_o<std::string> rutaLocalPosix(std::string_view ruta) {
  if (!ruta.starts_with('/') || !textoAdmitido(ruta)) return falla(kRutaInvisible);
  return unir("/", elementos(ruta, "/"), '/');
}

bool dentroPosix(std::string_view carpeta, std::string_view ruta) {
  const auto c = rutaLocalPosix(carpeta);
  const auto r = rutaLocalPosix(ruta);
  return c && r && prefijo(elementos(*c, "/"), elementos(*r, "/"), false);
}

reglaDeRutas reglaWindows() { return {rutaLocalWindows, dentroWindows}; }
reglaDeRutas reglaPosix() { return {rutaLocalPosix, dentroPosix}; }

}  // namespace velarta
