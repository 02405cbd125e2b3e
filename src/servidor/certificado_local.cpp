/*
 * Makes a private authority and a server certificate with OpenSSL, keeps them as PEM files in a
 * data folder, and reads them back under strict checks. crearCertificadoLocal builds both
 * certificates in memory; preparar calls it when there is no authority file, writes the results
 * and returns the authority once soloDeAqui has accepted it, whether it was just made or found on
 * disk. cargarIdentidadTLS reads the server's certificate and key, which preparar must have
 * written first. The range in kSoloAqui is shared by the code that writes the name constraints and
 * the code that checks them, so a change there moves both sides together.
 */
#include "servidor/certificado_local.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>
#include <memory>
#include <string_view>
#include <system_error>

#include "der/openssl.hpp"
#include "p12/identidad.hpp"
#include "servidor/certificado_local_interno.hpp"

namespace velarta {

namespace fs = std::filesystem;

namespace {

using claveEVP = openssl::clave;
using certX509 = openssl::x509;
using nombreX509 = openssl::nombre;
using bioMemoria = openssl::propio<BIO, BIO_free_all>;
using restricciones = openssl::propio<NAME_CONSTRAINTS, NAME_CONSTRAINTS_free>;
using extension = openssl::propio<X509_EXTENSION, X509_EXTENSION_free>;

// The authority's name also ends up as the issuer of the server certificate, copied from the
// finished authority. The server's name is for display: the address a client matches is the
// subjectAltName set in servidorNuevo.
constexpr const char* kNombreAutoridad = "Velarta, solo para este equipo";
constexpr const char* kNombreServidor = "Velarta en este equipo";

// 127.0.0.1 with the mask 255.255.255.255, as a name constraint writes an
// IPv4 range (RFC 5280 §4.2.1.10).
constexpr unsigned char kSoloAqui[8] = {127, 0, 0, 1, 255, 255, 255, 255};

// The text of OpenSSL's last error for the step `paso`.
error errorSSL(const char* paso) { return error(std::string(paso) + ": " + openssl::ultimoError()); }

// A uniformly random integer in [0, 2^120): 15 bytes of the secure source.
resultado_o<void> ponerSerie(X509* x) {
  // 120 random bits take at most 16 bytes in DER, counting the leading zero byte a set top bit
  // needs, which is within the 20 octets RFC 5280 allows.
  unsigned char azar[15];
  if (RAND_bytes(azar, sizeof azar) != 1) return falla(errorSSL("RAND_bytes"));
  openssl::numero n(BN_bin2bn(azar, sizeof azar, nullptr));
  // The number is written into the serial the certificate already owns, so the returned pointer is
  // only tested and must not be freed.
  if (!n || BN_to_ASN1_INTEGER(n.get(), X509_get_serialNumber(x)) == nullptr) return falla(errorSSL("serie"));
  return {};
}

// Five calendar years after `t`, to the second; 29 February becomes
// 1 March when the year reached is not a leap year.
std::time_t cincoAnosDespues(instante t) {
  using namespace std::chrono;
  // Splitting the date from the time of day lets the years be added on the calendar while the hour
  // stays the same.
  const auto dia = floor<days>(t);
  const year_month_day fecha{dia};
  year_month_day luego = fecha + years{5};
  // From 2024-02-29 the sum is 2029-02-29, which does not exist; the last day of that month is the
  // 28th, and one day more gives 2029-03-01.
  sys_days base = luego.ok() ? sys_days{luego} : sys_days{luego.year() / luego.month() / last} + days{1};
  return system_clock::to_time_t(base + floor<seconds>(t - dia));
}

resultado_o<void> ponerValidez(X509* x, instante ahora) {
  // Starting an hour back lets a client whose clock runs slightly behind accept a certificate made
  // a moment ago.
  const std::time_t desde = std::chrono::system_clock::to_time_t(ahora - std::chrono::hours{1});
  if (ASN1_TIME_set(X509_getm_notBefore(x), desde) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(x), cincoAnosDespues(ahora)) == nullptr) {
    return falla(errorSSL("validez"));
  }
  return {};
}

// Gives null when either the name or its entry fails, so the caller has a single test to make. The
// text is taken as UTF-8 up to its terminating zero.
nombreX509 nombreComun(const char* cn) {
  nombreX509 n(X509_NAME_new());
  if (n && X509_NAME_add_entry_by_NID(n.get(), NID_commonName, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(cn), -1, -1, 0) != 1) {
    n.reset();
  }
  return n;
}

// One extension from its configuration text ("critical,CA:TRUE,pathlen:0").
resultado_o<void> ponerExtension(X509* x, X509* emisor, int nid, const char* valor) {
  // The context tells the extension code where to look: "hash" is computed from the public key of
  // `x`, and "keyid" is copied from the subject key identifier of `emisor`. Both must therefore be
  // in place before this is called.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, emisor, x, nullptr, nullptr, 0);
  const extension e(X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor));
  // X509_add_ext stores a copy, so `e` still frees its own extension on return.
  if (!e || X509_add_ext(x, e.get(), -1) != 1) return falla(errorSSL(OBJ_nid2sn(nid)));
  return {};
}

