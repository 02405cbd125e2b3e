// What the program asks or tells the user on the desktop, as one table of
// callbacks, so that the logic never calls a windowing system directly and
// tests can put their own table in its place.
//
// Windows (preguntar_windows.cpp): message boxes and the common file dialogs.
// Other systems (preguntar_posix.cpp): zenity found on PATH when a display is
// present; without one a question reads as no, a chooser as cancelled, and a
// notice is written to standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velarta {

struct ventanas {
  std::function<bool(std::string_view texto)> pregunta;        // yes or no
  std::function<std::string(std::string_view nombre)> guardar;  // full path, "" when cancelled
  std::function<std::vector<std::string>(bool varios)> abrir;   // full paths, empty when cancelled
  std::function<void(std::string_view texto)> avisar;           // error notice, waits for the user
  std::function<void(std::string_view ruta)> marcar;            // downloaded-from-the-Internet mark
};

// The process-wide table of this system.
const ventanas& escritorio();

}  // namespace velarta
