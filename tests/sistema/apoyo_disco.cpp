// The system's own owner-only file steps for the tests of the units above
// them, which receive them as a value the way the program does.
#include "base/apoyo.hpp"
#include "sistema/sistema.hpp"

namespace prueba {

velarta::disco disco() { return velarta::sistema::discoDelSistema(); }

}  // namespace prueba