// A subtree whose base is `tipo` with the bytes `valor` (empty for the
// excluded names: an empty name matches every name of its kind).
bool anadirSubarbol(STACK_OF(GENERAL_SUBTREE) * lista, int tipo, const unsigned char* valor, int largo) {
  GENERAL_SUBTREE* s = GENERAL_SUBTREE_new();
  if (s == nullptr) return false;
  // An address range is carried as an octet string, while DNS names, e-mail addresses and URIs are
  // IA5 strings; the wrong type would be encoded wrongly.
  ASN1_STRING* cadena = ASN1_STRING_type_new(tipo == GEN_IPADD ? V_ASN1_OCTET_STRING : V_ASN1_IA5STRING);
  if (cadena == nullptr || ASN1_STRING_set(cadena, valor, largo) != 1) {
    // The string is not attached to the subtree yet, so each has to be freed by itself.
    ASN1_STRING_free(cadena);
    GENERAL_SUBTREE_free(s);
    return false;
  }
  // From here the subtree owns the string, and freeing `s` frees both.
  GENERAL_NAME_set0_value(s->base, tipo, cadena);
  // A successful push hands the subtree to the list; only a failed one leaves it to be freed here.
  if (sk_GENERAL_SUBTREE_push(lista, s) == 0) {
    GENERAL_SUBTREE_free(s);
    return false;
  }
  return true;
}

// permitted: IP 127.0.0.1/32; excluded: DNS "", e-mail "", URI "" (critical).
resultado_o<void> ponerRestricciones(X509* x) {
  restricciones nc(NAME_CONSTRAINTS_new());
  if (!nc) return falla(errorSSL("nameConstraints"));
  // Once assigned, both lists belong to `nc` and go with it on every return.
  nc->permittedSubtrees = sk_GENERAL_SUBTREE_new_null();
  nc->excludedSubtrees = sk_GENERAL_SUBTREE_new_null();
  // Passed with length 0, so the byte is never part of a name; it only gives the calls a valid
  // pointer.
  const unsigned char nada[1] = {0};
  const bool hecho = nc->permittedSubtrees != nullptr && nc->excludedSubtrees != nullptr &&
                     anadirSubarbol(nc->permittedSubtrees, GEN_IPADD, kSoloAqui, sizeof kSoloAqui) &&
                     anadirSubarbol(nc->excludedSubtrees, GEN_DNS, nada, 0) &&
                     anadirSubarbol(nc->excludedSubtrees, GEN_EMAIL, nada, 0) &&
                     anadirSubarbol(nc->excludedSubtrees, GEN_URI, nada, 0);
  // The 1 marks the extension critical, which soloDeAqui later demands. X509V3_ADD_DEFAULT fails
  // if the certificate already has such an extension instead of adding a second one.
  if (!hecho || X509_add1_ext_i2d(x, NID_name_constraints, nc.get(), 1, X509V3_ADD_DEFAULT) != 1) {
    return falla(errorSSL("nameConstraints"));
  }
  return {};
}

