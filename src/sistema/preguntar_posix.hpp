// The dialogs of the user's certificates on systems other than Windows: the
// PIN or password of a token and the choice among several certificates,
// through zenity (preguntar_posix.cpp). Included only by *_posix.cpp files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "sistema/almacen_posix.hpp"

namespace velarta {

// Asks for a secret with `texto` in a password box (zenity's entry with its
// text hidden); without a screen, on the controlling terminal with echo off
// when standard input is one. The secret as typed; cancelado() when the user
// closed the box; "no hay pantalla ni terminal en los que pedir el PIN" when
// nobody can be asked. The secret is never written anywhere; the buffers it
// passed through are wiped.
resultado_o<std::string> pedirSecreto(std::string_view texto);

// The choice of certificate (zenity's list: titular, emisor, caduca, origen):
// the index of the chosen row, none when cancelled or when nobody can be asked.
std::optional<std::size_t> elegirCertificado(const std::vector<filaDeEleccion>& filas);

}  // namespace velarta
