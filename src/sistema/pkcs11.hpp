// Certificates and keys on PKCS#11 tokens (smart cards such as the DNIe
// through OpenSC, software tokens, NSS's own database module), called
// directly: the module is loaded as a library, its functions are reached
// through C_GetFunctionList, and the key never leaves its token.
//
// The few types and constants used here are written from the OASIS PKCS#11
// standard (version 2.40, base specification): only what a signer needs.
// Loading the library differs by system (pkcs11_posix.cpp: dlopen;
// pkcs11_windows.cpp: LoadLibrary); the token logic (pkcs11.cpp) is the same.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "p12/almacen.hpp"

namespace velarta::pkcs11 {

// Windows modules are built with 1-byte packing of every structure; other
// systems use the platform's natural layout.
#if defined(_WIN32)
#pragma pack(push, 1)
#endif

using CK_BYTE = unsigned char;
using CK_ULONG = unsigned long;
using CK_RV = CK_ULONG;
using CK_FLAGS = CK_ULONG;
using CK_SLOT_ID = CK_ULONG;
using CK_SESSION_HANDLE = CK_ULONG;
using CK_OBJECT_HANDLE = CK_ULONG;
using CK_USER_TYPE = CK_ULONG;
using CK_ATTRIBUTE_TYPE = CK_ULONG;
using CK_MECHANISM_TYPE = CK_ULONG;

struct CK_VERSION {
  CK_BYTE major;
  CK_BYTE minor;
};

struct CK_SLOT_INFO {
  CK_BYTE slotDescription[64];
  CK_BYTE manufacturerID[32];
  CK_FLAGS flags;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
};

struct CK_TOKEN_INFO {
  CK_BYTE label[32];
  CK_BYTE manufacturerID[32];
  CK_BYTE model[16];
  CK_BYTE serialNumber[16];
  CK_FLAGS flags;
  CK_ULONG ulMaxSessionCount;
  CK_ULONG ulSessionCount;
  CK_ULONG ulMaxRwSessionCount;
  CK_ULONG ulRwSessionCount;
  CK_ULONG ulMaxPinLen;
  CK_ULONG ulMinPinLen;
  CK_ULONG ulTotalPublicMemory;
  CK_ULONG ulFreePublicMemory;
  CK_ULONG ulTotalPrivateMemory;
  CK_ULONG ulFreePrivateMemory;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
  CK_BYTE utcTime[16];
};

struct CK_ATTRIBUTE {
  CK_ATTRIBUTE_TYPE type;
  void* pValue;
  CK_ULONG ulValueLen;
};

struct CK_MECHANISM {
  CK_MECHANISM_TYPE mechanism;
  void* pParameter;
  CK_ULONG ulParameterLen;
};

using CK_CREATEMUTEX = CK_RV (*)(void**);
using CK_DESTROYMUTEX = CK_RV (*)(void*);
using CK_LOCKMUTEX = CK_RV (*)(void*);
using CK_UNLOCKMUTEX = CK_RV (*)(void*);

struct CK_C_INITIALIZE_ARGS {
  CK_CREATEMUTEX CreateMutex;
  CK_DESTROYMUTEX DestroyMutex;
  CK_LOCKMUTEX LockMutex;
  CK_UNLOCKMUTEX UnlockMutex;
  CK_FLAGS flags;
  void* pReserved;
};

using CK_NOTIFY = CK_RV (*)(CK_SESSION_HANDLE, CK_ULONG, void*);
using sinUsar = void (*)();  // an entry of the table this program never calls

// The module's table, in the standard's order, up to C_Sign: the module owns
// it and only its address is ever used, so the entries after it are left out.
struct CK_FUNCTION_LIST {
  CK_VERSION version;
  CK_RV (*C_Initialize)(void* pInitArgs);
  CK_RV (*C_Finalize)(void* pReserved);
  sinUsar C_GetInfo;
  sinUsar C_GetFunctionList;
  CK_RV (*C_GetSlotList)(CK_BYTE tokenPresent, CK_SLOT_ID* pSlotList, CK_ULONG* pulCount);
  CK_RV (*C_GetSlotInfo)(CK_SLOT_ID slotID, CK_SLOT_INFO* pInfo);
  CK_RV (*C_GetTokenInfo)(CK_SLOT_ID slotID, CK_TOKEN_INFO* pInfo);
  sinUsar C_GetMechanismList;
  sinUsar C_GetMechanismInfo;
  sinUsar C_InitToken;
  sinUsar C_InitPIN;
  sinUsar C_SetPIN;
  CK_RV (*C_OpenSession)
  (CK_SLOT_ID slotID, CK_FLAGS flags, void* pApplication, CK_NOTIFY Notify, CK_SESSION_HANDLE* phSession);
  CK_RV (*C_CloseSession)(CK_SESSION_HANDLE hSession);
  sinUsar C_CloseAllSessions;
  sinUsar C_GetSessionInfo;
  sinUsar C_GetOperationState;
  sinUsar C_SetOperationState;
  CK_RV (*C_Login)(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_BYTE* pPin, CK_ULONG ulPinLen);
  CK_RV (*C_Logout)(CK_SESSION_HANDLE hSession);
  sinUsar C_CreateObject;
  sinUsar C_CopyObject;
  sinUsar C_DestroyObject;
  sinUsar C_GetObjectSize;
  CK_RV (*C_GetAttributeValue)
  (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount);
  sinUsar C_SetAttributeValue;
  CK_RV (*C_FindObjectsInit)(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount);
  CK_RV (*C_FindObjects)
  (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject, CK_ULONG ulMaxObjectCount, CK_ULONG* pulObjectCount);
  CK_RV (*C_FindObjectsFinal)(CK_SESSION_HANDLE hSession);
  sinUsar C_EncryptInit;
  sinUsar C_Encrypt;
  sinUsar C_EncryptUpdate;
  sinUsar C_EncryptFinal;
  sinUsar C_DecryptInit;
  sinUsar C_Decrypt;
  sinUsar C_DecryptUpdate;
  sinUsar C_DecryptFinal;
  sinUsar C_DigestInit;
  sinUsar C_Digest;
  sinUsar C_DigestUpdate;
  sinUsar C_DigestKey;
  sinUsar C_DigestFinal;
  CK_RV (*C_SignInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV (*C_Sign)
  (CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pSignature, CK_ULONG* pulSignatureLen);
};

#if defined(_WIN32)
#pragma pack(pop)
#endif

using CK_C_GetFunctionList = CK_RV (*)(CK_FUNCTION_LIST** ppFunctionList);

// Return values.
inline constexpr CK_RV CKR_OK = 0x0;
inline constexpr CK_RV CKR_CANCEL = 0x1;
inline constexpr CK_RV CKR_DEVICE_REMOVED = 0x32;
inline constexpr CK_RV CKR_FUNCTION_CANCELED = 0x50;
inline constexpr CK_RV CKR_PIN_INCORRECT = 0xA0;
inline constexpr CK_RV CKR_PIN_INVALID = 0xA1;
inline constexpr CK_RV CKR_PIN_LEN_RANGE = 0xA2;
inline constexpr CK_RV CKR_PIN_EXPIRED = 0xA3;
inline constexpr CK_RV CKR_PIN_LOCKED = 0xA4;
inline constexpr CK_RV CKR_SESSION_CLOSED = 0xB0;
inline constexpr CK_RV CKR_SESSION_HANDLE_INVALID = 0xB3;
inline constexpr CK_RV CKR_TOKEN_NOT_PRESENT = 0xE0;
inline constexpr CK_RV CKR_TOKEN_NOT_RECOGNIZED = 0xE1;
inline constexpr CK_RV CKR_USER_ALREADY_LOGGED_IN = 0x100;
inline constexpr CK_RV CKR_USER_NOT_LOGGED_IN = 0x101;
inline constexpr CK_RV CKR_BUFFER_TOO_SMALL = 0x150;
inline constexpr CK_RV CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191;

// Flags: of C_Initialize, of a slot, of a session, of a token.
inline constexpr CK_FLAGS CKF_OS_LOCKING_OK = 0x2;
inline constexpr CK_FLAGS CKF_TOKEN_PRESENT = 0x1;
inline constexpr CK_FLAGS CKF_SERIAL_SESSION = 0x4;
inline constexpr CK_FLAGS CKF_LOGIN_REQUIRED = 0x4;
inline constexpr CK_FLAGS CKF_PROTECTED_AUTHENTICATION_PATH = 0x100;
inline constexpr CK_FLAGS CKF_TOKEN_INITIALIZED = 0x400;
inline constexpr CK_FLAGS CKF_USER_PIN_COUNT_LOW = 0x10000;
inline constexpr CK_FLAGS CKF_USER_PIN_FINAL_TRY = 0x20000;
inline constexpr CK_FLAGS CKF_USER_PIN_LOCKED = 0x40000;

// Users, attributes, object classes, certificate and key types, mechanisms.
inline constexpr CK_USER_TYPE CKU_USER = 1;
inline constexpr CK_USER_TYPE CKU_CONTEXT_SPECIFIC = 2;
inline constexpr CK_ATTRIBUTE_TYPE CKA_CLASS = 0x0;
inline constexpr CK_ATTRIBUTE_TYPE CKA_LABEL = 0x3;
inline constexpr CK_ATTRIBUTE_TYPE CKA_VALUE = 0x11;
inline constexpr CK_ATTRIBUTE_TYPE CKA_CERTIFICATE_TYPE = 0x80;
inline constexpr CK_ATTRIBUTE_TYPE CKA_ID = 0x102;
inline constexpr CK_ATTRIBUTE_TYPE CKA_ALWAYS_AUTHENTICATE = 0x202;
inline constexpr CK_ULONG CKO_CERTIFICATE = 0x1;
inline constexpr CK_ULONG CKO_PRIVATE_KEY = 0x3;
inline constexpr CK_ULONG CKC_X_509 = 0x0;
inline constexpr CK_MECHANISM_TYPE CKM_RSA_PKCS = 0x1;
inline constexpr CK_ULONG CK_UNAVAILABLE_INFORMATION = ~0UL;

// ---- the library, by system (pkcs11_posix.cpp, pkcs11_windows.cpp) ----

// A loaded library file: its handle, or the system's reason it could not be loaded.
resultado_o<void*> cargarBiblioteca(const std::string& ruta);
// The address of `nombre` in `biblioteca`, nullptr when it has none.
void* simbolo(void* biblioteca, const char* nombre);
// Lets the library go once the module is finalised (POSIX keeps it mapped).
void descargarBiblioteca(void* biblioteca);

// ---- the token logic (pkcs11.cpp) ----

// A module loaded and initialised; C_Finalize when the last user lets it go. One per file in the process (the standard
// allows one C_Initialize per process), shared by everything that opened it.
class modulo {
 public:
  // Loads `ruta`, C_Initialize with the system's locking (CKF_OS_LOCKING_OK)
  // and `parametros` in pReserved when not empty (NSS's database module
  // reads its configuration there). Errors: "no se puede cargar el módulo
  // PKCS#11 RUTA: %w", "RUTA no es un módulo PKCS#11", "el módulo PKCS#11
  // RUTA no se ha podido iniciar (CKR_…)".
  static resultado_o<std::shared_ptr<modulo>> abrir(const std::string& ruta, const std::string& parametros = {});
  ~modulo();
  modulo(const modulo&) = delete;
  modulo& operator=(const modulo&) = delete;

