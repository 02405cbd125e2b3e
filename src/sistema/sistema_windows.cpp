#include "sistema/sistema.hpp"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <fstream>
#include <system_error>
#include <utility>

#include <windows.h>
#include <shellapi.h>

#include "base/texto.hpp"

namespace velarta::sistema {

namespace {

error errorDe(const char* operacion, const std::filesystem::path& ruta, DWORD codigo) {
  const std::string mensaje = std::system_category().message(static_cast<int>(codigo));
  return error(formato("%s %s: %s", operacion, ruta.string().c_str(), mensaje.c_str()));
}

resultado_o<void> escribirCon(const std::filesystem::path& ruta, std::string_view datos, DWORD acceso,
                              DWORD creacion, DWORD compartir) {
  HANDLE h = CreateFileW(ruta.c_str(), acceso, compartir, nullptr, creacion, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return falla(errorDe("open", ruta, GetLastError()));
  DWORD escritos = 0;
  const BOOL ok = WriteFile(h, datos.data(), static_cast<DWORD>(datos.size()), &escritos, nullptr);
  const DWORD codigo = GetLastError();
  CloseHandle(h);
  if (!ok || escritos != datos.size()) {
    if (creacion == CREATE_NEW) DeleteFileW(ruta.c_str());
    return falla(errorDe("write", ruta, codigo));
  }
  return {};
}

}  // namespace

namespace {

resultado_o<void> crearArchivoPrivado(const std::filesystem::path& ruta, std::string_view datos) {
  return escribirCon(ruta, datos, GENERIC_WRITE, CREATE_NEW, 0);
}

resultado_o<void> anadirAArchivoPrivado(const std::filesystem::path& ruta, std::string_view datos) {
  // Shared for reading and writing, as a POSIX append is: another process
  // appending to the same log, or one reading it, must not make this record
  // fail. Every write goes to the end under an exclusive lock of the whole
  // file, so two processes appending at once never write at the same end
  // (Wine, for one, seeks to the end and then writes).
  HANDLE h = CreateFileW(ruta.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return falla(errorDe("open", ruta, GetLastError()));
  OVERLAPPED todo{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &todo)) {
    const DWORD codigo = GetLastError();
    CloseHandle(h);
    return falla(errorDe("lock", ruta, codigo));
  }
  DWORD escritos = 0;
  const BOOL ok = SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_END) &&
                  WriteFile(h, datos.data(), static_cast<DWORD>(datos.size()), &escritos, nullptr);
  const DWORD codigo = GetLastError();
  UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &todo);
  CloseHandle(h);
  if (!ok || escritos != datos.size()) return falla(errorDe("write", ruta, codigo));
  return {};
}

// A new file written in pieces, for outputs too large to hold. Shared for
// reading, so the PDF check can open what was written before it is renamed.
class escritorWindows final : public escritor {
 public:
  escritorWindows(HANDLE h, std::filesystem::path ruta) : h_(h), ruta_(std::move(ruta)) {}
  ~escritorWindows() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  resultado_o<void> escribir(std::string_view datos) override {
    while (!datos.empty()) {
      const DWORD pieza = static_cast<DWORD>(std::min<std::size_t>(datos.size(), 1u << 30));
      DWORD escritos = 0;
      if (h_ == INVALID_HANDLE_VALUE || !WriteFile(h_, datos.data(), pieza, &escritos, nullptr) || escritos == 0)
        return falla(errorDe("write", ruta_, GetLastError()));
      datos.remove_prefix(escritos);
    }
    return {};
  }
  resultado_o<void> cerrar() override {
    const HANDLE h = std::exchange(h_, INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE || !CloseHandle(h)) return falla(errorDe("write", ruta_, GetLastError()));
    return {};
  }

 private:
  HANDLE h_;
  std::filesystem::path ruta_;
};

resultado_o<std::unique_ptr<escritor>> abrirArchivoPrivado(const std::filesystem::path& ruta,
                                                           const std::filesystem::path& nombre) {
  HANDLE h = CreateFileW(ruta.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return falla(errorDe("open", nombre, GetLastError()));
  return std::make_unique<escritorWindows>(h, nombre);
}

resultado_o<void> nombrarArchivoNuevo(const std::filesystem::path& temporal, const std::filesystem::path& destino) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
  if (!MoveFileExW(temporal.c_str(), destino.c_str(), MOVEFILE_WRITE_THROUGH))
    return falla(errorDe("link", destino, GetLastError()));
  return {};
}

resultado_o<void> crearCarpetaPrivada(const std::filesystem::path& ruta) {
  if (CreateDirectoryW(ruta.c_str(), nullptr)) return {};
  const DWORD codigo = GetLastError();
  if (codigo == ERROR_ALREADY_EXISTS && std::filesystem::is_directory(ruta)) return {};
  return falla(errorDe("mkdir", ruta, codigo));
}

}  // namespace

// The profile's folders already carry an owner-only ACL: the reading checks
// of disco are left out (portable fallbacks).
disco discoDelSistema() {
  disco d;
  d.crear = crearArchivoPrivado;
  d.anadir = anadirAArchivoPrivado;
  d.crearCarpeta = crearCarpetaPrivada;
  d.abrirNuevo = abrirArchivoPrivado;
  d.nombrarNuevo = nombrarArchivoNuevo;
  return d;
}

resultado_o<std::filesystem::path> carpetaDeConfiguracion() {
  const wchar_t* datos = _wgetenv(L"AppData");
  if (datos == nullptr || *datos == L'\0') return falla("%AppData% is not defined");
  return std::filesystem::path(datos);
}

namespace {
std::string aUTF8(const wchar_t* texto) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, texto, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string salida(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, texto, -1, salida.data(), n, nullptr, nullptr);
  return salida;
}
}  // namespace

void sinHerencia(std::intptr_t descriptor) {
  // A socket is a handle: not marked inheritable, no child gets it even when
  // started with inheritance on.
  (void)SetHandleInformation(reinterpret_cast<HANDLE>(descriptor), HANDLE_FLAG_INHERIT, 0);
}

std::string variable(const char* nombre) {
  const std::filesystem::path ancho = rutaDeTexto(nombre);
  const wchar_t* valor = _wgetenv(ancho.c_str());
  return valor == nullptr ? std::string() : aUTF8(valor);
}

void flujosBinarios() {
  for (std::FILE* f : {stdin, stdout, stderr}) _setmode(_fileno(f), _O_BINARY);
}

std::vector<std::string> argumentos(int, char**) {
  // The narrow argv is in the ANSI code page; the command line itself is UTF-16.
  int n = 0;
  wchar_t** lista = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> salida;
  for (int i = 1; lista != nullptr && i < n; ++i) salida.push_back(aUTF8(lista[i]));
  if (lista != nullptr) LocalFree(lista);
  return salida;
}

std::string_view avisosDeLaPlataforma() {
  // velarta.exe carries the MinGW-w64 runtime and winpthreads inside it
  // (the GCC runtime libraries need no notice under their exception).
  return "MinGW-w64 runtime (https://www.mingw-w64.org/)\n"
         "  Copyright (c) 2009-2022 the mingw-w64 project; Zope Public License 2.1, and parts in the\n"
         "  public domain.\n"
         "winpthreads, part of MinGW-w64\n"
         "  Copyright (c) 2011-2022 mingw-w64 project; Copyright (c) 2010 Kai Tietz.\n"
         "  Licensed under the MIT License.\n";
}

}  // namespace velarta::sistema
