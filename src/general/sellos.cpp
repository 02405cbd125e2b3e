/*
 * Prepares an order for signing at level T by giving it a function that obtains a timestamp.
 * prepararNivel reads the level from the order's options, gathers the authorities and the trust,
 * and stores in the order the closure that selladorDe builds. Nothing is requested over the
 * network at that point: the authorities are contacted when the closure is called with a digest.
 */
#include "general/sellos.hpp"

#include <openssl/rand.h>

#include "base/texto.hpp"
#include "general/peticion.hpp"
#include "verificar/sello.hpp"

namespace velarta {

namespace {

constexpr const char* kTipoPeticion = "application/timestamp-query";

// Splits at commas, trims blanks and drops empty pieces: "a, ,b" gives "a" and "b". Empty text
// makes one pass and adds nothing.
std::vector<std::string> lista(std::string_view texto) {
  std::vector<std::string> r;
  for (std::size_t inicio = 0; inicio <= texto.size();) {
    std::size_t coma = texto.find(',', inicio);
    if (coma == std::string_view::npos) coma = texto.size();
    const std::string_view pieza = texto.substr(inicio, coma - inicio);
    const auto a = pieza.find_first_not_of(" \t");
    if (a != std::string_view::npos) r.emplace_back(pieza.substr(a, pieza.find_last_not_of(" \t") + 1 - a));
    inicio = coma + 1;
  }
  return r;
}

std::uint64_t alAzar() {
  std::uint64_t n = 0;
  while (n == 0) {
    unsigned char b[8];
    // A failed draw leaves `n` at zero, so the loop tries again; a drawn zero is also discarded,
    // which keeps the nonce positive.
    if (RAND_bytes(b, sizeof b) != 1) continue;
    for (unsigned char c : b) n = n << 8 | c;
  }
  return n;
}

}  // namespace

resultado_o<autoridadesDeSello> autoridadesDe(const opcionesFirma& o, const std::filesystem::path& carpeta,
                                              const disco& archivos) {
  autoridadesDeSello a;
  a.urls = lista(o.tsa);
  const auto ruta = carpeta / kArchivoDeSellos;
  std::error_code ec;
  // With the error_code overload, a path that cannot be examined counts as a missing file instead
  // of throwing.
  if (carpeta.empty() || !std::filesystem::exists(ruta, ec)) return a;
  auto texto = leerDeDatos(archivos, ruta);
  if (!texto) return std::unexpected(texto.error());
  const opciones p = propiedades(*texto);
  if (a.urls.empty()) a.urls = lista(valorDe(p, "autoridades"));
  // Read from the file even when the addresses came from the tsa option, so a policy set there
  // applies to those too.
  a.politica = valorDe(p, "politica");
  return a;
}

sellador selladorDe(autoridadesDeSello a, consultaHTTP red, confianza c, std::function<std::uint64_t()> azar) {
  if (!azar) azar = alAzar;
  // The closure owns its authorities, client, trust and nonce source, so it can outlive the call
  // that made it.
  return [a = std::move(a), red = std::move(red), c = std::move(c), azar = std::move(azar)](
             funcionHash h, std::string_view huella) -> resultado_o<std::string> {
    std::string motivos;
    for (const auto& url : a.urls) {
      // Each authority gets its own nonce, and the reply is checked against the same `p` that was
      // encoded and sent.
      tsp::peticion p{h, std::string(huella), a.politica, azar()};
      auto token = [&]() -> resultado_o<std::string> {
        auto q = tsp::peticionDER(p);
        if (!q) return std::unexpected(q.error());
        auto respuesta = red(url, kTipoPeticion, *q);
        if (!respuesta) return std::unexpected(respuesta.error());
        return comprobarRespuestaDeSello(*respuesta, p, c);
      }();
      if (token) return token;
      if (!motivos.empty()) motivos += "; ";
      // The client's errors name the address already.
      const std::string& texto = token.error().texto();
      // Avoids naming the address twice when the error text already starts with it and a colon.
      motivos += texto.starts_with(url + ":") ? texto : url + ": " + texto;
    }
    if (a.urls.empty()) return falla("no hay ninguna autoridad de sellado de tiempo a la que pedir el sello");
    return falla("ninguna autoridad de sellado ha dado un sello válido: " + motivos);
  };
}

resultado_o<void> prepararNivel(orden& o, const medioDeSellos& m, instante ahora, std::string_view pedido) {
  const opcionesFirma op = opcionesFirmaDe(o.p);
  // No level or "B" leaves o.sellar untouched and needs neither authorities nor a client.
  if (op.nivel.empty() || op.nivel == "B") return {};
  if (op.nivel != "T") return falla("nivel de firma no admitido: " + mostrar(op.nivel));
  auto a = autoridadesDe(op, m.carpeta, m.archivos);
  if (!a) return std::unexpected(a.error());
  // `pedido` changes only the wording of the error: with "LTA" the message names LTA, though the
  // level checked is T.
  const std::string nivel(pedido.empty() ? std::string_view(op.nivel) : pedido);
  if (a->urls.empty()) return falla(formato(kNivelSinAutoridad, nivel.c_str()));
  if (!m.red) return falla("el nivel T no se puede pedir por este camino: no tiene cómo llegar a las autoridades");
  auto c = confianzaDeLaCarpeta(m.archivos, m.carpeta, m.raices ? m.raices() : std::vector<std::string>(), ahora);
  if (!c) return std::unexpected(c.error());
  o.sellar = selladorDe(std::move(*a), m.red, std::move(*c));
  return {};
}

}  // namespace velarta
