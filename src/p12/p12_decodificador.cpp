// The PKCS#12 decoder: OpenSSL's lower-level PKCS#12 calls, with the checks
// OpenSSL 3.0 leaves out (PBMAC1 integrity, RFC 9579) or leaves unbounded
// (iteration counts taken from the file).
#include <mutex>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "der/der.hpp"
#include "der/openssl.hpp"
#include "der/oid.hpp"
#include "p12/p12.hpp"
#include "base/texto.hpp"

namespace velarta {

namespace {

// safeContentsBag may nest SafeContents (RFC 7292 §4.2.6); real files do not.
constexpr int kAnidamientoMaximo = 8;
constexpr std::size_t kLargoMaximoDeClaveMac = 512;

// RC2 and the other old ciphers of PKCS#12 live in OpenSSL 3's "legacy"
// provider. Loading a provider by name stops the implicit loading of
// "default", so both are loaded. Without "legacy", RC2 files fail with
// OpenSSL's own error.
// They stay loaded for the life of the process; the handles are kept so that
// what they hold stays reachable and is not reported as leaked.
OSSL_PROVIDER* proveedorPorDefecto = nullptr;
OSSL_PROVIDER* proveedorLegado = nullptr;

void cargarProveedores() {
  static std::once_flag una;
  std::call_once(una, [] {
    proveedorPorDefecto = OSSL_PROVIDER_load(nullptr, "default");
    proveedorLegado = OSSL_PROVIDER_load(nullptr, "legacy");
    ERR_clear_error();
  });
}

// OpenSSL's reason for the last failure, and the queue emptied.
std::string motivo() {
  const unsigned long e = ERR_peek_last_error();
  const char* r = e == 0 ? nullptr : ERR_reason_error_string(e);
  ERR_clear_error();
  return r == nullptr ? "error desconocido" : r;
}

std::string oidDe(const ASN1_OBJECT* o) {
  char texto[128] = "";
  OBJ_obj2txt(texto, sizeof texto, o, 1);
  return texto;
}

// The decimal text of an INTEGER of any size, for messages: a count beyond
// the range of `long` is shown as written, never as ASN1_INTEGER_get's -1.
std::string decimalDe(const ASN1_INTEGER* i) {
  const openssl::numero bn(ASN1_INTEGER_to_BN(i, nullptr));
  const openssl::texto texto(bn ? BN_bn2dec(bn.get()) : nullptr);
  ERR_clear_error();
  return texto ? std::string(texto.get()) : std::string("?");
}

// An iteration count (absent: `porDefecto`) within the admitted bounds.
resultado_o<long> comprobarIteraciones(const ASN1_INTEGER* i, long porDefecto) {
  std::int64_t n = porDefecto;
  if (i != nullptr && ASN1_INTEGER_get_int64(&n, i) != 1) n = 0;
  ERR_clear_error();
  if (iteracionesAdmitidas(n)) return static_cast<long>(n);
  const std::string texto = i == nullptr ? std::to_string(porDefecto) : decimalDe(i);
  return falla("número de iteraciones fuera de los límites: " + texto);
}

// The same for the content octets of a DER INTEGER read by our own reader.
resultado_o<long> comprobarIteraciones(std::string_view contenido) {
  const std::string der = der::elementoDER(der::kEntero, contenido);
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const openssl::entero i(d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(der.size())));
  if (!i) {
    ERR_clear_error();
    return falla("número de iteraciones fuera de los límites");
  }
  return comprobarIteraciones(i.get(), 0);
}

// The iteration count of a password-based encryption algorithm, checked
// before OpenSSL derives a key with it: the PKCS#12 schemes (PBEParameter,
// RFC 7292 appendix C) and PBES2 with PBKDF2 (RFC 8018 §6.2). Other key
// derivations (scrypt, with its memory cost) are refused.
resultado_o<void> comprobarCifrado(const X509_ALGOR* alg) {
  if (alg == nullptr || alg->algorithm == nullptr) return falla("esquema de cifrado no admitido");
  const ASN1_OBJECT* oid = alg->algorithm;
  const ASN1_TYPE* tipoAsn1 = alg->parameter;
  const auto cuenta = [](const ASN1_INTEGER* i, long porDefecto) -> resultado_o<void> {
    auto n = comprobarIteraciones(i, porDefecto);
    if (!n) return std::unexpected(n.error());
    return {};
  };
  if (OBJ_obj2nid(oid) != NID_pbes2) {
    const openssl::parametrosPBE pbe(
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), tipoAsn1)));
    if (!pbe) return falla(formato("esquema de cifrado no admitido: %s", oidDe(oid).c_str()));
    return cuenta(pbe->iter, 1);
  }
  const openssl::parametrosPBES2 pbes2(
      static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), tipoAsn1)));
  if (!pbes2) return falla("parámetros de PBES2 no válidos");
  if (OBJ_obj2nid(pbes2->keyfunc->algorithm) != NID_id_pbkdf2) {
    return falla(formato("derivación de clave no admitida: %s", oidDe(pbes2->keyfunc->algorithm).c_str()));
  }
  const openssl::parametrosPBKDF2 kdf(
      static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
  if (!kdf) return falla("parámetros de PBKDF2 no válidos");
  return cuenta(kdf->iter, 0);
}

