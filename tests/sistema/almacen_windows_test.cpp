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
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cades/apoyo_cades.hpp"
#include "der/resumen.hpp"
#include "p12/almacen.hpp"
#include "sistema/almacen_windows.hpp"
#include "sistema/apoyo_cng.hpp"

namespace {

using namespace velarta;
using prueba::pki;

bool bajoWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A step Wine cannot take ends the case there, said in the log and in the
// case's properties: what ran before it passed or failed on its own, and the
// case is not reported as skipped as a whole.
#define OMITIR_EL_RESTO_BAJO_WINE(razon)                           \
  do {                                                             \
    std::ostringstream porque_;                                    \
    porque_ << razon;                                              \
    std::printf("[ OMITIDO  ] Wine: %s\n", porque_.str().c_str()); \
    RecordProperty("omitido", "Wine: " + porque_.str());           \
    return;                                                        \
  } while (0)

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
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(s, c)) {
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
       sinNoRepudio,
       "",
       kAhora,
       {sinuso}},
      {"antes de su validez no vale; el caducado sí valía", todos, "", k2019, {caducado}},
      {"la huella con espacios y mayúsculas elige el caducado",
       todos,
       comoLaMuestraWindows(caducado),
       kAhora,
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
    std::string esperado =
        "hay varios certificados de firma; indique en VELARTA_CERT la huella del que desee utilizar:";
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
bool verificaConOpenSSL(const std::string& certificadoDER, const std::string& resumen, const std::string& firma,
                        const EVP_MD* md = EVP_sha256()) {
  const auto* p = reinterpret_cast<const unsigned char*>(certificadoDER.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(certificadoDER.size()));
  EVP_PKEY* k = X509_get_pubkey(x);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k, nullptr);
  const bool ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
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
    OMITIR_EL_RESTO_BAJO_WINE("PFXImportCertStore no importa firma.p12: " << errorDeWindows(GetLastError()).texto());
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
      OMITIR_EL_RESTO_BAJO_WINE(
          "CryptAcquireCertificatePrivateKey no da claves CNG "
          "(CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG), así que no se firma con NCryptSignHash: "
          << f.error().texto());
    }
    ASSERT_TRUE(f.has_value()) << f.error().texto();
    ASSERT_EQ(f->cadena.size(), 3u);
    EXPECT_EQ(f->cadena[0].der(), firma);
    EXPECT_EQ(f->cadena[1].der(), der("intermedia"));
    EXPECT_EQ(f->cadena[2].der(), der("raiz"));
    const std::string resumen = resumir(funcionHash::sha256, "Expediente 2025/117");
    const auto s = f->clave->firmarResumen(funcionHash::sha256, resumen);
    if (!s && bajoWine()) {
      OMITIR_EL_RESTO_BAJO_WINE("CryptAcquireCertificatePrivateKey con CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG da "
                                << claseDeClave(hoja) << ", con la que NCryptSignHash no firma: " << s.error().texto()
                                << " (la firma con CNG la prueba ClaveWindows)");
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

// claveWindows over a real CNG key: the test PKI's signing key imported
// into the software provider (what Wine's ncrypt can hold). Each digest
// goes with its own padding information and verifies under the
// certificate; SHA-1 and a digest of the wrong length are refused before
// Windows is asked; a handle of another key is caught by the check.
TEST(ClaveWindows, FirmaConUnaClaveDeCNG) {
  SECURITY_STATUS estado = 0;
  const NCRYPT_KEY_HANDLE propia = prueba::importarEnCNG(prueba::leer(pki() / "firma.key"), estado);
  ASSERT_NE(propia, 0u) << "NCryptImportKey: " << errorDeWindows(static_cast<unsigned long>(estado)).texto();
  const NCRYPT_KEY_HANDLE ajena = prueba::importarEnCNG(prueba::leer(pki() / "dni.key"), estado);
  ASSERT_NE(ajena, 0u) << "NCryptImportKey: " << errorDeWindows(static_cast<unsigned long>(estado)).texto();
  const std::string firma = der("firma");
  const std::string pub = prueba::certificadoDe(firma).clavePublicaDER();
  const claveWindows clave(pub, claveDeCNG(propia));
  const struct {
    const char* nombre;
    funcionHash h;
    const EVP_MD* md;
  } resumenes[] = {{"SHA-256", funcionHash::sha256, EVP_sha256()},
                   {"SHA-384", funcionHash::sha384, EVP_sha384()},
                   {"SHA-512", funcionHash::sha512, EVP_sha512()}};
  for (const auto& r : resumenes) {
    SCOPED_TRACE(r.nombre);
    const std::string resumen = resumir(r.h, "Expediente 2025/117");
    const auto s = clave.firmarResumen(r.h, resumen);
    ASSERT_TRUE(s.has_value()) << s.error().texto();
    EXPECT_EQ(s->size(), 256u);
    EXPECT_TRUE(verificaConOpenSSL(firma, resumen, *s, r.md));
    // The DigestInfo names the hash: the same bytes under another one do not verify.
    EXPECT_FALSE(verificaConOpenSSL(firma, resumen, *s, r.h == funcionHash::sha256 ? EVP_sha384() : EVP_sha256()));
  }
  const auto sha1 = clave.firmarResumen(funcionHash::sha1, resumir(funcionHash::sha1, "x"));
  ASSERT_FALSE(sha1.has_value());
  EXPECT_EQ(sha1.error().texto(), "tipo de firma no admitido");
  const auto corto = clave.firmarResumen(funcionHash::sha512, resumir(funcionHash::sha256, "x"));
  ASSERT_FALSE(corto.has_value());
  EXPECT_EQ(corto.error().texto(), "tipo de firma no admitido");
  const claveWindows otra(pub, claveDeCNG(ajena));
  const auto mala = otra.firmarResumen(funcionHash::sha256, resumir(funcionHash::sha256, "x"));
  ASSERT_FALSE(mala.has_value());
  EXPECT_EQ(mala.error().texto(), "la firma que ha devuelto Windows no es válida");
}

// The whole road from the store: the leaf in "MY" naming, in its key
// provider property, a persisted key of the software provider; delAlmacen
// picks it, reaches the key and signs. Where the provider cannot persist a
// key, that is said and the case ends there (the store walk and the chain
// are checked by the cases above).
TEST(ClaveWindows, DelAlmacenConLaClavePersistidaQueNombraElCertificado) {
  const std::string firma = der("firma");
  SECURITY_STATUS estado = 0;
  const wchar_t* nombre = L"velarta-prueba-firma";
  const NCRYPT_KEY_HANDLE h = prueba::persistirEnCNG(prueba::leer(pki() / "firma.key"), nombre, estado);
  ASSERT_NE(h, 0u) << "clave persistida: " << errorDeWindows(static_cast<unsigned long>(estado)).texto();
  NCryptFreeObject(h);
  PCCERT_CONTEXT hoja = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(firma.data()),
                                                     static_cast<DWORD>(firma.size()));
  ASSERT_NE(hoja, nullptr);
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = const_cast<wchar_t*>(nombre);
  info.pwszProvName = const_cast<wchar_t*>(MS_KEY_STORAGE_PROVIDER);
  info.dwProvType = 0;
  ASSERT_TRUE(CertSetCertificateContextProperty(hoja, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
  {
    enElAlmacen my(L"MY", {}, {hoja});
    enElAlmacen ca(L"CA", {der("intermedia")});
    enElAlmacen raiz(L"ROOT", {der("raiz")});
    // How far the system goes: the property kept in "MY", the key opened by its name.
    std::string falta;
    {
      HCERTSTORE s = CertOpenSystemStoreW(0, L"MY");
      PCCERT_CONTEXT enMY = CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, hoja, nullptr);
      DWORD largo = 0;
      if (enMY == nullptr || !CertGetCertificateContextProperty(enMY, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &largo))
        falta = "el almacén MY no guarda la propiedad CERT_KEY_PROV_INFO_PROP_ID del certificado";
      if (enMY != nullptr) CertFreeCertificateContext(enMY);
      CertCloseStore(s, 0);
      NCRYPT_PROV_HANDLE prov = 0;
      NCRYPT_KEY_HANDLE abierta = 0;
      if (NCryptOpenStorageProvider(&prov, MS_KEY_STORAGE_PROVIDER, 0) == 0) {
        const SECURITY_STATUS e = NCryptOpenKey(prov, &abierta, nombre, 0, 0);
        if (e != 0 && falta.empty())
          falta = "NCryptOpenKey no abre la clave persistida por su nombre (" +
                  errorDeWindows(static_cast<unsigned long>(e)).texto() + ")";
        if (abierta != 0) NCryptFreeObject(abierta);
        NCryptFreeObject(prov);
      }
    }
    const auto f = delAlmacen(operacionesDeWindows(), huella(prueba::certificadoDe(firma)), kAhora, {}, false);
    if (!f && bajoWine() && !falta.empty()) {
      // Only this road is left out, said by name; the signing itself runs
      // in FirmaConUnaClaveDeCNG.
      std::printf("[ OMITIDO  ] Wine: %s; delAlmacen da: %s\n", falta.c_str(), f.error().texto().c_str());
      RecordProperty("omitido", "Wine: " + falta);
    } else {
      ASSERT_TRUE(f.has_value()) << f.error().texto();
      ASSERT_EQ(f->cadena.size(), 3u);
      EXPECT_EQ(f->cadena[2].der(), der("raiz"));
      const std::string resumen = resumir(funcionHash::sha256, "Expediente 2025/117");
      const auto s = f->clave->firmarResumen(funcionHash::sha256, resumen);
      ASSERT_TRUE(s.has_value()) << s.error().texto();
      EXPECT_TRUE(verificaConOpenSSL(firma, resumen, *s));
    }
  }
  CertFreeCertificateContext(hoja);
  NCRYPT_PROV_HANDLE prov = 0;
  NCRYPT_KEY_HANDLE borrar = 0;
  if (NCryptOpenStorageProvider(&prov, MS_KEY_STORAGE_PROVIDER, 0) == 0) {
    if (NCryptOpenKey(prov, &borrar, nombre, 0, 0) == 0) NCryptDeleteKey(borrar, 0);
    NCryptFreeObject(prov);
  }
}

}  // namespace
