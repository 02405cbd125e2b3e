// Installing for the current Windows user, run for real (under Wine on
// Linux): velarta.exe instalar and desinstalar with a scratch %LocalAppData%,
// the hive read back whole by reg.exe (`reg query HKCU /s`), the ROOT store by
// the program's own walk, the installed copy by its bytes.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/apoyo.hpp"
#include "p12/almacen.hpp"
#include "p12/identidad.hpp"
#include "sistema/almacen_windows.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::carpetaTemporal;

const std::string kHKCU = "HKEY_CURRENT_USER\\";
const std::string kClases = kHKCU + "Software\\Classes\\afirma";
const std::string kDesinstalar = kHKCU + "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velarta";
const std::string kCertificados = kHKCU + "Software\\Microsoft\\SystemCertificates";

std::string utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// What `reg query CLAVE /s` shows, one entry per key ("KEY") and per value
// ("KEY | name | type | data"). An absent key gives an empty set.
using hive = std::set<std::string>;

hive consulta(const std::string& clave) {
  const auto s = prueba::ejecutarPrograma("reg", {"query", clave, "/s"});
  hive h;
  if (s.codigo != 0) return h;
  std::istringstream lineas(s.out);
  std::string actual;
  for (std::string l; std::getline(lineas, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.empty()) continue;
    if (!l.starts_with("    ")) {
      actual = l;
      h.insert(actual);
      continue;
    }
    // "    name    TYPE    data": the fields are four spaces apart.
    std::vector<std::string> campos;
    std::size_t p = 4;
    while (campos.size() < 2) {
      const std::size_t q = l.find("    ", p);
      if (q == std::string::npos) break;
      campos.push_back(l.substr(p, q - p));
      p = q + 4;
    }
    campos.push_back(p <= l.size() ? l.substr(p) : "");  // the data, whatever spaces it holds
    while (campos.size() < 3) campos.push_back("");
    h.insert(actual + " | " + campos[0] + " | " + campos[1] + " | " + campos[2]);
  }
  // Wine's own state (its font cache notes the code page of the last
  // process that drew text: velarta.exe's is UTF-8, reg.exe's is not), which
  // no program of ours writes.
  std::erase_if(h, [](const std::string& e) { return e.starts_with("HKEY_CURRENT_USER\\Software\\Wine"); });
  return h;
}

hive diferencia(const hive& a, const hive& b) {
  hive d;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(d, d.end()));
  return d;
}

std::string lista(const hive& h) {
  std::string s;
  for (const auto& e : h) s += "\n  " + e;
  return s;
}

bool esValor(const std::string& entrada) { return entrada.find(" | ") != std::string::npos; }

// The authority's key in the user's ROOT store: its SHA-1 in capitals.
std::string claveDeRaiz(const velarta::certificado& ca) {
  std::string h = velarta::huella(ca);
  for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return kCertificados + "\\ROOT\\Certificates\\" + h;
}

// How many times the program's own walk of the user's ROOT store finds `ca`.
int enRaiz(const velarta::certificado& ca) {
  int n = 0;
  const auto r =
      velarta::recorrer(velarta::operacionesDeWindows(), "ROOT",
                        [&](velarta::contextoDeAlmacen, const velarta::certificado& x) { n += x.der() == ca.der(); });
  EXPECT_TRUE(r.has_value()) << r.error().texto();
  return n;
}

// A scratch user: its data folder, and %LocalAppData% under which Velarta installs.
struct usuario {
  carpetaTemporal t;
  fs::path carpetaDatos = t / "datos";
  fs::path local = t / "Local";
  fs::path dir = local / "Programs" / "Velarta";
  fs::path dest = dir / "velarta.exe";

