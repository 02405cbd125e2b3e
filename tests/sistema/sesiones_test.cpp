// The sessions of the web road between processes, on the system's own file
// steps: the lock (flock here, a file without sharing on Windows), the mark
// of a served session, and what a process that died leaves.
#include "general/sesiones.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#ifndef _WIN32
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/apoyo.hpp"
#include "sistema/sistema.hpp"

namespace {

namespace fs = std::filesystem;
using velarta::estadoDeSesion;
using velarta::sesionDePagina;

std::set<std::string> nombresEn(const fs::path& carpeta) {
  std::set<std::string> r;
  std::error_code ec;
  for (fs::directory_iterator i(carpeta, ec), fin; !ec && i != fin; i.increment(ec)) {
    r.insert(i->path().filename().string());
  }
  return r;
}

TEST(Cerrojo, UnoSoloLoTieneYSuArchivoSeVaConEl) {
  const velarta::disco d = velarta::sistema::discoDelSistema();
  ASSERT_TRUE(d.tomarCerrojo);
  prueba::carpetaTemporal t;
  const fs::path ruta = t / "x.cerrojo";
  auto primero = d.tomarCerrojo(ruta);
  ASSERT_TRUE(primero.has_value()) << primero.error().texto();
  ASSERT_NE(*primero, nullptr);
  EXPECT_TRUE(fs::exists(ruta));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(ruta.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  // Another holder, in this process as in another.
  auto segundo = d.tomarCerrojo(ruta);
  ASSERT_TRUE(segundo.has_value()) << segundo.error().texto();
  EXPECT_EQ(*segundo, nullptr);
  primero->reset();
  EXPECT_FALSE(fs::exists(ruta));
  auto tercero = d.tomarCerrojo(ruta);
  ASSERT_TRUE(tercero.has_value()) << tercero.error().texto();
  EXPECT_NE(*tercero, nullptr);
}

TEST(SesionDePagina, LaQueOtroTieneLaQueSeAtendioYLaNueva) {
  const velarta::disco d = velarta::sistema::discoDelSistema();
  prueba::carpetaTemporal t;
  const auto ahora = std::chrono::system_clock::now();
  {
    const auto primera = sesionDePagina::tomar(d, t.ruta(), "sesion-de-la-pagina", ahora);
    EXPECT_EQ(primera.estado(), estadoDeSesion::libre);
    // The browser starts Velarta again with the same link.
    EXPECT_EQ(sesionDePagina::tomar(d, t.ruta(), "sesion-de-la-pagina", ahora).estado(), estadoDeSesion::ocupada);
    EXPECT_EQ(sesionDePagina::tomar(d, t.ruta(), "sesion-de-otra-pagina", ahora).estado(), estadoDeSesion::libre);
    primera.marcarAtendida();
  }
  // The first has ended after serving its page; a double click starts another.
  EXPECT_EQ(sesionDePagina::tomar(d, t.ruta(), "sesion-de-la-pagina", ahora).estado(), estadoDeSesion::atendida);
  EXPECT_EQ(sesionDePagina::tomar(d, t.ruta(), "sesion-de-otra-pagina", ahora).estado(), estadoDeSesion::libre);
  // A day later the mark has gone with the cleaning of another start.
  const auto manana = ahora + velarta::kVidaDeMarca + std::chrono::minutes(1);
  EXPECT_EQ(sesionDePagina::tomar(d, t.ruta(), "sesion-de-una-tercera", manana).estado(), estadoDeSesion::libre);
  EXPECT_EQ(sesionDePagina::tomar(d, t.ruta(), "sesion-de-la-pagina", manana).estado(), estadoDeSesion::libre);
  // Nothing is left but what is held (nothing now).
  EXPECT_TRUE(nombresEn(t / "sesiones").empty()) << *nombresEn(t / "sesiones").begin();
}

// Whatever the link carries, the files are two fixed names inside the folder.
TEST(SesionDePagina, ElEnlaceNoEligeLaRuta) {
  const velarta::disco d = velarta::sistema::discoDelSistema();
  prueba::carpetaTemporal t;
  EXPECT_EQ(velarta::nombreDeSesion("abc"), "ba7816bf8f01cfea414140de5dae2223");  // SHA-256("abc")
  const std::string sesiones[] = {
      "../../fuera",          "/etc/passwd",  "..\\..\\fuera",        "con", "a/b", "a_b",
      std::string(5000, 's'), "sesión\n\t*?", std::string("a\0b", 3),
  };
  std::set<std::string> vistos;
  for (const std::string& s : sesiones) {
    SCOPED_TRACE(s.substr(0, 20));
    const auto tomada = sesionDePagina::tomar(d, t.ruta(), s, std::chrono::system_clock::now());
    ASSERT_EQ(tomada.estado(), estadoDeSesion::libre);
    tomada.marcarAtendida();
    const std::string nombre = velarta::nombreDeSesion(s);
    EXPECT_EQ(nombre.size(), 32u);
    EXPECT_EQ(nombre.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(vistos.insert(nombre).second);
    EXPECT_TRUE(fs::exists(t / "sesiones" / (nombre + ".atendida")));
  }
  // Only the folder in the data folder, and in it one mark per session.
  EXPECT_EQ(nombresEn(t.ruta()), std::set<std::string>{"sesiones"});
  EXPECT_EQ(nombresEn(t / "sesiones").size(), std::size(sesiones));
}

// No lock step (a stand-in) or no session (the legacy protocol): nothing kept.
TEST(SesionDePagina, SinCerrojoNiSesionNoSeGuardaNada) {
  prueba::carpetaTemporal t;
  velarta::disco sinPaso = velarta::sistema::discoDelSistema();
  sinPaso.tomarCerrojo = nullptr;
  const struct {
    const char* nombre;
    velarta::disco d;
    std::string sesion;
  } casos[] = {
      {"sin cerrojo", sinPaso, "sesion-de-la-pagina"},
      {"sin sesión", velarta::sistema::discoDelSistema(), ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto a = sesionDePagina::tomar(c.d, t.ruta(), c.sesion, std::chrono::system_clock::now());
    const auto b = sesionDePagina::tomar(c.d, t.ruta(), c.sesion, std::chrono::system_clock::now());
    EXPECT_EQ(a.estado(), estadoDeSesion::libre);
    EXPECT_EQ(b.estado(), estadoDeSesion::libre);
    a.marcarAtendida();
    EXPECT_EQ(sesionDePagina::tomar(c.d, t.ruta(), c.sesion, std::chrono::system_clock::now()).estado(),
              estadoDeSesion::libre);
  }
  EXPECT_FALSE(fs::exists(t / "sesiones" / (velarta::nombreDeSesion("sesion-de-la-pagina") + ".atendida")));
}

TEST(SesionDePagina, LoQueDejaUnProcesoMuertoSeLimpia) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows borra el archivo del cerrojo con el proceso: no queda nada que limpiar";
#else
  const velarta::disco d = velarta::sistema::discoDelSistema();
  prueba::carpetaTemporal t;
  const pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    // Killed while it serves: no destructor runs.
    const auto s = sesionDePagina::tomar(d, t.ruta(), "sesion-del-muerto", std::chrono::system_clock::now());
    if (s.estado() == estadoDeSesion::libre) ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int estado = 0;
  ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
  ASSERT_TRUE(WIFSIGNALED(estado));
  const std::string muerto = velarta::nombreDeSesion("sesion-del-muerto") + ".cerrojo";
  ASSERT_EQ(nombresEn(t / "sesiones"), std::set<std::string>{muerto});
  {
    // Another session's start removes it; its own lock is all that is there.
    const auto otra = sesionDePagina::tomar(d, t.ruta(), "sesion-de-otra", std::chrono::system_clock::now());
    EXPECT_EQ(otra.estado(), estadoDeSesion::libre);
    EXPECT_EQ(nombresEn(t / "sesiones"), std::set<std::string>{velarta::nombreDeSesion("sesion-de-otra") + ".cerrojo"});
  }
  // The dead one's session is free again.
  EXPECT_EQ(sesionDePagina::tomar(d, t.ruta(), "sesion-del-muerto", std::chrono::system_clock::now()).estado(),
            estadoDeSesion::libre);
  struct stat st {};
  ASSERT_EQ(::stat((t / "sesiones").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

}  // namespace
