// The service on a real socket, with the page handler of the program and a
// scripted desktop, against tests/e2e/hostil.py: a client written with
// Python's ssl and the websockets library. The timers are short here; the
// end-to-end test of the built program keeps the real ones.
#include "servidor/servicio.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <future>
#include <random>
#include <system_error>
#include <thread>

#include "base/apoyo.hpp"
#include "p12/apoyo_pki.hpp"
#include "p12/identidad.hpp"
#include "servidor/certificado_local.hpp"
#include "sistema/persona.hpp"

namespace {

using namespace std::chrono_literals;
using prueba::carpetaTemporal;

constexpr const char* kSesion = "s3s10n-de-prueba";

// A service on three random ports above 20000, its identity the test PKI's
// signer, its desktop answering from `respuestas` and keeping every text.
class paginaDePrueba {
 public:
  explicit paginaDePrueba(std::string version = "4") : version_(std::move(version)) {
    const auto par = velarta::crearCertificadoLocal([] { return std::chrono::system_clock::now(); });
    if (!par) throw std::runtime_error(par.error().texto());
    prueba::escribir(t_ / "ca.pem", par->autoridad);
    s.tls = {par->servidor, par->clave};
    s.ahora = [] { return std::chrono::system_clock::now(); };
    s.anotar = [this](const std::optional<velarta::resultado>& r, const std::optional<velarta::error>& e,
                      std::string_view origen) {
      std::lock_guard<std::mutex> l(m_);
      anotado_.push_back(r ? "firma " + r->Formato : "error " + e->texto());
      origenes_.emplace_back(origen);
    };
    s.v.pregunta = [this](std::string_view texto) {
      std::lock_guard<std::mutex> l(m_);
      preguntas_.emplace_back(texto);
      if (respuestas.empty()) return false;
      const bool si = respuestas.front();
      respuestas.pop_front();
      return si;
    };
    s.v.avisar = [this](std::string_view texto) {
      std::lock_guard<std::mutex> l(m_);
      avisos_.emplace_back(texto);
    };
    s.mismaPersona = velarta::mismaPersona;
    velarta::origenDeIdentidad origen;
    origen.p12 = (prueba::pki() / "firma.p12").string();
    origen.contrasena = prueba::kClavePki;
    std::filesystem::copy_file(prueba::pki() / "cadena.pem", t_ / "cadena.pem");
    s.f = std::make_shared<velarta::firmante>();
    s.f->cargar = [origen, datos = t_.ruta()] { return velarta::elCertificado(origen, datos, false); };
    s.sede = [f = s.f, v = &s.v](std::string_view o, std::string_view m, velarta::instante cuando) {
      return velarta::atenderSede(*f, o, m, cuando, *v);
    };
    s.solo = [f = s.f](std::string_view m, velarta::instante cuando) { return velarta::atenderSolo(*f, m, cuando); };
    s.espera = 20s;
    s.cabeceras = 20s;
    s.mensaje = 20s;
  }

  ~paginaDePrueba() {
    // An ASSERT can leave a test before esperar(), and destroying a joinable std::thread calls
    // std::terminate. The join also keeps s and m_ alive until the service stops using them.
    if (hilo_.joinable()) hilo_.join();
  }

  // Starts `atender` in its own thread and waits until it listens.
  void arrancar() {
    std::mt19937 azar(std::random_device{}());
    std::string puertos;
    // Each port falls in 20000 to 59999: a remainder of 5 gives 20005. Commas go before the second
    // and third only, as in 20005,31000,47210.
    for (int i = 0; i < 3; ++i) puertos += (i ? "," : "") + std::to_string(20000 + azar() % 40000);
    std::promise<std::uint16_t> abierto;
    auto puerto = abierto.get_future();
    // Set before the thread starts, as the service takes it from s. It must be called once per
    // run: a second set_value on the same promise throws.
    s.abierto = [&abierto](std::uint16_t p) { abierto.set_value(p); };
    const std::string enlace = "afirma://websocket?v=" + version_ + "&ports=" + puertos + "&idsession=" + kSesion;
    // The link is copied because the service outlives this call. final_ needs no lock: the thread
    // writes it and esperar() reads it only after the join.
    hilo_ = std::thread([this, enlace] { final_ = velarta::atender(s, enlace); });
    ASSERT_EQ(puerto.wait_for(10s), std::future_status::ready);
    puerto_ = puerto.get();
  }

