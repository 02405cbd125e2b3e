// The assistant road against an assistant that is not trusted, through the
// built program: documents that are not ordinary files (/proc, /sys,
// devices), a document and an output folder swapped for links while calls
// arrive, the end of input in the middle of a large automatic signature,
// and hundreds of waiting calls under a thread limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/apoyo.hpp"
#include "cades/apoyo_cades.hpp"
#include "general/registro.hpp"
#include "p12/apoyo_pki.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using prueba::carpetaTemporal;
using namespace std::chrono_literals;

// `velarta mcp` running, its input and output on pipes: lines go in while
// the test reads the answers as they come.
class mcpVivo {
 public:
  // `enHijo` runs in the child before the program starts (a limit, a user).
  mcpVivo(const std::map<std::string, std::string>& entorno, const std::function<void()>& enHijo = {}) {
    ::signal(SIGPIPE, SIG_IGN);  // a program that died must fail the test, not end it
    int entrada[2];
    int salida[2];
    if (::pipe2(entrada, O_CLOEXEC) != 0 || ::pipe2(salida, O_CLOEXEC) != 0) std::abort();
    const std::string programa = prueba::binario();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(entrada[0], 0);
      ::dup2(salida[1], 1);
      // The sanitizers' settings of the test run reach the program too.
      std::map<std::string, std::string> todo = entorno;
      for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* valor = std::getenv(v)) todo.emplace(v, valor);
      }
      ::clearenv();
      for (const auto& [k, v] : todo) ::setenv(k.c_str(), v.c_str(), 1);
      if (enHijo) enHijo();
      const char* argv[] = {programa.c_str(), "mcp", nullptr};
      ::execv(programa.c_str(), const_cast<char**>(argv));
      ::_exit(127);
    }
    ::close(entrada[0]);
    ::close(salida[1]);
    escribe_ = entrada[1];
    lee_ = salida[0];
    lector_ = std::thread([this] {
      char b[65536];
      for (;;) {
        const ssize_t n = ::read(lee_, b, sizeof b);
        if (n <= 0) break;
        const std::lock_guard<std::mutex> l(m_);
        texto_.append(b, static_cast<std::size_t>(n));
        cv_.notify_all();
      }
      const std::lock_guard<std::mutex> l(m_);
      cerrada_ = true;
      cv_.notify_all();
    });
  }
  ~mcpVivo() {
    cerrar();
    if (pid_ > 0 && codigo_ < 0) {
      ::kill(pid_, SIGKILL);
      esperar();
    }
    if (lector_.joinable()) lector_.join();
    ::close(lee_);
  }
  mcpVivo(const mcpVivo&) = delete;
  mcpVivo& operator=(const mcpVivo&) = delete;

  void enviar(const std::string& linea) {
    const std::string l = linea + "\n";
    if (escribe_ >= 0 && ::write(escribe_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) cerrar();
  }
  void cerrar() {
    if (escribe_ >= 0) ::close(escribe_);
    escribe_ = -1;
  }
  // The response lines so far, after waiting (at most `plazo`) for `n`.
  std::vector<json> respuestas(std::size_t n, std::chrono::milliseconds plazo = 60s) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, plazo, [&] { return cerrada_ || lineas() >= n; });
    std::vector<json> r;
    std::size_t i = 0;
    for (std::size_t fin; (fin = texto_.find('\n', i)) != std::string::npos; i = fin + 1) {
      r.push_back(json::parse(texto_.substr(i, fin - i)));
    }
    return r;
  }
  // The exit status (waits for it).
  int esperar() {
    if (codigo_ >= 0) return codigo_;
    int estado = 0;
    ::waitpid(pid_, &estado, 0);
    codigo_ = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
    return codigo_;
  }

 private:
  std::size_t lineas() const {
    std::size_t n = 0;
    for (const char c : texto_) n += c == '\n';
    return n;
  }
  pid_t pid_ = -1;
  int escribe_ = -1;
  int lee_ = -1;
  int codigo_ = -1;
  std::thread lector_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string texto_;
  bool cerrada_ = false;
};

std::string llamada(int id, const std::string& herramienta, const json& argumentos) {
  return json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", {{"name", herramienta}, {"arguments", argumentos}}}}
      .dump();
}

