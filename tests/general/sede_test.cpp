#include "general/sede.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "base/base64.hpp"
#include "base/texto.hpp"
#include "cades/apoyo_cades.hpp"
#include "der/resumen.hpp"
#include "general/apoyo_sede.hpp"
#include "general/describir.hpp"
#include "general/general.hpp"

namespace {

using namespace velarta;
using prueba::carpetaTemporal;
using prueba::escritorioFalso;
using prueba::partesDe;
namespace fs = std::filesystem;

const std::string kOrigen = "https://sede.example.es";
// Carries its own blank line in front, so it can be joined straight to the end of a description.
const std::string kLinea = "\n\nCertificado: Ciudadana de Pruebas";

// Tests that compare a time or a description call this once and reuse the value: two calls may
// fall on either side of a second and give different texts.
instante ahora() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

// The chain is already filled in, so its front() is at hand as the certificate that the responses
// must carry.
firmante laFirma() { return prueba::laIdentidad().comoFirmante(); }

std::string b64(std::string_view s) { return aBase64(s); }

std::string sha256(std::string_view s) { return enHex(resumir(funcionHash::sha256, s)); }

// What a sign question says for `o`, as describirTodo writes it.
std::string preguntaDeFirma(orden o, instante cuando) {
  // `o` is a copy, so normalising it leaves the caller's order alone. The expected question has to
  // be worded from the normalised order.
  o.normalizar();
  auto d = describirTodo(laFirma().cadena.front(), cuando, o);
  // A fatal ASSERT_ macro needs a function that returns void, so this helper throws instead, which
  // googletest counts as a failed test.
  if (!d) throw std::runtime_error(d.error().texto());
  return kOrigen + "\n\nSolicita la firma de:\n" + *d + kLinea + "\n\n¿Firmar?";
}

// For requests that fail before anything is signed. A signandsave that signs and then cannot save
// leaves the response empty too, but returns one record, so it cannot use this check.
void sinFirmas(const respuestaDeSede& c) {
  EXPECT_TRUE(c.respuesta.empty());
  EXPECT_TRUE(c.firmas.empty());
}

// The load counter places each error in the sequence: a bad scheme, a repeated parameter and a
// broken escape are refused with zero loads, whereas an unknown name is reported once the identity
// has been loaded.
TEST(AtenderSede, ElNombreDeLaOperacionYSusErrores) {
  const struct {
    const char* nombre;
    std::string mensaje;
    std::string error;
    int cargas;  // identity loads the request triggered
  } casos[] = {
      {"sin esquema", "sign?dat=", "operación no admitida", 0},
      {"esquema en mayúsculas", "AFIRMA://sign?dat=", "operación no admitida", 0},
      {"vacío", "", "operación no admitida", 0},
      {"solo el esquema", "afirma://", "operación no admitida", 0},
      {"desconocida tras preparar la identidad", "afirma://verify?x=1", "operación no admitida: \"verify\"", 1},
      {"en mayúsculas", "afirma://SIGN?dat=", "operación no admitida: \"SIGN\"", 1},
      {"nombre largo cortado a 20", "afirma://abcdefghijklmnopqrstuvwxyz/?x=1",
       "operación no admitida: \"abcdefghijklmnopqrst\"", 1},
      {"parámetro repetido", "afirma://sign?a=1&a=2", "parámetro repetido: \"a\"", 0},
      {"escape roto", "afirma://save?filename=%zz", "invalid URL escape \"%zz\"", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    int cargas = 0;
    // A signer with nothing but its loader, so the handler has to call cargar to get a certificate
    // and the counter can see it.
    firmante f;
    f.cargar = [&cargas]() -> resultado_o<firmante> {
      ++cargas;
      return laFirma();
    };
    escritorioFalso e;
    const respuestaDeSede r = atenderSede(f, kOrigen, c.mensaje, ahora(), e.comoVentanas());
    // ASSERT ends the test here on an unexpected success, because the lines below dereference
    // r.fallo, which would then be empty.
    ASSERT_TRUE(r.fallo);
    EXPECT_EQ(r.fallo->texto(), c.error);
    EXPECT_FALSE(r.fallo->esPrivado());
    EXPECT_EQ(cargas, c.cargas);
    EXPECT_TRUE(e->preguntas.empty());
    sinFirmas(r);
  }
}

// The answer is name:Base64 for one file, and a | joins several.
TEST(AtenderSede, LoadEntregaCadaArchivoConSuNombre) {
  const carpetaTemporal t;
  // The colon separates name from data in the answer, so one inside the name has to be replaced:
  // a:b.txt is returned as a_b.txt.
  prueba::escribir(t / "a:b.txt", "uno");
  // The explicit length keeps the leading zero byte, at which a plain C string would end. The
  // content also holds a |, which cannot clash with the separator once it is in Base64.
  prueba::escribir(t / "dos.bin", std::string("\x00\xff|", 3));
  const std::string pregunta =
      kOrigen + "\n\nSolicita un archivo de su ordenador, del que recibirá una copia.\n\n¿Elegirlo?";
  const struct {
    const char* nombre;
    std::string mensaje;
    // Whether the dialog allows several files. The exact text true asks for that; TRUE or a
    // missing parameter gives a dialog for one.
    bool varios;
    std::string respuesta;
  } casos[] = {
      {"varios", "afirma://load?multiload=true", true,
       "a_b.txt:" + b64("uno") + "|dos.bin:" + b64(std::string("\x00\xff|", 3))},
      {"multiload en mayúsculas es uno solo", "afirma://load/?multiload=TRUE", false, "a_b.txt:" + b64("uno")},
      {"sin multiload", "afirma://load?", false, "a_b.txt:" + b64("uno")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    firmante f;  // no identity is needed
    escritorioFalso e;
    e.responder({true});
    // Both paths are on offer in the single-file cases too, whose answer must still hold just the
    // first.
    e->aAbrir = {(t / "a:b.txt").string(), (t / "dos.bin").string()};
    const respuestaDeSede r = atenderSede(f, kOrigen, c.mensaje, ahora(), e.comoVentanas());
    ASSERT_FALSE(r.fallo) << r.fallo->texto();
    EXPECT_EQ(r.respuesta, c.respuesta);
    EXPECT_TRUE(r.firmas.empty());
    EXPECT_EQ(e->preguntas, std::vector<std::string>{pregunta});
    EXPECT_EQ(e->abiertos, std::vector<bool>{c.varios});
  }
}

TEST(AtenderSede, LoadRechazadoCanceladoOIlegible) {
  const carpetaTemporal t;
  firmante f;
  {
    SCOPED_TRACE("el usuario dice que no");
    escritorioFalso e;
    e.responder({false});
    // With a path ready to be picked, an empty abiertos proves that no dialog was opened after the
    // no.
    e->aAbrir = {(t / "x").string()};
    const respuestaDeSede r = atenderSede(f, kOrigen, "afirma://load?", ahora(), e.comoVentanas());
    ASSERT_TRUE(r.fallo);
    EXPECT_TRUE(r.fallo->es(cancelado()));
    EXPECT_TRUE(e->abiertos.empty());
    sinFirmas(r);
  }
  {
    SCOPED_TRACE("no elige ningún archivo");
    escritorioFalso e;
    // aAbrir stays empty, which plays a dialog closed without a choice; that counts as a
    // cancellation.
    e.responder({true});
    const respuestaDeSede r = atenderSede(f, kOrigen, "afirma://load?", ahora(), e.comoVentanas());
    ASSERT_TRUE(r.fallo);
    EXPECT_TRUE(r.fallo->es(cancelado()));
  }
  {
    SCOPED_TRACE("un archivo que no se puede leer");
    escritorioFalso e;
    e.responder({true});
    e->aAbrir = {(t / "no-existe").string()};
    const respuestaDeSede r = atenderSede(f, kOrigen, "afirma://load?", ahora(), e.comoVentanas());
    ASSERT_TRUE(r.fallo);
    // The message names a path on the user's machine, and the error must be flagged as private.
    EXPECT_TRUE(r.fallo->esPrivado());
    EXPECT_EQ(r.fallo->texto(), "no se ha podido leer el archivo: open " + (t / "no-existe").string() +
                                    ": no existe ese archivo ni esa carpeta");
    sinFirmas(r);
  }
}

TEST(AtenderSede, SaveAnunciaLosKBYGuardaLoQueLlega) {
  // Sizes are rounded up to whole KB: 1 and 1024 bytes give 1, 1025 give 2. For the proposed name,
  // informe takes the first of exts, a:b has its colon replaced and gains .csig, hoja.final loses
  // its outer spaces and keeps its own ending, and PDF data without a filename yields firma.pdf.
  const struct {
    const char* nombre;
    std::string datos;
    std::string parametros;
    std::string kb;
    std::string propuesto;
  } casos[] = {
      {"un byte", "x", "&filename=informe&exts=txt,pdf", "1", "informe.txt"},
      {"1024 bytes", std::string(1024, 'a'), "&filename=a%3Ab", "1", "a_b.csig"},
      {"1025 bytes", std::string(1025, 'a'), "&filename=%20hoja.final%20", "2", "hoja.final"},
      {"un PDF sin nombre", "%PDF-1.7\n", "", "1", "firma.pdf"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // A new folder for each case, so guardado does not exist yet and its bytes and mode come from
    // this save.
    const carpetaTemporal t;
    firmante f;
    escritorioFalso e;
    e.responder({true});
    e->aGuardar = (t / "guardado").string();
    // The URL alphabet has no + or /, which could be read differently inside a query.
    const std::string mensaje = "afirma://save?dat=" + aBase64(c.datos, alfabeto::url) + c.parametros;
    const respuestaDeSede r = atenderSede(f, kOrigen, mensaje, ahora(), e.comoVentanas());
    ASSERT_FALSE(r.fallo) << r.fallo->texto();
    EXPECT_EQ(r.respuesta, "SAVE_OK");
    EXPECT_EQ(e->preguntas, std::vector<std::string>{kOrigen + "\n\nSolicita guardar en su ordenador un archivo de " +
                                                     c.kb + " KB:\n" + c.propuesto + "\n\n¿Elegir dónde?"});
    EXPECT_EQ(e->propuestos, std::vector<std::string>{c.propuesto});
    EXPECT_EQ(prueba::leer(t / "guardado"), c.datos);
    EXPECT_EQ(e->marcados, std::vector<std::string>{(t / "guardado").string()});
    struct stat st {};
    ASSERT_EQ(::stat((t / "guardado").c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type: the owner may read and write,
    // the group and others may do nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(AtenderSede, SaveQueNoLlegaANada) {
  const carpetaTemporal t;
  // In dat=== the first = ends the parameter name and leaves == as the value, which holds no data
  // and gives the same error as a missing dat or one that is not Base64. The valid eHl6 is xyz.
  const struct {
    const char* nombre;
    std::string mensaje;
    // One answer for each question expected, so the length of this list is also the number of
    // questions checked below.
    std::vector<bool> respuestas;
    std::string aGuardar;
    std::string error;
    bool privado;
  } casos[] = {
      {"sin datos", "afirma://save?filename=x", {}, "", "no llegan los datos que hay que guardar", false},
      {"datos vacíos", "afirma://save?dat===", {}, "", "no llegan los datos que hay que guardar", false},
      {"datos que no son Base64", "afirma://save?dat=a*b", {}, "", "no llegan los datos que hay que guardar", false},
      {"el usuario dice que no",
       "afirma://save?dat=eHl6",
       {false},
       (t / "no").string(),
       "cancelado por el usuario",
       false},
      {"cancela el diálogo", "afirma://save?dat=eHl6", {true}, "", "cancelado por el usuario", false},
      {"no se puede escribir",
       "afirma://save?dat=eHl6",
       {true},
       (t / "falta" / "x").string(),
       "no se ha podido guardar el archivo: ",
       true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    firmante f;
    escritorioFalso e;
    for (bool b : c.respuestas) e->respuestas.push_back(b);
    e->aGuardar = c.aGuardar;
    const respuestaDeSede r = atenderSede(f, kOrigen, c.mensaje, ahora(), e.comoVentanas());
    ASSERT_TRUE(r.fallo);
    // Compared as a prefix because the write failure goes on with a detail that the table leaves
    // out.
    EXPECT_TRUE(r.fallo->texto().starts_with(c.error)) << r.fallo->texto();
    EXPECT_EQ(r.fallo->esPrivado(), c.privado);
    EXPECT_EQ(e->preguntas.size(), c.respuestas.size());
    EXPECT_TRUE(e->marcados.empty());
    sinFirmas(r);
  }
  // Checked after the whole table, so it also catches a partial or temporary file left behind by
  // one of the cases.
  EXPECT_TRUE(fs::is_empty(t.ruta()));
}

TEST(AtenderSede, SelectcertPreguntaYEntregaElCertificado) {
  firmante f = laFirma();
  escritorioFalso e;
  // The two requests share this desktop and use up the answers in order: yes for the first, no for
  // the second.
  e.responder({true, false});
  respuestaDeSede r = atenderSede(f, kOrigen, "afirma://selectcert?idsession=x", ahora(), e.comoVentanas());
  ASSERT_FALSE(r.fallo) << r.fallo->texto();
  EXPECT_EQ(r.respuesta, aBase64(f.cadena.front().der(), alfabeto::url));
  EXPECT_TRUE(r.firmas.empty());
  const std::string pregunta = kOrigen + "\n\nSolicita su identidad: recibirá su nombre y su DNI. No se firma nada." +
                               kLinea + "\n\n¿Facilitar estos datos?";
  EXPECT_EQ(e->preguntas, std::vector<std::string>{pregunta});
  r = atenderSede(f, kOrigen, "afirma://selectcert?", ahora(), e.comoVentanas());
  ASSERT_TRUE(r.fallo);
  EXPECT_TRUE(r.fallo->es(cancelado()));
  sinFirmas(r);
}

// Runs four unusable identities against five operations. The identity's error must win before the
// user is asked anything and before the data is judged: xyz is no batch document, yet batch
// returns the identity's error.
TEST(AtenderSede, LaIdentidadSePreparaAntesDeTodaPregunta) {
  const auto caducado = prueba::identidadDe("caducado");
  const auto cifrado = prueba::identidadDe("cifrado");
  // An expired certificate, or one not meant for signing, gives a public error. What the loader
  // returns comes out private with its text unchanged, even a cancellation, which is public when
  // it comes from a question or a save dialog.
  const struct {
    const char* nombre;
    firmante f;
    std::string error;
    bool privado;
  } casos[] = {
      {"caducado", caducado.comoFirmante(), "el certificado está caducado", false},
      {"no es de firma", cifrado.comoFirmante(), "el certificado no es de firma", false},
      {"no se carga",
       firmante{nullptr, {}, [] { return resultado_o<firmante>(falla("VELARTA_P12: open /x: No such file")); }},
       "VELARTA_P12: open /x: No such file", true},
      {"el usuario cancela la elección",
       firmante{nullptr, {}, [] { return resultado_o<firmante>(falla(cancelado())); }}, "cancelado por el usuario",
       true},
  };
  for (const auto& c : casos) {
    for (const char* op : {"selectcert", "sign", "cosign", "signandsave", "batch"}) {
      SCOPED_TRACE(std::string(c.nombre) + " " + op);
      // The handler can store a loaded identity in the signer it is given, so it gets a copy and
      // the table entry serves the next operation unchanged.
      firmante f = c.f;
      escritorioFalso e;
      const respuestaDeSede r =
          atenderSede(f, kOrigen, std::string("afirma://") + op + "?dat=eHl6", ahora(), e.comoVentanas());
      ASSERT_TRUE(r.fallo);
      EXPECT_EQ(r.fallo->texto(), c.error);
      EXPECT_EQ(r.fallo->esPrivado(), c.privado);
      EXPECT_TRUE(e->preguntas.empty());
      sinFirmas(r);
    }
  }
}

// A failed load must not be remembered, while a successful one must be.
TEST(AtenderSede, UnaCargaFallidaSeReintentaEnLaSiguientePeticion) {
  int cargas = 0;
  firmante f;
  f.cargar = [&cargas]() -> resultado_o<firmante> {
    if (++cargas == 1) return falla(cancelado());
    return laFirma();
  };
  escritorioFalso e;
  // A single yes is enough: the first request fails while loading, before any question, and leaves
  // the answer for the second.
  e.responder({true});
  respuestaDeSede r = atenderSede(f, kOrigen, "afirma://selectcert?", ahora(), e.comoVentanas());
  ASSERT_TRUE(r.fallo);
  EXPECT_TRUE(r.fallo->es(cancelado()));
  r = atenderSede(f, kOrigen, "afirma://selectcert?", ahora(), e.comoVentanas());
  ASSERT_FALSE(r.fallo) << r.fallo->texto();
  // An unknown operation also prepares the identity, so a load here would raise the count to 3. It
  // must stay at 2, because the signer filled by the previous request is reused.
  r = atenderSede(f, kOrigen, "afirma://verify?", ahora(), e.comoVentanas());
  ASSERT_TRUE(r.fallo);
  EXPECT_EQ(cargas, 2);
}

TEST(AtenderSede, SignCAdESPreguntaFirmaYAnota) {
  const instante t = ahora();
  const std::string datos = "contrato de arrendamiento";
  // Properties travel as key=value lines in Base64. With mode=implicit the signature carries the
  // data inside, which is why the content can be read back from the CMS below.
  const std::string opciones = "mode=implicit\n";
  firmante f = laFirma();
  escritorioFalso e;
  e.responder({true});
  const std::string mensaje = "afirma://sign?format=CAdES&algorithm=SHA512withRSA&dat=" + b64(datos) +
                              "&properties=" + aBase64(opciones, alfabeto::url) + "&idsession=abc";
  const respuestaDeSede r = atenderSede(f, kOrigen, mensaje, t, e.comoVentanas());
  ASSERT_FALSE(r.fallo) << r.fallo->texto();
  EXPECT_EQ(e->preguntas, std::vector<std::string>{
                              preguntaDeFirma({"sign", "CAdES", "SHA512withRSA", {{"mode", "implicit"}}, datos}, t)});
  // The pieces come out already decoded: first the DER certificate, then the signature.
  const auto partes = partesDe(r.respuesta);
  ASSERT_EQ(partes.size(), 2u);
  EXPECT_EQ(partes[0], f.cadena.front().der());
  const auto v = prueba::verificarCMS(partes[1]);
  EXPECT_TRUE(v.correcta()) << v.s.err;
  EXPECT_EQ(v.contenido, datos);
  // The record ties both sides by digest: Documento for the data received, Firmado for the
  // signature returned. Bytes is the size of the data, 25 here, not of the signature.
  ASSERT_EQ(r.firmas.size(), 1u);
  EXPECT_EQ(r.firmas[0].Formato, "CAdES");
  EXPECT_EQ(r.firmas[0].Documento, sha256(datos));
  EXPECT_EQ(r.firmas[0].Firmado, sha256(partes[1]));
  EXPECT_EQ(r.firmas[0].Bytes, static_cast<std::int64_t>(datos.size()));
}

// The signing time is the moment of the user's yes, not the request's
// arrival (a question may wait on screen for minutes): the clock is read
// once, after the question was answered.
TEST(AtenderSede, LaHoraDeLaFirmaEsLaDelSi) {
  const instante llegada = ahora();
  const instante si = llegada + std::chrono::minutes(3);
  firmante f = laFirma();
  escritorioFalso e;
  e.responder({true});
  // Gets one entry per reading of the clock, holding how many questions had been asked by then.
  // The expected {1} therefore proves both a single reading and that it came after the question.
  std::vector<std::size_t> preguntasAlLeerLaHora;
  const reloj despues = [&] {
    preguntasAlLeerLaHora.push_back(e->preguntas.size());
    return si;
  };
  const std::string mensaje = "afirma://sign?format=CAdES&algorithm=SHA256withRSA&dat=" + b64("acta") +
                              "&properties=" + aBase64("mode=implicit\n", alfabeto::url);
  const respuestaDeSede r = atenderSede(f, kOrigen, mensaje, llegada, e.comoVentanas(), despues);
  ASSERT_FALSE(r.fallo) << r.fallo->texto();
  EXPECT_EQ(preguntasAlLeerLaHora, std::vector<std::size_t>{1});
  const auto partes = partesDe(r.respuesta);
  ASSERT_EQ(partes.size(), 2u);
  EXPECT_EQ(prueba::horaDeFirmaCMS(partes[1]), prueba::comoOpenSSL(si));
  // Guards the check above: if both instants gave the same text, a signature stamped with the
  // arrival time would pass too.
  EXPECT_NE(prueba::comoOpenSSL(si), prueba::comoOpenSSL(llegada));
}

TEST(AtenderSede, SignSinDatosPideElArchivoYDevuelveSuNombre) {
  const carpetaTemporal t;
  prueba::escribir(t / "solicitud.txt", "mi solicitud");
  const instante cuando = ahora();
  firmante f = laFirma();
  escritorioFalso e;
  // Without dat the user supplies the document, so two answers are needed: one to choose the file,
  // another to sign it once its content is known.
  e.responder({true, true});
  e->aAbrir = {(t / "solicitud.txt").string()};
  const respuestaDeSede r =
      atenderSede(f, kOrigen, "afirma://sign/?format=CAdES&algorithm=SHA256withRSA", cuando, e.comoVentanas());
  ASSERT_FALSE(r.fallo) << r.fallo->texto();
  ASSERT_EQ(e->preguntas.size(), 2u);
  EXPECT_EQ(e->preguntas[0], kOrigen +
                                 "\n\nSolicita la firma de un archivo suyo, del que recibirá el resultado.\n\n"
                                 "¿Elegirlo?");
  EXPECT_EQ(e->preguntas[1], preguntaDeFirma({"sign", "CAdES", "SHA256withRSA", {}, "mi solicitud"}, cuando));
  EXPECT_EQ(e->abiertos, std::vector<bool>{false});
  const auto partes = partesDe(r.respuesta);
  ASSERT_EQ(partes.size(), 3u);
  EXPECT_EQ(partes[0], f.cadena.front().der());
  // No mode was sent, so the content is handed to the verifier here instead of being read from the
  // signature.
  EXPECT_TRUE(prueba::verificarCMS(partes[1], std::string("mi solicitud")).correcta());
  // This third piece is added when the file came from the user; it gives the bare name, without
  // its folder.
  EXPECT_EQ(partes[2], "{\"filename\":\"solicitud.txt\"}");
  ASSERT_EQ(r.firmas.size(), 1u);
  EXPECT_EQ(r.firmas[0].Documento, sha256("mi solicitud"));
}

TEST(AtenderSede, SignandsaveConCopEnMayusculasCofirmaGuardaYDevuelve) {
  const carpetaTemporal t;
  const instante cuando = ahora();
  firmante f = laFirma();
  // The earlier signature is implicit, so acta travels inside it and must still be readable after
  // the cosignature, although the second order sets no mode.
  auto previa = firmar(f, cuando, orden{"sign", "CAdES", "SHA256withRSA", {{"mode", "implicit"}}, "acta"});
  ASSERT_TRUE(previa) << previa.error().texto();
  escritorioFalso e;
  // One yes covers signing and saving: the save adds a dialog but no question of its own.
  e.responder({true});
  e->aGuardar = (t / "acta.csig").string();
  const std::string mensaje =
      "afirma://signandsave?cop=COSIGN&format=CAdES&algorithm=SHA256withRSA&filename=acta&dat=" + b64(*previa);
  const respuestaDeSede r = atenderSede(f, kOrigen, mensaje, cuando, e.comoVentanas());
  ASSERT_FALSE(r.fallo) << r.fallo->texto();
  EXPECT_EQ(e->preguntas,
            std::vector<std::string>{preguntaDeFirma({"cosign", "CAdES", "SHA256withRSA", {}, *previa}, cuando)});
  const auto partes = partesDe(r.respuesta);
  ASSERT_EQ(partes.size(), 2u);
  EXPECT_EQ(prueba::leer(t / "acta.csig"), partes[1]);
  EXPECT_EQ(e->propuestos, std::vector<std::string>{"acta.csig"});
  const auto v = prueba::verificarCMS(partes[1]);
  EXPECT_TRUE(v.correcta()) << v.s.err;
  EXPECT_EQ(v.contenido, "acta");
  ASSERT_EQ(r.firmas.size(), 1u);
  // What a cosignature signs is recorded as the signature that arrived, so the digest is of those
  // bytes and not of acta.
  EXPECT_EQ(r.firmas[0].Documento, sha256(*previa));
}

// The signature already exists when the save fails, so the site gets an error and no response, but
// the record of the signature must still come back.
TEST(AtenderSede, SignandsaveQueNoSePuedeGuardarDevuelveElErrorYLaAnotacion) {
  const carpetaTemporal t;
  firmante f = laFirma();
  const struct {
    const char* nombre;
    std::string aGuardar;
    bool privado;
  } casos[] = {
      {"cancela el diálogo", "", false},
      {"carpeta que no existe", (t / "falta" / "x.csig").string(), true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    escritorioFalso e;
    e.responder({true});
    e->aGuardar = c.aGuardar;
    const respuestaDeSede r =
        atenderSede(f, kOrigen, "afirma://signandsave?cop=sign&format=CAdES&algorithm=SHA256withRSA&dat=eHl6", ahora(),
                    e.comoVentanas());
    ASSERT_TRUE(r.fallo);
    EXPECT_EQ(r.fallo->esPrivado(), c.privado);
    // Closing the dialog is a public cancellation; a missing folder is a private error and no
    // cancellation.
    EXPECT_EQ(r.fallo->es(cancelado()), !c.privado);
    EXPECT_TRUE(r.respuesta.empty());
    ASSERT_EQ(r.firmas.size(), 1u);
    EXPECT_EQ(r.firmas[0].Documento, sha256("xyz"));
  }
  EXPECT_TRUE(fs::is_empty(t.ruta()));
}

TEST(AtenderSede, UnaFirmaRechazadaNoDejaNadaEnNingunSitio) {
  const carpetaTemporal t;
  for (const char* op : {"sign", "cosign", "signandsave"}) {
    SCOPED_TRACE(op);
    firmante f = laFirma();
    escritorioFalso e;
    e.responder({false});
    e->aGuardar = (t / "firmado").string();
    // One query serves the three operations. It names no algorithm, and for cosign xyz is no
    // earlier signature, but the refusal must be what comes back.
    const respuestaDeSede r = atenderSede(f, kOrigen, std::string("afirma://") + op + "?cop=sign&format=CAdES&dat=eHl6",
                                          ahora(), e.comoVentanas());
    ASSERT_TRUE(r.fallo);
    EXPECT_TRUE(r.fallo->es(cancelado()));
    EXPECT_EQ(e->preguntas.size(), 1u);
    EXPECT_TRUE(e->propuestos.empty());
    sinFirmas(r);
  }
  EXPECT_TRUE(fs::is_empty(t.ruta()));
}

TEST(AtenderSede, ErroresDeLaPeticionDeFirma) {
  const std::string largo = aBase64("signerClaimedRoles=" + std::string(601, 'r'));
  // Missing data, unreadable properties and a text too long to show fail before asking; format,
  // algorithm, cop and unknown options fail after the yes. %25%25 unescapes to %%, which is not
  // Base64, and in dat== the value is a lone =, which decodes to nothing.
  const struct {
    const char* nombre;
    std::string mensaje;
    std::size_t preguntas;  // questions asked (all answered yes)
    std::string error;
  } casos[] = {
      {"dat que no es Base64", "afirma://sign?dat=%25%25", 0, "no llegan los datos que hay que firmar"},
      {"lote sin datos", "afirma://batch?jsonbatch=true&localBatchProcess=true", 0,
       "no llegan los datos que hay que firmar"},
      {"lote con datos vacíos", "afirma://batch?dat==", 0, "no llegan los datos que hay que firmar"},
      {"properties ilegibles", "afirma://sign?dat=eHl6&properties=*", 0, "opciones ilegibles"},
      {"descripción demasiado larga", "afirma://sign?format=XAdES&dat=eHl6&properties=" + largo, 0,
       "el texto que hay que añadir al documento es demasiado largo para enseñarlo"},
      {"formato desconocido, tras preguntar", "afirma://sign?format=PDF&algorithm=SHA256withRSA&dat=eHl6", 1,
       "formato de firma no admitido: PDF"},
      {"sin algoritmo, tras preguntar", "afirma://sign?format=CAdES&dat=eHl6", 1, "algoritmo no admitido: "},
      {"cop desconocido, tras preguntar",
       "afirma://signandsave?cop=verify&format=CAdES&algorithm=SHA256withRSA&dat=eHl6", 1,
       "operación no admitida: verify"},
      {"opción desconocida",
       "afirma://cosign?format=CAdES&algorithm=SHA256withRSA&dat=eHl6&properties=" + aBase64("zeta=1"), 1,
       "opciones de firma desconocidas: zeta"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    firmante f = laFirma();
    escritorioFalso e;
    e.responder({true});
    const respuestaDeSede r = atenderSede(f, kOrigen, c.mensaje, ahora(), e.comoVentanas());
    ASSERT_TRUE(r.fallo);
    EXPECT_EQ(r.fallo->texto(), c.error);
    EXPECT_FALSE(r.fallo->esPrivado());
    EXPECT_EQ(e->preguntas.size(), c.preguntas);
    sinFirmas(r);
  }
}

TEST(AtenderSede, BatchPasaAlLoteConLaLineaDelCertificado) {
  // Base64 is applied twice: datareference holds uno encoded, and the whole JSON is encoded again
  // as dat.
  const std::string documento = "{\"singlesigns\":[{\"id\":\"1\",\"datareference\":\"" + b64("uno") +
                                "\"}],\"format\":\"CAdES\",\"algorithm\":\"SHA256withRSA\"}";
  firmante f = laFirma();
  escritorioFalso e;
  e.responder({true});
  const respuestaDeSede r = atenderSede(
      f, kOrigen, "afirma://batch?jsonbatch=true&localBatchProcess=true&dat=" + aBase64(documento, alfabeto::url),
      ahora(), e.comoVentanas());
  ASSERT_FALSE(r.fallo) << r.fallo->texto();
  ASSERT_EQ(e->preguntas.size(), 1u);
  // The three bytes of uno count as 1 KB, rounded up. Just the start and the end of the question
  // are pinned.
  EXPECT_TRUE(
      e->preguntas[0].starts_with(kOrigen + "\n\nSolicita la firma de 1 documentos a la vez:\nUn archivo de 1 KB"))
      << e->preguntas[0];
  EXPECT_TRUE(e->preguntas[0].ends_with(kLinea + "\n\n¿Firmarlos todos?"));
  // The reverse of the order used by sign: the JSON with the results comes first and the
  // certificate second.
  const auto partes = partesDe(r.respuesta);
  ASSERT_EQ(partes.size(), 2u);
  EXPECT_TRUE(partes[0].starts_with("{\"signs\":[{\"id\":\"1\",\"result\":\"DONE_AND_SAVED\",\"signature\":\""));
  EXPECT_EQ(partes[1], f.cadena.front().der());
  EXPECT_EQ(r.firmas.size(), 1u);
}

}  // namespace
