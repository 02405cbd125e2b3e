// Test material for PKCS#12 files, made at test time with OpenSSL (never
// with the code under test): certificates and keys, PFX files with a chosen
// key protection, certificate protection and integrity MAC (PBMAC1
// included, which OpenSSL 3.0 cannot write), and BER re-encodings of them
// with the MAC recomputed over the BER bytes.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/apoyo.hpp"
#include "p12/apoyo_pki.hpp"
#include "der/der.hpp"
#include "der/openssl.hpp"

namespace prueba {

using clavePtr = velarta::openssl::clave;
using x509Ptr = velarta::openssl::x509;

inline void exigir(bool ok, const char* que) {
  if (!ok) {
    ERR_print_errors_fp(stderr);
    throw std::runtime_error(std::string("apoyo_p12: ") + que);
  }
}

inline std::string hexa(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (const unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

inline std::string deHexa(std::string_view h) {
  std::string s;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    s += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return s;
}

// ---------- certificates and keys ----------

inline std::string pemDe(X509* x, const char* etiqueta = "CERTIFICATE") {
  const std::string d = derDe(x);
  char* texto = nullptr;
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio(b, etiqueta, "", reinterpret_cast<const unsigned char*>(d.data()), static_cast<long>(d.size()));
  const long n = BIO_get_mem_data(b, &texto);
  std::string s(texto, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

inline clavePtr claveEC() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  exigir(k != nullptr, "EVP_EC_gen");
  return clavePtr(k);
}

// A certificate made to measure. Without `emisor` it is self-signed.
struct plantilla {
  std::string cn;
  std::string organizacion = "Velarta Pruebas";
  bool autoridad = false;         // basicConstraints CA:TRUE
  bool sinRestricciones = false;  // no basicConstraints at all
  std::string uso;                // keyUsage value ("" = no extension)
  bool version1 = false;          // no extensions, version 1
  std::time_t desde = std::time(nullptr) - 3600;
  std::time_t hasta = std::time(nullptr) + 365 * 86400;
  long serie = 1;
};

inline plantilla hacerPlantilla(std::string cn, std::string uso, long serie, bool autoridad = false) {
  plantilla p;
  p.cn = std::move(cn);
  p.uso = std::move(uso);
  p.serie = serie;
  p.autoridad = autoridad;
  return p;
}

inline x509Ptr emitir(const plantilla& p, EVP_PKEY* clave, X509* emisor, EVP_PKEY* claveEmisor) {
  X509* x = X509_new();
  X509_set_version(x, p.version1 ? X509_VERSION_1 : X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), p.serie);
  X509_NAME* n = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(n, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(p.organizacion.c_str()), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(p.cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, emisor ? X509_get_subject_name(emisor) : n);
  ASN1_TIME_set(X509_getm_notBefore(x), p.desde);
  ASN1_TIME_set(X509_getm_notAfter(x), p.hasta);
  X509_set_pubkey(x, clave);
  if (!p.version1) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, emisor ? emisor : x, x, nullptr, nullptr, 0);
    const auto anadir = [&](int nid, const char* valor) {
      X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
      exigir(e != nullptr, "extensión");
      X509_add_ext(x, e, -1);
      X509_EXTENSION_free(e);
    };
    if (!p.sinRestricciones) anadir(NID_basic_constraints, p.autoridad ? "critical,CA:TRUE" : "CA:FALSE");
    if (!p.uso.empty()) anadir(NID_key_usage, p.uso.c_str());
  }
  exigir(X509_sign(x, claveEmisor ? claveEmisor : clave, EVP_sha256()) > 0, "X509_sign");
  return x509Ptr(x);
}

inline std::time_t enUTC(int anio, unsigned mes, unsigned dia, int hora = 0, int minuto = 0, int segundo = 0) {
  using namespace std::chrono;
  const sys_seconds t = sys_days{year{anio} / month{mes} / day{dia}} + hours{hora} + minutes{minuto} + seconds{segundo};
  return system_clock::to_time_t(t);
}

struct par {
  clavePtr clave;
  x509Ptr cert;
};

// A small PKI: a root and an intermediate authority, and leaves issued by
// the intermediate. Only the valid signing leaf has an RSA key (the others
// use P-256, which is quick to make). Made once per test process.
struct pkiP12 {
  par raiz, intermedia, firma, caducado, cifrado, sinuso, ecdsa, autofirmado;
};

inline const pkiP12& pkiDePrueba() {
  static const pkiP12 p = [] {
    pkiP12 r;
    const auto hacer = [](par& destino, clavePtr clave, plantilla t, const par* emisor) {
      destino.cert =
          emitir(t, clave.get(), emisor ? emisor->cert.get() : nullptr, emisor ? emisor->clave.get() : nullptr);
      destino.clave = std::move(clave);
    };
    hacer(r.raiz, claveEC(), hacerPlantilla("Raíz de pruebas", "critical,keyCertSign,cRLSign", 1, true), nullptr);
    hacer(r.intermedia, claveEC(),
          hacerPlantilla("Autoridad intermedia de pruebas", "critical,keyCertSign,cRLSign", 2, true), &r.raiz);
    EVP_PKEY* rsa = EVP_RSA_gen(2048);
    exigir(rsa != nullptr, "EVP_RSA_gen");
    plantilla firma = hacerPlantilla("Ciudadana de Pruebas", "critical,digitalSignature,nonRepudiation", 3);
    firma.hasta = enUTC(2037, 12, 31, 23, 30);
    hacer(r.firma, clavePtr(rsa), firma, &r.intermedia);
    plantilla caducado = hacerPlantilla("Certificado caducado", "digitalSignature", 4);
    caducado.desde = enUTC(2019, 1, 1);
    caducado.hasta = enUTC(2020, 1, 1);
    hacer(r.caducado, claveEC(), caducado, &r.intermedia);
    hacer(r.cifrado, claveEC(), hacerPlantilla("Solo cifrado", "critical,keyEncipherment", 5), &r.intermedia);
    hacer(r.sinuso, claveEC(), hacerPlantilla("Sin uso de clave", "", 6), &r.intermedia);
    hacer(r.ecdsa, claveEC(), hacerPlantilla("Clave ECDSA", "digitalSignature", 7), &r.intermedia);
    plantilla autofirmado = hacerPlantilla("Firmante autofirmado", "digitalSignature", 8);
    autofirmado.sinRestricciones = true;
    hacer(r.autofirmado, claveEC(), autofirmado, nullptr);
    return r;
  }();
  return p;
}

inline std::string clavePEM(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* texto = nullptr;
  const long n = BIO_get_mem_data(b, &texto);
  std::string s(texto, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

// A PKCS#12 file written by the openssl command with `clave` (given through
// the environment), the leaf `hoja`, the authorities `cadena` (-certfile)
// and any further options (-legacy …).
inline std::string p12ConOpenssl(const par& hoja, const std::vector<X509*>& cadena, const std::string& clave,
                                 const std::vector<std::string>& opciones = {}) {
  carpetaTemporal t;
  escribir(t / "clave.pem", clavePEM(hoja.clave.get()));
  escribir(t / "hoja.pem", pemDe(hoja.cert.get()));
  std::vector<std::string> args = {"pkcs12",   "-export",
                                   "-inkey",   (t / "clave.pem").string(),
                                   "-in",      (t / "hoja.pem").string(),
                                   "-passout", clave.empty() ? "pass:" : "env:CLAVE_P12",
                                   "-out",     (t / "f.p12").string()};
  if (!cadena.empty()) {
    std::string pems;
    for (X509* x : cadena) pems += pemDe(x);
    escribir(t / "cadena.pem", pems);
    args.push_back("-certfile");
    args.push_back((t / "cadena.pem").string());
  }
  args.insert(args.end(), opciones.begin(), opciones.end());
  const auto s = ejecutarPrograma("openssl", args, {{"CLAVE_P12", clave}, {"OPENSSL_CONF", "/dev/null"}});
  exigir(s.codigo == 0, ("openssl pkcs12 -export: " + s.err).c_str());
  return leer(t / "f.p12");
}

// ---------- PFX files ----------

// A password-based encryption: a PKCS#12 scheme (RFC 7292 appendix C) by
// its NID, or PBES2 with PBKDF2 (`cifra` and `prf`).
struct proteccion {
  int pbe = NID_pbes2;
  const char* cifra = "AES-256-CBC";
  int prf = NID_hmacWithSHA256;
};

inline X509_ALGOR* algoritmoDe(const proteccion& p, int iteraciones) {
  X509_ALGOR* a = nullptr;
  if (p.pbe == NID_pbes2) {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, p.cifra, nullptr);
    exigir(c != nullptr, "cifra");
    a = PKCS5_pbe2_set_iv(c, iteraciones, nullptr, 0, nullptr, p.prf);
    EVP_CIPHER_free(c);
  } else {
    a = PKCS5_pbe_set(p.pbe, iteraciones, nullptr, 0);
  }
  exigir(a != nullptr, "algoritmo de cifrado");
  return a;
}

enum class mac { ninguno, sha1, sha256, sha512, md5, pbmac1 };

struct pedidoP12 {
  std::string clave = "secreto";
  EVP_PKEY* llave = nullptr;        // the private key (none when null)
  EVP_PKEY* otraLlave = nullptr;    // a second key bag
  std::vector<X509*> certificados;  // in file order
  bool llaveEnvuelta = true;        // pkcs8ShroudedKeyBag; false: keyBag
  proteccion cifradoLlave;
  bool certificadosCifrados = true;  // encryptedData; false: plain data
  proteccion cifradoCertificados;
  bool certificadosAnidados = false;  // inside a safeContentsBag
  mac integridad = mac::sha256;
  const char* hashPBMAC1 = "SHA256";  // PRF and MAC of PBMAC1
  int iteraciones = 2048;
  int iteracionesDeclaradasLlave = 0;  // when set, the key's algorithm claims this count
};

inline std::string bytesDe(const ASN1_OCTET_STRING* o) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(o)),
                     static_cast<std::size_t>(ASN1_STRING_length(o)));
}

