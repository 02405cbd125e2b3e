// A PKCS#11 module for tests that stands in front of SoftHSM2 and makes it
// look like a card SoftHSM2 cannot be: one whose PIN is locked, low on tries
// or on its final try, or read by a PIN pad. Everything else goes to the real
// module named in VELARTA_PRUEBA_MODULO.
//   VELARTA_PRUEBA_BANDERAS  token flags to add (decimal)
//   VELARTA_PRUEBA_LOGIN     the CK_RV every C_Login answers instead (decimal)
//   VELARTA_PRUEBA_TECLADO   the PIN "typed on the pad": a C_Login without a
//                            PIN logs in with it; written to the file
//                            VELARTA_PRUEBA_TECLADO_USADO when used
//   VELARTA_PRUEBA_VACIO     set: every reader says it holds no card
//   VELARTA_PRUEBA_FIRMA     the CK_RV every C_Sign answers instead (decimal)
//   VELARTA_PRUEBA_SESIONES  a file that holds, after every C_OpenSession and
//                            C_CloseSession, how many sessions are open
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sistema/pkcs11.hpp"

using namespace velarta::pkcs11;

namespace {

CK_FUNCTION_LIST* real = nullptr;
CK_FUNCTION_LIST propia;

CK_ULONG numero(const char* nombre) {
  const char* v = std::getenv(nombre);
  return v == nullptr ? 0 : std::strtoul(v, nullptr, 10);
}

CK_RV informacion(CK_SLOT_ID ranura, CK_TOKEN_INFO* info) {
  const CK_RV rv = real->C_GetTokenInfo(ranura, info);
  if (rv == CKR_OK) info->flags |= numero("VELARTA_PRUEBA_BANDERAS");
  return rv;
}

CK_RV entrar(CK_SESSION_HANDLE s, CK_USER_TYPE usuario, CK_BYTE* pin, CK_ULONG largo) {
  if (std::getenv("VELARTA_PRUEBA_LOGIN") != nullptr) return numero("VELARTA_PRUEBA_LOGIN");
  const char* teclado = std::getenv("VELARTA_PRUEBA_TECLADO");
  if (pin == nullptr && teclado != nullptr) {
    if (const char* usado = std::getenv("VELARTA_PRUEBA_TECLADO_USADO")) {
      if (FILE* f = std::fopen(usado, "a")) {
        std::fputs("teclado\n", f);
        std::fclose(f);
      }
    }
    return real->C_Login(s, usuario, reinterpret_cast<CK_BYTE*>(const_cast<char*>(teclado)),
                         static_cast<CK_ULONG>(std::strlen(teclado)));
  }
  return real->C_Login(s, usuario, pin, largo);
}

CK_RV ranura(CK_SLOT_ID r, CK_SLOT_INFO* info) {
  const CK_RV rv = real->C_GetSlotInfo(r, info);
  if (rv == CKR_OK && std::getenv("VELARTA_PRUEBA_VACIO") != nullptr) info->flags &= ~CKF_TOKEN_PRESENT;
  return rv;
}

CK_RV firmar(CK_SESSION_HANDLE s, CK_BYTE* datos, CK_ULONG largo, CK_BYTE* firma, CK_ULONG* largoFirma) {
  if (std::getenv("VELARTA_PRUEBA_FIRMA") != nullptr) return numero("VELARTA_PRUEBA_FIRMA");
  return real->C_Sign(s, datos, largo, firma, largoFirma);
}

long abiertas = 0;

void contar() {
  if (const char* archivo = std::getenv("VELARTA_PRUEBA_SESIONES")) {
    if (FILE* f = std::fopen(archivo, "w")) {
      std::fprintf(f, "%ld\n", abiertas);
      std::fclose(f);
    }
  }
}

CK_RV abrir(CK_SLOT_ID ranura, CK_FLAGS banderas, void* app, CK_NOTIFY aviso, CK_SESSION_HANDLE* s) {
  const CK_RV rv = real->C_OpenSession(ranura, banderas, app, aviso, s);
  if (rv == CKR_OK) ++abiertas;
  contar();
  return rv;
}

CK_RV cerrar(CK_SESSION_HANDLE s) {
  const CK_RV rv = real->C_CloseSession(s);
  if (rv == CKR_OK) --abiertas;
  contar();
  return rv;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** lista) {
  if (real == nullptr) {
    const char* ruta = std::getenv("VELARTA_PRUEBA_MODULO");
    void* b = ::dlopen(ruta == nullptr ? "/usr/lib/softhsm/libsofthsm2.so" : ruta, RTLD_NOW | RTLD_LOCAL);
    if (b == nullptr) return 0x6;  // CKR_FUNCTION_FAILED
    auto f = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(b, "C_GetFunctionList"));
    if (f == nullptr || f(&real) != CKR_OK) return 0x6;
    // Only the entries this program calls are copied: its table stops at C_Sign.
    std::memcpy(&propia, real, sizeof propia);
    propia.C_GetTokenInfo = informacion;
    propia.C_Login = entrar;
    propia.C_OpenSession = abrir;
    propia.C_GetSlotInfo = ranura;
    propia.C_Sign = firmar;
    propia.C_CloseSession = cerrar;
  }
  *lista = &propia;
  return CKR_OK;
}
