// Every test support header in one translation unit: two helpers that
// define one name two ways stop the build here, not in the first test that
// happens to need both. Built for Linux only; left out:
// sistema/apoyo_cng.hpp, which holds Windows' own headers.
#include "base/apoyo.hpp"
#include "base/apoyo_wine.hpp"
#include "base/zona_horaria.hpp"
#include "xml/apoyo_xml.hpp"
#include "pdf/apoyo_pdf.hpp"
#include "p12/apoyo_pki.hpp"
#include "p12/apoyo_p12.hpp"
#include "p12/apoyo_almacen.hpp"
#include "p12/apoyo_sellador.hpp"
#include "p12/autofirmado.hpp"
#include "cades/apoyo_cades.hpp"
#include "xades/apoyo_xades.hpp"
#include "pades/apoyo_pades.hpp"
#include "verificar/apoyo_revocacion.hpp"
#include "general/apoyo_preguntar.hpp"
#include "general/apoyo_sede.hpp"
#include "mcp/apoyo_mcp.hpp"
#include "servidor/apoyo_autoridad.hpp"
#include "verificar/apoyo_confianza.hpp"
#include "sistema/apoyo_pkcs11.hpp"