using bolsas = STACK_OF(PKCS12_SAFEBAG);

struct recogido {
  std::shared_ptr<EVP_PKEY> clave;
  std::vector<certificado> certificados;
};

resultado_o<void> anadirClave(recogido& r, openssl::clave clave) {
  if (!clave) return falla(formato("la clave privada no se puede leer (%s)", motivo().c_str()));
  if (r.clave) return falla("el archivo trae más de una clave privada");
  r.clave = std::shared_ptr<EVP_PKEY>(std::move(clave));
  return {};
}

resultado_o<void> recorrer(const bolsas* lista, const std::string& contrasena, recogido& r, int nivel);

// The certificate's bytes as the file holds them: SafeBag { certBag, [0]
// CertBag { x509Certificate, [0] OCTET STRING } } (RFC 7292 §4.2.3). OpenSSL
// re-encodes the bag, but an OCTET STRING's value is copied as it is.
resultado_o<std::string> certificadoDeBolsa(const PKCS12_SAFEBAG* bolsa) {
  const std::string bytes = openssl::aDER(bolsa, i2d_PKCS12_SAFEBAG);
  if (bytes.empty()) return falla(formato("un certificado del archivo está dañado (%s)", motivo().c_str()));
  const auto danado = [] { return falla("un certificado del archivo está dañado"); };
  der::lector l(bytes);
  auto safeBag = l.entrar(der::kSecuencia);
  if (!safeBag || !safeBag->leer(der::kOid)) return danado();
  auto valor = safeBag->entrar(der::contexto(0));
  if (!valor) return danado();
  auto certBag = valor->entrar(der::kSecuencia);
  if (!certBag || !certBag->leer(der::kOid)) return danado();
  auto cero = certBag->entrar(der::contexto(0));
  if (!cero) return danado();
  auto octetos = cero->leer(der::kCadenaDeOctetos);
  if (!octetos) return danado();
  return std::string(octetos->contenido);
}

