// Tokens and NSS databases for tests: a SoftHSM2 token store of its own
// (SOFTHSM2_CONF naming a private folder) filled with softhsm2-util and
// OpenSC's pkcs11-tool, and a scratch NSS database filled with certutil and
// pk12util, from the PEM files of tests/pki.sh.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/apoyo.hpp"
#include "p12/apoyo_pki.hpp"

namespace prueba {

inline constexpr const char* kSoftHSM = "/usr/lib/softhsm/libsofthsm2.so";
#ifdef VELARTA_ENVOLTORIO
// The wrapper module of tests/sistema/modulo_envoltorio.cpp.
inline constexpr const char* kEnvoltorio = VELARTA_ENVOLTORIO;
#endif

inline void exigirPrograma(const salida& s, const std::string& que) {
  if (s.codigo != 0) throw std::runtime_error(que + ": " + s.out + s.err);
}

// DER of a PEM certificate or PKCS#8 key of the test PKI.
inline std::string derDePem(const std::filesystem::path& pem, bool clave) {
  carpetaTemporal t;
  const auto s = ejecutarPrograma(
      "openssl",
      clave ? std::vector<std::string>{"pkcs8", "-topk8", "-nocrypt", "-in", pem.string(), "-outform", "DER", "-out",
                                       (t / "x").string()}
            : std::vector<std::string>{"x509", "-in", pem.string(), "-outform", "DER", "-out", (t / "x").string()},
      {{"OPENSSL_CONF", "/dev/null"}});
  exigirPrograma(s, "openssl " + pem.string());
  return leer(t / "x");
}

// A SoftHSM2 store of its own; SOFTHSM2_CONF points at it while it lives.
class almacenSoftHSM {
 public:
  almacenSoftHSM() {
    std::filesystem::create_directories(t_ / "fichas");
    escribir(t_ / "softhsm2.conf",
             "directories.tokendir = " + (t_ / "fichas").string() + "\nobjectstore.backend = file\n");
    const char* antes = std::getenv("SOFTHSM2_CONF");
    if (antes != nullptr) previo_ = antes;
    setenv("SOFTHSM2_CONF", conf().c_str(), 1);
  }
  ~almacenSoftHSM() {
    if (previo_)
      setenv("SOFTHSM2_CONF", previo_->c_str(), 1);
    else
      unsetenv("SOFTHSM2_CONF");
  }
  almacenSoftHSM(const almacenSoftHSM&) = delete;
  almacenSoftHSM& operator=(const almacenSoftHSM&) = delete;

  std::string conf() const { return (t_ / "softhsm2.conf").string(); }
  std::map<std::string, std::string> entorno() const { return {{"SOFTHSM2_CONF", conf()}}; }
  const carpetaTemporal& carpeta() const { return t_; }

  // A new token labelled `etiqueta` with the user PIN `pin`.
  void crear(const std::string& etiqueta, const std::string& pin) {
    exigirPrograma(
        ejecutarPrograma("softhsm2-util",
                         {"--init-token", "--free", "--label", etiqueta, "--pin", pin, "--so-pin", "87654321"},
                         entorno()),
        "softhsm2-util");
    etiqueta_ = etiqueta;
    pin_ = pin;
  }

  // The certificate NOMBRE.pem of the test PKI (or any PEM file) on the last token.
  void certificado(const std::filesystem::path& pem, const std::string& id, const std::string& etiqueta) {
    escribirObjeto(derDePem(pem, false), "cert", id, etiqueta, false);
  }
  // The key of NOMBRE.key, optionally one that asks for the PIN at every signature.
  void clave(const std::filesystem::path& pem, const std::string& id, const std::string& etiqueta,
             bool porFirma = false) {
    escribirObjeto(derDePem(pem, true), "privkey", id, etiqueta, porFirma);
  }
  // Leaf NOMBRE of the test PKI with its key, both under `id`.
  void par(const std::string& nombre, const std::string& id) {
    certificado(pki() / (nombre + ".pem"), id, "Cert" + nombre);
    clave(pki() / (nombre + ".key"), id, "Kpriv" + nombre);
  }

 private:
  void escribirObjeto(const std::string& der, const std::string& tipo, const std::string& id,
                      const std::string& etiqueta, bool porFirma) {
    escribir(t_ / "objeto.der", der);
    std::vector<std::string> args = {"--module",
                                     kSoftHSM,
                                     "--token-label",
                                     etiqueta_,
                                     "--login",
                                     "--pin",
                                     pin_,
                                     "--write-object",
                                     (t_ / "objeto.der").string(),
                                     "--type",
                                     tipo,
                                     "--id",
                                     id,
                                     "--label",
                                     etiqueta};
    if (porFirma) args.push_back("--always-auth");
    exigirPrograma(ejecutarPrograma("pkcs11-tool", args, entorno()), "pkcs11-tool --write-object");
    std::filesystem::remove(t_ / "objeto.der");
  }

  carpetaTemporal t_;
  std::optional<std::string> previo_;
  std::string etiqueta_, pin_;
};

// A scratch NSS database in `carpeta` (an sql: database, as Chromium keeps
// ~/.pki/nssdb), with the password `clave` ("" for none), holding the
// PKCS#12 files given (password kClavePki).
inline void baseNSS(const std::filesystem::path& carpeta, const std::string& clave,
                    const std::vector<std::filesystem::path>& p12) {
  std::filesystem::create_directories(carpeta);
  const std::string db = "sql:" + carpeta.string();
  escribir(carpeta / "clave.txt", clave + "\n");
  if (clave.empty()) {
    exigirPrograma(ejecutarPrograma("certutil", {"-N", "-d", db, "--empty-password"}), "certutil -N");
  } else {
    exigirPrograma(ejecutarPrograma("certutil", {"-N", "-d", db, "-f", (carpeta / "clave.txt").string()}),
                   "certutil -N");
  }
  for (const auto& p : p12) {
    std::vector<std::string> args = {"-i", p.string(), "-d", db, "-W", kClavePki};
    args.push_back("-K");
    args.push_back(clave);
    exigirPrograma(ejecutarPrograma("pk12util", args), "pk12util");
  }
  std::filesystem::remove(carpeta / "clave.txt");
}

}  // namespace prueba