// Called once for the authority and once for the server, so the authority's key can be dropped
// while the server's stays in use.
resultado_o<claveEVP> claveNueva() {
  claveEVP k(EVP_EC_gen("P-256"));
  if (!k) return falla(errorSSL("EVP_EC_gen"));
  return k;
}

// The part of the profile both certificates share: version 3, serial,
// validity, subject, issuer and key.
resultado_o<certX509> esqueleto(const char* cn, X509_NAME* emisor, EVP_PKEY* clave, instante ahora) {
  certX509 x(X509_new());
  if (!x || X509_set_version(x.get(), X509_VERSION_3) != 1) return falla(errorSSL("X509_new"));
  if (auto r = ponerSerie(x.get()); !r) return std::unexpected(r.error());
  if (auto r = ponerValidez(x.get(), ahora); !r) return std::unexpected(r.error());
  nombreX509 sujeto = nombreComun(cn);
  // A null `emisor` means self-signed: the subject is written as the issuer too. The names are
  // copied and the key gains a reference, so the caller keeps its own key handle. Nothing is
  // signed here, because the callers still have extensions to add.
  if (!sujeto || X509_set_subject_name(x.get(), sujeto.get()) != 1 ||
      X509_set_issuer_name(x.get(), emisor == nullptr ? sujeto.get() : emisor) != 1 ||
      X509_set_pubkey(x.get(), clave) != 1) {
    return falla(errorSSL("nombre"));
  }
  return x;
}

// Runs one of OpenSSL's PEM writers on a memory buffer and returns what it wrote. `escribir` must
// give 1 on success; `paso` names the step in the error.
resultado_o<std::string> pemDe(const std::function<int(BIO*)>& escribir, const char* paso) {
  bioMemoria b(BIO_new(BIO_s_mem()));
  if (!b || escribir(b.get()) != 1) return falla(errorSSL(paso));
  char* datos = nullptr;
  // `datos` points into memory owned by `b`, so the text is copied out before `b` is destroyed.
  const long largo = BIO_get_mem_data(b.get(), &datos);
  return std::string(datos, static_cast<std::size_t>(largo));
}

// Builds the authority as its own issuer, which is why `c` is passed twice to ponerExtension. The
// subject key identifier set here is what servidorNuevo refers to later.
resultado_o<certX509> autoridadNueva(EVP_PKEY* clave, instante ahora) {
  auto x = esqueleto(kNombreAutoridad, nullptr, clave, ahora);
  if (!x) return x;
  X509* c = x->get();
  for (const auto& [nid, valor] :
       {std::pair{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
        std::pair{NID_key_usage, "critical,keyCertSign"}, std::pair{NID_subject_key_identifier, "hash"}}) {
    if (auto r = ponerExtension(c, c, nid, valor); !r) return std::unexpected(r.error());
  }
  if (auto r = ponerRestricciones(c); !r) return std::unexpected(r.error());
  // The signature covers the extensions, so it comes last; anything added afterwards would
  // invalidate it. X509_sign returns the signature's size, hence 0 for failure.
  if (X509_sign(c, clave, EVP_sha256()) == 0) return falla(errorSSL("X509_sign"));
  return x;
}

// The certificate carries the public half of `clave` but is signed with `claveCA`. `ca` must be
// complete, since its subject becomes the issuer here and "keyid:always" fails if it has no
// subject key identifier.
resultado_o<certX509> servidorNuevo(EVP_PKEY* clave, X509* ca, EVP_PKEY* claveCA, instante ahora) {
  auto x = esqueleto(kNombreServidor, X509_get_subject_name(ca), clave, ahora);
  if (!x) return x;
  X509* c = x->get();
  for (const auto& [nid, valor] :
       {std::pair{NID_basic_constraints, "critical,CA:FALSE"}, std::pair{NID_key_usage, "critical,digitalSignature"},
        std::pair{NID_ext_key_usage, "serverAuth"}, std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
        std::pair{NID_subject_key_identifier, "hash"}, std::pair{NID_authority_key_identifier, "keyid:always"}}) {
    if (auto r = ponerExtension(c, ca, nid, valor); !r) return std::unexpected(r.error());
  }
  if (X509_sign(c, claveCA, EVP_sha256()) == 0) return falla(errorSSL("X509_sign"));
  return x;
}

}  // namespace