// One SafeBag (RFC 7292 §4.2): keys, shrouded keys, X.509 certificates and
// nested SafeContents; CRLs, secrets and other certificate types are skipped.
resultado_o<void> leerBolsa(const PKCS12_SAFEBAG* bolsa, const std::string& contrasena, recogido& r, int nivel) {
  switch (PKCS12_SAFEBAG_get_nid(bolsa)) {
    case NID_keyBag: return anadirClave(r, openssl::clave(EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bolsa))));
    case NID_pkcs8ShroudedKeyBag: {
      const X509_ALGOR* alg = nullptr;
      X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bolsa), &alg, nullptr);
      if (auto ok = comprobarCifrado(alg); !ok) return ok;
      const openssl::pkcs8 p8(PKCS12_decrypt_skey(bolsa, contrasena.c_str(), static_cast<int>(contrasena.size())));
      if (!p8) return falla(formato("no se puede descifrar la clave privada (%s)", motivo().c_str()));
      return anadirClave(r, openssl::clave(EVP_PKCS82PKEY(p8.get())));
    }
    case NID_certBag: {
      if (PKCS12_SAFEBAG_get_bag_nid(bolsa) != NID_x509Certificate) return {};
      auto der = certificadoDeBolsa(bolsa);
      if (!der) return std::unexpected(der.error());
      auto c = certificado::deDER(*der);
      if (!c) return fallaCon("un certificado del archivo está dañado: %w", c.error());
      r.certificados.push_back(std::move(*c));
      return {};
    }
    case NID_safeContentsBag: return recorrer(PKCS12_SAFEBAG_get0_safes(bolsa), contrasena, r, nivel + 1);
    default: return {};
  }
}

resultado_o<void> recorrer(const bolsas* lista, const std::string& contrasena, recogido& r, int nivel) {
  if (nivel > kAnidamientoMaximo) return falla("el archivo anida demasiados contenidos");
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(lista); ++i) {
    if (auto ok = leerBolsa(sk_PKCS12_SAFEBAG_value(lista, i), contrasena, r, nivel); !ok) return ok;
  }
  return {};
}

// The SafeContents of one ContentInfo of the authenticated safe: plain
// (id-data) or password-encrypted (id-encryptedData). Public-key privacy
// (id-envelopedData) needs a key this program does not have.
resultado_o<void> leerContenido(PKCS7* p7, const std::string& contrasena, recogido& r) {
  openssl::bolsas lista;
  const int tipo = OBJ_obj2nid(p7->type);
  if (tipo == NID_pkcs7_data) {
    if (p7->d.data == nullptr) return falla("el contenido del archivo está dañado");
    lista.reset(PKCS12_unpack_p7data(p7));
    if (!lista) return falla(formato("el contenido del archivo está dañado (%s)", motivo().c_str()));
  } else if (tipo == NID_pkcs7_encrypted) {
    // encryptedContent is OPTIONAL in RFC 5652 §6.1; without it there is nothing to decrypt.
    if (p7->d.encrypted == nullptr || p7->d.encrypted->enc_data == nullptr ||
        p7->d.encrypted->enc_data->enc_data == nullptr) {
      return falla("el contenido cifrado está dañado");
    }
    if (auto ok = comprobarCifrado(p7->d.encrypted->enc_data->algorithm); !ok) return ok;
    lista.reset(PKCS12_unpack_p7encdata(p7, contrasena.c_str(), static_cast<int>(contrasena.size())));
    if (!lista) return falla(formato("no se pueden descifrar los certificados (%s)", motivo().c_str()));
  } else {
    return falla(formato("contenido protegido de un tipo no admitido: %s", oidDe(p7->type).c_str()));
  }
  return recorrer(lista.get(), contrasena, r, 0);
}

// An INTEGER content of 1 to 2^31 - 1; 0 for anything else.
long enteroPositivo(std::string_view contenido) {
  if (contenido.empty() || (static_cast<unsigned char>(contenido[0]) & 0x80) != 0) return 0;
  while (contenido.size() > 1 && contenido[0] == '\0') contenido.remove_prefix(1);
  if (contenido.size() > 4 || (contenido.size() == 4 && (static_cast<unsigned char>(contenido[0]) & 0x80) != 0)) {
    return 0;
  }
  long v = 0;
  for (const char c : contenido) v = v << 8 | static_cast<unsigned char>(c);
  return v;
}

// The HMAC functions of RFC 8018 appendix B.1, by OID: OpenSSL's name of the hash.
const char* hmacDe(std::string_view oid) {
  const filaResumen* f = filaPor(&filaResumen::oidHmac, oid);
  return f == nullptr ? nullptr : f->nombre;
}

