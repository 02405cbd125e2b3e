/*
 * Obtains the signing identity from a PKCS#12 file or the certificate store, and completes and
 * shows its certificate chain. The extra authorities are read from PEM first and handed to
 * whichever source is used; a chain then grows from the signer's certificate by repeatedly looking
 * for an issuer whose key verifies the last link. Without a dialog, a chain that does not reach a
 * self-issued certificate is refused. The display command prints the identity before checking that
 * it can sign, so a refusal still leaves its details on the output.
 */
#include "p12/identidad.hpp"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/archivo.hpp"
#include "base/hora.hpp"
#include "base/base64.hpp"
#include "p12/p12.hpp"
#include "base/texto.hpp"

namespace velarta {

namespace fs = std::filesystem;

namespace {

// Counts the signer's own certificate, so at most eight issuers follow it.
constexpr std::size_t kLargoMaximoDeCadena = 9;

// The position of `marca` at the start of a line of `texto`, from `desde`.
std::size_t buscarAlPrincipio(std::string_view texto, std::string_view marca, std::size_t desde) {
  for (std::size_t p = texto.find(marca, desde); p != std::string_view::npos; p = texto.find(marca, p + 1)) {
    if (p == 0 || texto[p - 1] == '\n') return p;
  }
  return std::string_view::npos;
}

// The line at `inicio` without its line break and trailing blanks, and where
// the next line starts.
std::pair<std::string_view, std::size_t> linea(std::string_view texto, std::size_t inicio) {
  const std::size_t fin = texto.find('\n', inicio);
  std::string_view l = texto.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio);
  while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
  // An unterminated last line gives the text's size as the next position, where a search finds
  // nothing and cuerpoPEM's loop ends.
  return {l, fin == std::string_view::npos ? texto.size() : fin + 1};
}

// The Base64 body of a block, without RFC 1421 header lines ("Proc-Type: …")
// and the blank line after them, and without blanks.
resultado_o<std::string> cuerpoPEM(std::string_view cuerpo) {
  std::size_t p = 0;
  bool cabeceras = false;
  while (p < cuerpo.size()) {
    const auto [l, siguiente] = linea(cuerpo, p);
    // A colon is outside the Base64 alphabet, so a line holding one can only be a header.
    if (l.find(':') == std::string_view::npos) break;
    cabeceras = true;
    p = siguiente;
  }
  if (cabeceras && p < cuerpo.size() && linea(cuerpo, p).first.empty()) p = linea(cuerpo, p).second;
  std::string limpio;
  for (const char c : cuerpo.substr(p)) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') limpio += c;
  }
  return deBase64(limpio);
}

}  // namespace

std::vector<std::string> bloquesPEM(std::string_view texto) {
  constexpr std::string_view kInicio = "-----BEGIN ";
  constexpr std::string_view kGuiones = "-----";
  std::vector<std::string> bloques;
  std::size_t p = 0;
  while (true) {
    const std::size_t inicio = buscarAlPrincipio(texto, kInicio, p);
    if (inicio == std::string_view::npos) break;
    const auto [primera, cuerpo] = linea(texto, inicio);
    p = cuerpo;  // a block that proves broken is text: look again after its first line
    // Both markers must fit in the line without overlapping, or the label's length would wrap
    // below zero. The shortest accepted line has an empty label and 11 + 5 = 16 characters.
    if (primera.size() < kInicio.size() + kGuiones.size() || !primera.ends_with(kGuiones)) continue;
    const std::string_view etiqueta = primera.substr(kInicio.size(), primera.size() - kInicio.size() - kGuiones.size());
    const std::string marcaFin = "-----END " + std::string(etiqueta) + "-----";
    std::size_t fin = buscarAlPrincipio(texto, marcaFin, cuerpo);
    // The marker must be the whole line apart from trailing blanks: with more text after its last
    // dashes it does not close the block, and the search goes on from the next character.
    while (fin != std::string_view::npos && linea(texto, fin).first.size() != marcaFin.size()) {
      fin = buscarAlPrincipio(texto, marcaFin, fin + 1);
    }
    if (fin == std::string_view::npos) continue;
    auto contenido = cuerpoPEM(texto.substr(cuerpo, fin - cuerpo));
    if (!contenido) continue;
    bloques.push_back(std::move(*contenido));
    p = linea(texto, fin).second;
  }
  return bloques;
}

resultado_o<std::vector<certificado>> autoridades(const fs::path& carpetaDatos, const disco& archivos) {
  const fs::path ruta = carpetaDatos / "cadena.pem";
  auto texto = leerDeDatos(archivos, ruta);
  if (!texto) {
    std::error_code ec;
    // symlink_status does not follow links, so a `cadena.pem` that is a dangling link counts as
    // present and its read error is reported. Only a name that does not exist means no extra
    // authorities.
    if (fs::symlink_status(ruta, ec).type() == fs::file_type::not_found) return std::vector<certificado>{};
    return std::unexpected(texto.error());
  }
  std::vector<certificado> certificados;
  for (const auto& bloque : bloquesPEM(*texto)) {
    auto c = certificado::deDER(bloque);
    if (!c) return fallaCon("cadena.pem: %w", c.error());
    certificados.push_back(std::move(*c));
  }
  return certificados;
}

