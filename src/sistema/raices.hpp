// The system's trusted root authorities, for checking signatures: the
// validator trusts what the system trusts, plus what the user adds.
#pragma once

#include <string>
#include <vector>

namespace velarta::sistema {

// The roots, each one DER certificate or a PEM text of several. Windows:
// the user's "ROOT" store (which shows the machine's roots too), DER.
// Elsewhere: the bundle /etc/ssl/certs/ca-certificates.crt when it exists,
// otherwise every file of /etc/ssl/certs. Nothing when none can be read.
std::vector<std::string> raicesDelSistema();

}  // namespace velarta::sistema
