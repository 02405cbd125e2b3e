// Test support for long-term signatures: the PKI of tests/pki_revocacion.sh
// made for this test process on a port chosen now, its OCSP and CRL services
// (tests/servicios/revocacion.py) started and stopped by a value, an HTTP
// exchange that reaches 127.0.0.1 only, and a real local timestamp authority
// (openssl ts -query / -reply with a PKI's sello.pem and sello.key); the
// signer's validation data gathered once, and openssl reading an OCSP
// response or a CRL back.
// POSIX only: the services are child processes with pipes.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/apoyo.hpp"
#include "base/apoyo_puerto.hpp"
#include "base/texto.hpp"
#include "der/certificado.hpp"
#include "der/servicios.hpp"
#include "p12/apoyo_pki.hpp"
#include "verificar/validacion.hpp"
#include "verificar/verificar.hpp"

namespace prueba {

// The PKI of tests/pki_revocacion.sh for this process, made once.
struct pkiRevocacion {
  std::filesystem::path dir;
  int puerto = 0;
  std::filesystem::path operator/(const std::string& nombre) const { return dir / nombre; }
};
inline const pkiRevocacion& laPkiRevocacion() {
  static const carpetaTemporal carpeta;
  static const pkiRevocacion p = [] {
    pkiRevocacion r{carpeta.ruta(), puertoLibre()};
    const auto s = ejecutarPrograma(
        "bash", {(fuentes() / "tests" / "pki_revocacion.sh").string(), r.dir.string(), std::to_string(r.puerto)});
    if (s.codigo != 0) throw std::runtime_error("tests/pki_revocacion.sh: " + s.err);
    return r;
  }();
  return p;
}

// The OCSP and CRL services of the PKI while the value lives; `opciones` go
// to revocacion.py ("--firmante", "intruso"; "--sin-ocsp").
class servicioRevocacion {
 public:
  explicit servicioRevocacion(const std::vector<std::string>& opciones = {}) {
    const auto& p = laPkiRevocacion();
    listo_ = p.dir / ("listo" + std::to_string(++cuenta()));
    std::string orden = "exec python3 '" + (fuentes() / "tests" / "servicios" / "revocacion.py").string() + "' '" +
                        p.dir.string() + "' " + std::to_string(p.puerto);
    for (const auto& o : opciones) orden += " '" + o + "'";
    orden += " > '" + listo_.string() + "' 2>&1";
    tubo_ = ::popen(orden.c_str(), "w");
    if (tubo_ == nullptr) throw std::runtime_error("no arranca revocacion.py");
    for (int i = 0; i < 200 && leer(listo_).find("listo") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (leer(listo_).find("listo") == std::string::npos) throw std::runtime_error("revocacion.py no escucha");
  }
  ~servicioRevocacion() { ::pclose(tubo_); }  // its standard input closed: it stops, and is waited for
  servicioRevocacion(const servicioRevocacion&) = delete;
  servicioRevocacion& operator=(const servicioRevocacion&) = delete;

 private:
  static int& cuenta() {
    static int n = 0;
    return n;
  }
  std::filesystem::path listo_;
  FILE* tubo_ = nullptr;
};

// One HTTP exchange through Python's urllib without proxies; any address
// but http://127.0.0.1 is refused before anything is sent.
inline velarta::consultaHTTP consultaLocal() {
  return [](std::string_view url, std::string_view tipo, std::string_view cuerpo) -> velarta::resultado_o<std::string> {
    if (!std::string_view(url).starts_with("http://127.0.0.1:"))
      return velarta::falla("prueba: dirección fuera de 127.0.0.1: " + std::string(url));
    static const char* kCliente =
        "import sys, urllib.request\n"
        "url, tipo = sys.argv[1], sys.argv[2]\n"
        "datos = sys.stdin.buffer.read() if tipo else None\n"
        "q = urllib.request.Request(url, data=datos, headers={'Content-Type': tipo} if tipo else {})\n"
        "abrir = urllib.request.build_opener(urllib.request.ProxyHandler({}))\n"
        "try:\n"
        "    sys.stdout.buffer.write(abrir.open(q, timeout=5).read())\n"
        "except Exception as e:\n"
        "    print(e, file=sys.stderr); sys.exit(1)\n";
    const auto s =
        ejecutarPrograma("python3", {"-c", kCliente, std::string(url), std::string(tipo)}, {}, std::string(cuerpo));
    if (s.codigo != 0) return velarta::falla("sin respuesta de " + std::string(url) + ": " + s.err);
    return s.out;
  };
}

// A real RFC 3161 authority: openssl ts -reply with `pki`'s sello.pem/.key,
// its chain (cadena.pem) in the token; each call asks once with a nonce.
inline velarta::sellador selladorLocal(const std::filesystem::path& pki) {
  return [pki](velarta::funcionHash h, std::string_view huella) -> velarta::resultado_o<std::string> {
    const carpetaTemporal t;
    std::string nombre = velarta::filaDe(h).nombre;
    for (auto& c : nombre) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    escribir(t / "serie", "01\n");
    escribir(t / "tsa.cnf", "[ tsa ]\ndefault_tsa = tsa1\n[ tsa1 ]\nserial = " + (t / "serie").string() +
                                "\nsigner_cert = " + (pki / "sello.pem").string() + "\nsigner_key = " +
                                (pki / "sello.key").string() + "\ncerts = " + (pki / "cadena.pem").string() +
                                "\nsigner_digest = sha256\ndefault_policy = 1.3.6.1.4.1.99999.1\n"
                                "digests = sha256, sha384, sha512\ness_cert_id_alg = sha256\n"
                                "accuracy = secs:1\ntsa_name = yes\n");
    auto q = ejecutarPrograma("openssl", {"ts", "-query", "-digest", velarta::enHex(huella), "-" + nombre, "-cert",
                                          "-out", (t / "q.tsq").string()});
    if (q.codigo != 0) return velarta::falla("openssl ts -query: " + q.err);
    auto r = ejecutarPrograma("openssl",
                              {"ts", "-reply", "-config", (t / "tsa.cnf").string(), "-queryfile",
                               (t / "q.tsq").string(), "-token_out", "-out", (t / "t.der").string()},
                              {{"OPENSSL_CONF", "/dev/null"}});
    if (r.codigo != 0) return velarta::falla("openssl ts -reply: " + r.err);
    return leer(t / "t.der");
  };
}

// Trust for the PKI at `ahora`: its root, and cadena.pem to complete chains.
inline velarta::confianza confianzaRevocacion(velarta::instante ahora) {
  const auto& p = laPkiRevocacion();
  return velarta::confianza{{leer(p / "raiz.pem")}, {}, {leer(p / "intermedia.pem")}, ahora};
}

// A certificate of the PKI by name.
inline velarta::certificado certificadoRevocacion(const std::string& nombre) {
  return certificadoDe(leerCertificadoPEM(laPkiRevocacion() / (nombre + ".pem")));
}

// A leaf of the PKI with its key and chain (leaf, intermediate, root).
inline identidadPrueba identidadRevocacion(const std::string& nombre) {
  const auto& p = laPkiRevocacion();
  identidadPrueba id;
  id.evp = leerClavePEM(p / (nombre + ".key"));
  id.clave = std::make_shared<velarta::claveEnMemoria>(id.evp.get());
  id.cadena = {certificadoRevocacion(nombre), certificadoRevocacion("intermedia"), certificadoRevocacion("raiz")};
  id.raiz = p / "raiz.pem";
  id.intermedia = p / "intermedia.pem";
  return id;
}

// The validation data of the PKI's signer, gathered once per process.
inline const velarta::datosDeValidacion& losDatos() {
  static const velarta::datosDeValidacion d = [] {
    const servicioRevocacion servicio;
    const auto id = identidadRevocacion("firma");
    auto r = velarta::recogerValidacion({id.cadena[0]}, id.cadena,
                                        confianzaRevocacion(std::chrono::system_clock::now()), consultaLocal());
    if (!r) throw std::runtime_error(r.error().texto());
    return *r;
  }();
  return d;
}

inline salida openssl(const std::vector<std::string>& args) { return ejecutarPrograma("openssl", args); }

// openssl ocsp / crl reading one DER item back.
inline void compruebaOCSP(const std::string& der) {
  const carpetaTemporal t;
  escribir(t / "r.der", der);
  const auto s = openssl({"ocsp", "-respin", (t / "r.der").string(), "-noverify", "-resp_text"});
  if (s.codigo != 0 || s.out.find("Cert Status: good") == std::string::npos)
    throw std::runtime_error("openssl ocsp -respin: " + s.err + s.out);
}
inline void compruebaCRL(const std::string& der) {
  const carpetaTemporal t;
  escribir(t / "l.der", der);
  const auto s = openssl({"crl", "-inform", "DER", "-in", (t / "l.der").string(), "-noout", "-lastupdate"});
  if (s.codigo != 0) throw std::runtime_error("openssl crl: " + s.err);
}

}  // namespace prueba