// The text of a tool error ("" when the call succeeded).
std::string errorDe(const json& r) {
  if (!r.contains("result") || !r["result"].value("isError", false)) return "";
  return r["result"]["content"][0]["text"].get<std::string>();
}

// A data folder with the test identity and, when `carpeta` is given, the
// automatic signing set for it ("*": every document).
struct banco {
  carpetaTemporal t;
  fs::path carpetaDatos() const { return t / "datos"; }
  explicit banco(const std::string& automatica = "") {
    fs::create_directories(carpetaDatos());
    fs::permissions(carpetaDatos(), fs::perms::owner_all);
    if (!automatica.empty()) {
      const std::string carpeta = automatica == "*" ? automatica : fs::canonical(automatica).string();
      auto r = prueba::disco().crear(carpetaDatos() / "automatico.json",
                                     json{{"carpeta", carpeta}, {"desde", "2027-01-01T00:00:00Z"}}.dump());
      if (!r) std::abort();
    }
  }
  // The environment: no screen unless a zenity is given.
  std::map<std::string, std::string> entorno() const {
    return {{"VELARTA_DIR", carpetaDatos().string()},
            {"VELARTA_P12", (prueba::pki() / "firma.p12").string()},
            {"VELARTA_CLAVE", prueba::kClavePki},
            {"PATH", "/usr/bin:/bin"}};
  }
  std::string registro() const {
    std::error_code ec;
    return fs::exists(carpetaDatos() / "registro.jsonl", ec) ? prueba::leer(carpetaDatos() / "registro.jsonl") : "";
  }
};

std::vector<std::string> nombresEn(const fs::path& carpeta) {
  std::vector<std::string> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(carpeta, ec)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

TEST(AsistenteHostil, LoQueNoEsUnArchivoNormalNoSeFirmaNiSeLee) {
  // /proc/self/environ would carry VELARTA_CLAVE into the signature.
  for (const bool automatica : {false, true}) {
    SCOPED_TRACE(automatica ? "con firma automática" : "sin firma automática");
    banco b(automatica ? "*" : "");
    fs::create_symlink("/dev/zero", b.t / "cero");
    fs::create_symlink("/proc/self/environ", b.t / "entorno.txt");
    const struct {
      const char* herramienta;
      std::string documento;
    } casos[] = {
        {"firmar", "/proc/self/environ"},        {"firmar", "/proc/self/cmdline"},
        {"firmar", "/proc/self/status"},         {"firmar", (b.t / "entorno.txt").string()},  // a link to it
        {"firmar", "/sys/kernel/uevent_seqnum"}, {"firmar", (b.t / "cero").string()},
        {"revisar", "/proc/self/pagemap"},  // refused before a byte is read
        {"revisar", "/proc/self/environ"},       {"revisar", (b.t / "cero").string()},
    };
    mcpVivo m(b.entorno());
    int id = 0;
    for (const auto& c : casos) {
      m.enviar(llamada(++id, c.herramienta,
                       {{"documento", c.documento},
                        {"salida", (b.t / ("salida" + std::to_string(id) + ".csig")).string()},
                        {"formato", "CAdES"}}));
    }
    const auto r = m.respuestas(std::size(casos), 30s);
    ASSERT_EQ(r.size(), std::size(casos));
    for (const auto& linea : r) {
      SCOPED_TRACE(casos[linea["id"].get<int>() - 1].documento);
      EXPECT_EQ(errorDe(linea), "el documento tiene que ser un archivo de 100 MB como máximo") << linea.dump();
    }
    m.cerrar();
    EXPECT_EQ(m.esperar(), 0);
    EXPECT_EQ(nombresEn(b.t.ruta()), (std::vector<std::string>{"cero", "datos", "entorno.txt"}));
    EXPECT_EQ(b.registro(), "");
  }
}

// Makes openat2 fail with ENOSYS in this process and what it starts, as on
// a kernel older than 5.6: the program must then walk the path itself.
void sinOpenat2() {
  sock_filter filtro[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog programa{static_cast<unsigned short>(std::size(filtro)), filtro};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &programa) != 0) {
    ::_exit(125);
  }
}

