// What every Windows unit needs: UTF-8 <-> UTF-16, the system's error texts,
// and owners for the handles Windows hands out, so that no way out of a
// function leaves one open. Included only by *_windows.cpp files.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <windows.h>
#include <wincrypt.h>

#include "base/error.hpp"

namespace velarta {

// `texto` (UTF-8) as UTF-16; "" for "" (and for what Windows cannot convert).
std::wstring anchoDe(std::string_view texto);

// `texto` (UTF-16) as UTF-8.
std::string utf8De(std::wstring_view texto);

// The cause of `codigo` (a Win32 error, a SECURITY_STATUS or an HRESULT):
// the Spanish text of base/causas.hpp, or the system's own text with the
// code when the table does not hold it.
error errorDeWindows(unsigned long codigo);

struct cerrarManija {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
// A kernel handle (file, process, thread) closed when its owner goes.
using manija = std::unique_ptr<void, cerrarManija>;

// The handle CreateFileW gave, owned; empty for INVALID_HANDLE_VALUE.
inline manija manijaDe(HANDLE h) { return manija(h == INVALID_HANDLE_VALUE ? nullptr : h); }

struct cerrarAlmacen {
  void operator()(HCERTSTORE s) const { CertCloseStore(s, 0); }
};
// A certificate store, closed with flags 0.
using almacenAbierto = std::unique_ptr<void, cerrarAlmacen>;

struct liberarContexto {
  void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
// A certificate context this code must free.
using contextoPropio = std::unique_ptr<const CERT_CONTEXT, liberarContexto>;

struct liberarLocal {
  void operator()(void* p) const { LocalFree(p); }
};
// Memory Windows allocated with LocalAlloc for the caller (FormatMessage,
// CommandLineToArgvW).
template <class T>
using memoriaLocal = std::unique_ptr<T, liberarLocal>;

}  // namespace velarta
