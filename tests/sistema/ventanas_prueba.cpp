// ventanas_prueba.exe: the Windows units of src/sistema called one at a time
// from the command line, so that tests can drive them from outside (a dialog
// answered with xdotool under Xvfb, two processes appending to one log).
//   pregunta TEXTO              "sí" or "no", after the 500 ms rule
//   guardar NOMBRE              the chosen path, or an empty line
//   abrir uno|varios            one chosen path a line
//   avisar TEXTO                "cerrado" once the box is closed
//   marcar RUTA                 marks RUTA, then prints its Zone.Identifier
//                               stream or "sin flujo"
//   anadir RUTA N ETIQUETA      N records "ETIQUETA i …" appended one by one
//   argumentos A…               each argument as read, one a line
//   variable NOMBRE             the variable's value as read
//   configuracion               the per-user configuration folder
//   firmarConCNG CLAVE CADENA FORMATO ENTRADA SALIDA
//                               signs ENTRADA (CAdES, XAdES, PAdES) with the
//                               PEM key CLAVE imported into CNG behind a
//                               claveWindows, the chain the certificates of
//                               the PEM file CADENA (signer first), into SALIDA
//   sinFlujos PROGRAMA A…       starts PROGRAMA with no standard handles at
//                               all (as cmd.exe starts a windowed program),
//                               waits, and ends with its exit status
//   escritorio                  joins the desktop, prints "listo" and waits
//                               until it is ended: the Windows pass keeps one
//                               for its whole run, so that Wine's explorer.exe
//                               is started here, with no test's pipes, and
//                               stays (it ends a second after its last user)
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/archivo.hpp"
#include "general/general.hpp"
#include "p12/almacen.hpp"
#include "p12/identidad.hpp"
// After the portable headers: wincrypt.h defines X509_NAME, which they name.
#include <windows.h>

#include "sistema/almacen_windows.hpp"
#include "sistema/apoyo_cng.hpp"
#include "sistema/preguntar.hpp"
#include "sistema/sistema.hpp"