TEST(AsistenteHostil, SinOpenat2LaRutaSeRecorreSinSeguirEnlaces) {
  carpetaTemporal docs;
  const fs::path real = fs::canonical(docs.ruta());
  banco b(real.string());
  prueba::escribir(real / "doc.txt", "acta\n");
  fs::create_directories(real / "sub");
  mcpVivo m(b.entorno(), sinOpenat2);
  m.enviar(llamada(1, "firmar",
                   {{"documento", (real / "doc.txt").string()}, {"salida", (real / "sub" / "a.csig").string()}}));
  m.enviar(llamada(2, "firmar", {{"documento", "/proc/self/environ"}, {"salida", (real / "sub" / "b.csig").string()}}));
  m.enviar(llamada(3, "revisar", {{"documento", "/proc/self/pagemap"}}));
  const auto r = m.respuestas(3, 30s);
  ASSERT_EQ(r.size(), 3u);
  for (const auto& linea : r) {
    const int id = linea["id"];
    SCOPED_TRACE(id);
    if (id == 1) {
      EXPECT_EQ(errorDe(linea), "");
      EXPECT_TRUE(linea["result"]["structuredContent"]["automatica"].get<bool>());
    } else {
      EXPECT_EQ(errorDe(linea), "el documento tiene que ser un archivo de 100 MB como máximo");
    }
  }
  m.cerrar();
  EXPECT_EQ(m.esperar(), 0);
  EXPECT_TRUE(prueba::verificarCMS(prueba::leer(real / "sub" / "a.csig")).correcta());
  EXPECT_EQ(nombresEn(real / "sub"), std::vector<std::string>{"a.csig"});
}

// Calls `firmar` on `documento` into `salida(n)` as fast as the connector
// answers, for `durante`; gives the answers.
std::vector<json> firmarSinParar(mcpVivo& m, const std::string& documento,
                                 const std::function<std::string(int)>& salida, std::chrono::seconds durante) {
  const auto fin = std::chrono::steady_clock::now() + durante;
  std::vector<json> r;
  int id = 0;
  while (std::chrono::steady_clock::now() < fin) {
    // A few calls at a time: they queue while one signs.
    for (int k = 0; k < 4; ++k) {
      ++id;
      m.enviar(llamada(id, "firmar", {{"documento", documento}, {"salida", salida(id)}, {"formato", "CAdES"}}));
    }
    r = m.respuestas(static_cast<std::size_t>(id), 20s);
    if (r.size() < static_cast<std::size_t>(id)) break;
  }
  return r;
}

// Swaps the two names, again and again, until told to stop.
class permutador {
 public:
  permutador(fs::path a, std::vector<fs::path> b) : a_(std::move(a)), b_(std::move(b)) {
    hilo_ = std::thread([this] {
      for (std::size_t i = 0; !parar_; ++i) {
        const fs::path& otro = b_[i % b_.size()];
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, otro.c_str(), RENAME_EXCHANGE) != 0) std::abort();
        std::this_thread::sleep_for(std::chrono::microseconds(50 + i % 200));
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, otro.c_str(), RENAME_EXCHANGE) != 0) std::abort();
        // As long back in its place: the calls must also meet the document
        // itself (a slow build, under the sanitizers, otherwise never does).
        std::this_thread::sleep_for(std::chrono::microseconds(50 + i % 200));
        ++vueltas;
      }
    });
  }
  ~permutador() {
    parar_ = true;
    hilo_.join();
  }
  std::atomic<long> vueltas{0};

 private:
  fs::path a_;
  std::vector<fs::path> b_;
  std::atomic<bool> parar_{false};
  std::thread hilo_;
};