inline PKCS7* contenidoCifrado(STACK_OF(PKCS12_SAFEBAG) * bolsas, const pedidoP12& p) {
  PKCS7* p7 = PKCS7_new();
  exigir(PKCS7_set_type(p7, NID_pkcs7_encrypted) == 1, "PKCS7_set_type");
  X509_ALGOR* a = algoritmoDe(p.cifradoCertificados, p.iteraciones);
  X509_ALGOR_free(p7->d.encrypted->enc_data->algorithm);
  p7->d.encrypted->enc_data->algorithm = a;
  ASN1_OCTET_STRING_free(p7->d.encrypted->enc_data->enc_data);
  p7->d.encrypted->enc_data->enc_data = PKCS12_item_i2d_encrypt(a, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), p.clave.c_str(),
                                                                static_cast<int>(p.clave.size()), bolsas, 1);
  exigir(p7->d.encrypted->enc_data->enc_data != nullptr, "cifrar certificados");
  return p7;
}

inline PKCS12_SAFEBAG* bolsaDeClave(EVP_PKEY* k, const pedidoP12& p) {
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(k);
  exigir(p8 != nullptr, "EVP_PKEY2PKCS8");
  if (!p.llaveEnvuelta) return PKCS12_SAFEBAG_create0_p8inf(p8);
  X509_SIG* sig =
      PKCS8_set0_pbe(p.clave.c_str(), static_cast<int>(p.clave.size()), p8, algoritmoDe(p.cifradoLlave, p.iteraciones));
  exigir(sig != nullptr, "PKCS8_set0_pbe");
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (p.iteracionesDeclaradasLlave != 0) {
    // Only the parameters change; nobody ever derives a key with them.
    X509_ALGOR* a = nullptr;
    X509_SIG_getm(sig, &a, nullptr);
    X509_ALGOR* n = algoritmoDe(p.cifradoLlave, p.iteracionesDeclaradasLlave);
    ASN1_OBJECT_free(a->algorithm);
    ASN1_TYPE_free(a->parameter);
    a->algorithm = n->algorithm;
    a->parameter = n->parameter;
    n->algorithm = nullptr;
    n->parameter = nullptr;
    X509_ALGOR_free(n);
  }
  return PKCS12_SAFEBAG_create0_pkcs8(sig);
}

