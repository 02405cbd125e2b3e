/*
 * Builds the help texts of the command line from one constant table of commands and from the
 * option lists of the signature formats. The general help walks the whole table and adds the
 * environment variables. The help of a single word looks that word up in the same table, except
 * for the two signing commands, which share a longer text with the options wrapped into lines.
 * Nothing is printed here: the functions return strings, or an error for an unknown word, and the
 * caller writes them out.
 */
#include "main/ayuda.hpp"

#include <array>

#include "base/texto.hpp"
#include "general/opciones_firma.hpp"

namespace velarta {

namespace {

// The order of the entries is the order of the general help. ejecutar compares the words by itself
// and does not read this table, so a new command needs a change in both places. The last entry has
// an empty word because a browser passes a link there, not a command.
constexpr std::array kOrdenes = {
    ordenDeLaLinea{"firmar", "velarta firmar FORMATO ENTRADA SALIDA [opción=valor …]",
                   "firma el archivo ENTRADA y deja la firma en SALIDA (velarta ayuda firmar: formatos y opciones)"},
    ordenDeLaLinea{"cofirmar", "velarta cofirmar CAdES FIRMA SALIDA [opción=valor …]",
                   "añade su firma a una firma CAdES que ya existe"},
    ordenDeLaLinea{"verificar", "velarta verificar ARCHIVO [DATOS] [--json]",
                   "comprueba las firmas de ARCHIVO (DATOS: el documento de una firma separada) y dice si son válidas"},
    ordenDeLaLinea{
        "ampliar", "velarta ampliar FIRMA SALIDA nivel=T|LT|LTA [tsa=URL,…] [DATOS]",
        "completa una firma válida sin cambiar lo que tenía: sello de tiempo (T), validación (LT), archivo (LTA)"},
    ordenDeLaLinea{"certificado", "velarta certificado",
                   "muestra con qué certificado se firmaría: titular, emisor, caducidad y cadena"},
    ordenDeLaLinea{"instalar", "velarta instalar",
                   "instala Velarta para este usuario, de modo que las páginas de la Administración lo abran"},
    ordenDeLaLinea{"desinstalar", "velarta desinstalar",
                   "deshace la instalación (la carpeta de datos se queda como está)"},
    ordenDeLaLinea{"preparar", "velarta preparar",
                   "crea la autoridad local y el certificado de 127.0.0.1 que usan las páginas, e indica dónde está"},
    ordenDeLaLinea{"automatico", "velarta automatico [CARPETA|todo|no]",
                   "muestra o cambia la firma automática para asistentes de IA"},
    ordenDeLaLinea{"mcp", "velarta mcp", "el conector para asistentes de IA (Model Context Protocol)"},
    ordenDeLaLinea{"version", "velarta version", "muestra la versión (también velarta --version)"},
    ordenDeLaLinea{"licencias", "velarta licencias",
                   "las condiciones de uso y los avisos de las bibliotecas que lleva Velarta"},
    ordenDeLaLinea{"ayuda", "velarta ayuda [ORDEN]", "esta ayuda (también velarta --help)"},
    ordenDeLaLinea{"", "velarta afirma://websocket?…", "lo que arranca el navegador cuando una página pide una firma"},
};

// The admitted keys of one format, as lines of at most about 90 columns.
std::string enLineas(std::string_view claves) {
  std::string salida = "    ";
  // Counts the bytes on the current line, indentation included; 4 means that no key has been put
  // on it yet.
  std::size_t columna = 4;
  while (!claves.empty()) {
    const auto fin = claves.find(' ');
    const std::string_view clave = claves.substr(0, fin);
    // After the last key there is no space left to find, so the rest becomes empty and the loop
    // ends.
    claves = fin == std::string_view::npos ? std::string_view() : claves.substr(fin + 1);
    // The 1 is the space before the key. At column 80 a key of 9 letters still fits (80 + 1 + 9 =
    // 90) and one of 10 moves to the next line. The first key of a line is never wrapped, so a
    // very long one overruns the width instead of leaving an empty line.
    if (columna > 4 && columna + 1 + clave.size() > 90) {
      salida += "\n    ";
      columna = 4;
    } else if (columna > 4) {
      salida += ' ';
      ++columna;
    }
    salida += clave;
    columna += clave.size();
  }
  return salida + '\n';
}

std::string ayudaDeFirmar() {
  // This text is written by hand. The default algorithm it names has to match the one
  // ordenDeArgumentos sets when the option is missing.
  std::string t =
      "uso: velarta firmar FORMATO ENTRADA SALIDA [opción=valor …]\n"
      "     velarta cofirmar CAdES FIRMA SALIDA [opción=valor …]\n"
      "\n"
      "FORMATO: CAdES, XAdES, \"XAdES Enveloped\", \"XAdES Enveloping\", \"XAdES Detached\", FacturaE, PAdES\n"
      "o AUTO (elegido por el contenido: PDF, factura electrónica, XML u otro archivo). Los nombres con\n"
      "espacios van entre comillas. SALIDA se escribe entera o no se escribe.\n"
      "\n"
      "Cada opción es una palabra opción=valor. En todos los formatos:\n"
      "  algorithm=SHA256withRSA|SHA384withRSA|SHA512withRSA   el algoritmo (por omisión SHA256withRSA)\n"
      "  expPolicy=FirmaAGE|FirmaAGE18                         la política de firma de la Administración\n"
      "  sello=sí|no   (PAdES) añade el sello visible con los ajustes de sello.properties de la carpeta de datos\n"
      "  mode=implicit (CAdES) la firma lleva el documento dentro; sin ella, solo su huella\n"
      "  nivel=T       añade un sello de tiempo; tsa=URL[,URL…] las autoridades, por orden (sin ella,\n"
      "          autoridades= de sellos.properties en la carpeta de datos). Sin autoridad no se pide nada\n"
      "\n"
      "Opciones que admite CAdES:\n";
  // The keys come from the shared constants, so a key added there shows up in the help without
  // touching this text.
  t += enLineas(kOpcionesCAdES);
  t += "Opciones que admite XAdES (y FacturaE):\n";
  t += enLineas(kOpcionesXAdES);
  t += "Opciones que admite PAdES:\n";
  t += enLineas(kOpcionesPAdES);
  t += "Una opción que el formato no admite se rechaza y no se firma nada.\n";
  return t;
}

}  // namespace

// The span points into the constant table, which lives as long as the program, so callers may keep
// it.
std::span<const ordenDeLaLinea> ordenesDeLaLinea() { return kOrdenes; }

std::string ayuda() {
  std::string t =
      "Velarta firma documentos con su certificado en los formatos que aceptan las administraciones "
      "públicas.\n\nÓrdenes:\n";
  for (const auto& o : kOrdenes) {
    t += "  " + std::string(o.uso) + "\n      " + std::string(o.que) + "\n";
  }
  t += "\nVariables de entorno:\n"
       "  VELARTA_P12     un archivo PKCS#12 (.p12, .pfx) con el certificado y su clave\n"
       "  VELARTA_CLAVE   la contraseña de ese archivo\n"
       "  VELARTA_CERT    la huella SHA-1 del certificado del almacén que se quiere usar\n"
       "  VELARTA_DIR     la carpeta de datos (por omisión la carpeta de configuración del usuario)\n"
       "  VELARTA_SOLO    solo atiende a https://lexnet.justicia.es\n";
  return t;
}

resultado_o<std::string> ayudaDe(std::string_view palabra) {
  // Tested before the table, so the short descriptions of these two commands appear only in the
  // general help.
  if (palabra == "firmar" || palabra == "cofirmar") return ayudaDeFirmar();
  for (const auto& o : kOrdenes) {
    // Without the test for an empty word, asking for help on "" would match the browser link
    // entry; this way it ends in the error below.
    if (!o.palabra.empty() && o.palabra == palabra) {
      return "uso: " + std::string(o.uso) + "\n" + std::string(o.que) + "\n";
    }
  }
  return falla("no hay ninguna orden " + citar(palabra) + ": velarta ayuda las enumera todas");
}

}  // namespace velarta
