// Loading a PKCS#11 module on systems other than Windows: dlopen.
#include <dlfcn.h>

#include "sistema/pkcs11.hpp"

namespace velarta::pkcs11 {

resultado_o<void*> cargarBiblioteca(const std::string& ruta) {
  // RTLD_LOCAL: the module's symbols stay its own (two modules may both
  // export the C_ functions).
  void* b = ::dlopen(ruta.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (b == nullptr) {
    const char* por = ::dlerror();
    return falla(por == nullptr ? std::string("no se puede cargar") : std::string(por));
  }
  return b;
}

void* simbolo(void* biblioteca, const char* nombre) { return ::dlsym(biblioteca, nombre); }

// The module stays mapped after C_Finalize: what it registered with the C
// library (exit handlers, thread keys) and the memory its globals still own
// would otherwise point into unmapped code. Opening it again is cheap
// (dlopen of a loaded library only counts it).
void descargarBiblioteca(void* /*biblioteca*/) {}

}  // namespace velarta::pkcs11
