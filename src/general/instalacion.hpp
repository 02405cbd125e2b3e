// What installing for the current user looks like to the program, whatever
// the system: the self-install dialog's flow and texts, and the installer
// operations the process entry hands down in the entorno.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/archivo.hpp"
#include "base/error.hpp"
#include "base/hora.hpp"
#include "der/certificado.hpp"
#include "general/ventanas.hpp"

namespace velarta {

// The installer of this system (sistema/instalar.hpp fills it).
struct instalador {
  // The self-install dialog of a start without arguments, for the data folder.
  std::function<resultado_o<void>(const std::filesystem::path& carpetaDatos, const ventanas& v, const disco& d,
                                  const reloj& ahora)>
      abrirSolo;
  // Installs, or removes, for the current user with the local authority given.
  std::function<resultado_o<void>(const certificado& autoridad)> instalar;
  std::function<resultado_o<void>(const certificado& autoridad)> desinstalar;
};

// The two texts of the self-install dialog on one system.
struct textosDeInstalacion {
  std::string pregunta;  // the question
  std::string hecho;     // the notice once installed
};

// The question: "Velarta 0.9.5", what Velarta does, `queHara` (what
// installing does on this system) and `cuestion`, as paragraphs.
std::string preguntaDeInstalacion(std::string_view queHara, std::string_view cuestion);

// The notice of a start without arguments from the installed copy itself:
// that Velarta is installed, at `ruta`, and `comoQuitarlo` (this system's way).
std::string avisoDeInstalado(std::string_view ruta, std::string_view comoQuitarlo);

// The self-install dialog: asks `t.pregunta`; declined, nothing happens and
// no error; accepted, `instalarTodo` runs, and its error is shown as "No se
// ha podido instalar: " and its text, and returned; on success `t.hecho` is
// shown as an information notice (`informar`; `avisar` when there is none).
resultado_o<void> instalarSiAcepta(const ventanas& v, const textosDeInstalacion& t,
                                   const std::function<resultado_o<void>()>& instalarTodo);

// What the self-install dialog says that differs by system.
struct palabrasDeInstalacion {
  std::string_view queHara;       // what installing does here: a paragraph of the question
  std::string_view comoQuitarlo;  // how to remove it here: the last paragraph of each notice
};

// The self-install dialog of a start without arguments. `instalada`: the
// installed copy's path, as the notice writes it, when this process runs
// from that copy; then only avisoDeInstalado is told (through `avisar`).
// Otherwise instalarSiAcepta asks "¿Desea instalar Velarta?" after
// `p.queHara`, and tells that Velarta is installed and `p.comoQuitarlo`.
resultado_o<void> abrirSoloCon(const ventanas& v, const std::optional<std::string>& instalada,
                               const palabrasDeInstalacion& p, const std::function<resultado_o<void>()>& instalarTodo);

}  // namespace velarta
