// The cross-reference section of the PDF signer's incremental update
// (ISO 32000-1, 7.5.4 tables, 7.5.8 streams) and the search for the input's
// last one.
#include <algorithm>
#include <optional>

#include "base/texto.hpp"
#include "pades/pades_interno.hpp"

namespace velarta {

namespace {

bool esBlanco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

}  // namespace

resultado_o<tablaPrevia> ultimaTabla(const fuente& entrada, std::size_t largo) {
  const auto error = [] { return falla("no se encuentra la tabla de referencias del PDF"); };
  // A file shorter than the window is read from its start.
  const std::size_t desde = largo > 1054 ? largo - 1054 : 0;
  auto leida = entrada.leer(desde, largo - desde);
  if (!leida) return std::unexpected(leida.error());
  const std::string_view cola(*leida);
  // Each incremental update appends its own startxref, so the last one names the newest section.
  const auto pos = cola.rfind("startxref");
  if (pos == std::string_view::npos) return error();
  std::size_t i = pos + 9;
  while (i < cola.size() && esBlanco(cola[i])) ++i;
  std::size_t valor = 0, cifras = 0;
  // Stopping at twelve digits keeps `valor` below 10^12.
  for (; i < cola.size() && cola[i] >= '0' && cola[i] <= '9' && cifras < 12; ++i, ++cifras)
    valor = valor * 10 + static_cast<std::size_t>(cola[i] - '0');
  // An offset at or past the end would also make `largo - valor` below wrap around or come out
  // zero.
  if (cifras == 0 || valor >= largo) return error();
  // What stands at that offset, after white space: "xref" or an object
  // number. Only its first four bytes are read.
  std::string principio;
  // Both flags outlive a piece: white space, or the four bytes themselves, may be split between
  // pieces, as "xr" then "ef".
  bool enBlanco = true, visto = false;
  auto mirado = entrada.recorrer(valor, largo - valor, [&](std::string_view pieza) -> resultado_o<void> {
    std::size_t j = 0;
    if (enBlanco) {
      while (j < pieza.size() && esBlanco(pieza[j])) ++j;
      if (j == pieza.size()) return {};
      enBlanco = false;
    }
    principio.append(pieza.substr(j, 4 - principio.size()));
    if (principio.size() < 4) return {};
    visto = true;
    return falla("visto");  // no es un mensaje: stops the reading
  });
  // The callback stops the reading by failing, so an error counts as a real one only when `visto`
  // is still false.
  if (!mirado && !visto) return std::unexpected(mirado.error());
  if (principio.starts_with("xref")) return tablaPrevia{valor, false};
  if (!principio.empty() && principio[0] >= '0' && principio[0] <= '9') return tablaPrevia{valor, true};
  return error();
}

// Consecutive object numbers as "first count" pairs (7.5.4 subsections).
std::vector<std::pair<int, int>> subsecciones(const std::vector<posicion>& pos) {
  // Needs `pos` sorted by number: 3, 4, 9 gives (3, 2) and (9, 1).
  std::vector<std::pair<int, int>> r;
  for (const auto& p : pos) {
    if (!r.empty() && r.back().first + r.back().second == p.numero)
      ++r.back().second;
    else
      r.push_back({p.numero, 1});
  }
  return r;
}

void escribirTabla(std::string& out, std::vector<posicion> pos, const cierreDeTabla& p) {
  // `pos` must not be empty: the trailer reads its last element, which after sorting has the
  // highest number.
  std::sort(pos.begin(), pos.end(), [](const auto& a, const auto& b) { return a.numero < b.numero; });
  // Taken before "xref" is appended, so startxref points at that word in the whole file, not in
  // `out`.
  const std::size_t inicio = p.base + out.size();
  out += "xref\n";
  std::size_t i = 0;
  for (const auto& [primero, cuantos] : subsecciones(pos)) {
    out += formato("%d %d\n", primero, cuantos);
    // CR LF brings each entry to the 20 bytes the format fixes, which lets readers find entries by
    // multiplication.
    for (int k = 0; k < cuantos; ++k, ++i)
      out += formato("%010zu %05d n\r\n", pos[i].desplazamiento, pos[i].generacion);
  }
  out += formato("trailer\n<< /Size %d /Root %s /Prev %zu ", pos.back().numero + 1,
                 formato("%d 0 R", p.catalogo).c_str(), p.previa);
  out += std::string(p.copiado) + ">>\nstartxref\n" + std::to_string(inicio) + "\n%%EOF\n";
}

// An uncompressed cross-reference stream (7.5.8) that lists itself too.
void escribirFlujo(std::string& out, std::vector<posicion> pos, const cierreDeTabla& p) {
  out += '\n';
  // Measured after the line break, so the offset falls on the object number.
  const std::size_t inicio = p.base + out.size();
  pos.push_back({p.flujo, 0, inicio});
  std::sort(pos.begin(), pos.end(), [](const auto& a, const auto& b) { return a.numero < b.numero; });
  // The stream comes after the objects it lists, so the bytes its own offset needs are enough for
  // every row. An offset of 70000 needs three: shifted by 16 bits it is 1, by 24 it is 0.
  int ancho = 1;
  while (ancho < 8 && (inicio >> (8 * ancho)) != 0) ++ancho;
  std::string datos;
  for (const auto& e : pos) {
    // Type 1 marks an object in use and not compressed. The offset follows high byte first, 70000
    // as 01 11 70, then two bytes of generation, matching the W array below.
    datos += '\x01';
    for (int b = ancho - 1; b >= 0; --b) datos += static_cast<char>((e.desplazamiento >> (8 * b)) & 0xFF);
    datos += static_cast<char>((e.generacion >> 8) & 0xFF);
    datos += static_cast<char>(e.generacion & 0xFF);
  }
  std::string indice;
  for (const auto& [primero, cuantos] : subsecciones(pos)) indice += formato("%d %d ", primero, cuantos);
  // Drops the trailing space; `indice` is never empty here because the stream lists itself.
  indice.pop_back();
  out += formato("%d 0 obj\n<< /Type /XRef /Size %d /Index [%s] /W [1 %d 2] /Root %s /Prev %zu ", p.flujo,
                 pos.back().numero + 1, indice.c_str(), ancho, formato("%d 0 R", p.catalogo).c_str(), p.previa);
  // Length counts only the rows, not the line break before endstream.
  out += std::string(p.copiado) + formato("/Length %zu >>\nstream\n", datos.size());
  out += datos;
  out += "\nendstream\nendobj\nstartxref\n" + std::to_string(inicio) + "\n%%EOF\n";
}

}  // namespace velarta
