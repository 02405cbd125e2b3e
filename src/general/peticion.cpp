/*
 * Translates between the text a page or settings file supplies and the option map, and encodes
 * what goes back. A link is matched against its operation, split at each "&" and stored pair by
 * pair, with percent escapes undone on the way; properties text takes a separate path with its own
 * backslash escapes. ponerSello uses that second path to fill gaps in a map already built, so it
 * belongs after the request's own options are in.
 */
#include "general/peticion.hpp"

#include <algorithm>

#include "base/archivo.hpp"
#include "base/base64.hpp"
#include "base/texto.hpp"
#include "base/unicode.hpp"

namespace velarta {

namespace {

int valorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a query value; "+" stays "+".
resultado_o<std::string> sinEscapes(std::string_view valor) {
  std::string salida;
  salida.reserve(valor.size());
  for (std::size_t i = 0; i < valor.size(); ++i) {
    if (valor[i] != '%') {
      salida += valor[i];
      continue;
    }
    // A digit past the end counts as -1, so a cut "%4" fails the same way as "%zz".
    const int alto = i + 1 < valor.size() ? valorHex(valor[i + 1]) : -1;
    const int bajo = i + 2 < valor.size() ? valorHex(valor[i + 2]) : -1;
    if (alto < 0 || bajo < 0) {
      return falla("invalid URL escape " + citar(valor.substr(i, std::min<std::size_t>(3, valor.size() - i))));
    }
    salida += static_cast<char>(alto << 4 | bajo);
    i += 2;
  }
  return salida;
}

// Undoes "\n" and "\\" in one left-to-right pass; any other backslash stays.
std::string sinEscapesDePropiedad(std::string_view valor) {
  std::string salida;
  salida.reserve(valor.size());
  for (std::size_t i = 0; i < valor.size(); ++i) {
    if (valor[i] == '\\' && i + 1 < valor.size() && (valor[i + 1] == 'n' || valor[i + 1] == '\\')) {
      salida += valor[i + 1] == 'n' ? '\n' : '\\';
      // Skipping the second character stops it from opening another escape: two backslashes and an
      // "n" give one backslash and an "n", not a line break.
      ++i;
    } else {
      salida += valor[i];
    }
  }
  return salida;
}

}  // namespace

resultado_o<opciones> parametros(std::string_view enlace, std::string_view operacion) {
  std::optional<std::string_view> dat;
  auto p = parametros(enlace, operacion, dat);
  if (p && dat) p->emplace("dat", std::string(*dat));
  return p;
}

resultado_o<opciones> parametros(std::string_view enlace, std::string_view operacion,
                                 std::optional<std::string_view>& dat) {
  // Cleared first, because a value left from an earlier call would make the link's own dat look
  // repeated.
  dat.reset();
  const std::string conInterrogacion = std::string(kEsquema) + std::string(operacion) + "?";
  const std::string conBarra = std::string(kEsquema) + std::string(operacion) + "/?";
  std::string_view consulta;
  if (enlace.starts_with(conInterrogacion)) {
    consulta = enlace.substr(conInterrogacion.size());
  } else if (enlace.starts_with(conBarra)) {
    consulta = enlace.substr(conBarra.size());
  } else {
    return falla("operación no admitida");
  }

  opciones salida;
  while (true) {
    const std::size_t fin = consulta.find('&');
    const std::string_view pieza = consulta.substr(0, fin);
    // Only the first "=" separates, which keeps Base64 padding in the value: "dat=QUI=" gives
    // "QUI=".
    const std::size_t igual = pieza.find('=');
    const std::string nombre(pieza.substr(0, igual));
    const std::string_view valor = igual == std::string_view::npos ? std::string_view() : pieza.substr(igual + 1);
    // dat needs its own test, as it is not in the map; the check precedes decoding, so a repeated
    // name is reported before a bad escape in its value.
    if (salida.contains(nombre) || (nombre == "dat" && dat)) return falla("parámetro repetido: " + citar(nombre, 20));
    if (nombre == "dat") {
      dat = valor;
    } else if (nombre == "properties" || nombre == "ksb64") {
      salida.emplace(nombre, std::string(valor));
    } else {
      auto decodificado = sinEscapes(valor);
      if (!decodificado) return std::unexpected(decodificado.error());
      salida.emplace(nombre, std::move(*decodificado));
    }
    if (fin == std::string_view::npos) break;
    consulta.remove_prefix(fin + 1);
  }
  return salida;
}

opciones propiedades(std::string_view texto) {
  opciones salida;
  std::string unificado(texto);
  // "\r\n" becomes two line ends, and the empty line between them is skipped below.
  std::replace(unificado.begin(), unificado.end(), '\r', '\n');
  std::string_view resto = unificado;
  while (true) {
    const std::size_t fin = resto.find('\n');
    const std::string_view linea = recortarBlancos(resto.substr(0, fin));
    if (!linea.empty() && linea.front() != '#' && linea.front() != '!') {
      const std::size_t igual = linea.find('=');
      const std::string nombre(recortarBlancos(linea.substr(0, igual)));
      // Blanks are trimmed before the escapes are undone, so a written "\n" at the end of a value
      // survives as a line break.
      std::string valor = igual == std::string_view::npos
                              ? std::string()
                              : sinEscapesDePropiedad(recortarBlancos(linea.substr(igual + 1)));
      salida.insert_or_assign(nombre, std::move(valor));
    }
    if (fin == std::string_view::npos) break;
    resto.remove_prefix(fin + 1);
  }
  return salida;
}

std::string respuesta(const std::vector<std::string_view>& partes) {
  // Sized once and encoded in place: a signature of tens of megabytes is
  // neither encoded apart nor moved as the reply grows.
  std::size_t largo = 0;
  // Four characters for each started group of three bytes, plus one for the separator: 4 bytes
  // reserve (4 + 2) / 3 * 4 + 1 = 9.
  for (const std::string_view parte : partes) largo += (parte.size() + 2) / 3 * 4 + 1;
  std::string salida;
  salida.reserve(largo);
  for (std::size_t i = 0; i < partes.size(); ++i) {
    if (i > 0) salida += '|';
    anadirBase64(salida, partes[i], alfabeto::url);
  }
  return salida;
}

resultado_o<void> ponerSello(const std::filesystem::path& carpeta, opciones& p, const disco& archivos) {
  auto texto = leerDeDatos(archivos, carpeta / "sello.properties");
  if (!texto) return std::unexpected(texto.error());
  // A key present with an empty value also counts as held and is not replaced.
  for (auto& [nombre, valor] : propiedades(*texto)) p.try_emplace(nombre, std::move(valor));
  return {};
}

}  // namespace velarta
