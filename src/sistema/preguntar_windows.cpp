// The desktop table on Windows: user32 message boxes and the comdlg32 common
// file dialogs, and the Internet-zone mark as an NTFS alternate data stream.
#include "sistema/preguntar.hpp"
#include "sistema/sistema.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

#include "sistema/comun_windows.hpp"

namespace velarta {

namespace {

// MessageBoxW flags and results (WinUser.h).
constexpr UINT kAlFrente = 0x50000;     // MB_SETFOREGROUND | MB_TOPMOST, on every box
constexpr UINT kFlagsAviso = 0x10;      // MB_OK | MB_ICONERROR
constexpr UINT kFlagsInforme = 0x40;    // MB_OK | MB_ICONINFORMATION
constexpr UINT kFlagsPregunta = 0x121;  // MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2: Cancel is the default
constexpr int kIdAceptar = 1;           // IDOK

// OPENFILENAMEW flags (CommDlg.h).
constexpr std::uint32_t kFlagsDialogo = 0x80808;  // OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR
constexpr std::uint32_t kFlagsGuardar = 0x2;      // OFN_OVERWRITEPROMPT
constexpr std::uint32_t kFlagsUno = 0x1000;       // OFN_FILEMUSTEXIST
constexpr std::uint32_t kFlagsVarios = 0x1200;    // OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT
constexpr std::uint32_t kPermiteVarios = 0x200;   // OFN_ALLOWMULTISELECT

// The file buffer, in UTF-16 units: room for many names chosen at once.
constexpr std::size_t kLargoBuffer = 32768;

// OPENFILENAMEW, member for member, as 64-bit Windows lays it out. Declared
// here because comdlg32 is loaded by name and its header is not needed.
struct abrirOGuardar {
  std::uint32_t tam;         // lStructSize
  void* duena;               // hwndOwner
  void* instancia;           // hInstance
  const wchar_t* filtro;     // lpstrFilter
  wchar_t* filtroPropio;     // lpstrCustomFilter
  std::uint32_t maxFiltro;   // nMaxCustFilter
  std::uint32_t indice;      // nFilterIndex
  wchar_t* archivo;          // lpstrFile
  std::uint32_t maxArchivo;  // nMaxFile
  wchar_t* nombre;           // lpstrFileTitle
  std::uint32_t maxNombre;   // nMaxFileTitle
  const wchar_t* dir;        // lpstrInitialDir
  const wchar_t* titulo;     // lpstrTitle
  std::uint32_t marcas;      // Flags
  std::uint16_t posNombre;   // nFileOffset
  std::uint16_t posExt;      // nFileExtension
  const wchar_t* ext;        // lpstrDefExt
  std::intptr_t datos;       // lCustData
  void* gancho;              // lpfnHook
  const wchar_t* plantilla;  // lpTemplateName
  void* reservado;           // pvReserved
  std::uint32_t reservado2;  // dwReserved
  std::uint32_t marcasMas;   // FlagsEx
};
static_assert(sizeof(abrirOGuardar) == 152, "OPENFILENAMEW of 64-bit Windows");

using funcionDialogo = BOOL(WINAPI*)(abrirOGuardar*);

// Shows a message box; returns the button pressed, 0 when it could not be
// shown. Zero characters are removed so the text can travel zero-terminated.
int ventana(std::string_view texto, UINT marcas) {
  std::wstring w = anchoDe(texto);
  std::erase(w, L'\0');
  return MessageBoxW(nullptr, w.c_str(), L"Velarta", marcas | kAlFrente);
}

// When the question box of this thread was activated: the 500 ms count from
// there, since the first window of a process can take long to appear (Wine
// takes over a second to reach its display).
// Only its first activation counts: coming back to the box later does not
// start the count again.
thread_local std::chrono::steady_clock::time_point tActivada;
thread_local bool yaActivada = false;

LRESULT CALLBACK alActivarse(int codigo, WPARAM w, LPARAM l) {
  if (codigo == HCBT_ACTIVATE && !yaActivada) {
    tActivada = std::chrono::steady_clock::now();
    yaActivada = true;
  }
  return CallNextHookEx(nullptr, codigo, w, l);
}

bool preguntar(std::string_view texto) {
  const auto ahora = [] { return std::chrono::steady_clock::now(); };
  return preguntarSinPrisa(
      [&] {
        tActivada = ahora();
        yaActivada = false;
        const HHOOK gancho = SetWindowsHookExW(WH_CBT, alActivarse, nullptr, GetCurrentThreadId());
        const bool aceptada = ventana(texto, kFlagsPregunta) == kIdAceptar;
        if (gancho != nullptr) UnhookWindowsHookEx(gancho);
        return respuestaCronometrada{aceptada, tActivada};
      },
      ahora);
}

funcionDialogo cargarDialogo(const char* funcion) {
  // From the system folder only, never from the folder the program was
  // downloaded to.
  static const HMODULE comdlg = LoadLibraryExW(L"comdlg32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (comdlg == nullptr) return nullptr;
  // Through a plain function pointer: FARPROC's own signature is not this one.
  return reinterpret_cast<funcionDialogo>(reinterpret_cast<void (*)()>(GetProcAddress(comdlg, funcion)));
}

// One common file dialog. `funcion` is "GetOpenFileNameW" or
// "GetSaveFileNameW"; the result is empty when the user cancelled, the dialog
// failed, or the texts cannot be passed to it.
std::vector<std::string> dialogo(const char* funcion, std::string_view titulo, std::string_view propuesto,
                                 std::uint32_t extra) {
  // A C++ thread is one OS thread for its whole life, so the dialog's thread
  // affinity needs nothing more.
  std::vector<wchar_t> buffer(kLargoBuffer, L'\0');
  const std::wstring t = anchoDe(titulo);
  const std::wstring p = anchoDe(propuesto);
  if (t.find(L'\0') != std::wstring::npos || p.find(L'\0') != std::wstring::npos || p.size() + 1 > kNombreMaximo) {
    return {};
  }
  std::copy(p.begin(), p.end(), buffer.begin());

  abrirOGuardar a{};
  a.tam = sizeof(abrirOGuardar);
  a.archivo = buffer.data();
  a.maxArchivo = static_cast<std::uint32_t>(kLargoBuffer);
  a.titulo = t.c_str();
  a.marcas = kFlagsDialogo | extra;

  const funcionDialogo f = cargarDialogo(funcion);
  // A zero result is a cancellation or a failure; no detail is fetched.
  if (f == nullptr || f(&a) == 0) return {};

  std::vector<std::string> elegidas;
  for (const std::wstring& r :
       rutas<wchar_t>(std::wstring_view(buffer.data(), buffer.size()), (extra & kPermiteVarios) != 0)) {
    elegidas.push_back(utf8De(r));
  }
  return elegidas;
}

std::string elegirDondeGuardar(std::string_view nombre) {
  std::vector<std::string> r = dialogo("GetSaveFileNameW", "Velarta: guardar", nombre, kFlagsGuardar);
  return r.size() == 1 ? std::move(r[0]) : std::string();
}

std::vector<std::string> elegirArchivos(bool varios) {
  return dialogo("GetOpenFileNameW", "Velarta: elegir archivo", "", varios ? kFlagsVarios : kFlagsUno);
}

// Whether the volume holding `ruta` keeps named streams. Where it does not
// (FAT, or Wine's drives, which would leave a file "x:Zone.Identifier"
// beside the document) there is nothing to mark.
bool conFlujos(const std::wstring& ruta) {
  std::vector<wchar_t> volumen(ruta.size() + MAX_PATH, L'\0');
  DWORD marcas = 0;
  return GetVolumePathNameW(ruta.c_str(), volumen.data(), static_cast<DWORD>(volumen.size())) &&
         GetVolumeInformationW(volumen.data(), nullptr, 0, nullptr, nullptr, &marcas, nullptr, 0) &&
         (marcas & FILE_NAMED_STREAMS) != 0;
}

// The mark Windows gives a download: the stream ":Zone.Identifier" naming
// zone 3, the Internet. Without streams on the volume, or when it cannot be
// written, the file goes unmarked.
void marcaDeInternet(std::string_view ruta) {
  static constexpr char kZona[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
  static_assert(sizeof kZona - 1 == 26);
  const std::wstring archivo = anchoDe(ruta);
  if (archivo.find(L'\0') != std::wstring::npos || !conFlujos(archivo)) return;
  const std::wstring flujo = archivo + L":Zone.Identifier";
  const manija h =
      manijaDe(CreateFileW(flujo.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return;
  DWORD escritos = 0;
  WriteFile(h.get(), kZona, static_cast<DWORD>(sizeof kZona - 1), &escritos, nullptr);
}

void avisar(std::string_view texto) { ventana(texto, kFlagsAviso); }
void informar(std::string_view texto) { ventana(texto, kFlagsInforme); }

}  // namespace

bool hayPantalla() { return true; }

const ventanas& escritorio() {
  // No withdrawal here: a box stays until answered.
  static const ventanas tabla{preguntar,       elegirDondeGuardar,         elegirArchivos, avisar,
                              marcaDeInternet, sistema::discoDelSistema(), informar,       nullptr};
  return tabla;
}

}  // namespace velarta
