/*
 * Turns one certificate of the user's "MY" store into a ready signer. delAlmacen drives the path:
 * candidatos filters the store, elegir or an error settles several matches, and only then is the
 * private key requested and the chain built from the "CA" and "ROOT" stores. System access goes
 * through operacionesDeAlmacen, so the logic here depends on no platform call. The key ends up
 * inside claveWindows, which checks each signature with OpenSSL before returning it.
 */
#include "p12/almacen.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/texto.hpp"
#include "der/openssl.hpp"
#include "der/resumen.hpp"
#include "p12/identidad.hpp"

namespace velarta {

namespace {

constexpr const char* kNoAdmitido = "tipo de firma no admitido";

// The key pointer is borrowed from the certificate and must not be freed. A key OpenSSL cannot
// decode comes back null and counts as not RSA; the error it leaves queued is cleared here.
// RSA-PSS keys have a different base id, so they are refused too.
bool conClaveRSA(const certificado& c) {
  const EVP_PKEY* clave = X509_get0_pubkey(c.x509());
  ERR_clear_error();
  return clave != nullptr && EVP_PKEY_get_base_id(clave) == EVP_PKEY_RSA;
}

// Presence is tested first because X509_get_key_usage returns all bits set when the extension is
// absent: the mask alone would then report non-repudiation for a certificate that says nothing
// about its usage.
bool conNoRepudio(const certificado& c) {
  X509* x = c.x509();
  if (X509_get_ext_by_NID(x, NID_key_usage, -1) < 0) return false;
  return (X509_get_extension_flags(x) & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(x) & KU_NON_REPUDIATION) != 0;
}

// CNG's names of the hash functions it signs with (BCRYPT_PKCS1_PADDING_INFO).
const char* nombreCNG(funcionHash h) {
  switch (h) {
    case funcionHash::sha256: return "SHA256";
    case funcionHash::sha384: return "SHA384";
    case funcionHash::sha512: return "SHA512";
    // Listed without a default so that a compiler can warn when a new hash is added; the null they
    // lead to makes firmarResumen refuse the request.
    case funcionHash::sha1:
    case funcionHash::sha224: break;
  }
  return nullptr;
}

// Whether `firma` is RSASSA-PKCS1-v1_5 of `resumen` with `h` under `clave`.
bool verifica(EVP_PKEY* clave, funcionHash h, std::string_view resumen, std::string_view firma) {
  const openssl::contextoClave contextoDeClave(clave == nullptr ? nullptr : EVP_PKEY_CTX_new(clave, nullptr));
  EVP_PKEY_CTX* ctx = contextoDeClave.get();
  // Each call must return exactly 1: OpenSSL also reports failures as negative values, which would
  // pass as true in a plain test.
  const bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(ctx, EVP_get_digestbyname(nombreOpenSSL(h))) == 1 &&
                  EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(firma.data()), firma.size(),
                                  reinterpret_cast<const unsigned char*>(resumen.data()), resumen.size()) == 1;
  ERR_clear_error();
  return ok;
}

// Every certificate of the stores, in order, after `extra`: the chain's pool.
resultado_o<std::vector<certificado>> poolDeCadena(const operacionesDeAlmacen& s,
                                                   const std::vector<certificado>& extra) {
  std::vector<certificado> pool = extra;
  for (const char* nombre : {"CA", "ROOT"}) {
    // The context is ignored because only the parsed certificate is needed, and it is copied since
    // recorrer's object ends with each visit. Duplicates are kept.
    auto r = recorrer(s, nombre, [&](contextoDeAlmacen, const certificado& x) { pool.push_back(x); });
    if (!r) return std::unexpected(r.error());
  }
  return pool;
}

error variosCandidatos(const std::vector<candidato>& lista) {
  std::string texto =
      "hay varios certificados de firma; indique en VELARTA_CERT la huella del que desee utilizar:";  // mensaje
  for (const auto& c : lista) {
    texto +=
        formato("\n%s  %s (%s)", huella(c.x).c_str(), c.x.nombreComunSujeto().c_str(), c.x.nombreComunEmisor().c_str());
  }
  return error(std::move(texto));
}

}  // namespace

// Lower case matters: candidatos compares this text exactly with the output of filtroDeHuella.
std::string huella(const certificado& c) { return enHex(resumir(funcionHash::sha1, c.der())); }

// A value made only of spaces becomes empty, which candidatos takes as no filter at all.
std::string filtroDeHuella(std::string_view velartaCert) {
  std::string sinEspacios;
  for (const char c : velartaCert) {
    if (c != ' ') sinEspacios += c;
  }
  return minusculas(sinEspacios);
}

resultado_o<void> recorrer(const operacionesDeAlmacen& s, std::string_view nombre,
                           const std::function<void(contextoDeAlmacen, const certificado&)>& visitar) {
  return s.enumerar(nombre, [&](contextoDeAlmacen ctx, std::string_view der) {
    auto x = certificado::deDER(der);
    if (x) visitar(ctx, *x);
  });
}

