// Installing and removing for the current user, with no administrator rights.
//
// Windows (instalar_windows.cpp): the executable copied to
// %LocalAppData%\Programs\Velarta\velarta.exe; the `afirma` URL scheme and
// an uninstall entry under HKEY_CURRENT_USER; the local authority in the
// user's ROOT store. Removal deletes the keys and the authority, and the
// installed copy a few seconds after this process ends when it runs from it.
// Linux (instalar_posix.cpp): the executable copied to ~/.local/bin/velarta
// (0700); a desktop entry velarta.desktop in $XDG_DATA_HOME/applications
// (~/.local/share/applications) that handles x-scheme-handler/afirma, made
// the default with xdg-mime; the local authority trusted for TLS in the NSS
// database ~/.pki/nssdb that Chromium reads (made when missing) through
// certutil. Removal takes the entry, the association and the authority away,
// and the installed copy when it runs from it.
// Neither touches the data folder, nor any authority but the one given.
#pragma once

#include <filesystem>

#include "base/archivo.hpp"
#include "base/error.hpp"
#include "base/hora.hpp"
#include "der/certificado.hpp"
#include "general/instalacion.hpp"
#include "general/ventanas.hpp"

namespace velarta {

// The self-install dialog: asks through `v`; accepted, prepares the local
// authority of `carpetaDatos` (written through `d`) and installs; tells the outcome.
resultado_o<void> abrirSolo(const std::filesystem::path& carpetaDatos, const ventanas& v, const disco& d,
                            const reloj& ahora);

// Where the executable is installed. Errors: "%LocalAppData% is not defined"
// on Windows, "$HOME is not defined" elsewhere.
resultado_o<std::filesystem::path> destino();

// Trusts `autoridad` (`confiarla`) or removes it, identified by its DER bytes.
resultado_o<void> confiar(const certificado& autoridad, bool confiarla);

// Installs for the current user, trusting `autoridad`; again over an
// installation it changes nothing more.
resultado_o<void> instalar(const certificado& autoridad);

// Undoes instalar; nothing installed is no error.
resultado_o<void> desinstalar(const certificado& autoridad);

// The installer table of this system, for the entorno.
instalador instaladorDelSistema();

}  // namespace velarta
