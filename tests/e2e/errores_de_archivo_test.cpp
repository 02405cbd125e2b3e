// The file errors a user meets, through the program as it is started (the
// Linux build, and velarta.exe under Wine in the Windows pass): each message
// says its cause in Spanish, the command fails with status 1 and leaves no
// output file behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/apoyo.hpp"
#include "base/apoyo_wine.hpp"
#include "p12/apoyo_pki.hpp"
#include "pades/apoyo_pades.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::carpetaTemporal;

// The English a Spanish user must never read (the C library's, Windows',
// qpdf's wording).
constexpr const char* kIngles[] = {"No such", "not found", "denied", "can't", "file or directory"};

// A small file system of its own (tmpfs), mounted for one case and unmounted
// with it; `montada` is false where this process may not mount.
struct montaje {
  fs::path ruta;
  bool montada = false;
  montaje(fs::path r, const std::string& opciones) : ruta(std::move(r)) {
    fs::create_directories(ruta);
    montada = ::mount("tmpfs", ruta.c_str(), "tmpfs", 0, opciones.c_str()) == 0;
  }
  ~montaje() {
    if (montada) ::umount2(ruta.c_str(), MNT_DETACH);
  }
};

TEST(CausasEnCastellano, CadaErrorDeArchivoConSuCausa) {
  carpetaTemporal t;
  fs::permissions(t.ruta(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  const std::string pdf = prueba::generarPDF({});
  prueba::escribir(t / "doc.pdf", pdf);
  prueba::escribir(t / "truncado.pdf", pdf.substr(0, pdf.size() / 2));
  // The catalog's header broken ("obx"), and the cross-reference keyword.
  const auto cambiado = [&](const std::string& de, const std::string& a) {
    std::string r = pdf;
    r.replace(r.find(de), de.size(), a);
    return r;
  };
  prueba::escribir(t / "objeto.pdf", cambiado("1 0 obj", "1 0 obx"));
  prueba::escribir(t / "tabla.pdf", cambiado("\nxref\n", "\nxrex\n"));
  prueba::escribir(t / "grande.txt", std::string(256 * 1024, 'x'));
  fs::create_directory(t / "datos");
  fs::create_directory(t / "ajena");  // root's, 0755: another user may not write in it

  struct caso {
    const char* nombre;
    std::vector<std::string> args;          // firmar FORMATO ENTRADA SALIDA [opciones]
    std::string causa;                      // what the message must hold
    std::function<std::string()> preparar;  // "" when the case can run, else why not
    bool comoOtro = false;                  // run as the user nobody
  };
  std::unique_ptr<montaje> lleno, soloLectura;
  const caso casos[] = {
      {"entrada que no existe",
       {"firmar", "CAdES", (t / "nada.txt").string(), (t / "a.csig").string()},
       ": no existe ese archivo ni esa carpeta",
       {}},
      {"carpeta de salida que no existe",
       {"firmar", "CAdES", (t / "grande.txt").string(), (t / "no-hay" / "a.csig").string()},
       ": no existe",
       {}},
      {"disco lleno",
       {"firmar", "CAdES", (t / "grande.txt").string(), (t / "lleno" / "a.csig").string(), "mode=implicit"},
       ": no queda espacio en el disco",
       [&] {
         lleno = std::make_unique<montaje>(t / "lleno", "size=64k");
         return lleno->montada ? "" : "no se puede montar un tmpfs pequeño aquí";
       }},
      {"disco de solo lectura",
       {"firmar", "CAdES", (t / "grande.txt").string(), (t / "ro" / "a.csig").string()},
       // Wine turns EROFS into ERROR_ACCESS_DENIED: for velarta.exe the cause
       // of a read-only disk is a refused access, as Windows says of a
       // folder the user may not write in.
       prueba::bajoWine() ? ": no tiene permiso para acceder" : ": el disco es de solo lectura",
       [&] {
         soloLectura = std::make_unique<montaje>(t / "ro", "size=64k");
         if (!soloLectura->montada) return "no se puede montar un tmpfs aquí";
         ::mount(nullptr, soloLectura->ruta.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
         return "";
       }},
      {"sin permiso en la carpeta",
       {"firmar", "CAdES", (t / "grande.txt").string(), (t / "ajena" / "a.csig").string()},
       ": no tiene permiso para acceder",
       [&]() -> std::string {
         // root may write anywhere: the case runs as nobody, which Wine's
         // prefix (root's) does not admit.
         if (prueba::bajoWine()) return "Wine no arranca con un usuario distinto del dueño de su prefijo";
         if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) return "hace falta root y setpriv";
         fs::create_directory(t / "datos-nadie");
         if (::chown((t / "datos-nadie").c_str(), 65534, 65534) != 0) return "chown";
         return "";
       },
       true},
      {"PDF truncado",
       {"firmar", "PAdES", (t / "truncado.pdf").string(), (t / "a.pdf").string()},
       "PDF ilegible: el archivo está incompleto o dañado",
       {}},
      {"PDF con un objeto dañado",
       {"firmar", "PAdES", (t / "objeto.pdf").string(), (t / "a.pdf").string()},
       "PDF ilegible: un objeto del archivo está dañado (byte ",
       {}},
      {"PDF con la tabla de referencias dañada",
       {"firmar", "PAdES", (t / "tabla.pdf").string(), (t / "a.pdf").string()},
       "PDF ilegible: la tabla de referencias del archivo está dañada (byte ",
       {}},
      {"sello sin sello.properties",
       {"firmar", "PAdES", (t / "doc.pdf").string(), (t / "a.pdf").string(), "sello=sí"},
       "sello.properties: no existe ese archivo ni esa carpeta",
       {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    if (c.preparar) {
      if (const std::string porque = c.preparar(); !porque.empty()) {
        // Only this row is left out, by name: the rest of the table runs.
        std::printf("[ OMITIDO  ] %s: %s\n", c.nombre, porque.c_str());
        ::testing::Test::RecordProperty(c.nombre, "omitido: " + porque);
        continue;
      }
    }
    std::map<std::string, std::string> entorno = {{"VELARTA_DIR", (t / "datos").string()},
                                                  {"VELARTA_P12", (prueba::pki() / "firma.p12").string()},
                                                  {"VELARTA_CLAVE", prueba::kClavePki}};
    prueba::salida s;
    if (c.comoOtro) {
      entorno["VELARTA_DIR"] = (t / "datos-nadie").string();
      std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups", prueba::binario()};
      args.insert(args.end(), c.args.begin(), c.args.end());
      s = prueba::ejecutarPrograma("setpriv", args, entorno);
    } else {
      s = prueba::ejecutar(c.args, entorno);
    }
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(s.out, "");
    EXPECT_TRUE(s.err.starts_with("velarta: ")) << s.err;
    EXPECT_NE(s.err.find(c.causa), std::string::npos) << s.err;
    for (const char* palabra : kIngles) EXPECT_EQ(s.err.find(palabra), std::string::npos) << palabra << ": " << s.err;
    const fs::path salida = c.args[3];
    EXPECT_FALSE(fs::exists(salida)) << salida;
    std::error_code ec;
    if (fs::is_directory(salida.parent_path(), ec)) {
      for (const auto& e : fs::directory_iterator(salida.parent_path(), ec))
        EXPECT_FALSE(e.path().filename().string().starts_with("a.")) << "a medias: " << e.path();
    }
  }
}

}  // namespace
