// The user's certificate stores through crypt32, the selection dialog of
// cryptui and the private key through CNG. What to choose is decided in
// p12/almacen.cpp; this file only speaks to Windows.
#include "sistema/almacen.hpp"
#include "sistema/almacen_windows.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include <windows.h>
#include <wincrypt.h>
#include <cryptuiapi.h>
#include <ncrypt.h>

namespace velarta {

namespace {

PCCERT_CONTEXT cert(contextoDeAlmacen c) { return static_cast<PCCERT_CONTEXT>(c); }

// An NCRYPT_KEY_HANDLE, kept for the life of the process and never released.
class claveCNG final : public claveDelSistema {
 public:
  explicit claveCNG(NCRYPT_KEY_HANDLE h) : h_(h) {}
  resultado_o<std::string> firmarHash(std::string_view hash, std::string_view resumen,
                                      std::size_t largo) const override {
    const std::wstring nombre = anchoDe(hash);
    BCRYPT_PKCS1_PADDING_INFO relleno{nombre.c_str()};
    std::string firma(largo, '\0');
    DWORD obtenidos = 0;
    const SECURITY_STATUS estado = NCryptSignHash(
        h_, &relleno, reinterpret_cast<PBYTE>(const_cast<char*>(resumen.data())), static_cast<DWORD>(resumen.size()),
        reinterpret_cast<PBYTE>(firma.data()), static_cast<DWORD>(firma.size()), &obtenidos, NCRYPT_PAD_PKCS1_FLAG);
    if (estado != 0) return falla(errorDeWindows(static_cast<unsigned long>(estado)));
    firma.resize(obtenidos < firma.size() ? obtenidos : firma.size());
    return firma;
  }

 private:
  NCRYPT_KEY_HANDLE h_;
};

class almacenWindows final : public operacionesDeAlmacen {
 public:
  resultado_o<void> enumerar(std::string_view nombre,
                             const std::function<void(contextoDeAlmacen, std::string_view)>& visitar) const override {
    const std::wstring ancho = anchoDe(nombre);
    const almacenAbierto almacen(CertOpenSystemStoreW(0, ancho.c_str()));
    if (!almacen) return falla(errorDeWindows(GetLastError()));
    // The first failure of the walk (its end included) ends it unreported;
    // the walk frees each context as it hands out the next.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(almacen.get(), nullptr); c != nullptr;
         c = CertEnumCertificatesInStore(almacen.get(), c)) {
      visitar(c, std::string_view(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded));
    }
    return {};
  }

  contextoDeAlmacen duplicar(contextoDeAlmacen c) const override { return CertDuplicateCertificateContext(cert(c)); }

  resultado_o<std::optional<std::string>> seleccionar(const std::vector<contextoDeAlmacen>& contextos,
                                                      std::string_view titulo, std::string_view texto) const override {
    const almacenAbierto memoria(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!memoria) return falla(errorDeWindows(GetLastError()));
    for (const contextoDeAlmacen c : contextos) {
      if (!CertAddCertificateContextToStore(memoria.get(), cert(c), CERT_STORE_ADD_ALWAYS, nullptr))
        return falla(errorDeWindows(GetLastError()));
    }
    const std::wstring t = anchoDe(titulo), d = anchoDe(texto);
    // Blocks this thread (one system thread for the whole call) until the user answers.
    const contextoPropio elegido(
        CryptUIDlgSelectCertificateFromStore(memoria.get(), nullptr, t.c_str(), d.c_str(), 0, 0, nullptr));
    std::optional<std::string> der;
    if (elegido) der.emplace(reinterpret_cast<const char*>(elegido->pbCertEncoded), elegido->cbCertEncoded);
    return der;
  }

  resultado_o<std::shared_ptr<const claveDelSistema>> clavePrivada(contextoDeAlmacen c) const override {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE clave = 0;
    DWORD especificacion = 0;
    BOOL liberar = FALSE;
    // CNG keys only; Windows may show its own prompts (a smart card's PIN).
    if (!CryptAcquireCertificatePrivateKey(cert(c), CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &clave,
                                           &especificacion, &liberar)) {
      const DWORD codigo = GetLastError();
      // What CryptAcquireCertificatePrivateKey itself follows: the key
      // provider and key name the certificate carries. Wine's crypt32 does
      // not follow it to a CNG provider; its ncrypt opens the key.
      if (const NCRYPT_KEY_HANDLE h = claveNombrada(cert(c)); h != 0) return std::make_shared<const claveCNG>(h);
      return falla(errorDeWindows(codigo));
    }
    return std::make_shared<const claveCNG>(static_cast<NCRYPT_KEY_HANDLE>(clave));
  }

 private:
  // The CNG key that the certificate's CERT_KEY_PROV_INFO_PROP_ID names (a
  // key storage provider: provider type 0), or 0.
  static NCRYPT_KEY_HANDLE claveNombrada(PCCERT_CONTEXT c) {
    DWORD largo = 0;
    if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &largo) || largo == 0) return 0;
    std::vector<unsigned char> datos(largo);
    if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, datos.data(), &largo)) return 0;
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(datos.data());
    if (info->dwProvType != 0 || info->pwszProvName == nullptr || info->pwszContainerName == nullptr) return 0;
    NCRYPT_PROV_HANDLE proveedor = 0;
    if (NCryptOpenStorageProvider(&proveedor, info->pwszProvName, 0) != 0) return 0;
    NCRYPT_KEY_HANDLE h = 0;
    const SECURITY_STATUS estado =
        NCryptOpenKey(proveedor, &h, info->pwszContainerName, info->dwKeySpec, info->dwFlags & NCRYPT_MACHINE_KEY_FLAG);
    NCryptFreeObject(proveedor);
    return estado == 0 ? h : 0;
  }
};

}  // namespace

std::shared_ptr<const claveDelSistema> claveDeCNG(unsigned long long manijaNCrypt) {
  return std::make_shared<const claveCNG>(static_cast<NCRYPT_KEY_HANDLE>(manijaNCrypt));
}

const operacionesDeAlmacen& operacionesDeWindows() {
  static const almacenWindows operaciones;
  return operaciones;
}

fuenteDelAlmacen almacenDelSistema(std::string velartaCert, reloj ahora) {
  return [velartaCert = std::move(velartaCert), ahora = std::move(ahora)](const std::vector<certificado>& extra,
                                                                          bool interactivo) {
    return delAlmacen(operacionesDeWindows(), velartaCert, ahora, extra, interactivo);
  };
}

}  // namespace velarta
