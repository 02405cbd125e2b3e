// The texts of the command `licencias`.
#pragma once

#include <string_view>

namespace velarta {

// The terms under which Velarta is used.
std::string_view terminosDeUso();

// The notices of the libraries this program is built with.
std::string_view avisosDeBibliotecas();

}  // namespace velarta
