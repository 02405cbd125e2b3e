// What the command line says about itself: `velarta ayuda` (and `--help`),
// and `velarta ayuda ORDEN` for one command. The commands' table here is the
// one list of what the program accepts; the dispatch of main.cpp follows it,
// and a test reads both against each other.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velarta {

struct ordenDeLaLinea {
  std::string_view palabra;  // the command word ("" for the link a browser passes)
  std::string_view uso;      // how it is written
  std::string_view que;      // what it does, one sentence
};

// Every command the program accepts, in the order the help lists them.
std::span<const ordenDeLaLinea> ordenesDeLaLinea();

// The whole help: every command with what it does, the environment variables,
// and where to read more. Ends with a line break.
std::string ayuda();

// The help of one command: for `firmar` and `cofirmar` the formats and the
// options each one admits. Error: "no hay ninguna orden %q: velarta ayuda las
// enumera todas".
resultado_o<std::string> ayudaDe(std::string_view palabra);

}  // namespace velarta
