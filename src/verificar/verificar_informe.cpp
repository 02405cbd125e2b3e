// The verdict as a person reads it, one screen per signature, and the same
// facts as JSON for programs and assistants.
#include "base/texto.hpp"
#include "verificar/verificar.hpp"

namespace velarta {

namespace {

// Fixed keys for programs, separate from the wording of textoDe. The indeterminate case leaves the
// switch and shares the final return, so a value outside the enumeration also reads as
// "indeterminada" and not as valid.
std::string_view claveDe(veredicto v) {
  switch (v) {
    case veredicto::valida: return "valida";
    case veredicto::noValida: return "no_valida";
    case veredicto::indeterminada: break;
  }
  return "indeterminada";
}

// An empty value writes nothing, not even the label, so callers can pass optional fields without
// testing them first.
void linea(std::string& s, std::string_view etiqueta, std::string_view valor) {
  if (valor.empty()) return;
  s += "  ";
  s += etiqueta;
  s += ": ";
  s += mostrar(valor, std::string_view::npos);
  s += '\n';
}

}  // namespace

// Writes one block per signature, with a blank line between blocks, and returns an empty string
// when there are no signatures. The first of two CAdES signatures opens with "Firma 1 de 2
// (CAdES): " and its verdict.
std::string textoDelInforme(const informeVerificacion& i) {
  std::string s;
  for (std::size_t n = 0; n < i.firmas.size(); ++n) {
    const auto& f = i.firmas[n];
    if (n > 0) s += '\n';
    s += formato("Firma %zu de %zu (%s): ", n + 1, i.firmas.size(), f.formato.c_str());
    s += textoDe(f.resultado);
    s += '\n';
    s += "  " + f.causa + '\n';
    s += "  " + f.queHacer + '\n';
    std::string quien = f.quien.nombre;
    if (!f.quien.nif.empty()) quien += " (NIF/NIE " + f.quien.nif + ")";
    linea(s, "Firmante", quien);
    linea(s, "Emitido por", f.quien.emisor);
    // Tested here because the suffix is added before linea sees the value, which would then never
    // be empty. The suffix tells the reader whether the time is proven or only claimed.
    if (!f.hora.empty())
      linea(s, "Fecha",
            f.hora + (f.horaAtestiguada ? " (atestiguada por un sello de tiempo)"
                                        : " (la que dice el firmante; ningún sello de tiempo la atestigua)"));
    // Same reason: without the test, a signature with no timestamp would show a line holding only
    // " ()".
    if (!f.horaDelSello.empty()) linea(s, "Sello de tiempo", f.horaDelSello + " (" + f.autoridadDelSello + ")");
    linea(s, "Cubre", f.cubre);
    linea(s, "Nivel", f.nivel);
    linea(s, "Política", f.politica);
    linea(s, "Revocación", f.revocacion);
    for (const auto& a : f.avisos) linea(s, "Aviso", a);
    for (const auto& c : f.cambios) linea(s, "Cambio posterior", c);
  }
  return s;
}

// `enmascarar` may be an empty function, and then texts go out unchanged. The lambda holds a
// reference to it, so it must not be used after this call.
json::valor jsonDelInforme(const informeVerificacion& i,
                           const std::function<std::string(std::string_view)>& enmascarar) {
  const auto limpio = [&enmascarar](std::string_view t) { return enmascarar ? enmascarar(t) : std::string(t); };
  auto firmas = json::valor::lista();
  for (const auto& f : i.firmas) {
    auto avisos = json::valor::lista();
    for (const auto& a : f.avisos) avisos.anadir(a);
    auto cambios = json::valor::lista();
    for (const auto& c : f.cambios) cambios.anadir(c);
    // When masking is on, a NIF becomes "***" without passing through the function, while an empty
    // one stays empty, so the reader still sees whether there was one. The signing time, timestamp
    // time and policy use a default json::valor when empty, instead of an empty string.
    firmas.anadir(json::valor::registro()
                      .con("formato", f.formato)
                      .con("resultado", claveDe(f.resultado))
                      .con("veredicto", textoDe(f.resultado))
                      .con("causa", limpio(f.causa))
                      .con("queHacer", f.queHacer)
                      .con("firmante", json::valor::registro()
                                           .con("nombre", limpio(f.quien.nombre))
                                           .con("nif", enmascarar && !f.quien.nif.empty() ? "***" : f.quien.nif)
                                           .con("emisor", f.quien.emisor))
                      .con("hora", f.hora.empty() ? json::valor() : json::valor(f.hora))
                      .con("horaAtestiguada", f.horaAtestiguada)
                      .con("horaDelSello", f.horaDelSello.empty() ? json::valor() : json::valor(f.horaDelSello))
                      .con("cubre", f.cubre)
                      .con("nivel", f.nivel)
                      .con("politica", f.politica.empty() ? json::valor() : json::valor(f.politica))
                      .con("revocacion", f.revocacion)
                      .con("estadoRevocacion", f.estadoRevocacion)
                      .con("avisos", std::move(avisos))
                      .con("cambios", std::move(cambios)));
  }
  // The top-level result and verdict both come from peor over the whole report, so they agree with
  // each other; the per-signature verdicts stay in the list.
  return json::valor::registro()
      .con("formato", i.formato)
      .con("resultado", claveDe(peor(i)))
      .con("veredicto", textoDe(peor(i)))
      .con("firmas", std::move(firmas));
}

}  // namespace velarta
