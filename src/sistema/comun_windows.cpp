/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into messages. Both
 * conversions measure first and then fill a string of that size; the error path uses the UTF-16 to
 * UTF-8 one for the system's text.
 */
#include "sistema/comun_windows.hpp"

#include <climits>
#include <cstdio>

#include "base/causas.hpp"
#include "base/texto.hpp"

namespace velarta {

std::wstring anchoDe(std::string_view texto) {
  // The API takes an int length and fails on zero, so both cases stop here.
  if (texto.empty() || texto.size() > INT_MAX) return {};
  // With an explicit length, n counts no terminator: "ñ", two bytes, gives 1.
  const int n = MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring salida(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), salida.data(), n);
  return salida;
}

std::string utf8De(std::wstring_view texto) {
  if (texto.empty() || texto.size() > INT_MAX) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string salida(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), salida.data(), n, nullptr, nullptr);
  return salida;
}

error errorDeWindows(unsigned long codigo) {
  if (const char* conocida = causaConocidaDeWindows(codigo)) return error(conocida);
  // FormatMessageW, not the C++ library's text: that one is in the ANSI code
  // page, and knows nothing of CNG's codes.
  wchar_t* texto = nullptr;
  // IGNORE_INSERTS leaves marks such as %1 as they are, since no arguments are passed.
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(codigo), 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
  // Frees the system's buffer on every return; after a failed call it holds null and frees
  // nothing.
  const memoriaLocal<wchar_t> propio(texto);
  std::string mensaje = n > 0 && texto != nullptr ? utf8De(std::wstring_view(texto, n)) : std::string();
  // System messages usually end in ".\r\n", which would split the text from the code appended
  // below.
  while (!mensaje.empty() &&
         (mensaje.back() == '\n' || mensaje.back() == '\r' || mensaje.back() == ' ' || mensaje.back() == '.')) {
    mensaje.pop_back();
  }
  if (mensaje.empty()) return error(formato("error de Windows 0x%08lx", codigo));
  return error(formato("%s (código 0x%08lx)", mensaje.c_str(), codigo));
}

}  // namespace velarta
