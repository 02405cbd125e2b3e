#include "sistema/sistema.hpp"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <cstring>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <system_error>
#include <utility>

#include <windows.h>
#include <shellapi.h>

#include "base/fuente.hpp"
#include "base/texto.hpp"
#include "sistema/cerrojo.hpp"
#include "sistema/comun_windows.hpp"

namespace velarta::sistema {

namespace {

error errorDe(const char* operacion, const std::filesystem::path& ruta, DWORD codigo) {
  return error(formato("%s %s: %s", operacion, ruta.string().c_str(), errorDeWindows(codigo).texto().c_str()));
}

resultado_o<void> escribirCon(const std::filesystem::path& ruta, std::string_view datos, DWORD acceso, DWORD creacion,
                              DWORD compartir) {
  manija h = manijaDe(CreateFileW(ruta.c_str(), acceso, compartir, nullptr, creacion, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return falla(errorDe("open", ruta, GetLastError()));
  DWORD escritos = 0;
  const BOOL ok = WriteFile(h.get(), datos.data(), static_cast<DWORD>(datos.size()), &escritos, nullptr);
  const DWORD codigo = GetLastError();
  h.reset();  // closed before a failed new file is deleted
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

// Opens `ruta` for appending. Shared for reading and writing, as a POSIX
// append is: another process appending to the same log, or one reading it,
// must not make this record fail.
resultado_o<manija> abrirParaAnadir(const std::filesystem::path& ruta) {
  manija h = manijaDe(CreateFileW(ruta.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return falla(errorDe("open", ruta, GetLastError()));
  return h;
}

// Every write goes to the end under an exclusive lock of the whole file, so
// two processes appending at once never write at the same end (Wine, for
// one, seeks to the end and then writes).
resultado_o<void> anadirConCerrojo(HANDLE h, const std::filesystem::path& ruta, std::string_view datos) {
  OVERLAPPED todo{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &todo)) {
    return falla(errorDe("lock", ruta, GetLastError()));
  }
  DWORD escritos = 0;
  const BOOL ok = SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_END) &&
                  WriteFile(h, datos.data(), static_cast<DWORD>(datos.size()), &escritos, nullptr);
  const DWORD codigo = GetLastError();
  UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &todo);
  if (!ok || escritos != datos.size()) return falla(errorDe("write", ruta, codigo));
  return {};
}

resultado_o<void> anadirAArchivoPrivado(const std::filesystem::path& ruta, std::string_view datos) {
  auto h = abrirParaAnadir(ruta);
  if (!h) return std::unexpected(h.error());
  return anadirConCerrojo(h->get(), ruta, datos);
}

class anexoWindows final : public anexo {
 public:
  anexoWindows(manija h, std::filesystem::path ruta) : h_(std::move(h)), ruta_(std::move(ruta)) {}
  resultado_o<void> anadir(std::string_view datos) override { return anadirConCerrojo(h_.get(), ruta_, datos); }

 private:
  const manija h_;
  const std::filesystem::path ruta_;
};

resultado_o<std::shared_ptr<anexo>> abrirAnexoPrivado(const std::filesystem::path& ruta) {
  auto h = abrirParaAnadir(ruta);
  if (!h) return std::unexpected(h.error());
  return std::make_shared<anexoWindows>(std::move(*h), ruta);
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
  HANDLE h =
      CreateFileW(ruta.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return falla(errorDe("open", nombre, GetLastError()));
  return std::make_unique<escritorWindows>(h, nombre);
}

resultado_o<void> crearCarpetaPrivada(const std::filesystem::path& ruta) {
  if (CreateDirectoryW(ruta.c_str(), nullptr)) return {};
  const DWORD codigo = GetLastError();
  if (codigo == ERROR_ALREADY_EXISTS && std::filesystem::is_directory(ruta)) return {};
  return falla(errorDe("mkdir", ruta, codigo));
}

}  // namespace

namespace {

// A handle closed when it goes out of scope.
class asa final {
 public:
  explicit asa(HANDLE h) : h_(h) {}
  ~asa() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  asa(const asa&) = delete;
  asa& operator=(const asa&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The path of what `h` opened, as the system resolved it (junctions and
// links of the folders above included): "C:\…" for a drive, "\\servidor\…"
// for a share, which the path rule then refuses.
resultado_o<std::filesystem::path> rutaFinal(HANDLE h, const std::filesystem::path& ruta) {
  std::wstring b(32768, L'\0');
  const DWORD n =
      GetFinalPathNameByHandleW(h, b.data(), static_cast<DWORD>(b.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= b.size()) return falla(errorDe("open", ruta, GetLastError()));
  b.resize(n);
  if (b.starts_with(L"\\\\?\\UNC\\")) return std::filesystem::path(L"\\\\" + b.substr(8));
  if (b.starts_with(L"\\\\?\\")) return std::filesystem::path(b.substr(4));
  return std::filesystem::path(b);
}

// Whether `h` is of the kind `carpeta` asks for (a folder, or a file on
// disk), and not itself a reparse point (a link or a junction).
bool esDeTipo(HANDLE h, bool carpeta) {
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  FILE_ATTRIBUTE_TAG_INFO marca{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &marca, sizeof marca)) return false;
  if ((marca.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) return false;
  return ((marca.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == carpeta;
}

resultado_o<documentoLeido> leerDocumentoAbierto(const std::filesystem::path& ruta, std::uint64_t maximo) {
  // The last element is opened itself, never followed; shared for reading
  // only, so nobody writes it while it is read.
  const asa h(CreateFileW(ruta.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return falla(errorDe("open", ruta, GetLastError()));
  FILE_STANDARD_INFO info{};
  if (!esDeTipo(h.get(), false) || !GetFileInformationByHandleEx(h.get(), FileStandardInfo, &info, sizeof info) ||
      info.EndOfFile.QuadPart < 0 || static_cast<std::uint64_t>(info.EndOfFile.QuadPart) > maximo) {
    return falla(kNoEsDocumento);
  }
  auto final = rutaFinal(h.get(), ruta);
  if (!final) return std::unexpected(final.error());
  const auto tamano = static_cast<std::size_t>(info.EndOfFile.QuadPart);
  std::string datos(tamano, '\0');
  std::size_t hecho = 0;
  while (hecho < tamano) {
    DWORD leidos = 0;
    const DWORD pieza = static_cast<DWORD>(std::min<std::size_t>(tamano - hecho, 1u << 30));
    if (!ReadFile(h.get(), datos.data() + hecho, pieza, &leidos, nullptr)) {
      return falla(errorDe("read", ruta, GetLastError()));
    }
    if (leidos == 0) return falla(kArchivoCambiado);
    hecho += leidos;
  }
  return documentoLeido{std::move(*final), std::move(datos)};
}

// The output folder, held open without FILE_SHARE_DELETE: while it is held
// nobody can rename, remove or replace it (nor a folder above it), so its
// path keeps naming this folder until the file has its name.
class carpetaWindows final : public carpetaAbierta {
 public:
  carpetaWindows(HANDLE h, std::filesystem::path ruta) : h_(h), ruta_(std::move(ruta)) {}
  const std::filesystem::path& ruta() const override { return ruta_; }
  resultado_o<bool> ocupado(const std::filesystem::path& nombre) const override {
    if (GetFileAttributesW((ruta_ / nombre).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD codigo = GetLastError();
    if (codigo == ERROR_FILE_NOT_FOUND) return false;
    if (codigo == ERROR_FILENAME_EXCED_RANGE || codigo == ERROR_INVALID_NAME) return falla(kNombreLargo);
    return falla(errorDe("stat", ruta_ / nombre, codigo));
  }
  resultado_o<std::unique_ptr<escritor>> crear(const std::filesystem::path& temporal,
                                               const std::filesystem::path& nombre) override {
    HANDLE h = CreateFileW((ruta_ / temporal).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return falla(errorDe("open", nombre, GetLastError()));
    return std::unique_ptr<escritor>(std::make_unique<escritorWindows>(h, nombre));
  }
  resultado_o<void> nombrar(const std::filesystem::path& temporal, const std::filesystem::path& nombre) override {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    if (!MoveFileExW((ruta_ / temporal).c_str(), (ruta_ / nombre).c_str(), MOVEFILE_WRITE_THROUGH)) {
      const DWORD codigo = GetLastError();
      if (codigo == ERROR_FILENAME_EXCED_RANGE) return falla(kNombreLargo);
      return falla(errorDe("link", ruta_ / nombre, codigo));
    }
    return {};
  }
  void borrar(const std::filesystem::path& temporal) override { DeleteFileW((ruta_ / temporal).c_str()); }
  void llamar(std::filesystem::path ruta) { ruta_ = std::move(ruta); }

 private:
  asa h_;
  std::filesystem::path ruta_;
};

resultado_o<std::shared_ptr<carpetaAbierta>> abrirCarpetaAbierta(const std::filesystem::path& ruta) {
  HANDLE h = CreateFileW(ruta.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return falla(errorDe("open", ruta, GetLastError()));
  auto c = std::make_shared<carpetaWindows>(h, ruta);  // owns the handle from here
  if (!esDeTipo(h, true)) return falla(errorDe("open", ruta, ERROR_DIRECTORY));
  auto final = rutaFinal(h, ruta);
  if (!final) return std::unexpected(final.error());
  c->llamar(std::move(*final));
  return std::shared_ptr<carpetaAbierta>(std::move(c));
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
  d.leerDocumento = leerDocumentoAbierto;
  d.abrirCarpeta = abrirCarpetaAbierta;
  d.abrirAnexo = abrirAnexoPrivado;
  d.tomarCerrojo = tomarCerrojo;
  return d;
}

resultado_o<std::filesystem::path> carpetaDeConfiguracion() {
  const wchar_t* datos = _wgetenv(L"AppData");
  if (datos == nullptr || *datos == L'\0') return falla("%AppData% is not defined");
  return std::filesystem::path(datos);
}

std::string variable(const char* nombre) {
  const std::wstring ancho = anchoDe(nombre);
  const wchar_t* valor = _wgetenv(ancho.c_str());
  return valor == nullptr ? std::string() : utf8De(valor);
}

namespace {

// A stream of the console: what is written, UTF-8, goes out through
// WriteConsoleW as UTF-16, so the accents come out right whatever the code
// page of the console. A sequence cut by the buffer waits for its end.
class bufferDeConsola final : public std::streambuf {
 public:
  explicit bufferDeConsola(HANDLE consola) : consola_(consola) { setp(datos_, datos_ + sizeof datos_); }

 protected:
  int_type overflow(int_type c) override {
    if (!vaciar()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return vaciar() ? 0 : -1; }

 private:
  bool vaciar() {
    std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    // The whole sequences only: the bytes of an unfinished one stay.
    std::size_t completos = n;
    for (std::size_t atras = 1; atras <= 3 && atras <= n; ++atras) {
      const auto b = static_cast<unsigned char>(datos_[n - atras]);
      if ((b & 0xC0) == 0x80) continue;  // a continuation byte
      const std::size_t largo = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (largo > atras) completos = n - atras;
      break;
    }
    const std::wstring ancho = anchoDe(std::string_view(datos_, completos));
    bool ok = true;
    for (std::size_t hecho = 0; hecho < ancho.size();) {
      DWORD escritos = 0;
      const DWORD pieza = static_cast<DWORD>(std::min<std::size_t>(ancho.size() - hecho, 8192));
      if (!WriteConsoleW(consola_, ancho.data() + hecho, pieza, &escritos, nullptr) || escritos == 0) {
        ok = false;
        break;
      }
      hecho += escritos;
    }
    std::memmove(datos_, datos_ + completos, n - completos);
    setp(datos_, datos_ + sizeof datos_);
    pbump(static_cast<int>(n - completos));
    return ok;
  }

  HANDLE consola_;
  char datos_[4096];
};

bool esConsola(HANDLE h) {
  DWORD modo = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &modo);
}

}  // namespace

void sinHerencia(std::intptr_t descriptor) {
  // A socket is a handle: not marked inheritable, no child gets it even when
  // started with inheritance on.
  (void)SetHandleInformation(reinterpret_cast<HANDLE>(descriptor), HANDLE_FLAG_INHERIT, 0);
}

void conectarConsola() {
  // A windowed program starts with no console of its own, so a double click
  // or the browser never opens one; a stream its caller redirected (a pipe,
  // a file) comes as a handle and keeps carrying UTF-8 bytes.
  const HANDLE salida = GetStdHandle(STD_OUTPUT_HANDLE), errores = GetStdHandle(STD_ERROR_HANDLE);
  const auto libre = [](HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; };
  HANDLE consola = nullptr;
  // ERROR_ACCESS_DENIED: a console is attached already (Wine hands a
  // windowed child its parent's console, without the handles).
  if ((libre(salida) || libre(errores)) &&
      (AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED)) {
    consola = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  }
  // Kept for the whole process (never freed: the streams are flushed at exit).
  const auto conectar = [&](HANDLE propio, std::ostream& flujo) {
    const HANDLE h = esConsola(propio) ? propio : libre(propio) && esConsola(consola) ? consola : nullptr;
    if (h != nullptr) flujo.rdbuf(new bufferDeConsola(h));
  };
  conectar(salida, std::cout);
  conectar(errores, std::cerr);
}

std::string tomarVariable(const char* nombre) {
  std::string valor = variable(nombre);
  const std::filesystem::path ancho = rutaDeTexto(nombre);
  // "NOMBRE=" removes it from the C runtime's copy; a null value removes it
  // from the block that child processes inherit.
  _wputenv_s(ancho.c_str(), L"");
  SetEnvironmentVariableW(ancho.c_str(), nullptr);
  return valor;
}

void flujosBinarios() {
  for (std::FILE* f : {stdin, stdout, stderr}) _setmode(_fileno(f), _O_BINARY);
}

std::vector<std::string> argumentos(int, char**) {
  // The narrow argv is in the ANSI code page; the command line itself is UTF-16.
  int n = 0;
  const memoriaLocal<wchar_t*> lista(CommandLineToArgvW(GetCommandLineW(), &n));
  std::vector<std::string> salida;
  for (int i = 1; lista && i < n; ++i) salida.push_back(utf8De(lista.get()[i]));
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