TEST(AsistenteHostil, UnDocumentoCambiadoPorUnEnlaceNuncaSeFirmaSinPreguntar) {
  carpetaTemporal fuera;
  fs::create_directories(fuera / "dentro");
  const fs::path dentro = fuera / "dentro";
  banco b(dentro.string());
  prueba::escribir(dentro / "doc.txt", "el documento que el usuario ordena firmar\n");
  prueba::escribir(fuera / "ajeno.txt", "FUERA: lo que nadie ha ordenado firmar\n");
  fs::create_symlink(fuera / "ajeno.txt", dentro / "enlace1");
  fs::create_symlink("/proc/self/environ", dentro / "enlace2");
  fs::create_directories(dentro / "salidas");
  std::vector<json> r;
  long vueltas = 0;
  {
    mcpVivo m(b.entorno());  // no screen: what is not automatic is refused
    permutador p(dentro / "doc.txt", {dentro / "enlace1", dentro / "enlace2"});
    r = firmarSinParar(
        m, (dentro / "doc.txt").string(),
        [&](int n) { return (dentro / "salidas" / (std::to_string(n) + ".csig")).string(); }, 30s);
    vueltas = p.vueltas;
    m.cerrar();
    EXPECT_EQ(m.esperar(), 0);
  }
  ASSERT_FALSE(r.empty());
  EXPECT_GT(vueltas, 100);
  int firmadas = 0;
  for (const auto& linea : r) {
    const auto& res = linea["result"];
    if (!res.value("isError", false)) {
      ++firmadas;
      EXPECT_TRUE(res["structuredContent"]["automatica"].get<bool>());
      EXPECT_EQ(res["structuredContent"]["huella_documento"],
                velarta::huellaDe("el documento que el usuario ordena firmar\n"));
    }
  }
  EXPECT_GT(firmadas, 0) << "ninguna llamada llegó a firmar";
  for (const auto& nombre : nombresEn(dentro / "salidas")) {
    SCOPED_TRACE(nombre);
    const std::string firma = prueba::leer(dentro / "salidas" / nombre);
    EXPECT_EQ(firma.find("FUERA"), std::string::npos);
    EXPECT_EQ(firma.find("VELARTA_CLAVE"), std::string::npos);
    EXPECT_NE(firma.find("el documento que el usuario ordena firmar"), std::string::npos);
  }
  EXPECT_EQ(nombresEn(dentro / "salidas").size(), static_cast<std::size_t>(firmadas));
  // Every record is of the document inside.
  const std::string registro = b.registro();
  EXPECT_EQ(registro.find(velarta::huellaDe(prueba::leer(fuera / "ajeno.txt"))), std::string::npos);
}

TEST(AsistenteHostil, UnaCarpetaCambiadaPorUnEnlaceNoLlevaLaSalidaFuera) {
  carpetaTemporal fuera;
  const fs::path dentro = fuera / "dentro";
  fs::create_directories(dentro / "sub");
  fs::create_directories(fuera / "otra");
  fs::create_symlink(fuera / "otra", dentro / "enlace");
  banco b(dentro.string());
  prueba::escribir(dentro / "doc.txt", "acta\n");
  std::vector<json> r;
  {
    mcpVivo m(b.entorno());
    permutador p(dentro / "sub", {dentro / "enlace"});
    r = firmarSinParar(
        m, (dentro / "doc.txt").string(),
        [&](int n) { return (dentro / "sub" / (std::to_string(n) + ".csig")).string(); }, 30s);
    m.cerrar();
    EXPECT_EQ(m.esperar(), 0);
  }
  ASSERT_FALSE(r.empty());
  int firmadas = 0;
  for (const auto& linea : r) {
    const auto& res = linea["result"];
    if (res.value("isError", false)) continue;
    ++firmadas;
    const std::string archivo = res["structuredContent"]["archivo"];
    EXPECT_TRUE(archivo.starts_with((fs::canonical(dentro) / "sub").string() + "/")) << archivo;
  }
  EXPECT_GT(firmadas, 0) << "ninguna llamada llegó a firmar";
  EXPECT_EQ(nombresEn(fuera / "otra"), std::vector<std::string>{});
  EXPECT_EQ(nombresEn(dentro / "sub").size(), static_cast<std::size_t>(firmadas));
}

