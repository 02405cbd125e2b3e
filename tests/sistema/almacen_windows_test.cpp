// The user's certificate stores, run for real (under Wine on Linux): the
// test PKI's certificates put into the current user's "MY" store with
// CertAddEncodedCertificateToStore, then chosen by candidatos and delAlmacen
// through crypt32 itself; keys imported with PFXImportCertStore for the CNG
// leg. Each case leaves the stores as it found them.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "cades/apoyo_cades.hpp"
#include "der/resumen.hpp"
#include "p12/almacen.hpp"
#include "sistema/almacen_windows.hpp"

namespace {

using namespace velarta;
using prueba::pki;

bool bajoWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string der(const std::string& nombre) { return prueba::leerCertificadoPEM(pki() / (nombre + ".pem")); }

std::string derDe(PCCERT_CONTEXT c) {
  return std::string(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
}

// Deletes `d` from the open store `s` if it is there, outside any walk.
void quitar(HCERTSTORE s, const std::string& d) {
  const std::string sha1 = resumir(funcionHash::sha1, d);
  CRYPT_HASH_BLOB h{static_cast<DWORD>(sha1.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sha1.data()))};
  while (PCCERT_CONTEXT c = CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &h, nullptr)) {
    if (!CertDeleteCertificateFromStore(c)) break;
  }
}

