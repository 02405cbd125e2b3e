// What the program asks or tells the user on the desktop, as one table of
// callbacks, so that the logic never calls a windowing system directly and
// tests can put their own table in its place. The platform fills it
// (sistema/preguntar.hpp); the two file operations built on it, the 500 ms
// rule of questions and the reading of the common dialog's buffer are the
// same everywhere and live here.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/archivo.hpp"
#include "base/error.hpp"

namespace velarta {

// The files a page asked to load: display names and contents, same order.
struct archivosLeidos {
  std::vector<std::string> nombres;
  std::vector<std::string> contenidos;
};

// "Three refusals, then stop asking": whoever the user turned down three
// times in a row (a page, an assistant) is not asked again in this run.
class cuentaDeNegativas final {
 public:
  static constexpr int kMaximas = 3;
  bool agotada() const { return seguidas_ >= kMaximas; }
  // One more answer: a refusal adds to the run, anything else ends it.
  void anotar(bool rechazada) { seguidas_ = rechazada ? seguidas_ + 1 : 0; }

 private:
  int seguidas_ = 0;
};

struct ventanas {
  std::function<bool(std::string_view texto)> pregunta;         // yes or no
  std::function<std::string(std::string_view nombre)> guardar;  // full path, "" when cancelled
  std::function<std::vector<std::string>(bool varios)> abrir;   // full paths, empty when cancelled
  std::function<void(std::string_view texto)> avisar;           // error notice, waits for the user
  std::function<void(std::string_view ruta)> marcar;            // downloaded-from-the-Internet mark
  disco archivos;                                               // how guardarEn writes the chosen file
  std::function<void(std::string_view texto)> informar;         // information notice, waits for the user
  // Takes every dialog on screen away (a question reads as no, a chooser as
  // cancelled) and shows none from then on: whoever asked has gone.
  std::function<void()> retirar;

  // Good news, not an error: `texto` as an information notice, or as the
  // error notice for a table without one (a stand-in); nothing without either.
  void anunciar(std::string_view texto) const;

  // Asks where to save `datos`, proposing `nombre`, writes the file whole
  // (0600 when new) and marks it. Errors: cancelado() when no place was
  // chosen; privado("no se ha podido guardar el archivo: %w") when the write
  // failed, in which case the file is not marked.
  resultado_o<void> guardarEn(std::string_view nombre, std::string_view datos) const;

  // Asks for one file, or several when `varios`, and reads each whole in the
  // chooser's order. A display name is the base name with every ":" and "|"
  // turned into "_" (they separate names and contents in a page's answer).
  // Errors: cancelado() when nothing was chosen; privado("no se ha podido
  // leer el archivo: %w") at the first file that cannot be read, and nothing
  // else is returned.
  resultado_o<archivosLeidos> leer(bool varios) const;
};

// A yes counts only when given more than this long after the question
// appeared, so that a key pressed for something else does not accept it.
inline constexpr std::chrono::milliseconds kReaccionMinima{500};

// Shows a question with `mostrar` (true when the user accepted) until it is
// declined, or accepted more than kReaccionMinima after it was shown; an
// acceptance that came sooner shows it again. `ahora` is the clock (the
// steady clock when not given).
bool preguntarSinPrisa(const std::function<bool()>& mostrar,
                       const std::function<std::chrono::steady_clock::time_point()>& ahora);
bool preguntarSinPrisa(const std::function<bool()>& mostrar);

// One showing of a question that knows when its box appeared on screen,
// which can be well after it was asked for (the first window of a process).
struct respuestaCronometrada {
  bool aceptada = false;
  std::chrono::steady_clock::time_point aparecio;
};

// The same rule counted from the instant each box appeared.
bool preguntarSinPrisa(const std::function<respuestaCronometrada()>& mostrar,
                       const std::function<std::chrono::steady_clock::time_point()>& ahora);

// Longest proposed name of a file dialog, in UTF-16 units with the
// terminating zero (MAX_PATH).
inline constexpr std::size_t kNombreMaximo = 260;

// Whether `nombre` (UTF-8) can be proposed to a file dialog: no zero
// character, and at most kNombreMaximo UTF-16 units with the terminator. A
// name that does not fit shows no dialog, which reads as a cancellation.
bool nombreAdmitido(std::string_view nombre);

// The paths in the buffer a Windows common file dialog filled: zero-terminated
// strings up to the first empty one or the buffer's end. With one file, or
// when several were not allowed, the first string is the full path; with
// several, the first is the folder and each following one a file name in it,
// and the result is each name joined to the folder with "\", in order.
template <class Caracter>
std::vector<std::basic_string<Caracter>> rutas(std::basic_string_view<Caracter> buffer, bool varios) {
  std::vector<std::basic_string<Caracter>> partes;
  std::size_t i = 0;
  while (i < buffer.size() && buffer[i] != Caracter(0)) {
    std::size_t fin = i;
    while (fin < buffer.size() && buffer[fin] != Caracter(0)) ++fin;
    partes.emplace_back(buffer.substr(i, fin - i));
    i = fin + 1;
    if (!varios) break;
  }
  if (partes.size() <= 1) return partes;
  std::vector<std::basic_string<Caracter>> unidas;
  const std::basic_string<Caracter>& carpeta = partes[0];
  // A folder at a drive's root comes with its backslash ("C:\").
  const bool conBarra = carpeta.back() == Caracter('\\');
  for (std::size_t k = 1; k < partes.size(); ++k) {
    unidas.push_back(conBarra ? carpeta + partes[k] : carpeta + Caracter('\\') + partes[k]);
  }
  return unidas;
}

}  // namespace velarta
