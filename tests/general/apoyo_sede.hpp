// A stand-in desktop for the web operations: each question is answered as
// the test says and its text recorded; the choosers return the paths the
// test gives; saved files go through the system's own owner-only steps.
#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/apoyo.hpp"
#include "cades/apoyo_cades.hpp"
#include "p12/apoyo_pki.hpp"
#include "base/base64.hpp"
#include "general/ventanas.hpp"

namespace prueba {

class escritorioFalso {
 public:
  struct estado {
    std::deque<bool> respuestas;          // the answers, in order; a question beyond them fails the test
    std::vector<std::string> preguntas;   // every question's text, in order
    std::vector<std::string> aAbrir;      // what the open chooser returns
    std::vector<bool> abiertos;           // the `varios` flag of each open chooser
    std::string aGuardar;                 // what the save chooser returns ("" cancels)
    std::vector<std::string> propuestos;  // every name proposed to the save chooser
    std::vector<std::string> marcados;    // every path marked as downloaded
    std::vector<std::string> avisos;
  };

  // Answers the next questions with these values.
  escritorioFalso& responder(std::initializer_list<bool> si) {
    for (bool b : si) e_->respuestas.push_back(b);
    return *this;
  }

  estado& operator*() const { return *e_; }
  estado* operator->() const { return e_.get(); }

  velarta::ventanas comoVentanas() const {
    velarta::ventanas v;
    v.pregunta = [e = e_](std::string_view texto) {
      e->preguntas.emplace_back(texto);
      if (e->respuestas.empty()) throw std::logic_error("pregunta sin respuesta: " + std::string(texto));
      const bool si = e->respuestas.front();
      e->respuestas.pop_front();
      return si;
    };
    v.guardar = [e = e_](std::string_view nombre) {
      e->propuestos.emplace_back(nombre);
      return e->aGuardar;
    };
    v.abrir = [e = e_](bool varios) {
      e->abiertos.push_back(varios);
      if (!varios && e->aAbrir.size() > 1) return std::vector<std::string>{e->aAbrir.front()};
      return e->aAbrir;
    };
    v.avisar = [e = e_](std::string_view texto) { e->avisos.emplace_back(texto); };
    v.marcar = [e = e_](std::string_view ruta) { e->marcados.emplace_back(ruta); };
    v.archivos = disco();
    return v;
  }

 private:
  std::shared_ptr<estado> e_ = std::make_shared<estado>();
};

// The items of a page's reply: each URL-safe Base64 item decoded.
inline std::vector<std::string> partesDe(const std::string& respuesta) {
  std::vector<std::string> partes;
  std::size_t i = 0;
  while (true) {
    const std::size_t fin = respuesta.find('|', i);
    auto parte = velarta::deBase64(respuesta.substr(i, fin == std::string::npos ? std::string::npos : fin - i),
                                   velarta::alfabeto::url);
    if (!parte) throw std::runtime_error("parte ilegible: " + parte.error().texto());
    partes.push_back(*parte);
    if (fin == std::string::npos) return partes;
    i = fin + 1;
  }
}

// xmlsec1 --verify of the first XAdES signature of `doc`, the test root
// trusted and the intermediate known.
inline salida verificarXML(const std::string& doc) {
  static const std::regex kId("Id=\"(Signature-[0-9a-f-]{36}-Signature)\"");
  std::smatch m;
  if (!std::regex_search(doc, m, kId)) throw std::runtime_error("sin firma");
  const carpetaTemporal t;
  escribir(t / "f.xml", doc);
  const auto& d = pki();
  const std::string ds = "http://www.w3.org/2000/09/xmldsig#:";
  return ejecutarPrograma(
      "xmlsec1",
      {"--verify", "--trusted-pem", (d / "raiz.pem").string(), "--untrusted-pem", (d / "intermedia.pem").string(),
       "--id-attr:Id", ds + "Signature", "--id-attr:Id", ds + "KeyInfo", "--id-attr:Id", ds + "Object", "--id-attr:Id",
       "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", "--node-id", m[1].str(), (t / "f.xml").string()});
}

}  // namespace prueba