// The DER MacData of PBMAC1 (RFC 9579) over `segura`.
inline std::string macPBMAC1(const std::string& segura, const pedidoP12& p) {
  namespace d = velarta::der;
  const std::string sal = "sal-pbmac1-prueba";
  const EVP_MD* md = EVP_get_digestbyname(p.hashPBMAC1);
  const int largo = EVP_MD_get_size(md);
  std::string llave(static_cast<std::size_t>(largo), '\0');
  exigir(PKCS5_PBKDF2_HMAC(p.clave.data(), static_cast<int>(p.clave.size()),
                           reinterpret_cast<const unsigned char*>(sal.data()), static_cast<int>(sal.size()),
                           p.iteraciones, md, largo, reinterpret_cast<unsigned char*>(llave.data())) == 1,
         "PBKDF2");
  unsigned char r[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(md, llave.data(), largo, reinterpret_cast<const unsigned char*>(segura.data()), segura.size(), r, &n);
  const std::string hmac = std::string(p.hashPBMAC1) == "SHA512" ? "1.2.840.113549.2.11" : "1.2.840.113549.2.9";
  const std::string algHmac = d::elementoDER(d::kSecuencia, *d::oid(hmac) + std::string("\x05\x00", 2));
  const std::string pbkdf2 = d::elementoDER(
      d::kSecuencia,
      *d::oid("1.2.840.113549.1.5.12") +
          d::elementoDER(d::kSecuencia, d::elementoDER(d::kCadenaDeOctetos, sal) + d::entero(p.iteraciones) +
                                            d::entero(static_cast<std::uint64_t>(largo)) + algHmac));
  const std::string alg =
      d::elementoDER(d::kSecuencia, *d::oid("1.2.840.113549.1.5.14") + d::elementoDER(d::kSecuencia, pbkdf2 + algHmac));
  const std::string info = d::elementoDER(
      d::kSecuencia, alg + d::elementoDER(d::kCadenaDeOctetos, std::string(reinterpret_cast<char*>(r), n)));
  return d::elementoDER(d::kSecuencia, info + d::elementoDER(d::kCadenaDeOctetos, "nosirve") + d::entero(1));
}

// The PFX file the request describes, in DER.
inline std::string armarP12(const pedidoP12& p) {
  STACK_OF(PKCS12_SAFEBAG)* certs = sk_PKCS12_SAFEBAG_new_null();
  for (X509* x : p.certificados) sk_PKCS12_SAFEBAG_push(certs, PKCS12_SAFEBAG_create_cert(x));
  if (p.certificadosAnidados) {
    // A safeContentsBag is not made by OpenSSL's helpers: build its DER by hand.
    namespace d = velarta::der;
    unsigned char* interior = nullptr;
    const int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(certs), &interior, ASN1_ITEM_rptr(PKCS12_SAFEBAGS));
    const std::string bolsa = d::elementoDER(
        d::kSecuencia, *d::oid("1.2.840.113549.1.12.10.1.6") +
                           d::elementoDER(d::contexto(0),
                                          std::string(reinterpret_cast<char*>(interior), static_cast<std::size_t>(n))));
    OPENSSL_free(interior);
    const auto* q = reinterpret_cast<const unsigned char*>(bolsa.data());
    PKCS12_SAFEBAG* b = d2i_PKCS12_SAFEBAG(nullptr, &q, static_cast<long>(bolsa.size()));
    exigir(b != nullptr, "safeContentsBag");
    sk_PKCS12_SAFEBAG_pop_free(certs, PKCS12_SAFEBAG_free);
    certs = sk_PKCS12_SAFEBAG_new_null();
    sk_PKCS12_SAFEBAG_push(certs, b);
  }
  STACK_OF(PKCS7)* seguras = sk_PKCS7_new_null();
  sk_PKCS7_push(seguras, p.certificadosCifrados ? contenidoCifrado(certs, p) : PKCS12_pack_p7data(certs));
  sk_PKCS12_SAFEBAG_pop_free(certs, PKCS12_SAFEBAG_free);
  STACK_OF(PKCS12_SAFEBAG)* claves = sk_PKCS12_SAFEBAG_new_null();
  if (p.llave) sk_PKCS12_SAFEBAG_push(claves, bolsaDeClave(p.llave, p));
  if (p.otraLlave) sk_PKCS12_SAFEBAG_push(claves, bolsaDeClave(p.otraLlave, p));
  if (sk_PKCS12_SAFEBAG_num(claves) > 0) sk_PKCS7_push(seguras, PKCS12_pack_p7data(claves));
  sk_PKCS12_SAFEBAG_pop_free(claves, PKCS12_SAFEBAG_free);

  PKCS12* p12 = PKCS12_init(NID_pkcs7_data);
  exigir(PKCS12_pack_authsafes(p12, seguras) == 1, "PKCS12_pack_authsafes");
  sk_PKCS7_pop_free(seguras, PKCS7_free);
  const EVP_MD* md = nullptr;
  switch (p.integridad) {
    case mac::sha1: md = EVP_sha1(); break;
    case mac::sha256: md = EVP_sha256(); break;
    case mac::sha512: md = EVP_sha512(); break;
    case mac::md5: md = EVP_md5(); break;
    default: break;
  }
  if (md) {
    exigir(PKCS12_set_mac(p12, p.clave.c_str(), static_cast<int>(p.clave.size()), nullptr, 0, p.iteraciones, md) == 1,
           "PKCS12_set_mac");
  }
  unsigned char* der = nullptr;
  const int n = i2d_PKCS12(p12, &der);
  PKCS12_free(p12);
  exigir(n > 0, "i2d_PKCS12");
  std::string salida(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  if (p.integridad != mac::pbmac1) return salida;

  // PFX { version, authSafe } + the PBMAC1 MacData.
  namespace d = velarta::der;
  d::lector l(salida);
  auto pfx = l.entrar(d::kSecuencia);
  auto version = pfx->leerElemento();
  auto auth = pfx->leerElemento();
  d::lector a(auth->contenido);
  (void)a.leerElemento();
  auto cero = a.entrar(d::contexto(0));
  auto segura = cero->leer(d::kCadenaDeOctetos);
  return d::elementoDER(d::kSecuencia, std::string(version->completo) + std::string(auth->completo) +
                                           macPBMAC1(std::string(segura->contenido), p));
}

// ---------- BER ----------

// Bytes of a BER element with an indefinite length: tag, 0x80, content, 00 00.
inline std::string indefinido(std::uint8_t etiqueta, const std::string& contenido) {
  return std::string(1, static_cast<char>(etiqueta)) + '\x80' + contenido + std::string(2, '\0');
}

// An OCTET STRING value in BER: constructed, indefinite, in pieces of
// `trozo` bytes, every other piece itself constructed again (X.690 §8.7.3.2).
inline std::string octetosEnTrozos(std::string_view valor, std::uint8_t etiqueta = 0x24, std::size_t trozo = 100) {
  namespace d = velarta::der;
  std::string piezas;
  for (std::size_t i = 0, k = 0; i < valor.size(); i += trozo, ++k) {
    const std::string pieza = d::elementoDER(d::kCadenaDeOctetos, valor.substr(i, trozo));
    piezas += k % 2 == 1 ? indefinido(0x24, pieza) : pieza;
  }
  return indefinido(etiqueta, piezas);
}

// A BER re-encoding of a DER element: every constructed element with an
// indefinite length, OCTET STRINGs and primitive [0] values in pieces,
// INTEGERs with a non-minimal four-byte length. OCTET STRING values are not
// entered.
inline std::string aBER(std::string_view der) {
  namespace d = velarta::der;
  std::string salida;
  d::lector l(der);
  while (!l.vacio()) {
    auto e = l.leerElemento();
    exigir(e.has_value(), "aBER: DER no válido");
    if (e->etiqueta == d::kCadenaDeOctetos) {
      salida += octetosEnTrozos(e->contenido);
    } else if (e->etiqueta == 0x80) {
      salida += octetosEnTrozos(e->contenido, 0xA0);
    } else if ((e->etiqueta & 0x20) != 0) {
      salida += indefinido(e->etiqueta, aBER(e->contenido));
    } else if (e->etiqueta == d::kEntero) {
      const std::size_t n = e->contenido.size();
      salida += std::string{static_cast<char>(e->etiqueta), '\x84',
                            static_cast<char>(n >> 24),     static_cast<char>(n >> 16),
                            static_cast<char>(n >> 8),      static_cast<char>(n)};
      salida += e->contenido;
    } else {
      salida += e->completo;
    }
  }
  return salida;
}

struct pedidoBER {
  bool seguraEnBER = true;           // re-encode the authenticated safe too
  const EVP_MD* mac = EVP_sha256();  // nullptr: no macData
  int iteraciones = 2048;
  bool conIteraciones = true;       // write the iterations INTEGER
  std::string clave = "secreto";    // the password the new MAC is made with
  bool conNulo = true;              // NULL parameters in the MAC's AlgorithmIdentifier
  long iteracionesDeclaradas = -1;  // when not -1, the count written instead of `iteraciones`
  long largoMac = -1;               // when not -1, the stored MAC cut or zero-padded to this length
};

// The PKCS#12 integrity MAC by OpenSSL's own key derivation.
inline std::string macOpenSSL(const EVP_MD* md, const std::string& clave, const std::string& sal,
                              const std::string& datos, int iteraciones) {
  const int largo = EVP_MD_get_size(md);
  unsigned char llave[EVP_MAX_MD_SIZE];
  exigir(PKCS12_key_gen_utf8(clave.c_str(), static_cast<int>(clave.size()),
                             reinterpret_cast<unsigned char*>(const_cast<char*>(sal.data())),
                             static_cast<int>(sal.size()), PKCS12_MAC_ID, iteraciones, largo, llave, md) == 1,
         "PKCS12_key_gen_utf8");
  unsigned char r[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(md, llave, largo, reinterpret_cast<const unsigned char*>(datos.data()), datos.size(), r, &n);
  return std::string(reinterpret_cast<char*>(r), n);
}

// A BER file from a DER PFX: the outer structure with indefinite lengths and
// the authenticated safe in pieces; with `seguraEnBER` the safe's own bytes
// are BER too and a new MAC is computed over them.
inline std::string pfxEnBER(std::string_view der, const pedidoBER& p) {
  namespace d = velarta::der;
  d::lector l(der);
  auto pfx = l.entrar(d::kSecuencia);
  exigir(pfx.has_value(), "pfxEnBER");
  auto version = pfx->leerElemento();
  auto auth = pfx->leerElemento();
  d::lector a(auth->contenido);
  auto tipo = a.leerElemento();
  auto cero = a.entrar(d::contexto(0));
  auto seguraDER = cero->leer(d::kCadenaDeOctetos);
  const std::string segura = p.seguraEnBER ? aBER(seguraDER->contenido) : std::string(seguraDER->contenido);

  std::string macData;
  if (p.mac) {
    const std::string sal = "salBER01";
    std::string valor = macOpenSSL(p.mac, p.clave, sal, segura, p.iteraciones);
    if (p.largoMac >= 0) valor.resize(static_cast<std::size_t>(p.largoMac), '\0');
    const ASN1_OBJECT* o = OBJ_nid2obj(EVP_MD_get_type(p.mac));
    const std::string oid(reinterpret_cast<const char*>(OBJ_get0_data(o)), OBJ_length(o));
    const std::string alg =
        d::elementoDER(d::kSecuencia, d::elementoDER(d::kOid, oid) + (p.conNulo ? std::string("\x05\x00", 2) : ""));
    std::string contenido = d::elementoDER(d::kSecuencia, alg + d::elementoDER(d::kCadenaDeOctetos, valor)) +
                            d::elementoDER(d::kCadenaDeOctetos, sal);
    const long declaradas = p.iteracionesDeclaradas != -1 ? p.iteracionesDeclaradas : p.iteraciones;
    if (p.conIteraciones) contenido += d::entero(static_cast<std::uint64_t>(declaradas));
    macData = indefinido(d::kSecuencia, contenido);
  }
  const std::string authBER =
      indefinido(d::kSecuencia, std::string(tipo->completo) + indefinido(d::contexto(0), octetosEnTrozos(segura)));
  return indefinido(d::kSecuencia, aBER(version->completo) + authBER + macData);
}

// ---------- reading results with OpenSSL ----------

struct macLeido {
  std::string algoritmo;  // OID, dotted
  std::string sal;
  long iteraciones = 0;
  bool verifica = false;
};

// The MacData of a DER PFX as OpenSSL reads it, and whether it verifies with `clave`.
inline macLeido macDe(const std::string& der, const std::string& clave) {
  const auto* q = reinterpret_cast<const unsigned char*>(der.data());
  PKCS12* p12 = d2i_PKCS12(nullptr, &q, static_cast<long>(der.size()));
  exigir(p12 != nullptr, "d2i_PKCS12");
  macLeido m;
  const ASN1_OCTET_STRING *valor = nullptr, *sal = nullptr;
  const X509_ALGOR* alg = nullptr;
  const ASN1_INTEGER* it = nullptr;
  PKCS12_get0_mac(&valor, &alg, &sal, &it, p12);
  if (alg) {
    char texto[100];
    OBJ_obj2txt(texto, sizeof texto, alg->algorithm, 1);
    m.algoritmo = texto;
    m.sal = bytesDe(sal);
    m.iteraciones = it ? ASN1_INTEGER_get(it) : 1;
    m.verifica = PKCS12_verify_mac(p12, clave.c_str(), static_cast<int>(clave.size())) == 1;
  }
  PKCS12_free(p12);
  ERR_clear_error();
  return m;
}

}  // namespace prueba
