#include "windows/preguntar.hpp"

#include <cstdio>

namespace velarta {

// Without a screen nobody can be asked: a question reads as no, a chooser as
// cancelled, and a notice goes to standard error.
const ventanas& escritorio() {
  static const ventanas tabla{
      [](std::string_view) { return false; },
      [](std::string_view) { return std::string(); },
      [](bool) { return std::vector<std::string>(); },
      [](std::string_view texto) { std::fprintf(stderr, "%.*s\n", static_cast<int>(texto.size()), texto.data()); },
      [](std::string_view) {},
  };
  return tabla;
}

}  // namespace velarta