  std::map<std::string, std::string> entorno() const {
    return {{"VELARTA_DIR", utf8(carpetaDatos)}, {"LocalAppData", utf8(local)}};
  }
  prueba::salida velarta(const std::vector<std::string>& a) const { return prueba::ejecutar(a, entorno()); }
  prueba::salida instalado(const std::vector<std::string>& a) const {
    return prueba::ejecutarPrograma(utf8(dest), a, entorno());
  }
  velarta::certificado autoridad() const {
    auto bloques = velarta::bloquesPEM(prueba::leer(carpetaDatos / "local-ca.pem"));
    EXPECT_FALSE(bloques.empty());
    auto c = velarta::certificado::deDER(bloques.empty() ? std::string() : bloques.front());
    EXPECT_TRUE(c.has_value());
    return *c;
  }
  // Every value of the table of installed entries, and no other.
  hive tabla() const {
    const std::string d = utf8(dest), carpeta = utf8(dir);
    return {kClases,
            kClases + " | (Default) | REG_SZ | URL:Velarta",
            kClases + " | URL Protocol | REG_SZ | ",
            kClases + "\\shell",
            kClases + "\\shell\\open",
            kClases + "\\shell\\open\\command",
            kClases + "\\shell\\open\\command | (Default) | REG_SZ | \"" + d + "\" \"%1\"",
            kDesinstalar,
            kDesinstalar + " | DisplayName | REG_SZ | Velarta",
            kDesinstalar + " | DisplayVersion | REG_SZ | 0.9.5",
            kDesinstalar + " | Publisher | REG_SZ | Velarta",
            kDesinstalar + " | URLInfoAbout | REG_SZ | ",
            kDesinstalar + " | DisplayIcon | REG_SZ | " + d,
            kDesinstalar + " | InstallLocation | REG_SZ | " + carpeta,
            kDesinstalar + " | UninstallString | REG_SZ | \"" + d + "\" desinstalar"};
  }
};

hive bajo(const hive& h, const std::string& clave) {
  hive d;
  for (const auto& e : h) {
    if (e == clave || e.starts_with(clave + "\\") || e.starts_with(clave + " | ")) d.insert(e);
  }
  return d;
}

// What installing added to the hive, beyond the table: only keys without
// values that lead to the table's keys, or that crypt32 makes when it opens
// the user's system stores, and the authority's one value in ROOT.
void soloLoDeLaTabla(const usuario& u, const hive& antes, const hive& despues) {
  EXPECT_EQ(diferencia(antes, despues), hive{}) << "borrado:" << lista(diferencia(antes, despues));
  hive anadido = diferencia(despues, antes);
  for (const auto& e : u.tabla()) anadido.erase(e);
  const std::string raiz = claveDeRaiz(u.autoridad());
  int blobs = 0;
  for (const auto& e : anadido) {
    SCOPED_TRACE(e);
    if (e.starts_with(raiz + " | Blob | REG_BINARY | ")) {
      ++blobs;
      continue;
    }
    EXPECT_FALSE(esValor(e));
    const bool antecesor = kClases.starts_with(e + "\\") || kDesinstalar.starts_with(e + "\\");
    EXPECT_TRUE(antecesor || e == kCertificados || e.starts_with(kCertificados + "\\"));
  }
  EXPECT_EQ(blobs, 1) << "el valor del certificado en " << raiz;
}

// Each case starts with no installation in the hive, even when a failed
// earlier run (ctest runs a failed case once more) left one behind.
class InstalarEnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& clave : {kClases, kDesinstalar}) prueba::ejecutarPrograma("reg", {"delete", clave, "/f"});
    ASSERT_EQ(bajo(consulta("HKCU"), kClases), hive{});
    ASSERT_EQ(bajo(consulta("HKCU"), kDesinstalar), hive{});
  }
};

