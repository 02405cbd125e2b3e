// The dialog's window through Xlib, taken from the system at run time: only
// the handful of calls below, over the EWMH properties every current window
// manager keeps (_NET_CLIENT_LIST, _NET_WM_PID, _NET_WM_STATE_ABOVE,
// _NET_ACTIVE_WINDOW).
#include "sistema/alfrente_posix.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>
#include <vector>

namespace velarta::sistema {

struct pantallaX::funciones {
  decltype(&XOpenDisplay) abrir;
  decltype(&XCloseDisplay) cerrar;
  decltype(&XDefaultRootWindow) raiz;
  decltype(&XInternAtom) atomo;
  decltype(&XGetWindowProperty) propiedad;
  decltype(&XFree) liberar;
  decltype(&XQueryTree) arbol;
  decltype(&XGetWindowAttributes) atributos;
  decltype(&XSendEvent) enviar;
  decltype(&XRaiseWindow) subir;
  decltype(&XSetInputFocus) enfocar;
  decltype(&XFlush) vaciar;
  decltype(&XSetErrorHandler) errores;
};

namespace {

// A window that goes while it is looked at gives BadWindow: ignored, where
// Xlib's default handler would end the process.
int sinErrores(Display*, XErrorEvent*) { return 0; }

// Loaded once for the process; null when the library or a call is missing.
const pantallaX::funciones* cargar() {
  static const pantallaX::funciones* const f = []() -> const pantallaX::funciones* {
    void* lib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    auto* x = new pantallaX::funciones{};
    bool completa = true;
    auto tomar = [&](auto& destino, const char* nombre) {
      destino = reinterpret_cast<std::remove_reference_t<decltype(destino)>>(::dlsym(lib, nombre));
      completa = completa && destino != nullptr;
    };
    tomar(x->abrir, "XOpenDisplay");
    tomar(x->cerrar, "XCloseDisplay");
    tomar(x->raiz, "XDefaultRootWindow");
    tomar(x->atomo, "XInternAtom");
    tomar(x->propiedad, "XGetWindowProperty");
    tomar(x->liberar, "XFree");
    tomar(x->arbol, "XQueryTree");
    tomar(x->atributos, "XGetWindowAttributes");
    tomar(x->enviar, "XSendEvent");
    tomar(x->subir, "XRaiseWindow");
    tomar(x->enfocar, "XSetInputFocus");
    tomar(x->vaciar, "XFlush");
    tomar(x->errores, "XSetErrorHandler");
    if (!completa) return nullptr;
    x->errores(sinErrores);
    return x;
  }();
  return f;
}

// The 32-bit items of a window's property (Xlib hands them as longs).
std::vector<unsigned long> valores(const pantallaX::funciones& x, Display* d, Window w, Atom nombre, Atom tipo) {
  Atom real = 0;
  int formato = 0;
  unsigned long n = 0, resto = 0;
  unsigned char* datos = nullptr;
  std::vector<unsigned long> r;
  if (x.propiedad(d, w, nombre, 0, 65536, False, tipo, &real, &formato, &n, &resto, &datos) == Success &&
      datos != nullptr) {
    if (real == tipo && formato == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(datos);
      r.assign(items, items + n);
    }
    x.liberar(datos);
  }
  return r;
}

void mensaje(const pantallaX::funciones& x, Display* d, Window w, Atom tipo, long a, long b) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = tipo;
  e.xclient.format = 32;
  e.xclient.data.l[0] = a;
  e.xclient.data.l[1] = b;
  e.xclient.data.l[2] = 0;
  // Source 2: a pager, whose requests a manager follows without its
  // focus-stealing rules (the user is waiting for this window).
  e.xclient.data.l[3] = 2;
  x.enviar(d, x.raiz(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

}  // namespace

std::unique_ptr<pantallaX> pantallaX::abrir() {
  const char* nombre = std::getenv("DISPLAY");
  if (nombre == nullptr || *nombre == '\0') return nullptr;
  const funciones* x = cargar();
  if (x == nullptr) return nullptr;
  Display* d = x->abrir(nombre);
  if (d == nullptr) return nullptr;
  std::unique_ptr<pantallaX> p(new pantallaX());
  p->x_ = x;
  p->pantalla_ = d;
  return p;
}

pantallaX::~pantallaX() {
  if (pantalla_ != nullptr) x_->cerrar(static_cast<Display*>(pantalla_));
}

unsigned long pantallaX::ventanaVisible(pid_t pid) {
  auto* d = static_cast<Display*>(pantalla_);
  const Window raiz = x_->raiz(d);
  const Atom pidDe = x_->atomo(d, "_NET_WM_PID", False);
  // The manager's list of client windows; without a manager, the root's
  // children and their children (the frames of one that keeps no list).
  std::vector<unsigned long> candidatas = valores(*x_, d, raiz, x_->atomo(d, "_NET_CLIENT_LIST", False), XA_WINDOW);
  if (candidatas.empty()) {
    Window r = 0, padre = 0, *hijos = nullptr;
    unsigned int n = 0;
    if (x_->arbol(d, raiz, &r, &padre, &hijos, &n) != 0 && hijos != nullptr) {
      for (unsigned int i = 0; i < n; ++i) {
        candidatas.push_back(hijos[i]);
        Window* nietos = nullptr;
        unsigned int m = 0;
        if (x_->arbol(d, hijos[i], &r, &padre, &nietos, &m) != 0 && nietos != nullptr) {
          candidatas.insert(candidatas.end(), nietos, nietos + m);
          x_->liberar(nietos);
        }
      }
      x_->liberar(hijos);
    }
  }
  for (const unsigned long w : candidatas) {
    const auto suyo = valores(*x_, d, w, pidDe, XA_CARDINAL);
    if (suyo.empty() || static_cast<pid_t>(suyo.front()) != pid) continue;
    XWindowAttributes a{};
    if (x_->atributos(d, w, &a) != 0 && a.map_state == IsViewable) return w;
  }
  return 0;
}

void pantallaX::alFrente(unsigned long ventana) {
  auto* d = static_cast<Display*>(pantalla_);
  const Window raiz = x_->raiz(d);
  const bool conGestor = !valores(*x_, d, raiz, x_->atomo(d, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW).empty();
  if (conGestor) {
    constexpr long kAnadir = 1;
    mensaje(*x_, d, ventana, x_->atomo(d, "_NET_WM_STATE", False), kAnadir,
            static_cast<long>(x_->atomo(d, "_NET_WM_STATE_ABOVE", False)));
    mensaje(*x_, d, ventana, x_->atomo(d, "_NET_ACTIVE_WINDOW", False), 2, CurrentTime);
  }
  x_->subir(d, ventana);
  if (!conGestor) x_->enfocar(d, ventana, RevertToParent, CurrentTime);
  x_->vaciar(d);
}

}  // namespace velarta::sistema
