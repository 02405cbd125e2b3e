// The stamp's settings checked and its text made: template variables filled
// from the signer's certificate (RFC 5280 names) and the signing time.
#include "pades/sello.hpp"

#include <openssl/x509.h>

#include <charconv>
#include <cmath>

#include "der/nombre.hpp"
#include "der/oid.hpp"
#include "base/texto.hpp"

namespace velarta {

namespace {

std::vector<atributoDeNombre> sujeto(const certificado& c) { return atributosDe(X509_get_subject_name(c.x509())); }

std::string primero(const std::vector<atributoDeNombre>& n, std::string_view oid) {
  const auto v = valoresDe(n, oid);
  return v.empty() ? "" : v.front();
}

std::string unir(const std::vector<std::string>& v, std::string_view separador) {
  std::string r;
  for (std::size_t i = 0; i < v.size(); ++i) r += (i ? std::string(separador) : "") + v[i];
  return r;
}

}  // namespace

resultado_o<std::string> textoSello(std::string_view plantilla, const ajustesSello& a, const certificado& cert,
                                    instante cuando) {
  const auto n = sujeto(cert);
  const std::pair<std::string_view, std::string> variables[] = {
      {"$$SUBJECTCN$$", cert.nombreComunSujeto()},
      {"$$ISSUERCN$$", cert.nombreComunEmisor()},
      {"$$CERTSERIAL$$", serieDecimal(cert).value_or("")},
      {"$$SUBJECTDN$$", nombreDistinguido(cert)},
      {"$$ORGANIZATION$$", primero(n, oid::puntos::kOrganizacion)},
      {"$$OU$$", primero(n, oid::puntos::kUnidad)},
      {"$$OUS$$", unir(valoresDe(n, oid::puntos::kUnidad), ", ")},
      {"$$GIVENNAME$$", ultimoValor(n, oid::puntos::kNombreDePila)},
      {"$$SURNAME$$", ultimoValor(n, oid::puntos::kApellido)},
      {"$$TITLE$$", ultimoValor(n, oid::puntos::kTitulo)},
      {"$$PSEUDONYM$$", ultimoValor(n, oid::puntos::kSeudonimo)},
      {"$$REASON$$", a.razon},
      {"$$LOCATION$$", a.lugar},
      {"$$CONTACT$$", a.contacto},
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

resultado_o<std::optional<sello>> selloDe(const ajustesSello& a, const certificado& cert, instante cuando) {
  if (a.posicion[0].empty()) return std::optional<sello>();
  sello s;
  auto texto = textoSello(a.plantilla, a, cert, cuando);
  if (!texto) return std::unexpected(texto.error());
  s.texto = std::move(*texto);
  s.helvetica = a.familia == "1";
  s.borde = a.borde == "1";
  if (const auto& letra = a.tamano; !letra.empty()) {
    const auto v = leerReal(letra);
    if (!v || !(*v >= 1 && *v <= 72)) return falla("tamaño de letra no válido: " + mostrar(letra));
    s.letra = *v;
  }
  const char* nombres[] = {"LowerLeftX", "LowerLeftY", "UpperRightX", "UpperRightY"};
  for (int i = 0; i < 4; ++i) {
    // Infinite or not-a-number coordinates would reach the PDF as words no
    // reader takes for numbers: refused like any other bad number.
    const auto v = leerReal(a.posicion[i]);
    if (!v || !std::isfinite(*v)) return falla(std::string("posición del sello no válida: ") + nombres[i]);
    s.caja[i] = *v;
  }
  if (!(s.caja[2] > s.caja[0]) || !(s.caja[3] > s.caja[1])) return falla("posición del sello no válida");
  if (const auto& pagina = a.pagina; !pagina.empty()) {
    const auto v = leerPagina(pagina);
    if (!v || *v == 0) return falla("página del sello no admitida: " + mostrar(pagina));
    s.pagina = *v;
  }
  return std::optional<sello>(std::move(s));
}

}  // namespace velarta
