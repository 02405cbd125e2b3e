// Installing for the current Windows user: the copy under
// %LocalAppData%\Programs, the `afirma` scheme and the uninstall entry in
// HKEY_CURRENT_USER, and the local authority in the user's ROOT store.
#include "sistema/instalar.hpp"
#include "sistema/instalar_interno.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <windows.h>
#include <wincrypt.h>

#include "base/texto.hpp"
#include "der/resumen.hpp"
#include "servidor/certificado_local.hpp"
#include "sistema/almacen_windows.hpp"
#include "sistema/sistema.hpp"

namespace velarta {

namespace fs = std::filesystem;

namespace {

// One value of a key: its name (empty: the default value) and its text.
struct valor {
  std::wstring nombre;
  std::wstring datos;
};

struct clave {
  std::wstring ruta;
  std::vector<valor> valores;
};

// Every value Velarta writes, and no other. `dest` is the installed
// executable, `dir` its folder.
std::vector<clave> entradas(const std::wstring& dest, const std::wstring& dir) {
  const std::wstring desinstalar = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velarta";
  return {
      {L"Software\\Classes\\afirma", {{L"", L"URL:Velarta"}, {L"URL Protocol", L""}}},
      {L"Software\\Classes\\afirma\\shell\\open\\command", {{L"", L"\"" + dest + L"\" \"%1\""}}},
      {desinstalar,
       {{L"DisplayName", L"Velarta"},
        {L"DisplayVersion", L"0.9.5"},
        {L"Publisher", L"Velarta"},
        // No published address yet: an empty text, as the entry allows.
        {L"URLInfoAbout", L""},
        {L"DisplayIcon", dest},
        {L"InstallLocation", dir},
        {L"UninstallString", L"\"" + dest + L"\" desinstalar"}}},
  };
}

error errorDeRegistro(const char* operacion, const std::wstring& ruta, const std::wstring& nombre, LONG codigo) {
  const std::string donde = utf8De(nombre.empty() ? ruta : ruta + L" " + nombre);
  return error(formato("%s %s: %s", operacion, donde.c_str(),
                       errorDeWindows(static_cast<unsigned long>(codigo)).texto().c_str()));
}

// Creates or opens `k`, sets each of its values and closes it; every failure
// of the key comes back, joined.
resultado_o<void> escribirClave(const clave& k) {
  HKEY h = nullptr;
  const LONG abierta =
      RegCreateKeyExW(HKEY_CURRENT_USER, k.ruta.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr);
  if (abierta != ERROR_SUCCESS) return falla(errorDeRegistro("RegCreateKeyEx", k.ruta, L"", abierta));
  std::vector<error> errores;
  for (const auto& v : k.valores) {
    const auto* bytes = reinterpret_cast<const BYTE*>(v.datos.c_str());
    const auto largo = static_cast<DWORD>((v.datos.size() + 1) * sizeof(wchar_t));  // with its terminator
    const LONG r = RegSetValueExW(h, v.nombre.empty() ? nullptr : v.nombre.c_str(), 0, REG_SZ, bytes, largo);
    if (r != ERROR_SUCCESS) errores.push_back(errorDeRegistro("RegSetValueEx", k.ruta, v.nombre, r));
  }
  const LONG cerrada = RegCloseKey(h);
  if (cerrada != ERROR_SUCCESS) errores.push_back(errorDeRegistro("RegCloseKey", k.ruta, L"", cerrada));
  return unirErrores(errores);
}

resultado_o<fs::path> ejecutable() {
  std::wstring ruta(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, ruta.data(), static_cast<DWORD>(ruta.size()));
    if (n == 0) return falla(errorDeWindows(GetLastError()));
    if (n < ruta.size()) {
      ruta.resize(n);
      return fs::path(ruta);
    }
    ruta.resize(ruta.size() * 2);
  }
}

// Starts the hidden cmd.exe that deletes `dest`, then its folder `dir`, about
// two seconds after this process has ended; it is not waited for.
resultado_o<void> borrarDespues(const fs::path& dest, const fs::path& dir) {
  wchar_t sistema[MAX_PATH];
  const UINT n = GetSystemDirectoryW(sistema, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return falla(errorDeWindows(GetLastError()));
  const std::wstring cmd = std::wstring(sistema) + L"\\cmd.exe";
  std::wstring linea =
      L"cmd.exe /d /c ping -n 3 127.0.0.1 >nul & del /q \"" + dest.wstring() + L"\" & rd \"" + dir.wstring() + L"\"";
  STARTUPINFOW inicio{};
  inicio.cb = sizeof inicio;
  inicio.dwFlags = STARTF_USESHOWWINDOW;
  inicio.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION proceso{};
  if (!CreateProcessW(cmd.c_str(), linea.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &inicio,
                      &proceso)) {
    return falla(errorDeWindows(GetLastError()));
  }
  const manija hilo(proceso.hThread), hijo(proceso.hProcess);  // not waited for
  return {};
}

// Adds `autoridad` to the user's ROOT store; Windows asks the user first.
resultado_o<void> anadirARaiz(const certificado& autoridad) {
  auto fallo = [](DWORD codigo) {
    return fallaCon("el certificado local no se ha añadido a Windows: %w", errorDeWindows(codigo));
  };
  const almacenAbierto raiz(CertOpenSystemStoreW(0, L"ROOT"));
  if (!raiz) return fallo(GetLastError());
  const std::string& der = autoridad.der();
  const contextoPropio c(CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                      static_cast<DWORD>(der.size())));
  if (!c) return fallo(GetLastError());
  if (!CertAddCertificateContextToStore(raiz.get(), c.get(), CERT_STORE_ADD_USE_EXISTING, nullptr))
    return fallo(GetLastError());
  return {};
}

// Deletes the `n` entries of the user's ROOT store that are `autoridad`, byte
// for byte, after the walk that counted them: Wine's walk never gets past a
// context deleted under it (it hands the same one back for ever). Each
// search starts again, as a deletion ends the one it came from; the last
// deletion's outcome counts.
std::optional<error> borrarDeRaiz(const certificado& autoridad, int n) {
  const almacenAbierto raiz(CertOpenSystemStoreW(0, L"ROOT"));
  if (!raiz) return errorDeWindows(GetLastError());
  const std::string& der = autoridad.der();
  const std::string sha1 = resumir(funcionHash::sha1, der);
  CRYPT_HASH_BLOB huella{static_cast<DWORD>(sha1.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sha1.data()))};
  std::optional<error> borrado;
  for (int i = 0; i < n; ++i) {
    PCCERT_CONTEXT c =
        CertFindCertificateInStore(raiz.get(), X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &huella, nullptr);
    if (c == nullptr) break;
    if (std::string_view(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded) != der) {
      CertFreeCertificateContext(c);
      break;
    }
    // The context is freed whether the deletion succeeds or not.
    if (CertDeleteCertificateFromStore(c)) {
      borrado.reset();
    } else {
      borrado = errorDeWindows(GetLastError());
    }
  }
  // Wine writes a deletion to the registry only when the store is freed,
  // which a deleted context of the ROOT collection keeps from happening; the
  // commit writes it now. Windows has written it already, so the outcome of
  // the commit adds nothing.
  CertControlStore(raiz.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);
  return borrado;
}

}  // namespace

