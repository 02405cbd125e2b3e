// Apart from sistema_posix.cpp, whose file steps the tests of every unit
// link: this one reaches up into the assistant's path rules.
#include "sistema/sistema.hpp"

#include "mcp/rutas.hpp"

namespace velarta::sistema {

reglaDeRutas rutasDelSistema() { return reglaPosix(); }

}  // namespace velarta::sistema
