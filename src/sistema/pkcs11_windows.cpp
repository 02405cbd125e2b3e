// Loading a PKCS#11 module on Windows: LoadLibraryW, from the full path given
// (a card that ships only such a module names it in a setting).
#include <windows.h>

#include "sistema/almacen_windows.hpp"
#include "sistema/pkcs11.hpp"

namespace velarta::pkcs11 {

resultado_o<void*> cargarBiblioteca(const std::string& ruta) {
  const std::wstring ancho = anchoDe(ruta);
  // Only the named file and the system folder: never the current folder.
  HMODULE b = LoadLibraryExW(ancho.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (b == nullptr) return falla(errorDeWindows(GetLastError()));
  return reinterpret_cast<void*>(b);
}

void* simbolo(void* biblioteca, const char* nombre) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(biblioteca), nombre));
}

// Kept loaded after C_Finalize, as on other systems: a module's threads and
// exit handlers must not outlive its code.
void descargarBiblioteca(void* /*biblioteca*/) {}

}  // namespace velarta::pkcs11