resultado_o<fs::path> destino() {
  const wchar_t* local = _wgetenv(L"LocalAppData");
  if (local == nullptr || *local == L'\0') return falla("%LocalAppData% is not defined");
  return fs::path(local) / L"Programs" / L"Velarta" / L"velarta.exe";
}

resultado_o<void> confiar(const certificado& autoridad, bool confiarla) {
  int encontrados = 0;
  auto recorrido = recorrer(operacionesDeWindows(), "ROOT", [&](contextoDeAlmacen, const certificado& x) {
    encontrados += x.der() == autoridad.der();
  });
  std::optional<error> borrado;
  if (!confiarla && encontrados > 0) borrado = borrarDeRaiz(autoridad, encontrados);
  const bool encontrado = encontrados > 0;
  if (!confiarla || encontrado || !recorrido || borrado) {
    std::vector<error> errores;
    if (!recorrido) errores.push_back(recorrido.error());
    if (borrado) errores.push_back(*borrado);
    return unirErrores(errores);
  }
  return anadirARaiz(autoridad);
}

resultado_o<void> instalar(const certificado& autoridad) {
  auto propio = ejecutable();
  if (!propio) return std::unexpected(propio.error());
  auto dest = destino();
  if (!dest) return std::unexpected(dest.error());
  auto bytes = leerArchivo(*propio);
  if (!bytes) return std::unexpected(bytes.error());
  if (propio->native() != dest->native()) {
    const disco d = sistema::discoDelSistema();
    if (auto r = crearCarpetas(d, dest->parent_path()); !r) return r;
    if (auto r = escribirArchivo(d, *dest, *bytes); !r) return r;
  }
  if (auto r = confiar(autoridad, true); !r) return r;
  for (const auto& k : entradas(dest->native(), dest->parent_path().native())) {
    if (auto r = escribirClave(k); !r) return r;
  }
  return {};
}

resultado_o<void> desinstalar(const certificado& autoridad) {
  // Each key after its sub-keys: a key with sub-keys cannot be deleted.
  for (const wchar_t* ruta :
       {L"Software\\Classes\\afirma\\shell\\open\\command", L"Software\\Classes\\afirma\\shell\\open",
        L"Software\\Classes\\afirma\\shell", L"Software\\Classes\\afirma",
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velarta"}) {
    const LONG r = RegDeleteKeyW(HKEY_CURRENT_USER, ruta);
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return falla(errorDeRegistro("RegDeleteKey", ruta, L"", r));
  }
  if (auto r = confiar(autoridad, false); !r) return r;
  auto propio = ejecutable();
  if (!propio) return std::unexpected(propio.error());
  auto dest = destino();
  if (!dest) return std::unexpected(dest.error());
  if (CompareStringOrdinal(propio->c_str(), -1, dest->c_str(), -1, TRUE) != CSTR_EQUAL) return {};
  return borrarDespues(*dest, dest->parent_path());
}

std::optional<std::string> copiaInstaladaEnUso() {
  // Started again from the Start menu, say. Paths compare without regard to
  // case, as the file system does.
  auto propio = ejecutable();
  auto dest = destino();
  if (propio && dest && CompareStringOrdinal(propio->c_str(), -1, dest->c_str(), -1, TRUE) == CSTR_EQUAL) {
    return utf8De(dest->native());
  }
  return std::nullopt;
}

// mensaje
const palabrasDeInstalacion kPalabrasDeInstalacion{
    "Se instalará solo para este usuario y, desde ahora, atenderá a las páginas web que abran enlaces de firma. "
    "Windows le pedirá permiso para añadir un certificado, que solo sirve dentro de este equipo.",
    "Para quitarlo: Configuración, Aplicaciones, Velarta."};

}  // namespace velarta
