// The self-install dialog, the same on every system: what differs (how the
// installed copy is recognised, the words of the dialog, the installing
// itself) comes from instalar_windows.cpp or instalar_posix.cpp.
#include "sistema/instalar.hpp"

#include "servidor/certificado_local.hpp"
#include "sistema/instalar_interno.hpp"

namespace velarta {

resultado_o<void> abrirSolo(const std::filesystem::path& carpetaDatos, const ventanas& v, const disco& d,
                            const reloj& ahora) {
  return abrirSoloCon(v, copiaInstaladaEnUso(), kPalabrasDeInstalacion, [&]() -> resultado_o<void> {
    auto local = preparar(carpetaDatos, d, ahora);
    if (!local) return std::unexpected(local.error());
    return instalar(local->ca);
  });
}

instalador instaladorDelSistema() { return instalador{abrirSolo, instalar, desinstalar}; }

}  // namespace velarta