// Certificates put into one of the user's system stores for the life of the
// value, and taken out again. A certificate may come as a context (with the
// key properties PFXImportCertStore gave it) or as DER.
class enElAlmacen {
 public:
  enElAlmacen(const wchar_t* nombre, const std::vector<std::string>& ders, const std::vector<PCCERT_CONTEXT>& ctxs = {})
      : s_(CertOpenSystemStoreW(0, nombre)), ders_(ders) {
    if (s_ == nullptr) throw std::runtime_error("CertOpenSystemStoreW");
    for (const auto& d : ders) {
      quitar(s_, d);
      if (!CertAddEncodedCertificateToStore(s_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(d.data()),
                                            static_cast<DWORD>(d.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        ADD_FAILURE() << "CertAddEncodedCertificateToStore: " << errorDeWindows(GetLastError()).texto();
      }
    }
    for (const PCCERT_CONTEXT c : ctxs) {
      ders_.push_back(derDe(c));
      quitar(s_, ders_.back());
      if (!CertAddCertificateContextToStore(s_, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        ADD_FAILURE() << "CertAddCertificateContextToStore: " << errorDeWindows(GetLastError()).texto();
      }
    }
    CertControlStore(s_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }
  ~enElAlmacen() {
    for (const auto& d : ders_) quitar(s_, d);
    CertControlStore(s_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    CertCloseStore(s_, 0);
  }
  enElAlmacen(const enElAlmacen&) = delete;
  enElAlmacen& operator=(const enElAlmacen&) = delete;

 private:
  HCERTSTORE s_;
  std::vector<std::string> ders_;
};

// The user's "MY" store in crypt32's own enumeration order, read here
// without the program's walk.
std::vector<std::string> ordenDeMY() {
  std::vector<std::string> ders;
  HCERTSTORE s = CertOpenSystemStoreW(0, L"MY");
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr); c != nullptr; c = CertEnumCertificatesInStore(s, c)) {
    ders.push_back(derDe(c));
  }
  CertCloseStore(s, 0);
  return ders;
}

// `elegidos` in the order the store holds them.
std::vector<std::string> enElOrdenDeMY(const std::vector<std::string>& elegidos) {
  std::vector<std::string> r;
  for (const auto& d : ordenDeMY()) {
    if (std::find(elegidos.begin(), elegidos.end(), d) != elegidos.end()) r.push_back(d);
  }
  return r;
}

std::vector<std::string> dersDe(const std::vector<candidato>& lista) {
  std::vector<std::string> r;
  for (const auto& c : lista) r.push_back(c.x.der());
  return r;
}

// The names of the PKI's certificates, for messages.
std::string nombres(const std::vector<std::string>& ders) {
  std::string s;
  for (const auto& d : ders) s += " " + prueba::certificadoDe(d).nombreComunSujeto();
  return s;
}

// "A1 B2 …": the thumbprint as the certificate dialog of Windows shows it.
std::string comoLaMuestraWindows(const std::string& d) {
  std::string h = huella(prueba::certificadoDe(d)), s;
  for (std::size_t i = 0; i < h.size(); i += 2) {
    if (!s.empty()) s += ' ';
    s += static_cast<char>(std::toupper(static_cast<unsigned char>(h[i])));
    s += static_cast<char>(std::toupper(static_cast<unsigned char>(h[i + 1])));
  }
  return s;
}

const reloj kAhora = [] { return std::chrono::system_clock::now(); };
// Before the PKI's leaves begin (they are made today), while "caducado" (2019) is valid.
const reloj k2019 = [] { return std::chrono::system_clock::from_time_t(1561939200); };  // 2019-07-01

TEST(AlmacenDeWindows, LosCandidatosDelAlmacenMYEnSuOrden) {
  const std::string firma = der("firma"), dni = der("dni"), sinuso = der("sinuso"), cifrado = der("cifrado"),
                    caducado = der("caducado"), autofirmado = der("autofirmado"), ecdsa = der("ecdsa");
  const std::vector<std::string> todos = {sinuso, firma, cifrado, dni, caducado, autofirmado, ecdsa};
  const std::vector<std::string> sinNoRepudio = {sinuso, cifrado, caducado, autofirmado, ecdsa};
  const struct {
    const char* nombre;
    std::vector<std::string> personal;
    std::string velartaCert;
    reloj ahora;
    std::vector<std::string> esperados;
  } casos[] = {
      {"los de no repudio ocultan a los demás", todos, "", kAhora, {firma, dni}},
      {"sin no repudio, el que no tiene uso de clave; no el de cifrado, el caducado, el autofirmado ni el ECDSA",
       sinNoRepudio, "", kAhora, {sinuso}},
      {"antes de su validez no vale; el caducado sí valía", todos, "", k2019, {caducado}},
      {"la huella con espacios y mayúsculas elige el caducado", todos, comoLaMuestraWindows(caducado), kAhora,
       {caducado}},
      {"la huella elige el autofirmado", todos, huella(prueba::certificadoDe(autofirmado)), kAhora, {autofirmado}},
      {"la huella elige el de solo cifrado", todos, huella(prueba::certificadoDe(cifrado)), kAhora, {cifrado}},
      {"la huella de un ECDSA no elige nada", todos, huella(prueba::certificadoDe(ecdsa)), kAhora, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    enElAlmacen my(L"MY", c.personal);
    const auto lista = candidatos(operacionesDeWindows(), filtroDeHuella(c.velartaCert), c.ahora);
    ASSERT_TRUE(lista.has_value()) << lista.error().texto();
    const auto esperados = enElOrdenDeMY(c.esperados);
    EXPECT_EQ(esperados.size(), c.esperados.size());
    EXPECT_EQ(dersDe(*lista), esperados) << "dados:" << nombres(dersDe(*lista)) << "; esperados:" << nombres(esperados);
  }
}

TEST(AlmacenDeWindows, DelAlmacenSinDialogo) {
  const std::string firma = der("firma"), dni = der("dni"), ecdsa = der("ecdsa");
  {
    SCOPED_TRACE("dos de no repudio: la lista, en el orden del almacén");
    enElAlmacen my(L"MY", {dni, firma, ecdsa});
    const auto f = delAlmacen(operacionesDeWindows(), "", kAhora, {}, false);
    ASSERT_FALSE(f.has_value());
    std::string esperado = "hay varios certificados de firma; indique en VELARTA_CERT la huella del que desee utilizar:";
    for (const auto& d : enElOrdenDeMY({firma, dni})) {
      const auto x = prueba::certificadoDe(d);
      esperado += "\n" + huella(x) + "  " + x.nombreComunSujeto() + " (Autoridad intermedia de pruebas)";
    }
    EXPECT_EQ(f.error().texto(), esperado);
  }
  {
    SCOPED_TRACE("la huella de un ECDSA");
    enElAlmacen my(L"MY", {firma, ecdsa});
    const auto f = delAlmacen(operacionesDeWindows(), comoLaMuestraWindows(ecdsa), kAhora, {}, false);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().texto(), "no hay en Windows ningún certificado de firma en vigor");
  }
  {
    SCOPED_TRACE("un certificado sin clave en el almacén");
    enElAlmacen my(L"MY", {firma});
    const auto f = delAlmacen(operacionesDeWindows(), "", kAhora, {}, false);
    ASSERT_FALSE(f.has_value());
    // What crypt32 itself answers for that certificate's key.
    HCERTSTORE s = CertOpenSystemStoreW(0, L"MY");
    PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(firma.data()),
                                                    static_cast<DWORD>(firma.size()));
    PCCERT_CONTEXT enMY = CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, c, nullptr);
    ASSERT_NE(enMY, nullptr);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE k = 0;
    DWORD especificacion = 0;
    BOOL liberar = FALSE;
    ASSERT_FALSE(CryptAcquireCertificatePrivateKey(enMY, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &k,
                                                   &especificacion, &liberar));
    const std::string sistema = errorDeWindows(GetLastError()).texto();
    CertFreeCertificateContext(enMY);
    CertFreeCertificateContext(c);
    CertCloseStore(s, 0);
    EXPECT_EQ(f.error().texto(), "no se puede utilizar la clave de Ciudadana de Pruebas: " + sistema);
  }
}

// `firma` checked with OpenSSL against the certificate's own public key.
bool verificaConOpenSSL(const std::string& certificadoDER, const std::string& resumen, const std::string& firma) {
  const auto* p = reinterpret_cast<const unsigned char*>(certificadoDER.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(certificadoDER.size()));
  EVP_PKEY* k = X509_get_pubkey(x);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k, nullptr);
  const bool ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 &&
                  EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(firma.data()), firma.size(),
                                  reinterpret_cast<const unsigned char*>(resumen.data()), resumen.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(k);
  X509_free(x);
  return ok;
}