TEST(AsistenteHostil, ElFinDeLaEntradaDejaCadaFirmaEnteraYAnotadaONinguna) {
  carpetaTemporal docs;
  banco b("*");
  const std::string documento(48 << 20, 'd');
  prueba::escribir(docs / "grande.bin", documento);
  const auto llamar = [&](mcpVivo& m, int n) {
    m.enviar(llamada(1, "firmar",
                     {{"documento", (docs / "grande.bin").string()},
                      {"salida", (docs / (std::to_string(n) + ".csig")).string()},
                      {"formato", "CAdES"}}));
  };
  // How long a whole signature takes.
  std::chrono::microseconds total{};
  {
    mcpVivo m(b.entorno());
    const auto antes = std::chrono::steady_clock::now();
    llamar(m, 0);
    const auto r = m.respuestas(1);
    total = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - antes);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(errorDe(r[0]), "");
    m.cerrar();
    ASSERT_EQ(m.esperar(), 0);
  }
  // The input ends at 50 points of it, from at once to just after its end.
  int enteras = 1;
  for (int n = 1; n <= 50; ++n) {
    {
      mcpVivo m(b.entorno());
      llamar(m, n);
      std::this_thread::sleep_for(total * n / 48);
      m.cerrar();
      ASSERT_EQ(m.esperar(), 0);
    }
    const fs::path salida = docs / (std::to_string(n) + ".csig");
    if (!fs::exists(salida)) continue;
    SCOPED_TRACE(n);
    ++enteras;
    const std::string firma = prueba::leer(salida);
    EXPECT_TRUE(prueba::verificarCMS(firma).correcta());
    EXPECT_NE(b.registro().find(velarta::huellaDe(firma)), std::string::npos) << "no anotada";
  }
  EXPECT_EQ(nombresEn(docs.ruta()).size(), 1u + static_cast<std::size_t>(enteras)) << "un temporal quedó";
  EXPECT_GT(enteras, 1) << "el fin de la entrada cortó todas";
  // Every signature the end of input did not stop is whole, and logged; one
  // record per file, and none for a file that is not there.
  std::size_t registros = 0;
  for (const char c : b.registro()) registros += c == '\n';
  EXPECT_EQ(registros, static_cast<std::size_t>(enteras));
}

TEST(AsistenteHostil, SeiscientasLlamadasEnEsperaBajoUnLimiteDeHilos) {
  // The limit on threads holds only for a user other than root: the child
  // becomes "nobody", which owns the data folder, with at most 40 processes.
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta poder cambiar de usuario para limitar los hilos";
  const passwd* nadie = ::getpwnam("nobody");
  ASSERT_NE(nadie, nullptr);
  banco b;
  // A dialog that nobody answers: the first call holds the turn, the others wait.
  fs::create_directories(b.t / "bin");
  prueba::escribir(b.t / "bin" / "zenity", "#!/bin/sh\nexec sleep 20\n");
  fs::permissions(b.t / "bin" / "zenity", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::copy_file(prueba::pki() / "firma.p12", b.t / "firma.p12");
  prueba::escribir(b.t / "doc.txt", "acta\n");
  for (const auto& e : fs::recursive_directory_iterator(b.t.ruta()))
    ::lchown(e.path().c_str(), nadie->pw_uid, nadie->pw_gid);
  ::chown(b.t.ruta().c_str(), nadie->pw_uid, nadie->pw_gid);
  auto entorno = b.entorno();
  entorno["VELARTA_P12"] = (b.t / "firma.p12").string();
  entorno["PATH"] = (b.t / "bin").string() + ":/usr/bin:/bin";
  entorno["DISPLAY"] = ":99";
  const uid_t uid = nadie->pw_uid;
  const gid_t gid = nadie->pw_gid;
  mcpVivo m(entorno, [uid, gid] {
    if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
    const rlimit limite{40, 40};
    ::setrlimit(RLIMIT_NPROC, &limite);
  });
  const std::size_t kLlamadas = 600;
  for (std::size_t i = 1; i <= kLlamadas; ++i) {
    m.enviar(llamada(static_cast<int>(i), "firmar", {{"documento", (b.t / "doc.txt").string()}}));
  }
  m.enviar(R"({"jsonrpc":"2.0","id":"vivo","method":"ping"})");
  // The calls beyond what the connector holds are refused at once, the ping answered.
  std::vector<json> r;
  for (int intento = 0; intento < 100; ++intento) {
    r = m.respuestas(1, 1s);
    if (std::any_of(r.begin(), r.end(), [](const json& j) { return j["id"] == "vivo"; })) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(std::any_of(r.begin(), r.end(), [](const json& j) { return j["id"] == "vivo"; }))
      << "el conector no contesta";
  std::size_t rechazadas = 0;
  for (const auto& j : r) {
    if (j.contains("error") && j["error"]["code"] == -32000) ++rechazadas;
  }
  EXPECT_GT(rechazadas, 0u);
  EXPECT_LT(rechazadas, kLlamadas);
  m.cerrar();
  // The call in the dialog never ends: the connector stops waiting for it.
  EXPECT_EQ(m.esperar(), 0);
}

}  // namespace