// The null pointer means no text copy of the authority's key is made.
resultado_o<parLocal> crearCertificadoLocal(const reloj& ahora) { return crearCertificadoLocal(ahora, nullptr); }

// The authority is made first because the server certificate needs its name, its key identifier
// and its key.
resultado_o<parLocal> crearCertificadoLocal(const reloj& ahora, std::string* claveAutoridad) {
  auto claveCA = claveNueva();
  if (!claveCA) return std::unexpected(claveCA.error());
  auto ca = autoridadNueva(claveCA->get(), ahora());
  if (!ca) return std::unexpected(ca.error());
  auto clave = claveNueva();
  if (!clave) return std::unexpected(clave.error());
  auto servidor = servidorNuevo(clave->get(), ca->get(), claveCA->get(), ahora());
  if (!servidor) return std::unexpected(servidor.error());
  // Must stay ahead of the reset below, after which there is no authority key left to export.
  if (claveAutoridad != nullptr) {
    auto k = pemDe(
        [&](BIO* b) { return PEM_write_bio_PrivateKey(b, claveCA->get(), nullptr, nullptr, 0, nullptr, nullptr); },
        "PKCS#8");
    if (!k) return std::unexpected(k.error());
    *claveAutoridad = std::move(*k);
  }
  claveCA->reset();  // the program never writes the authority's key anywhere

  parLocal par;
  auto a = pemDe([&](BIO* b) { return PEM_write_bio_X509(b, ca->get()); }, "PEM");
  auto s = pemDe([&](BIO* b) { return PEM_write_bio_X509(b, servidor->get()); }, "PEM");
  // PKCS#8 PrivateKeyInfo, "PRIVATE KEY" (RFC 5958, RFC 7468 §10).
  auto k =
      pemDe([&](BIO* b) { return PEM_write_bio_PrivateKey(b, clave->get(), nullptr, nullptr, 0, nullptr, nullptr); },
            "PKCS#8");
  if (!a) return std::unexpected(a.error());
  if (!s) return std::unexpected(s.error());
  if (!k) return std::unexpected(k.error());
  return parLocal{std::move(*a), std::move(*s), std::move(*k)};
}

namespace {

// A null string does not count as empty, so a name without a value fails the check.
bool vacio(const ASN1_STRING* s) { return s != nullptr && ASN1_STRING_length(s) == 0; }

// RFC 5280 §4.2.1.10: minimum is 0 and maximum absent in every subtree.
bool sinLimites(const GENERAL_SUBTREE* s) {
  // OpenSSL leaves `minimum` null when the encoding omits it, which stands for the default 0. A
  // value too large for a long reads as -1 and is refused as well.
  return (s->minimum == nullptr || ASN1_INTEGER_get(s->minimum) == 0) && s->maximum == nullptr;
}

// A second permitted IP range would widen what the authority can vouch for, so even a list that
// contains the right one is refused unless it is alone.
bool soloPermiteAqui(const STACK_OF(GENERAL_SUBTREE) * permitidos) {
  if (sk_GENERAL_SUBTREE_num(permitidos) != 1) return false;
  const GENERAL_SUBTREE* s = sk_GENERAL_SUBTREE_value(permitidos, 0);
  if (!sinLimites(s) || s->base->type != GEN_IPADD) return false;
  const ASN1_OCTET_STRING* ip = s->base->d.iPAddress;
  // The length is compared first, so the eight-byte view never reads past a shorter value. An IPv6
  // range, with 32 bytes, already fails here.
  return ASN1_STRING_length(ip) == sizeof kSoloAqui &&
         std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ip)), sizeof kSoloAqui) ==
             std::string_view(reinterpret_cast<const char*>(kSoloAqui), sizeof kSoloAqui);
}