// Windows asks the user before a new root is added, and installing fails
// when the user refuses; Wine adds it without asking, so the refusal cannot
// be shown here (tests/general/instalacion_test.cpp shows the dialog's
// message for such a failure).
TEST_F(InstalarEnWindows, ElRegistroTieneLaTablaYNadaMasYDosVecesEsLoMismo) {
  usuario u;
  const hive antes = consulta("HKCU");
  ASSERT_FALSE(antes.empty()) << "reg query HKCU /s no responde";

  const auto s = u.velarta({"instalar"});
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_EQ(s.err, "");
  const hive una = consulta("HKCU");
  // The two keys of the table hold exactly its values, the rest of the hive
  // gains nothing but the trusted authority.
  EXPECT_EQ(bajo(una, kClases), bajo(u.tabla(), kClases));
  EXPECT_EQ(bajo(una, kDesinstalar), bajo(u.tabla(), kDesinstalar));
  soloLoDeLaTabla(u, antes, una);
  EXPECT_EQ(prueba::leer(u.dest), prueba::leer(prueba::binario()));
  EXPECT_EQ(enRaiz(u.autoridad()), 1);

  // Again, from the first copy and from the installed one: nothing changes.
  for (const bool desdeLaCopia : {false, true}) {
    SCOPED_TRACE(desdeLaCopia ? "desde la copia instalada" : "desde el mismo programa");
    const auto otra = desdeLaCopia ? u.instalado({"instalar"}) : u.velarta({"instalar"});
    ASSERT_EQ(otra.codigo, 0) << otra.err;
    EXPECT_EQ(consulta("HKCU"), una) << "cambiado:" << lista(diferencia(consulta("HKCU"), una));
    EXPECT_EQ(enRaiz(u.autoridad()), 1);
    EXPECT_EQ(prueba::leer(u.dest), prueba::leer(prueba::binario()));
  }

  ASSERT_EQ(u.velarta({"desinstalar"}).codigo, 0);
  EXPECT_EQ(bajo(consulta("HKCU"), kClases), hive{});
}

// Removal from another copy: the keys and the authority go, the installed
// copy and the data folder stay; a second removal finds nothing and succeeds.
TEST_F(InstalarEnWindows, DesinstalarQuitaLasClavesYLaAutoridad) {
  usuario u;
  const hive antes = consulta("HKCU");
  ASSERT_EQ(u.velarta({"instalar"}).codigo, 0);
  const velarta::certificado ca = u.autoridad();
  ASSERT_EQ(consulta(claveDeRaiz(ca)).size(), 2u) << "la clave del certificado y su valor Blob";
  const std::string datos = prueba::leer(u.carpetaDatos / "local-ca.pem") +
                            prueba::leer(u.carpetaDatos / "local-cert.pem") +
                            prueba::leer(u.carpetaDatos / "local-clave.pem");

  for (int vez = 1; vez <= 2; ++vez) {
    SCOPED_TRACE(vez);
    const auto s = u.velarta({"desinstalar"});
    ASSERT_EQ(s.codigo, 0) << s.err;
    EXPECT_EQ(s.err, "");
    const hive despues = consulta("HKCU");
    EXPECT_EQ(bajo(despues, kClases), hive{});
    EXPECT_EQ(bajo(despues, kDesinstalar), hive{});
    EXPECT_EQ(consulta(claveDeRaiz(ca)), hive{});
    EXPECT_EQ(enRaiz(ca), 0);
    // Nothing else of the hive went, and nothing with a value stays.
    EXPECT_EQ(diferencia(antes, despues), hive{}) << lista(diferencia(antes, despues));
    for (const auto& e : diferencia(despues, antes)) {
      SCOPED_TRACE(e);
      EXPECT_FALSE(esValor(e));
    }
    EXPECT_TRUE(fs::exists(u.dest));
    EXPECT_EQ(prueba::leer(u.carpetaDatos / "local-ca.pem") + prueba::leer(u.carpetaDatos / "local-cert.pem") +
                  prueba::leer(u.carpetaDatos / "local-clave.pem"),
              datos);
  }
}

// Removal from the installed copy hands a hidden cmd.exe the deletion of the
// copy and of its folder, to run once the program has ended.
TEST_F(InstalarEnWindows, DesinstalarDesdeLaCopiaLaBorraDespues) {
  usuario u;
  ASSERT_EQ(u.velarta({"instalar"}).codigo, 0);
  ASSERT_TRUE(fs::exists(u.dest));
  const auto s = u.instalado({"desinstalar"});
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_EQ(bajo(consulta("HKCU"), kClases), hive{});
  EXPECT_EQ(enRaiz(u.autoridad()), 0);
  // "ping -n 3" waits about two seconds; more is allowed for a loaded machine.
  for (int i = 0; i < 300 && fs::exists(u.dir); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(u.dest));
  EXPECT_FALSE(fs::exists(u.dir));
  EXPECT_TRUE(fs::exists(u.local / "Programs"));
  EXPECT_TRUE(fs::exists(u.carpetaDatos / "local-ca.pem"));
}

}  // namespace
