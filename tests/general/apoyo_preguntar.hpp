// The scripted zenity of tests/datos_zenity, put first on PATH of this test
// process with a display named, so the real desktop table of this system
// talks to it. Each test tells it how to answer each call and reads back the
// arguments every call was given.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/apoyo.hpp"

namespace prueba {

class zenityFalso {
 public:
  // Puts the stand-in on PATH and sets DISPLAY; WAYLAND_DISPLAY is removed,
  // so each test decides about the screen itself.
  zenityFalso() {
    std::filesystem::create_directories(carpeta_ / "bin");
    std::filesystem::create_directories(guion());
    std::filesystem::copy_file(fuentes() / "tests" / "datos_zenity" / "zenity", bin() / "zenity");
    std::filesystem::permissions(bin() / "zenity", std::filesystem::perms::owner_all);
    guardar("PATH");
    guardar("DISPLAY");
    guardar("WAYLAND_DISPLAY");
    guardar("ZENITY_GUION");
    setenv("PATH", (bin().string() + ":" + valorPrevio("PATH")).c_str(), 1);
    // A display no X server can have: Velarta looks for the dialog's window
    // on it, and a virtual screen of another test must not answer.
    setenv("DISPLAY", ":velarta-sin-pantalla", 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("ZENITY_GUION", guion().c_str(), 1);
  }

  ~zenityFalso() {
    for (const auto& [nombre, valor] : previos_) {
      if (valor)
        setenv(nombre.c_str(), valor->c_str(), 1);
      else
        unsetenv(nombre.c_str());
    }
  }

  zenityFalso(const zenityFalso&) = delete;
  zenityFalso& operator=(const zenityFalso&) = delete;

  // How call number `n` (from 1) answers: exit status, seconds to wait, and
  // the paths it prints.
  void responder(int n, int codigo, const std::string& segundos, const std::vector<std::string>& rutas = {}) const {
    std::string texto = std::to_string(codigo) + "\n" + segundos + "\n";
    for (const auto& r : rutas) texto += r + "\n";
    escribir(guion() / ("respuesta." + std::to_string(n)), texto);
  }

  // The arguments of every call made so far, in order.
  std::vector<std::vector<std::string>> llamadas() const {
    std::vector<std::vector<std::string>> todas;
    for (int n = 1; std::filesystem::exists(guion() / ("llamada." + std::to_string(n))); ++n) {
      const std::string crudo = leer(guion() / ("llamada." + std::to_string(n)));
      std::vector<std::string> argumentos;
      std::size_t i = 0;
      while (i < crudo.size()) {
        const std::size_t fin = crudo.find('\0', i);
        argumentos.push_back(crudo.substr(i, fin - i));
        i = fin + 1;
      }
      todas.push_back(argumentos);
    }
    return todas;
  }

  std::filesystem::path bin() const { return carpeta_.ruta() / "bin"; }
  std::filesystem::path guion() const { return carpeta_.ruta() / "guion"; }
  const carpetaTemporal& carpeta() const { return carpeta_; }

  // The PATH this process had before the stand-in was put in front.
  std::string valorPrevio(const std::string& nombre) const {
    for (const auto& [n, v] : previos_) {
      if (n == nombre) return v.value_or("");
    }
    return "";
  }

 private:
  void guardar(const char* nombre) {
    const char* v = std::getenv(nombre);
    previos_.emplace_back(nombre, v == nullptr ? std::nullopt : std::optional<std::string>(v));
  }

  carpetaTemporal carpeta_;
  std::vector<std::pair<std::string, std::optional<std::string>>> previos_;
};

}  // namespace prueba
