// The user's certificate stores through crypt32, the selection dialog of
// cryptui and the private key through CNG. What to choose is decided in
// p12/almacen.cpp; this file only speaks to Windows.
#include "sistema/almacen.hpp"
#include "sistema/almacen_windows.hpp"

#include <cstdio>
#include <utility>

#include <windows.h>
#include <wincrypt.h>
#include <cryptuiapi.h>
#include <ncrypt.h>

namespace velarta {

std::wstring anchoDe(std::string_view texto) {
  if (texto.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0);
  std::wstring salida(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), salida.data(), n);
  return salida;
}

std::string utf8De(std::wstring_view texto) {
  if (texto.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0, nullptr, nullptr);
  std::string salida(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), salida.data(), n, nullptr, nullptr);
  }
  return salida;
}

error errorDeWindows(unsigned long codigo) {
  wchar_t* texto = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(codigo), 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
  std::string mensaje = n > 0 && texto != nullptr ? utf8De(std::wstring_view(texto, n)) : std::string();
  if (texto != nullptr) LocalFree(texto);
  while (!mensaje.empty() && (mensaje.back() == '\n' || mensaje.back() == '\r' || mensaje.back() == ' ')) {
    mensaje.pop_back();
  }
  if (mensaje.empty()) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lx", codigo);
    mensaje = hex;
  }
  return error(std::move(mensaje));
}

namespace {

PCCERT_CONTEXT cert(contexto c) { return static_cast<PCCERT_CONTEXT>(c); }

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
    const SECURITY_STATUS estado =
        NCryptSignHash(h_, &relleno, reinterpret_cast<PBYTE>(const_cast<char*>(resumen.data())),
                       static_cast<DWORD>(resumen.size()), reinterpret_cast<PBYTE>(firma.data()),
                       static_cast<DWORD>(firma.size()), &obtenidos, NCRYPT_PAD_PKCS1_FLAG);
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
                             const std::function<void(contexto, std::string_view)>& visitar) const override {
    const std::wstring ancho = anchoDe(nombre);
    HCERTSTORE almacen = CertOpenSystemStoreW(0, ancho.c_str());
    if (almacen == nullptr) return falla(errorDeWindows(GetLastError()));
    // The first failure of the walk (its end included) ends it unreported.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(almacen, nullptr); c != nullptr;
         c = CertEnumCertificatesInStore(almacen, c)) {
      visitar(c, std::string_view(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded));
    }
    CertCloseStore(almacen, 0);
    return {};
  }

  contexto duplicar(contexto c) const override { return CertDuplicateCertificateContext(cert(c)); }

  resultado_o<std::optional<std::string>> seleccionar(const std::vector<contexto>& contextos,
                                                      std::string_view titulo,
                                                      std::string_view texto) const override {
    HCERTSTORE memoria = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (memoria == nullptr) return falla(errorDeWindows(GetLastError()));
    for (const contexto c : contextos) {
      if (!CertAddCertificateContextToStore(memoria, cert(c), CERT_STORE_ADD_ALWAYS, nullptr)) {
        const DWORD codigo = GetLastError();
        CertCloseStore(memoria, 0);
        return falla(errorDeWindows(codigo));
      }
    }
    const std::wstring t = anchoDe(titulo), d = anchoDe(texto);
    // Blocks this thread (one system thread for the whole call) until the user answers.
    PCCERT_CONTEXT elegido = CryptUIDlgSelectCertificateFromStore(memoria, nullptr, t.c_str(), d.c_str(), 0, 0, nullptr);
    std::optional<std::string> der;
    if (elegido != nullptr) {
      der.emplace(reinterpret_cast<const char*>(elegido->pbCertEncoded), elegido->cbCertEncoded);
      CertFreeCertificateContext(elegido);
    }
    CertCloseStore(memoria, 0);
    return der;
  }

  resultado_o<std::shared_ptr<const claveDelSistema>> clavePrivada(contexto c) const override {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE clave = 0;
    DWORD especificacion = 0;
    BOOL liberar = FALSE;
    // CNG keys only; Windows may show its own prompts (a smart card's PIN).
    if (!CryptAcquireCertificatePrivateKey(cert(c), CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &clave,
                                           &especificacion, &liberar)) {
      return falla(errorDeWindows(GetLastError()));
    }
    return std::make_shared<const claveCNG>(static_cast<NCRYPT_KEY_HANDLE>(clave));
  }
};

}  // namespace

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
