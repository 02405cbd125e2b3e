// The desktop table (`ventanas`) of this system.
//
// Windows (preguntar_windows.cpp): message boxes and the common file dialogs.
// Other systems (preguntar_posix.cpp): zenity found on PATH when a display is
// present, its window kept above the others and focused on X (the half second
// of a question counted from when it is on screen), taken away by `retirar`;
// without a display a question reads as no, a chooser as cancelled, and a
// notice is written to standard error.
#pragma once

#include "general/ventanas.hpp"

namespace velarta {

// The process-wide table of this system. On systems other than Windows it
// looks at the environment (DISPLAY, WAYLAND_DISPLAY, PATH) on every call, so
// a screen that appears or goes away is noticed.
const ventanas& escritorio();

// Whether someone can be asked on a screen: always on Windows; elsewhere when
// DISPLAY or WAYLAND_DISPLAY is set and zenity is found on PATH.
bool hayPantalla();

}  // namespace velarta