resultado_o<std::vector<candidato>> candidatos(const operacionesDeAlmacen& s, std::string_view filtro,
                                               const reloj& ahora) {
  const instante t = ahora();
  std::vector<candidato> primeros, otros;
  auto r = recorrer(s, "MY", [&](contextoDeAlmacen ctx, const certificado& x) {
    // Leaves out this certificate, not the rest of the walk. It comes before the filter, so even a
    // certificate named by its thumbprint must have an RSA key.
    if (!conClaveRSA(x)) return;
    if (!filtro.empty()) {
      // The user named it: taken whatever its dates, usage or issuer.
      if (huella(x) != filtro) return;
    } else {
      if (!firmante{nullptr, {x}, {}}.vigente(t)) return;
      if (x.autoemitido()) return;
    }
    // The context is duplicated because the list outlives the walk, and only for accepted
    // certificates because duplicates are never released.
    candidato c{s.duplicar(ctx), x};
    (!filtro.empty() || conNoRepudio(x) ? primeros : otros).push_back(std::move(c));
  });
  if (!r) return std::unexpected(r.error());
  // With three valid certificates of which one has non-repudiation, the result is that one alone,
  // and delAlmacen then needs no dialog.
  return primeros.empty() ? otros : primeros;
}

resultado_o<candidato> elegir(const operacionesDeAlmacen& s, const std::vector<candidato>& lista) {
  std::vector<contextoDeAlmacen> contextos;
  for (const auto& c : lista) contextos.push_back(c.ctx);
  auto elegido =
      s.seleccionar(contextos, "Velarta: elegir certificado", "Elija el certificado con el que desea firmar.");
  if (!elegido) return std::unexpected(elegido.error());
  if (!*elegido) return std::unexpected(cancelado());
  // The dialog returns only encoded bytes, so they are matched back to a candidate to recover the
  // context that leads to its key.
  for (const auto& c : lista) {
    if (c.x.der() == **elegido) return c;
  }
  return falla("el certificado elegido no está en la lista");
}

claveWindows::claveWindows(std::string pub, std::shared_ptr<const claveDelSistema> clav, std::string donde)
    : pub_(std::move(pub)), clavePub_(nullptr), clav_(std::move(clav)), donde_(std::move(donde)) {
  // d2i_PUBKEY advances the pointer it is given, hence the separate `p`. A parse failure is not
  // reported here: clavePub_ stays null and firmarResumen refuses to sign.
  const auto* p = reinterpret_cast<const unsigned char*>(pub_.data());
  clavePub_ = d2i_PUBKEY(nullptr, &p, static_cast<long>(pub_.size()));
  ERR_clear_error();
}

claveWindows::~claveWindows() { EVP_PKEY_free(clavePub_); }

resultado_o<std::string> claveWindows::firmarResumen(funcionHash h, std::string_view resumen) const {
  const char* nombre = nombreCNG(h);
  if (nombre == nullptr || resumen.size() != largoResumen(h)) return falla(kNoAdmitido);
  if (clavePub_ == nullptr || EVP_PKEY_get_base_id(clavePub_) != EVP_PKEY_RSA) return falla(kNoAdmitido);
  // ⌈bits of the modulus / 8⌉: the size of every PKCS#1 v1.5 signature.
  const auto largo = static_cast<std::size_t>((EVP_PKEY_get_bits(clavePub_) + 7) / 8);
  // A 2048-bit modulus gives 2055 / 8 = 256 bytes, and a 2047-bit one 2054 / 8 = 256 as well;
  // rounding down would leave the buffer a byte short.
  auto firma = clav_->firmarHash(nombre, resumen, largo);
  if (!firma) {
    if (firma.error().es(cancelado())) return firma;
    return fallaCon("no se ha podido firmar con la clave instalada en %s: %w", firma.error(), {donde_});
  }
  if (!verifica(clavePub_, h, resumen, *firma)) {
    return falla(formato("la firma que ha devuelto %s no es válida", donde_.c_str()));
  }
  return firma;
}

resultado_o<firmante> delAlmacen(const operacionesDeAlmacen& s, std::string_view velartaCert, const reloj& ahora,
                                 const std::vector<certificado>& extra, bool interactivo) {
  auto lista = candidatos(s, filtroDeHuella(velartaCert), ahora);
  if (!lista) return std::unexpected(lista.error());
  if (lista->empty()) return falla(s.ninguno());
  candidato elegido = lista->front();
  if (lista->size() > 1) {
    if (!interactivo) return falla(variosCandidatos(*lista));
    auto e = elegir(s, *lista);
    if (!e) return std::unexpected(e.error());
    elegido = std::move(*e);
  }
  // Requested after the choice, so the system is asked for one key only, even when several
  // certificates qualified.
  auto clave = s.clavePrivada(elegido.ctx);
  if (!clave) {
    if (clave.error().es(cancelado())) return std::unexpected(clave.error());
    return fallaCon("no se puede utilizar la clave de %s: %w", clave.error(), {elegido.x.nombreComunSujeto()});
  }
  auto pool = poolDeCadena(s, extra);
  if (!pool) return std::unexpected(pool.error());
  firmante f;
  f.clave = std::make_shared<claveWindows>(elegido.x.clavePublicaDER(), std::move(*clave), s.donde(elegido.ctx));
  f.cadena = cadenaDe(elegido.x, *pool);
  f.origen = s.origen(elegido.ctx);
  return f;
}

resultado_o<void> unirErrores(const std::vector<error>& errores) {
  if (errores.empty()) return {};
  std::string texto;
  for (const auto& e : errores) {
    // The separator goes in only once there is text, so "a" and "b" give "a\nb" with no line break
    // at either end.
    if (!texto.empty()) texto += '\n';
    texto += e.texto();
  }
  return falla(std::move(texto));
}

}  // namespace velarta
