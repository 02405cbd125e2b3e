// firmarPDF on arbitrary bytes: it must answer with an error or with a
// signed PDF whose prefix is the input, never crash, hang or leak. The CMS
// is a fixed blob (the PDF side is what is fuzzed); the first byte chooses a
// visible stamp on one of the first pages, counted from either end, and
// (bit 0x40) the file road: the PDF read from a file by blocks.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <string_view>

#include "base/fuente.hpp"
#include "p12/autofirmado.hpp"
#include "pades/pades.hpp"
#include "pades/pades_interno.hpp"

namespace {

void comprobar(bool condicion) {
  if (!condicion) std::abort();
}

struct identidad {
  std::unique_ptr<velarta::claveEnMemoria> clave;
  std::vector<velarta::certificado> cadena;
};

const identidad& yo() {
  static const identidad i = [] {
    const auto a = prueba::hacerAutofirmado({.nombre = {{"CN", "Prueba"}}, .serie = 7, .durante = 3600});
    identidad r;
    r.clave = std::make_unique<velarta::claveEnMemoria>(a.clave.get());
    r.cadena.push_back(a.certificado);
    return r;
  }();
  return i;
}

// The new field (the last one of the form's Fields) shares its name with no
// other field at the top of the form: two fields with one name are one.
bool nombreUnico(const std::string& firmado) {
  auto d = velarta::pdf::abrir(firmado);
  if (!d) return false;
  const auto campos = d->catalogo().clave("AcroForm").clave("Fields");
  if (campos.largo() == 0) return false;
  const std::string nuevo = campos.elemento(campos.largo() - 1).clave("T").cadenaUTF8();
  for (std::size_t i = 0; i + 1 < campos.largo(); ++i) {
    const auto t = campos.elemento(i).clave("T");
    if (t.tipo() == velarta::pdf::clase::cadena && t.cadenaUTF8() == nuevo) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  if (largo < 1) return 0;
  const std::string_view todo(reinterpret_cast<const char*>(datos), largo);
  const auto eleccion = static_cast<unsigned char>(todo[0]);
  const std::string pdf(todo.substr(1));
  std::optional<velarta::sello> estampa;
  if (eleccion & 1) {
    velarta::sello s;
    s.texto = "Firmado";
    s.pagina = (eleccion & 2) ? -static_cast<int>((eleccion >> 2) % 3 + 1) : static_cast<int>((eleccion >> 2) % 3 + 1);
    s.caja = {10, 10, 120, 60};
    s.borde = eleccion & 0x80;
    estampa = s;
  }
  velarta::piezasPDF piezas;
  piezas.cms = [](std::string_view resumen, const velarta::firmador&, const std::vector<velarta::certificado>&,
                  const velarta::opcionesCMS&, velarta::instante) -> velarta::resultado_o<std::string> {
    return std::string("\x30\x03\x02\x01\x01") + std::string(resumen);
  };
  // A form prepared for its signer (a seed holds one) is signed into its field.
  velarta::opcionesCMS o;
  if (pdf.find("(Firma del solicitante)") != std::string::npos) o.campo = "Firma del solicitante";
  velarta::resultado_o<std::string> r = std::string();
  if (eleccion & 0x40) {
    static const std::filesystem::path ruta =
        std::filesystem::temp_directory_path() / ("velarta-fuzz-pdf-" + std::to_string(::getpid()) + ".pdf");
    {
      std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
      f.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
    }
    auto entrada = velarta::fuente::abrir(ruta);
    comprobar(entrada.has_value());
    auto s = velarta::sumidero::memoria();
    auto hecho = velarta::firmarPDFCon(piezas, *entrada, s, *yo().clave, yo().cadena, estampa, o, velarta::instante{});
    if (hecho)
      r = s.tomar();
    else
      r = std::unexpected(hecho.error());
  } else {
    r = velarta::firmarPDFCon(piezas, pdf, *yo().clave, yo().cadena, estampa, o, velarta::instante{});
  }
  if (r) {
    comprobar(r->size() > pdf.size() && r->compare(0, pdf.size(), pdf) == 0);
    comprobar(velarta::pdf::abrir(*r).has_value());
    comprobar(!o.campo.empty() || nombreUnico(*r));
  } else {
    comprobar(!r.error().texto().empty());
  }
  return 0;
}
