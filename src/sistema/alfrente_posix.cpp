// The dialog's window through Xlib, taken from the system at run time: only
// the handful of calls below, over the EWMH properties every current window
// manager keeps (_NET_CLIENT_LIST, _NET_WM_PID, _NET_WM_STATE_ABOVE,
// _NET_ACTIVE_WINDOW, _NET_WM_NAME, _NET_MOVERESIZE_WINDOW).
#include "sistema/alfrente_posix.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>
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
  decltype(&XTranslateCoordinates) traducir;
  decltype(&XMoveWindow) mover;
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
    tomar(x->traducir, "XTranslateCoordinates");
    tomar(x->mover, "XMoveWindow");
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

// A window's text property of type `tipo` (8-bit items), "" when absent.
std::string texto(const pantallaX::funciones& x, Display* d, Window w, Atom nombre, Atom tipo) {
  Atom real = 0;
  int formato = 0;
  unsigned long n = 0, resto = 0;
  unsigned char* datos = nullptr;
  std::string r;
  if (x.propiedad(d, w, nombre, 0, 1024, False, tipo, &real, &formato, &n, &resto, &datos) == Success &&
      datos != nullptr) {
    if (real == tipo && formato == 8) r.assign(reinterpret_cast<const char*>(datos), n);
    x.liberar(datos);
  }
  return r;
}

// The client windows: the manager's list; without a manager, the root's
// children and their children (the frames of one that keeps no list).
std::vector<unsigned long> clientes(const pantallaX::funciones& x, Display* d) {
  const Window raiz = x.raiz(d);
  std::vector<unsigned long> candidatas = valores(x, d, raiz, x.atomo(d, "_NET_CLIENT_LIST", False), XA_WINDOW);
  if (!candidatas.empty()) return candidatas;
  Window r = 0, padre = 0, *hijos = nullptr;
  unsigned int n = 0;
  if (x.arbol(d, raiz, &r, &padre, &hijos, &n) != 0 && hijos != nullptr) {
    for (unsigned int i = 0; i < n; ++i) {
      candidatas.push_back(hijos[i]);
      Window* nietos = nullptr;
      unsigned int m = 0;
      if (x.arbol(d, hijos[i], &r, &padre, &nietos, &m) != 0 && nietos != nullptr) {
        candidatas.insert(candidatas.end(), nietos, nietos + m);
        x.liberar(nietos);
      }
    }
    x.liberar(hijos);
  }
  return candidatas;
}

bool visible(const pantallaX::funciones& x, Display* d, Window w) {
  XWindowAttributes a{};
  return x.atributos(d, w, &a) != 0 && a.map_state == IsViewable;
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
  const Atom pidDe = x_->atomo(d, "_NET_WM_PID", False);
  for (const unsigned long w : clientes(*x_, d)) {
    const auto suyo = valores(*x_, d, w, pidDe, XA_CARDINAL);
    if (suyo.empty() || static_cast<pid_t>(suyo.front()) != pid) continue;
    if (visible(*x_, d, w)) return w;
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

namespace {

// The step between two dialogs at one place: enough to see the title bar
// of the one below. Two questions that close enough count as at one place.
constexpr int kPaso = 32;
// Bounds the walk when many dialogs are open.
constexpr int kPasosMaximos = 8;

struct punto {
  int x = 0, y = 0;
};

// The window's corner on the screen (its contents, without the frame).
punto esquina(const pantallaX::funciones& x, Display* d, Window w) {
  punto p;
  Window hijo = 0;
  x.traducir(d, w, x.raiz(d), 0, 0, &p.x, &p.y, &hijo);
  return p;
}

bool esDeVelarta(const pantallaX::funciones& x, Display* d, Window w) {
  std::string titulo = texto(x, d, w, x.atomo(d, "_NET_WM_NAME", False), x.atomo(d, "UTF8_STRING", False));
  if (titulo.empty()) titulo = texto(x, d, w, XA_WM_NAME, XA_STRING);
  return titulo == "Velarta" || titulo.starts_with("Velarta: ");
}

}  // namespace

void pantallaX::apartar(unsigned long ventana) {
  auto* d = static_cast<Display*>(pantalla_);
  const Atom pidDe = x_->atomo(d, "_NET_WM_PID", False);
  const auto suyo = valores(*x_, d, ventana, pidDe, XA_CARDINAL);
  // The corners of the other Velarta dialogs on screen.
  std::vector<punto> otras;
  for (const unsigned long w : clientes(*x_, d)) {
    if (w == ventana || !visible(*x_, d, w) || !esDeVelarta(*x_, d, w)) continue;
    const auto deOtro = valores(*x_, d, w, pidDe, XA_CARDINAL);
    if (!suyo.empty() && !deOtro.empty() && deOtro.front() == suyo.front()) continue;
    otras.push_back(esquina(*x_, d, w));
  }
  const punto antes = esquina(*x_, d, ventana);
  punto p = antes;
  for (int paso = 0; paso < kPasosMaximos; ++paso) {
    bool tapada = false;
    for (const punto& o : otras) {
      if (std::abs(o.x - p.x) < kPaso / 2 && std::abs(o.y - p.y) < kPaso / 2) tapada = true;
    }
    if (!tapada) break;
    p.x += kPaso;
    p.y += kPaso;
  }
  if (p.x == antes.x && p.y == antes.y) return;
  const Window raiz = x_->raiz(d);
  if (valores(*x_, d, raiz, x_->atomo(d, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW).empty()) {
    x_->mover(d, ventana, p.x, p.y);
  } else {
    // EWMH §4.3: StaticGravity, so x and y are where the contents go; x and
    // y given (bits 8 and 9); from a pager (2 in bits 12-13), as alFrente.
    constexpr long kEstatica = 10;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = ventana;
    e.xclient.message_type = x_->atomo(d, "_NET_MOVERESIZE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = kEstatica | (1L << 8) | (1L << 9) | (2L << 12);
    e.xclient.data.l[1] = p.x;
    e.xclient.data.l[2] = p.y;
    x_->enviar(d, raiz, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }
  x_->vaciar(d);
}

}  // namespace velarta::sistema
