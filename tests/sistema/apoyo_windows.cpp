// Running a program and making throwaway folders on Windows: CreateProcessW
// with a UTF-16 command line quoted for CommandLineToArgvW, the environment
// block changed as asked, and the three standard streams through pipes.
#include "base/apoyo.hpp"

#include <cwchar>
#include <random>
#include <stdexcept>
#include <thread>

#include <windows.h>

namespace prueba {

namespace {

std::wstring ancho(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument as CommandLineToArgvW reads it back: quoted, with the
// backslashes before a quote (and before the closing one) doubled.
void anadirArgumento(std::wstring& linea, const std::wstring& a) {
  if (!linea.empty()) linea += L' ';
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    linea += a;
    return;
  }
  linea += L'"';
  std::size_t barras = 0;
  for (const wchar_t c : a) {
    if (c == L'\\') {
      ++barras;
      continue;
    }
    linea.append(c == L'"' ? 2 * barras + 1 : barras, L'\\');
    barras = 0;
    linea += c;
  }
  linea.append(2 * barras, L'\\');
  linea += L'"';
}

// The current environment with `cambios` applied (an empty value removes the
// variable), as a sorted, doubly zero-terminated block.
std::wstring bloqueDeEntorno(const std::map<std::string, std::string>& cambios) {
  std::map<std::wstring, std::wstring> variables;  // upper-cased name → "Name=value"
  wchar_t* actual = GetEnvironmentStringsW();
  for (const wchar_t* p = actual; *p != L'\0'; p += std::wcslen(p) + 1) {
    const std::wstring linea = p;
    const std::size_t igual = linea.find(L'=', 1);
    if (igual == std::wstring::npos) continue;
    std::wstring nombre = linea.substr(0, igual);
    CharUpperW(nombre.data());
    variables[nombre] = linea;
  }
  FreeEnvironmentStringsW(actual);
  for (const auto& [clave, valor] : cambios) {
    std::wstring nombre = ancho(clave);
    CharUpperW(nombre.data());
    if (valor.empty())
      variables.erase(nombre);
    else
      variables[nombre] = ancho(clave) + L"=" + ancho(valor);
  }
  std::wstring bloque;
  for (const auto& [nombre, linea] : variables) bloque += linea + L'\0';
  bloque += L'\0';
  return bloque;
}

// Appends what `h` holds now, without waiting; whether anything was there.
bool recoger(HANDLE h, std::string& destino) {
  char buf[65536];
  DWORD hay = 0, n = 0;
  bool leido = false;
  while (PeekNamedPipe(h, nullptr, 0, nullptr, &hay, nullptr) && hay > 0 &&
         ReadFile(h, buf, hay < sizeof buf ? hay : sizeof buf, &n, nullptr) && n > 0) {
    destino.append(buf, n);
    leido = true;
  }
  return leido;
}

}  // namespace

salida ejecutarPrograma(const std::string& programa, const std::vector<std::string>& argumentos,
                        const std::map<std::string, std::string>& entorno, const std::string& entrada) {
  SECURITY_ATTRIBUTES heredable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in[2], out[2], err[2];
  // Room for a large output between two reads.
  const DWORD espacio = 1 << 20;
  if (!CreatePipe(&in[0], &in[1], &heredable, 0) || !CreatePipe(&out[0], &out[1], &heredable, espacio) ||
      !CreatePipe(&err[0], &err[1], &heredable, espacio)) {
    throw std::runtime_error("CreatePipe");
  }
  // The ends this process keeps are not inherited.
  for (HANDLE h : {in[1], out[0], err[0]}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);

  std::wstring linea;
  anadirArgumento(linea, ancho(programa));
  for (const auto& a : argumentos) anadirArgumento(linea, ancho(a));
  std::wstring bloque = bloqueDeEntorno(entorno);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in[0];
  si.hStdOutput = out[1];
  si.hStdError = err[1];
  PROCESS_INFORMATION pi{};
  const BOOL creado = CreateProcessW(nullptr, linea.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                     bloque.data(), nullptr, &si, &pi);
  for (HANDLE h : {in[0], out[1], err[1]}) CloseHandle(h);
  salida s;
  if (!creado) {
    for (HANDLE h : {in[1], out[0], err[0]}) CloseHandle(h);
    s.codigo = 127;
    return s;
  }
  std::thread escritor([&] {
    DWORD n = 0;
    std::size_t hecho = 0;
    while (hecho < entrada.size() &&
           WriteFile(in[1], entrada.data() + hecho, static_cast<DWORD>(entrada.size() - hecho), &n, nullptr)) {
      hecho += n;
    }
    CloseHandle(in[1]);
  });
  // The pipes are read until the child has ended, not until they close: a
  // helper it started may keep them open long after (Wine's explorer.exe
  // takes the standard error of the process that starts it).
  for (;;) {
    bool leido = recoger(out[0], s.out);
    leido = recoger(err[0], s.err) || leido;
    if (WaitForSingleObject(pi.hProcess, leido ? 0 : 10) == WAIT_OBJECT_0) break;
  }
  recoger(out[0], s.out);
  recoger(err[0], s.err);
  escritor.join();
  DWORD codigo = 0;
  GetExitCodeProcess(pi.hProcess, &codigo);
  s.codigo = static_cast<int>(codigo);
  for (HANDLE h : {out[0], err[0], pi.hProcess, pi.hThread}) CloseHandle(h);
  return s;
}

carpetaTemporal::carpetaTemporal() {
  std::random_device azar;
  for (int intento = 0; intento < 100; ++intento) {
    const auto ruta = std::filesystem::temp_directory_path() / ("velarta-prueba-" + std::to_string(azar()));
    if (CreateDirectoryW(ruta.c_str(), nullptr)) {
      ruta_ = ruta;
      return;
    }
  }
  throw std::runtime_error("CreateDirectoryW");
}

carpetaTemporal::~carpetaTemporal() {
  std::error_code ec;
  std::filesystem::remove_all(ruta_, ec);
}

}  // namespace prueba