bool emitidoPor(const certificado& hijo, const certificado& padre) {
  if (padre.sujetoDER() != hijo.emisorDER()) return false;
  X509* p = padre.x509();
  X509* h = hijo.x509();
  // X509_check_issued compares names, key identifiers and key usage but does not verify the
  // signature, hence the X509_verify below. That costlier step runs only for candidates that pass
  // the rest.
  bool acepta = X509_check_issued(p, h) == X509_V_OK;
  // RFC 5280 §4.2.1.9: a version 3 authority says so in basicConstraints.
  if (acepta && X509_get_version(p) == X509_VERSION_3) acepta = (X509_get_extension_flags(p) & EXFLAG_CA) != 0;
  if (acepta) {
    EVP_PKEY* clave = X509_get0_pubkey(p);
    acepta = clave != nullptr && X509_verify(h, clave) == 1;
  }
  // A rejected candidate is an ordinary result, so its errors are removed from OpenSSL's
  // per-thread queue before a later reader takes them for its own.
  ERR_clear_error();
  return acepta;
}

std::vector<certificado> cadenaDe(const certificado& hoja, const std::vector<certificado>& pool) {
  std::vector<certificado> cadena{hoja};
  while (!cadena.back().autoemitido()) {
    const certificado* elegido = nullptr;
    for (const auto& candidato : pool) {
      // Order in `pool` therefore matters: cargarP12 puts the file's own certificates before the
      // extra ones, so a matching authority from `cadena.pem` takes precedence.
      if (emitidoPor(cadena.back(), candidato)) elegido = &candidato;  // the last one wins
    }
    // The limit also ends cycles: if two authorities have certified each other and neither
    // certificate is self-issued, they are appended in turn until the chain holds 9.
    if (elegido == nullptr || cadena.size() >= kLargoMaximoDeCadena) break;
    cadena.push_back(*elegido);
  }
  return cadena;
}

resultado_o<firmante> elCertificado(const origenDeIdentidad& origen, const fs::path& carpetaDatos, bool dialogo) {
  auto extra = autoridades(carpetaDatos, origen.archivos);
  if (!extra) return std::unexpected(extra.error());

  // The lambda gathers both sources into one result, so the chain check after it applies to the
  // file and the store alike.
  resultado_o<firmante> f = [&]() -> resultado_o<firmante> {
    if (origen.p12.empty()) {
      if (!origen.almacen) return falla("no hay ningún almacén de certificados");
      return origen.almacen(*extra, dialogo);
    }
    auto bytes = leerPropio(origen.archivos, rutaDeTexto(origen.p12));
    if (!bytes) return fallaCon("VELARTA_P12: %w", bytes.error());
    // The missing-password case is recognised by the word «contraseña» in the error text, which
    // p12EnDER's mismatch message contains. Rewording that message without it would lose the hint
    // about VELARTA_CLAVE.
    auto cargado = cargarP12(*bytes, origen.contrasena, *extra);
    // No password given is not a wrong one: the user has to be told where it goes.
    if (!cargado && origen.contrasena.empty() && cargado.error().texto().find("contraseña") != std::string::npos)
      return falla("falta la contraseña del certificado: hay que darla en la variable VELARTA_CLAVE");
    if (cargado) cargado->origen = "archivo " + origen.p12;
    return cargado;
  }();
  if (!f) return f;

  // back() needs a non-empty chain. cadenaDe starts with the leaf, which ensures it for the file;
  // the store's function has to keep the same rule. The authority named in the message is the
  // issuer of the last certificate found, the next one the chain needs.
  if (!dialogo && !f->cadena.back().autoemitido()) {
    std::error_code ec;
    fs::path ruta = fs::absolute(carpetaDatos / "cadena.pem", ec);
    // The absolute path only makes the message clearer, so failing to resolve it falls back to the
    // path as given.
    if (ec) ruta = carpetaDatos / "cadena.pem";
    return falla(formato("falta el certificado de la autoridad «%s»: hay que añadirlo a %s",
                         f->cadena.back().nombreComunEmisor().c_str(), utf8DeRuta(ruta).c_str()));
  }
  return f;
}

std::string lineasDelCertificado(const firmante& f) {
  if (f.cadena.empty()) return {};
  const certificado& c = f.cadena.front();
  return formato("%s\nemitido por %s\ncaduca el %s\ncertificados en la cadena: %zu\n", c.nombreComunSujeto().c_str(),
                 c.nombreComunEmisor().c_str(), diaUTC(c.hasta()).c_str(), f.cadena.size());
}

resultado_o<void> mostrarCertificado(const origenDeIdentidad& origen, const fs::path& carpetaDatos, instante ahora,
                                     std::ostream& salida) {
  auto f = elCertificado(origen, carpetaDatos, false);
  if (!f) return std::unexpected(f.error());
  salida << lineasDelCertificado(*f);
  if (!f->origen.empty()) salida << "origen: " << f->origen << '\n';
  // Flushed before the checks so that the details are written out ahead of any error the caller
  // reports.
  salida << std::flush;
  // Shown, then whether it can sign here: now, and with a key Velarta signs with.
  if (auto v = f->vigente(ahora); !v) return v;
  // The key must be tested before it is dereferenced below: cargarP12 sets one, but `almacen`
  // returns a firmante whose pointer may be null.
  if (!f->clave) return falla("el certificado no trae clave de firma");
  return claveAdmitida(*f->clave);
}

}  // namespace velarta