// Exactly one empty DNS name, one empty e-mail address and one empty URI;
// excluded IP ranges only narrow further and are let be; any other kind of
// name is one the check does not understand.
bool excluyeTodoNombre(const STACK_OF(GENERAL_SUBTREE) * excluidos) {
  int dns = 0, correo = 0, uri = 0;
  for (int i = 0; i < sk_GENERAL_SUBTREE_num(excluidos); ++i) {
    const GENERAL_SUBTREE* s = sk_GENERAL_SUBTREE_value(excluidos, i);
    if (!sinLimites(s)) return false;
    const GENERAL_NAME* n = s->base;
    switch (n->type) {
      case GEN_DNS:
        if (!vacio(n->d.dNSName)) return false;
        ++dns;
        break;
      case GEN_EMAIL:
        if (!vacio(n->d.rfc822Name)) return false;
        ++correo;
        break;
      case GEN_URI:
        if (!vacio(n->d.uniformResourceIdentifier)) return false;
        ++uri;
        break;
      case GEN_IPADD: break;
      default: return false;
    }
  }
  // A kind that is not excluded stays open to the authority: with DNS and e-mail excluded but no
  // URI the counts are 1, 1 and 0, and the list is refused.
  return dns == 1 && correo == 1 && uri == 1;
}

}  // namespace

namespace {

// Whether the name constraints extension is written exactly as DER writes
// what OpenSSL read from it: OpenSSL's reader is lenient (it takes a
// primitive [0] for permittedSubtrees), a browser's is not, and a
// certificate a browser cannot read restricts nothing it would accept.
bool enDER(X509* x, NAME_CONSTRAINTS* nc) {
  // If the extension is absent the index is -1 and `e` becomes null, which the next line allows
  // for.
  X509_EXTENSION* e = X509_get_ext(x, X509_get_ext_by_NID(x, NID_name_constraints, -1));
  const ASN1_OCTET_STRING* valor = e == nullptr ? nullptr : X509_EXTENSION_get_data(e);
  // A null pointer makes OpenSSL allocate the output buffer; `der` then owns it.
  unsigned char* escrito = nullptr;
  const int largo = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(nc), &escrito, ASN1_ITEM_rptr(NAME_CONSTRAINTS));
  const openssl::bytes der(escrito);
  // The order matters: memcmp runs only when there is a stored value and both lengths agree.
  const bool igual = valor != nullptr && largo > 0 && largo == ASN1_STRING_length(valor) &&
                     std::memcmp(der.get(), ASN1_STRING_get0_data(valor), static_cast<std::size_t>(largo)) == 0;
  // OpenSSL's error queue belongs to the thread, so an entry left by a failed encoding could
  // surface in a later, unrelated step.
  ERR_clear_error();
  return igual;
}

}  // namespace

// Goes from the cheap flags to the full reading of the constraints and refuses at the first
// mismatch.
bool soloDeAqui(const certificado& c) {
  X509* x = c.x509();
  // This call makes OpenSSL parse and cache the extensions; the path length and key usage below
  // come from that cache.
  const uint32_t marcas = X509_get_extension_flags(x);
  if ((marcas & EXFLAG_INVALID) != 0 || (marcas & EXFLAG_CRITICAL) != 0) return false;
  // The path length reads as -1 when the certificate sets none, so an unlimited authority is
  // refused just like one with pathlen:1.
  if ((marcas & EXFLAG_BCONS) == 0 || (marcas & EXFLAG_CA) == 0 || X509_get_pathlen(x) != 0) return false;
  // Without the extension OpenSSL reports every usage bit as set, so its presence is tested first.
  // Equality also refuses additions: certificate and CRL signing together give 6, not 4.
  if ((marcas & EXFLAG_KUSAGE) == 0 || X509_get_key_usage(x) != KU_KEY_CERT_SIGN) return false;
  int critica = 0;
  // Gives null when the extension is missing, unreadable or present more than once.
  restricciones nc(static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(x, NID_name_constraints, &critica, nullptr)));
  if (!nc || critica != 1 || !enDER(x, nc.get())) return false;
  return nc->permittedSubtrees != nullptr && soloPermiteAqui(nc->permittedSubtrees) &&
         nc->excludedSubtrees != nullptr && excluyeTodoNombre(nc->excludedSubtrees);
}