// What kind of key handle crypt32 gives for `c` when asked for CNG keys only.
std::string claseDeClave(PCCERT_CONTEXT c) {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE k = 0;
  DWORD especificacion = 0;
  BOOL liberar = FALSE;
  if (!CryptAcquireCertificatePrivateKey(c, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &k, &especificacion,
                                         &liberar)) {
    return "un error (" + errorDeWindows(GetLastError()).texto() + ")";
  }
  if (especificacion == CERT_NCRYPT_KEY_SPEC) return "una clave de CNG";
  return "una clave de CryptoAPI (dwKeySpec " + std::to_string(especificacion) + "), no de CNG";
}

// The signing leaf with its key, imported from firma.p12 into "MY", its
// authorities into "CA" and "ROOT": the identity, its chain from those
// stores, and a signature through CNG that verifies under the certificate.
TEST(AlmacenDeWindows, LaClaveDelAlmacenFirmaConCNG) {
  const std::string p12 = prueba::leer(pki() / "firma.p12");
  CRYPT_DATA_BLOB pfx{static_cast<DWORD>(p12.size()), reinterpret_cast<BYTE*>(const_cast<char*>(p12.data()))};
  HCERTSTORE importado = PFXImportCertStore(&pfx, L"secreto", CRYPT_USER_KEYSET);
  if (importado == nullptr && bajoWine()) {
    GTEST_SKIP() << "Wine: PFXImportCertStore no importa firma.p12: " << errorDeWindows(GetLastError()).texto();
  }
  ASSERT_NE(importado, nullptr) << errorDeWindows(GetLastError()).texto();
  const std::string firma = der("firma");
  PCCERT_CONTEXT hoja = nullptr;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(importado, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(importado, c)) {
    if (derDe(c) == firma) hoja = CertDuplicateCertificateContext(c);
  }
  ASSERT_NE(hoja, nullptr) << "firma.p12 no trae la hoja";
  {
    enElAlmacen my(L"MY", {}, {hoja});
    enElAlmacen ca(L"CA", {der("intermedia")});
    enElAlmacen raiz(L"ROOT", {der("raiz")});
    const auto f = delAlmacen(operacionesDeWindows(), huella(prueba::certificadoDe(firma)), kAhora, {}, false);
    if (!f && bajoWine()) {
      GTEST_SKIP() << "Wine: CryptAcquireCertificatePrivateKey no da claves CNG (CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG), "
                      "así que no se firma con NCryptSignHash: "
                   << f.error().texto();
    }
    ASSERT_TRUE(f.has_value()) << f.error().texto();
    ASSERT_EQ(f->cadena.size(), 3u);
    EXPECT_EQ(f->cadena[0].der(), firma);
    EXPECT_EQ(f->cadena[1].der(), der("intermedia"));
    EXPECT_EQ(f->cadena[2].der(), der("raiz"));
    const std::string resumen = resumir(funcionHash::sha256, "Expediente 2025/117");
    const auto s = f->clave->firmarResumen(funcionHash::sha256, resumen);
    if (!s && bajoWine()) {
      GTEST_SKIP() << "Wine: CryptAcquireCertificatePrivateKey con CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG da "
                   << claseDeClave(hoja) << ", con la que NCryptSignHash no firma: " << s.error().texto();
    }
    ASSERT_TRUE(s.has_value()) << s.error().texto();
    EXPECT_TRUE(verificaConOpenSSL(firma, resumen, *s));
    const auto sha1 = f->clave->firmarResumen(funcionHash::sha1, resumir(funcionHash::sha1, "x"));
    ASSERT_FALSE(sha1.has_value());
    EXPECT_EQ(sha1.error().texto(), "tipo de firma no admitido");
  }
  CertFreeCertificateContext(hoja);
  CertCloseStore(importado, 0);
}

}  // namespace