  // Runs the hostile client's case; its output.
  prueba::salida cliente(const std::string& caso, const std::vector<std::string>& antes = {},
                         const std::string& despues = "") {
    // `antes` is a command prefix, and its first word becomes the program. With {"setpriv",
    // "--reuid=65534"} setpriv runs and gets the rest, python3 included; with no prefix python3
    // itself is the program and hostil.py its first argument.
    std::vector<std::string> args = antes;
    args.push_back("/usr/bin/python3");
    args.push_back((prueba::fuentes() / "tests" / "e2e" / "hostil.py").string());
    for (const auto& a : {caso, std::to_string(puerto_), (t_ / "ca.pem").string(), std::string(kSesion)}) {
      args.push_back(a);
    }
    if (!despues.empty()) args.push_back(despues);
    const std::string programa = args.front();
    args.erase(args.begin());
    return prueba::ejecutarPrograma(programa, args);
  }

  // Lets any user read the authority, for a client of another user.
  void compartirCA() {
    namespace fs = std::filesystem;
    // Mode 0711: others can pass through the folder to a name they know but cannot list it. The
    // file then gets 0444.
    fs::permissions(t_.ruta(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(t_ / "ca.pem", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }

  // How the run ended.
  velarta::resultado_o<void> esperar() {
    // The join must come first, as it makes the thread's write to final_ visible here. Call it
    // once per run: joining again throws std::system_error.
    hilo_.join();
    return final_;
  }

  std::vector<std::string> anotado() const {
    std::lock_guard<std::mutex> l(m_);
    return anotado_;
  }
  std::vector<std::string> preguntas() const {
    std::lock_guard<std::mutex> l(m_);
    return preguntas_;
  }
  std::vector<std::string> avisos() const {
    std::lock_guard<std::mutex> l(m_);
    return avisos_;
  }
  // The origin each record names, in order.
  std::vector<std::string> origenes() const {
    std::lock_guard<std::mutex> l(m_);
    return origenes_;
  }

  velarta::servicio s;
  std::deque<bool> respuestas;

 private:
  std::string version_;
  carpetaTemporal t_;
  mutable std::mutex m_;
  std::vector<std::string> anotado_, preguntas_, avisos_, origenes_;
  std::thread hilo_;
  std::uint16_t puerto_ = 0;
  // Starts as an error, so a run that never stored its result cannot pass for a success.
  velarta::resultado_o<void> final_ = velarta::falla("sin terminar");
};

// Joins the service before the caller looks at the log, so no entry can arrive late. The text
// after << is evaluated only when the check fails, so error() is not called on a success.
void terminaBien(paginaDePrueba& p) {
  const auto r = p.esperar();
  EXPECT_TRUE(r.has_value()) << r.error().texto();
}

TEST(Pagina, HostYOrigenRechazados) {
  paginaDePrueba p;
  p.arrancar();
  const auto c = p.cliente("cabeceras");
  EXPECT_EQ(c.codigo, 0) << c.out << c.err;
  terminaBien(p);
  // The order matters. The first two entries quote an origin that other cases accept, so something
  // else in the request was refused; the rest name origins with a path, a trailing slash, a user,
  // plain http, a space or nothing.
  EXPECT_EQ(p.anotado(), (std::vector<std::string>{
                             "error conexión rechazada: origen \"https://sede.example\"",
                             "error conexión rechazada: origen \"https://sede.example\"",
                             "error conexión rechazada: origen \"https://sede.example/ruta\"",
                             "error conexión rechazada: origen \"https://sede.example/\"",
                             "error conexión rechazada: origen \"https://ana@sede.example\"",
                             "error conexión rechazada: origen \"http://sede.example\"",
                             "error conexión rechazada: origen \"https://sede example\"",
                             "error conexión rechazada: origen \"\"",
                         }));
  EXPECT_TRUE(p.preguntas().empty());
}

TEST(Pagina, ElLimiteDelPrimerMensaje) {
  paginaDePrueba p;
  p.arrancar();
  const auto c = p.cliente("tamano");
  EXPECT_EQ(c.codigo, 0) << c.out << c.err;
  terminaBien(p);
  EXPECT_TRUE(p.anotado().empty()) << "an oversized message is no refusal of the log";
}

TEST(Pagina, SesionIncorrecta) {
  paginaDePrueba p;
  p.arrancar();
  const auto c = p.cliente("sesion");
  EXPECT_EQ(c.codigo, 0) << c.out << c.err;
  terminaBien(p);
  EXPECT_EQ(p.anotado(), std::vector<std::string>{"error sesión incorrecta"});
}

TEST(Pagina, OtraPaginaMientrasSeAtiendeLaPrimera) {
  paginaDePrueba p;
  p.arrancar();
  const auto c = p.cliente("otra-pagina");
  EXPECT_EQ(c.codigo, 0) << c.out << c.err;
  terminaBien(p);
  EXPECT_EQ(p.anotado(),
            std::vector<std::string>{"error conexión rechazada: ya atiende a otra página: \"https://otra.example\""});
}

TEST(Pagina, TresNegativasYLaCuartaSinPregunta) {
  paginaDePrueba p;
  p.respuestas = {false, false, false, true};
  p.arrancar();
  const auto c = p.cliente("negativas");
  EXPECT_EQ(c.codigo, 0) << c.out << c.err;
  terminaBien(p);
  ASSERT_EQ(p.preguntas().size(), 3u) << "the fourth request asks nothing";
  EXPECT_TRUE(p.preguntas()[0].starts_with("https://sede.example\n\nSolicita la firma de:\n")) << p.preguntas()[0];
  // The fourth, refused without asking, is logged too.
  std::vector<std::string> anotado(3, "error https://sede.example: cancelado por el usuario");
  anotado.push_back("error https://sede.example: sin preguntar, tras tres negativas: cancelado por el usuario");
  EXPECT_EQ(p.anotado(), anotado);
}

TEST(Pagina, SinCabecerasSeCierraAlAcabarElPlazo) {
  paginaDePrueba p;
  p.s.cabeceras = 400ms;
  p.arrancar();
  const auto c = p.cliente("sin-cabeceras");
  ASSERT_EQ(c.codigo, 0) << c.out << c.err;
  std::istringstream tiempos(c.out);
  for (double segundos; tiempos >> segundos;) {
    // The client prints times in seconds. 0.35 leaves 50 ms of slack under the 400 ms limit, and
    // 5.0 stays well below the 20 s of `espera`, so that timer cannot be what ended the wait.
    EXPECT_GE(segundos, 0.35);
    EXPECT_LT(segundos, 5.0);
  }
  terminaBien(p);
  EXPECT_TRUE(p.anotado().empty());
}

TEST(Pagina, CuatroConexionesDeUnaPaginaALaVez) {
  paginaDePrueba p;
  p.arrancar();
  const auto c = p.cliente("conexiones");
  EXPECT_EQ(c.codigo, 0) << c.out << c.err;
  terminaBien(p);
  EXPECT_EQ(p.anotado(), std::vector<std::string>(2,
                                                  "error conexión rechazada: demasiadas conexiones a la vez de "
                                                  "\"https://sede.example\""));
}

TEST(Pagina, UnMensajeQueLlegaDespacioSeCorta) {
  paginaDePrueba p;
  p.s.mensaje = 600ms;
  p.arrancar();
  const auto c = p.cliente("lento");
  ASSERT_EQ(c.codigo, 0) << c.out << c.err;
  std::istringstream tiempos(c.out);
  int vistos = 0;
  for (double segundos; tiempos >> segundos; ++vistos) {
    EXPECT_GE(segundos, 0.5);
    EXPECT_LT(segundos, 5.0);
  }
  EXPECT_EQ(vistos, 2);
  // The served page's connection was cut: the run is over.
  terminaBien(p);
}

TEST(Pagina, SoloSuitesConSecretoHaciaDelanteYCifradoAutenticado) {
  paginaDePrueba p;
  p.arrancar();
  const auto c = p.cliente("suites");
  EXPECT_EQ(c.codigo, 0) << c.out << c.err;
  terminaBien(p);
}

TEST(Pagina, SinMemoriaOSinHilosAcabaLaPeticionNoElServicio) {
  const struct {
    const char* nombre;
    std::function<void()> lanzar;
    std::string texto;
  } casos[] = {
      {"memoria", [] { throw std::bad_alloc(); }, "no queda memoria para atender la petición"},
      {"hilos", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
       "no se ha podido atender la petición: faltan recursos en este equipo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    paginaDePrueba p;
    p.s.sede = [&c](std::string_view, std::string_view, velarta::instante) -> velarta::respuestaDeSede {
      c.lanzar();
      return {};
    };
    p.arrancar();
    const auto r = p.cliente("recursos", {}, c.texto);
    EXPECT_EQ(r.codigo, 0) << r.out << r.err;
    terminaBien(p);
    EXPECT_EQ(p.anotado(), std::vector<std::string>{"error https://sede.example: " + c.texto});
  }
}

TEST(Pagina, TLS11Rechazado) {
  paginaDePrueba p;
  p.arrancar();
  const auto c = p.cliente("tls11");
  EXPECT_EQ(c.codigo, 0) << c.out << c.err;
  terminaBien(p);
  EXPECT_TRUE(p.anotado().empty());
}

TEST(Pagina, NingunaPaginaLlega) {
  paginaDePrueba p;
  p.s.espera = 300ms;
  const auto inicio = std::chrono::steady_clock::now();
  p.arrancar();
  const auto r = p.esperar();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texto(), "la página no llegó a conectar");
  EXPECT_TRUE(r.error().es(velarta::paginaAusente()));  // what the web road keeps quiet for a served session
  EXPECT_GE(std::chrono::steady_clock::now() - inicio, 300ms);
  EXPECT_TRUE(p.anotado().empty());
}

// When no page gets in, the run's error says what turned the last one away;
// each refusal is one record naming the origin.
TEST(Pagina, SinPaginaElErrorDiceElUltimoRechazo) {
  const struct {
    const char* caso;
    std::string error;
    std::vector<std::string> anotado, origenes;
  } casos[] = {
      {"solo-origen",
       "la página no llegó a conectar: no se admite su origen \"http://otra.example\"",
       {"error conexión rechazada: origen \"http://otra.example\""},
       {"http://otra.example"}},
      {"certificado", "la página no llegó a conectar: el navegador no acepta el certificado local de Velarta", {}, {}},
      {"",
       "la página no llegó a conectar: llegó con la sesión de otro enlace, que atiende otro proceso de Velarta",
       {"error conexión rechazada: origen \"http://otra.example\"", "error sesión incorrecta"},
       {"http://otra.example", "https://sede.example"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    paginaDePrueba p;
    p.s.espera = 3s;
    p.arrancar();
    const auto cliente = p.cliente("rechazos", {}, c.caso);
    EXPECT_EQ(cliente.codigo, 0) << cliente.out << cliente.err;
    const auto r = p.esperar();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texto(), c.error);
    EXPECT_FALSE(r.error().es(velarta::paginaAusente()));  // a cause the user is told even then
    EXPECT_EQ(p.anotado(), c.anotado);
    EXPECT_EQ(p.origenes(), c.origenes);
  }
}

TEST(Pagina, UnaSesionMalaEsUnRegistroPorConexion) {
  paginaDePrueba p;
  p.arrancar();
  const auto c = p.cliente("sondeos");
  EXPECT_EQ(c.codigo, 0) << c.out << c.err;
  terminaBien(p);
  EXPECT_EQ(p.anotado(), std::vector<std::string>{"error sesión incorrecta"});
  EXPECT_EQ(p.origenes(), std::vector<std::string>{"https://sede.example"});
}

TEST(Pagina, ConUnaPreguntaAbiertaElServicioSigueAtendiendo) {
  paginaDePrueba p;
  const auto pregunta = p.s.v.pregunta;
  p.s.v.pregunta = [pregunta](std::string_view texto) {
    std::this_thread::sleep_for(1500ms);
    return pregunta(texto);
  };
  p.respuestas = {true};
  p.arrancar();
  const auto c = p.cliente("dialogo");
  EXPECT_EQ(c.codigo, 0) << c.out << c.err;
  terminaBien(p);
  EXPECT_EQ(p.anotado(),
            (std::vector<std::string>{"error conexión rechazada: origen \"https://sede.example\"", "firma CAdES"}));
}

TEST(Pagina, UnSoloOrigen) {
  paginaDePrueba p;
  p.s.origen = "https://lexnet.justicia.es";
  p.arrancar();
  const auto c = p.cliente("solo");
  EXPECT_EQ(c.codigo, 0) << c.out << c.err;
  terminaBien(p);
  EXPECT_EQ(p.anotado(), (std::vector<std::string>{"error conexión rechazada: origen \"https://sede.example\"",
                                                   "error operación no admitida: cosign"}));
  EXPECT_TRUE(p.preguntas().empty());
}

TEST(Pagina, ModoAntiguoYElUsuarioDelOtroExtremo) {
  {
    paginaDePrueba p("3");
    p.arrancar();
    const auto c = p.cliente("antiguo");
    EXPECT_EQ(c.codigo, 0) << c.out << c.err;
    terminaBien(p);
    EXPECT_TRUE(p.anotado().empty());
  }
  if (geteuid() != 0) GTEST_SKIP() << "hace falta ser root para hablar como otro usuario";
  paginaDePrueba p("3");
  p.s.espera = 5s;
  p.compartirCA();
  p.arrancar();
  const auto c = p.cliente("antiguo", {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, "otro");
  EXPECT_EQ(c.codigo, 0) << c.out << c.err;
  const auto r = p.esperar();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texto(), "la página no llegó a conectar: la conexión no venía de un programa de este usuario");
  EXPECT_EQ(p.anotado(), std::vector<std::string>{"error conexión rechazada: no es un programa de este usuario"});
}

}  // namespace