resultado_o<autoridadLocal> preparar(const fs::path& carpetaDatos, const disco& d, const reloj& ahora) {
  std::error_code ec;
  fs::path ruta = fs::absolute(carpetaDatos / "local-ca.pem", ec);
  // If the full path cannot be worked out, the path as given is used, both for the file and for
  // the messages.
  if (ec) ruta = carpetaDatos / "local-ca.pem";
  auto texto = leerDeDatos(d, ruta);
  if (!texto) {
    // Only a path with nothing at it leads to a new pair. Any other failed read is returned, so an
    // authority that may already be trusted is not replaced. Links are not followed, so a dangling
    // one counts as something there.
    if (fs::symlink_status(ruta, ec).type() != fs::file_type::not_found) return std::unexpected(texto.error());
    auto par = crearCertificadoLocal(ahora);
    if (!par) return std::unexpected(par.error());
    // The authority last: a run cut short leaves no local-ca.pem, and the
    // next one starts over.
    for (const auto& [nombre, contenido] :
         {std::pair{"local-clave.pem", &par->clave}, std::pair{"local-cert.pem", &par->servidor},
          std::pair{"local-ca.pem", &par->autoridad}}) {
      if (auto r = escribirArchivo(d, carpetaDatos / nombre, *contenido); !r) return std::unexpected(r.error());
    }
    // Moved only after the loop, which reads the same string through a pointer. The new text then
    // passes the same checks as one read from disk.
    texto = std::move(par->autoridad);
  }
  // Only the first block is used; further ones are ignored.
  const std::vector<std::string> bloques = bloquesPEM(*texto);
  if (bloques.empty()) return falla("local-ca.pem está dañado");
  auto ca = certificado::deDER(bloques.front());
  if (!ca) return std::unexpected(ca.error());
  if (!soloDeAqui(*ca)) {
    return falla("el certificado local no es de Velarta: borre " + ruta.string() + " y vuelva a instalar");
  }
  return autoridadLocal{std::move(*ca), std::move(ruta)};
}

namespace {

// Parses both files only to check them: what is returned is the text as read, not a new encoding.
resultado_o<identidadTLS> leerIdentidadTLS(const fs::path& carpetaDatos, const disco& d) {
  auto cert = leerDeDatos(d, carpetaDatos / "local-cert.pem");
  if (!cert) return std::unexpected(cert.error());
  auto clave = leerDeDatos(d, carpetaDatos / "local-clave.pem");
  if (!clave) return std::unexpected(clave.error());
  // The buffer reads straight from the string without copying it, so `cert` is moved out only at
  // the end.
  bioMemoria bc(BIO_new_mem_buf(cert->data(), static_cast<int>(cert->size())));
  certX509 x(bc ? PEM_read_bio_X509(bc.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  if (!x) return falla("local-cert.pem no trae ningún certificado");
  bioMemoria bk(BIO_new_mem_buf(clave->data(), static_cast<int>(clave->size())));
  claveEVP k(bk ? PEM_read_bio_PrivateKey(bk.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  if (!k) return falla("local-clave.pem no trae ninguna clave");
  // Each file can be valid and still not belong to the other, for instance when a run that was
  // replacing an older pair stopped between the key and the certificate.
  if (X509_check_private_key(x.get(), k.get()) != 1) {
    ERR_clear_error();
    return falla("la clave de local-clave.pem no es la de local-cert.pem");
  }
  return identidadTLS{std::move(*cert), std::move(*clave)};
}

}  // namespace

resultado_o<identidadTLS> cargarIdentidadTLS(const fs::path& carpetaDatos, const disco& d) {
  auto tls = leerIdentidadTLS(carpetaDatos, d);
  // Nothing is created here: a missing file, a bad text and a mismatched pair all come back under
  // the same advice, with the cause wrapped.
  if (!tls) return fallaCon("falta «velarta preparar»: %w", tls.error());
  return tls;
}

}  // namespace velarta
