#include "general/registro.hpp"

#include <mutex>

#include "base/hora.hpp"
#include "der/resumen.hpp"
#include "base/texto.hpp"

namespace velarta {

namespace fs = std::filesystem;

std::string huellaDe(std::string_view bytes) { return enHex(resumir(funcionHash::sha256, bytes)); }

resultado anota(std::string_view firmado, const orden& o) { return anota(firmado, o, resumenDeDatos(o)); }

resultado anota(std::string_view firmado, const orden& o, std::string_view sha256) {
  // The format is normalised on a copy without the data, which are read
  // where they lie.
  orden normal{o.op, o.formato, o.algoritmo, o.p, {}};
  normal.normalizar(fuente::deBytes(o.datos));
  return resultado{
      normal.formato,
      enHex(sha256),
      huellaDe(firmado),
      static_cast<std::int64_t>(o.datos.size()),
  };
}

json::valor aJSON(const resultado& r) {
  return json::valor::registro()
      .con("Formato", r.Formato)
      .con("Documento", r.Documento)
      .con("Firmado", r.Firmado)
      .con("Bytes", r.Bytes);
}

void registro::escribir(const json::valor& linea) const {
  std::string texto = linea.compacto();
  texto += '\n';
  // One write in append mode; a failure is deliberately dropped. The lock
  // keeps this process's writers from opening the file at the same moment;
  // other processes rely on the append alone.
  static std::mutex escribiendo;
  const std::lock_guard<std::mutex> cerrado(escribiendo);
  if (abierto_)
    (void)abierto_->anadir(texto);
  else
    (void)anadir_(ruta_, texto);
}

void registro::anotarPagina(const std::optional<resultado>& firma, const std::optional<error>& fallo,
                            std::string_view origen) const {
  json::valor linea =
      json::valor::mapa().con("firma", firma ? aJSON(*firma) : json::valor()).con("hora", horaLocal(hora_()));
  if (fallo) linea.con("error", fallo->texto());
  // Which site got the signature, or was refused.
  if (!origen.empty()) linea.con("origen", origen);
  escribir(linea);
}

void registro::anotarAsistente(const resultado& firma, std::string_view archivo, bool automatica) const {
  escribir(json::valor::mapa()
               .con("archivo", archivo)
               .con("asistente", true)
               .con("automatica", automatica)
               .con("firma", aJSON(firma))
               .con("hora", horaLocal(hora_())));
}

anotadorPagina registro::paraPagina() const {
  return [copia = *this](const std::optional<resultado>& firma, const std::optional<error>& fallo,
                         std::string_view origen) { copia.anotarPagina(firma, fallo, origen); };
}

anotadorAsistente registro::paraAsistente() const {
  return [copia = *this](const resultado& firma, std::string_view archivo, bool automatica) {
    copia.anotarAsistente(firma, archivo, automatica);
  };
}

resultado_o<registro> abrirRegistro(const fs::path& carpetaDatos, const disco& d, reloj hora) {
  registro r(carpetaDatos / "registro.jsonl", d, std::move(hora));
  if (d.abrirAnexo) {
    auto abierto = d.abrirAnexo(r.ruta());
    if (!abierto) return std::unexpected(abierto.error());
    r.abierto_ = std::move(*abierto);
    return r;
  }
  // Appending nothing creates the file owner-only when missing and proves it
  // can be opened for appending before the service starts.
  auto abierto = r.anadir_(r.ruta(), "");
  if (!abierto) return std::unexpected(abierto.error());
  return r;
}

}  // namespace velarta