// An AlgorithmIdentifier of an HMAC function: its OID and, if any, NULL.
const char* leerHmac(der::lector& l) {
  auto alg = l.entrar(der::kSecuencia);
  if (!alg) return nullptr;
  auto oid = alg->leer(der::kOid);
  if (!oid) return nullptr;
  if (alg->mira(der::kNulo)) (void)alg->leer(der::kNulo);
  return alg->vacio() ? hmacDe(der::oidEnTexto(oid->contenido)) : nullptr;
}

struct parametrosPBMAC1 {
  std::string_view sal;
  long iteraciones = 0;
  long largoClave = 0;
  const char* prf = nombreOpenSSL(funcionHash::sha1);  // PBKDF2's default, RFC 8018 appendix A.2
  const char* mac = nullptr;
};

// RFC 9579 §3: PBMAC1-params { keyDerivationFunc PBKDF2, messageAuthScheme
// HMAC }; PBKDF2-params (RFC 8018 appendix A.2) with a specified salt and,
// as RFC 9579 requires, a keyLength.
resultado_o<parametrosPBMAC1> leerPBMAC1(std::string_view parametros) {
  const auto mal = [] { return falla("parámetros de PBMAC1 no válidos"); };
  der::lector l(parametros);
  auto p = l.entrar(der::kSecuencia);
  if (!p) return mal();
  auto kdf = p->entrar(der::kSecuencia);
  if (!kdf) return mal();
  auto oid = kdf->leer(der::kOid);
  if (!oid) return mal();
  if (der::oidEnTexto(oid->contenido) != oid::puntos::kPbkdf2) {
    return falla("derivación de clave no admitida: " + mostrar(der::oidEnTexto(oid->contenido)));
  }
  auto pbkdf2 = kdf->entrar(der::kSecuencia);
  if (!pbkdf2) return mal();
  parametrosPBMAC1 r;
  auto sal = pbkdf2->leer(der::kCadenaDeOctetos);
  auto iteraciones = sal ? pbkdf2->leer(der::kEntero) : sal;
  auto largo = iteraciones ? pbkdf2->leer(der::kEntero) : iteraciones;
  if (!largo) return mal();
  r.sal = sal->contenido;
  auto cuenta = comprobarIteraciones(iteraciones->contenido);
  if (!cuenta) return std::unexpected(cuenta.error());
  r.iteraciones = *cuenta;
  r.largoClave = enteroPositivo(largo->contenido);
  if (!pbkdf2->vacio() && (r.prf = leerHmac(*pbkdf2)) == nullptr) return mal();
  r.mac = leerHmac(*p);
  if (r.mac == nullptr || !pbkdf2->vacio() || !p->vacio()) return mal();
  if (r.largoClave < 1 || static_cast<std::size_t>(r.largoClave) > kLargoMaximoDeClaveMac) return mal();
  return r;
}

constexpr const char* kMacDistinto =
    "el código de integridad no coincide: la contraseña no es correcta o el archivo está alterado";

