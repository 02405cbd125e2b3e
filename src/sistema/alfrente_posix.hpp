// A dialog's window on an X display (or XWayland): found by its process,
// kept above the other windows and given the focus, as Windows does with a
// top-most box. Xlib is loaded when a display is opened (dlopen), so the
// program starts and serves where there is no X library at all.
#pragma once

#include <sys/types.h>

#include <memory>

namespace velarta::sistema {

class pantallaX {
 public:
  // The display named by DISPLAY, or null when there is none or no libX11.
  static std::unique_ptr<pantallaX> abrir();
  ~pantallaX();
  pantallaX(const pantallaX&) = delete;
  pantallaX& operator=(const pantallaX&) = delete;

  // The top-level window of process `pid` once it is on screen (mapped and
  // viewable), or 0 while it is not.
  unsigned long ventanaVisible(pid_t pid);

  // Asks the window manager to keep `ventana` above the others and to
  // activate it; without a manager, raises it and gives it the focus.
  void alFrente(unsigned long ventana);

  // When another window titled as Velarta's dialogs are ("Velarta", or
  // "Velarta: " and more) of another process lies at the place of
  // `ventana` (a dialog of another Velarta on the same screen), moves
  // `ventana` down and to the right by a step until none does, so that the
  // two questions are seen as two. Nothing when its place is free.
  void apartar(unsigned long ventana);

  struct funciones;

 private:
  pantallaX() = default;
  const funciones* x_ = nullptr;
  void* pantalla_ = nullptr;  // Display*
};

}  // namespace velarta::sistema
