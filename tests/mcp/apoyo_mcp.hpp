// A connector on test streams: lines are fed to it one by one while its
// reading loop runs in a thread of its own, and its responses are read back
// line by line, so tool calls (which run in tasks of their own and are
// cancelled when the input ends) can be waited for. The dialogs, the screen
// check and the log are stand-ins that record what they were asked; the
// identity is the test PKI's.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "base/apoyo.hpp"
#include "mcp/mcp.hpp"
#include "mcp/rutas.hpp"
#include "p12/apoyo_pki.hpp"
#include "p12/identidad.hpp"

namespace prueba {

// An input that blocks until the test writes to it or closes it.
class entradaAbierta final : public std::streambuf {
 public:
  void escribir(const std::string& s) {
    const std::lock_guard<std::mutex> l(m_);
    for (const char c : s) cola_.push_back(c);
    cv_.notify_all();
  }
  void cerrar() {
    const std::lock_guard<std::mutex> l(m_);
    cerrada_ = true;
    cv_.notify_all();
  }

 protected:
  int_type underflow() override {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [this] { return !cola_.empty() || cerrada_; });
    if (cola_.empty()) return traits_type::eof();
    actual_ = cola_.front();
    cola_.pop_front();
    setg(&actual_, &actual_, &actual_ + 1);
    return traits_type::to_int_type(actual_);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<char> cola_;
  bool cerrada_ = false;
  char actual_ = 0;
};

// An output whose lines the test can wait for.
class salidaEsperable final : public std::streambuf {
 public:
  // Waits (at most 20 s) until `n` lines have come and returns them all.
  std::vector<std::string> lineas(std::size_t n) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, std::chrono::seconds(20), [&] { return cuenta() >= n; });
    return partir();
  }
  std::string todo() {
    const std::lock_guard<std::mutex> l(m_);
    return texto_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::lock_guard<std::mutex> l(m_);
    texto_.append(s, static_cast<std::size_t>(n));
    cv_.notify_all();
    return n;
  }

 private:
  std::size_t cuenta() const {
    std::size_t n = 0;
    for (const char c : texto_) n += c == '\n';
    return n;
  }
  std::vector<std::string> partir() const {
    std::vector<std::string> v;
    std::size_t i = 0;
    while (true) {
      const std::size_t fin = texto_.find('\n', i);
      if (fin == std::string::npos) break;
      v.push_back(texto_.substr(i, fin - i));
      i = fin + 1;
    }
    return v;
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::string texto_;
};

// One log record as the stand-in writer got it.
struct anotado {
  velarta::resultado firma;
  std::string archivo;
  bool automatica = false;
};

// The connector with stand-ins, its loop running on an open input.
class banco {
 public:
  // `rutas`: the full-path rule of the connector (a test that names a file of
  // its own temporary folder takes the one of the system it runs on).
  explicit banco(const std::string& p12 = "firma.p12", velarta::reglaDeRutas rutas = velarta::reglaPosix())
      : out_(&salida_) {
    c = std::make_shared<velarta::conector>();
    c->ajustes.dir = carpetaDatos();
    std::filesystem::create_directories(carpetaDatos());
    c->ajustes.salida = &out_;
    c->ajustes.ahora = [] { return std::chrono::system_clock::now(); };
    c->ajustes.archivos = disco();
    c->ajustes.rutas = std::move(rutas);
    c->ajustes.puede = [this] { return pantalla.load(); };
    velarta::origenDeIdentidad origen;
    origen.p12 = (pki() / p12).string();
    origen.contrasena = kClavePki;
    c->ajustes.cargar = [this, origen](bool dialogo) {
      {
        const std::lock_guard<std::mutex> l(m_);
        cargas.push_back(dialogo);
      }
      if (cargarFalla) return velarta::resultado_o<velarta::firmante>(std::unexpected(*cargarFalla));
      return velarta::elCertificado(origen, carpetaDatos(), dialogo);
    };
    c->ajustes.anotar = [this](const velarta::resultado& r, std::string_view archivo, bool automatica) {
      const std::lock_guard<std::mutex> l(m_);
      anotados.push_back({r, std::string(archivo), automatica});
    };
    c->ajustes.v.pregunta = [this](std::string_view texto) {
      std::function<bool(std::string_view)> f;
      {
        const std::lock_guard<std::mutex> l(m_);
        preguntas.emplace_back(texto);
        f = responder;
      }
      return f ? f(texto) : false;
    };
    bucle_ = std::thread([this] {
      std::istream in(&entrada_);
      fin = c->atiende(velarta::contexto(), in);
    });
  }

  ~banco() {
    cerrar();
    c->esperar();
  }

  banco(const banco&) = delete;
  banco& operator=(const banco&) = delete;

  void enviar(const std::string& linea) { entrada_.escribir(linea + "\n"); }
  void enviarCrudo(const std::string& bytes) { entrada_.escribir(bytes); }

  // Ends the input and waits for the loop.
  void cerrar() {
    entrada_.cerrar();
    if (bucle_.joinable()) bucle_.join();
  }

  // Every response line so far, after waiting for `n` of them.
  std::vector<std::string> respuestas(std::size_t n) { return salida_.lineas(n); }
  std::string todo() { return salida_.todo(); }

  std::vector<std::string> preguntasHechas() {
    const std::lock_guard<std::mutex> l(m_);
    return preguntas;
  }
  std::vector<anotado> registro() {
    const std::lock_guard<std::mutex> l(m_);
    return anotados;
  }

  std::filesystem::path carpetaDatos() const { return t / "datos"; }

  carpetaTemporal t;
  std::shared_ptr<velarta::conector> c;
  std::atomic<bool> pantalla{true};
  std::function<bool(std::string_view)> responder;  // set before the call that asks
  std::optional<velarta::error> cargarFalla;        // set before the call that loads
  std::vector<bool> cargas;                         // the dialog flag of each load
  velarta::resultado_o<void> fin;

 private:
  std::mutex m_;
  std::vector<std::string> preguntas;
  std::vector<anotado> anotados;
  entradaAbierta entrada_;
  salidaEsperable salida_;
  std::ostream out_;
  std::thread bucle_;
};

// The line of a tools/call request.
inline std::string llamada(const std::string& id, const std::string& herramienta, const std::string& argumentos) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + herramienta +
         R"(","arguments":)" + argumentos + "}}";
}

}  // namespace prueba