// PBMAC1 (RFC 9579), which OpenSSL 3.0 does not check: HMAC over the
// authenticated safe keyed by PBKDF2 of the UTF-8 password.
resultado_o<void> comprobarPBMAC1(std::string_view der, const std::string& contrasena) {
  auto campos = leerPFX(der);
  if (!campos) return falla("el código de integridad está dañado");
  auto p = leerPBMAC1(campos->parametrosMac);
  if (!p) return std::unexpected(p.error());
  const EVP_MD* prf = EVP_get_digestbyname(p->prf);
  const EVP_MD* mac = EVP_get_digestbyname(p->mac);
  std::string llave(static_cast<std::size_t>(p->largoClave), '\0');
  unsigned char resultado[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  const bool hecho =
      prf != nullptr && mac != nullptr &&
      PKCS5_PBKDF2_HMAC(contrasena.data(), static_cast<int>(contrasena.size()),
                        reinterpret_cast<const unsigned char*>(p->sal.data()), static_cast<int>(p->sal.size()),
                        static_cast<int>(p->iteraciones), prf, static_cast<int>(llave.size()),
                        reinterpret_cast<unsigned char*>(llave.data())) == 1 &&
      HMAC(mac, llave.data(), static_cast<int>(llave.size()),
           reinterpret_cast<const unsigned char*>(campos->segura.data()), campos->segura.size(), resultado,
           &largo) != nullptr;
  OPENSSL_cleanse(llave.data(), llave.size());
  if (!hecho) return falla(formato("no se puede comprobar el código de integridad (%s)", motivo().c_str()));
  if (largo != campos->resumen.size() || CRYPTO_memcmp(resultado, campos->resumen.data(), largo) != 0) {
    return falla(kMacDistinto);
  }
  return {};
}

resultado_o<void> comprobarMac(PKCS12* p12, std::string_view der, const std::string& contrasena) {
  if (PKCS12_mac_present(p12) != 1) return {};
  const ASN1_OCTET_STRING* mac = nullptr;
  const X509_ALGOR* alg = nullptr;
  const ASN1_OCTET_STRING* sal = nullptr;
  const ASN1_INTEGER* iteraciones = nullptr;
  PKCS12_get0_mac(&mac, &alg, &sal, &iteraciones, p12);
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
  if (OBJ_obj2nid(oid) == NID_pbmac1) return comprobarPBMAC1(der, contrasena);
  if (auto ok = comprobarIteraciones(iteraciones, 1); !ok) return std::unexpected(ok.error());
  if (EVP_get_digestbyobj(oid) == nullptr) {
    return falla(formato("código de integridad de un tipo no admitido: %s", oidDe(oid).c_str()));
  }
  ERR_clear_error();
  if (PKCS12_verify_mac(p12, contrasena.c_str(), static_cast<int>(contrasena.size())) == 1) return {};
  if (ERR_peek_last_error() != 0) {
    return falla(formato("no se puede comprobar el código de integridad (%s)", motivo().c_str()));
  }
  return falla(kMacDistinto);
}

resultado_o<recogido> leerTodo(PKCS12* p12, std::string_view der, const std::string& contrasena) {
  if (auto ok = comprobarMac(p12, der, contrasena); !ok) return std::unexpected(ok.error());
  const openssl::contenidosPKCS7 seguras(PKCS12_unpack_authsafes(p12));
  if (!seguras) return falla(formato("el contenido del archivo está dañado (%s)", motivo().c_str()));
  recogido r;
  for (int i = 0; i < sk_PKCS7_num(seguras.get()); ++i) {
    auto ok = leerContenido(sk_PKCS7_value(seguras.get(), i), contrasena, r);
    if (!ok) return std::unexpected(ok.error());
  }
  return r;
}

}  // namespace

resultado_o<contenidoP12> abrirP12(std::string_view der, std::string_view contrasena) {
  cargarProveedores();
  ERR_clear_error();
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const openssl::pkcs12 p12(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
  if (!p12) {
    ERR_clear_error();
    return falla("no tiene la forma de un archivo PKCS#12");
  }
  // A copy that ends in NUL, for OpenSSL's C strings, wiped afterwards.
  std::string terminada(contrasena);
  auto r = leerTodo(p12.get(), der, terminada);
  OPENSSL_cleanse(terminada.data(), terminada.size());
  ERR_clear_error();
  if (!r) return std::unexpected(r.error());

  if (!r->clave) return falla("el archivo no trae ninguna clave privada");
  // The leaf is the certificate of the key, wherever it stands: NSS
  // (Firefox, pk12util) writes the authorities first.
  contenidoP12 c;
  c.clave = r->clave;
  bool hallada = false;
  for (auto& cert : r->certificados) {
    if (!hallada && EVP_PKEY_eq(X509_get0_pubkey(cert.x509()), r->clave.get()) == 1) {
      c.hoja = std::move(cert);
      hallada = true;
    } else {
      c.otros.push_back(std::move(cert));
    }
  }
  ERR_clear_error();
  if (!hallada) return falla("ningún certificado del archivo corresponde a su clave privada");
  return c;
}

}  // namespace velarta