  const CK_FUNCTION_LIST& f() const { return *f_; }
  const std::string& ruta() const { return ruta_; }

 private:
  modulo(std::string ruta, void* biblioteca, CK_FUNCTION_LIST* f)
      : ruta_(std::move(ruta)), biblioteca_(biblioteca), f_(f) {}
  std::string ruta_;
  void* biblioteca_;
  CK_FUNCTION_LIST* f_;
};

// One token: the module that shows it, its slot, what the user is told it is.
struct ficha {
  std::shared_ptr<modulo> m;
  CK_SLOT_ID ranura = 0;
  std::string etiqueta;      // the token's label without its padding
  bool baseDeDatos = false;  // the user's NSS database, not a card
  // "la tarjeta «ETIQUETA»", or "la base de datos de certificados del usuario".
  std::string nombre() const;
};

// What a module shows: its tokens present and initialised (p11-kit's trust
// module, which holds the system's authorities, is not a token of the user),
// and how many of its readers are empty.
struct vistaDelModulo {
  std::vector<ficha> fichas;
  std::vector<std::string> lectoresVacios;  // slot descriptions without a token
};
resultado_o<vistaDelModulo> fichasDe(const std::shared_ptr<modulo>& m, bool baseDeDatos);

// An X.509 certificate object of a token.
struct objetoCertificado {
  std::string der;
  std::string id;  // CKA_ID: what pairs it with its private key
  std::string etiqueta;
};
// The X.509 certificates of `f`, read in a session of their own (public
// objects: no login). Error: the token's, as text.
resultado_o<std::vector<objetoCertificado>> certificadosDe(const ficha& f);

// Asks the user for a PIN or password with `texto`: the secret, cancelado()
// when the user declined, another error when nobody can be asked.
using pedidorDePin = std::function<resultado_o<std::string>(std::string_view texto)>;

// The key of the certificate with CKA_ID `id` on `f`: a session of its own
// for the key's life, logged in (the PIN asked with `pedir` unless the token
// has a PIN pad or needs no login; a database without password is opened
// without asking), the private key with the same CKA_ID. The PIN is wiped
// once the token has it. Each signature of a key that demands it
// (CKA_ALWAYS_AUTHENTICATE) asks again, but the first, which takes the PIN
// just typed to open the card (so a batch of three asks three times).
// Errors: "el PIN de la tarjeta «X» está bloqueado…", "el PIN de la tarjeta
// «X» no es correcto" (with how many tries are left, as the token says),
// "X no tiene la clave privada de este certificado", cancelado(), those of
// `pedir`, the token's.
resultado_o<std::shared_ptr<const claveDelSistema>> claveDe(const ficha& f, std::string_view id, pedidorDePin pedir);

// The Spanish text of a token's answer (its CKR_ name and number).
std::string textoDe(CK_RV rv);

// The notes of the PIN flags of `f` read now ("quedan pocos intentos"…), or
// "" when the token says nothing of them; `bloqueado` set when it is locked.
std::string avisoDePin(const ficha& f, bool& bloqueado);

}  // namespace velarta::pkcs11