namespace {

void linea(const std::string& s) {
  const std::string l = s + "\n";
  std::fwrite(l.data(), 1, l.size(), stdout);
}

std::string flujoDeZona(const std::string& ruta) {
  const std::filesystem::path flujo = velarta::rutaDeTexto(ruta + ":Zone.Identifier");
  const HANDLE h = CreateFileW(flujo.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "sin flujo";
  std::string s(256, '\0');
  DWORD n = 0;
  ReadFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
  CloseHandle(h);
  s.resize(n);
  return s;
}

int anadir(const std::string& ruta, int n, const std::string& etiqueta) {
  const velarta::disco d = velarta::sistema::discoDelSistema();
  // Records longer than a pipe's atomic size, so a torn write would show.
  const std::string relleno(6000, 'x');
  for (int i = 0; i < n; ++i) {
    const auto r = d.anadir(velarta::rutaDeTexto(ruta), etiqueta + " " + std::to_string(i) + " " + relleno + "\n");
    if (!r) {
      linea(r.error().texto());
      return 1;
    }
  }
  return 0;
}

// A signature whose every signing step goes through NCryptSignHash.
int firmarConCNG(const std::vector<std::string>& a) {
  const auto clave = velarta::leerArchivo(velarta::rutaDeTexto(a[1]));
  const auto cadena = velarta::leerArchivo(velarta::rutaDeTexto(a[2]));
  const auto datos = velarta::leerArchivo(velarta::rutaDeTexto(a[4]));
  if (!clave || !cadena || !datos) {
    linea("no se pueden leer los archivos");
    return 1;
  }
  SECURITY_STATUS estado = 0;
  const NCRYPT_KEY_HANDLE h = prueba::importarEnCNG(*clave, estado);
  if (h == 0) {
    linea("NCryptImportKey: " + velarta::errorDeWindows(static_cast<unsigned long>(estado)).texto());
    return 1;
  }
  velarta::firmante f;
  for (const auto& bloque : velarta::bloquesPEM(*cadena)) {
    auto c = velarta::certificado::deDER(bloque);
    if (!c) return linea(c.error().texto()), 1;
    f.cadena.push_back(std::move(*c));
  }
  if (f.cadena.empty()) return linea("CADENA sin certificados"), 1;
  f.clave = std::make_shared<velarta::claveWindows>(f.cadena.front().clavePublicaDER(), velarta::claveDeCNG(h));
  velarta::orden o{"sign", a[3], "SHA256withRSA", {}, *datos};
  o.normalizar();
  const auto firmado = velarta::firmar(f, std::chrono::system_clock::now(), o);
  if (!firmado) return linea(firmado.error().texto()), 1;
  const auto escrito =
      velarta::escribirArchivo(velarta::sistema::discoDelSistema(), velarta::rutaDeTexto(a[5]), *firmado);
  if (!escrito) return linea(escrito.error().texto()), 1;
  linea("firmado");
  return 0;
}

int sinFlujos(const std::vector<std::string>& a) {
  std::wstring linea;
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (!linea.empty()) linea += L' ';
    linea += L'"' + velarta::anchoDe(a[i]) + L'"';
  }
  STARTUPINFOW inicio{};
  inicio.cb = sizeof inicio;
  inicio.dwFlags = STARTF_USESTDHANDLES;  // and every handle null
  PROCESS_INFORMATION p{};
  if (!CreateProcessW(nullptr, linea.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &inicio, &p)) {
    ::linea("CreateProcessW: " + velarta::errorDeWindows(GetLastError()).texto());
    return 1;
  }
  const velarta::manija hilo(p.hThread), proceso(p.hProcess);
  WaitForSingleObject(p.hProcess, INFINITE);
  DWORD estado = 0;
  GetExitCodeProcess(p.hProcess, &estado);
  return static_cast<int>(estado);
}

int ejecutar(const std::vector<std::string>& a) {
  const velarta::ventanas& v = velarta::escritorio();
  const std::string orden = a.empty() ? "" : a[0];
  if (orden == "pregunta" && a.size() == 2)
    linea(v.pregunta(a[1]) ? "sí" : "no");
  else if (orden == "guardar" && a.size() == 2)
    linea(v.guardar(a[1]));
  else if (orden == "abrir" && a.size() == 2) {
    for (const auto& r : v.abrir(a[1] == "varios")) linea(r);
  } else if (orden == "avisar" && a.size() == 2) {
    v.avisar(a[1]);
    linea("cerrado");
  } else if (orden == "marcar" && a.size() == 2) {
    v.marcar(a[1]);
    linea(flujoDeZona(a[1]));
  } else if (orden == "anadir" && a.size() == 4)
    return anadir(a[1], std::stoi(a[2]), a[3]);
  else if (orden == "argumentos") {
    for (std::size_t i = 1; i < a.size(); ++i) linea(a[i]);
  } else if (orden == "variable" && a.size() == 2)
    linea(velarta::sistema::variable(a[1].c_str()));
  else if (orden == "configuracion" && a.size() == 1) {
    const auto c = velarta::sistema::carpetaDeConfiguracion();
    const std::u8string u = c ? c->u8string() : std::u8string();
    linea(c ? std::string(u.begin(), u.end()) : "error: " + c.error().texto());
  } else if (orden == "firmarConCNG" && a.size() == 6) {
    return firmarConCNG(a);
  } else if (orden == "sinFlujos" && a.size() >= 2) {
    return sinFlujos(a);
  } else if (orden == "escritorio" && a.size() == 1) {
    GetDesktopWindow();  // under Wine, starts explorer.exe /desktop if none runs
    linea("listo");
    std::fflush(stdout);
    Sleep(INFINITE);
  } else {
    linea(
        "uso: ventanas_prueba pregunta|guardar|abrir|avisar|marcar|anadir|argumentos|variable|configuracion|"
        "firmarConCNG|sinFlujos|escritorio");
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  velarta::sistema::flujosBinarios();
  const int codigo = ejecutar(velarta::sistema::argumentos(argc, argv));
  std::fflush(stdout);
  return codigo;
}
