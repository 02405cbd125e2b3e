// A signature policy as the CMS and XAdES builders receive it; each writes
// its own form of it. Which one the options ask for is general's to decide.
#pragma once

#include <string>
#include <string_view>

namespace velarta {

struct politica {
  std::string id;    // "urn:oid:…" for the built-in ones, or as given
  std::string alg;   // digest method of the policy document's hash (XML-DSig URI)
  std::string hash;  // Base64 of that digest
  std::string url;   // published address; may be empty
  std::string desc;  // description; may be empty
};

// The policies Velarta knows, for signing and for checking signed ones:
// identifier (a dotted OID, or the address FacturaE uses), name, and the
// Base64 SHA-1 digest of the policy document in CMS and in XML signatures
// (FirmaAGE 1.8 published two).
struct politicaConocida {
  std::string_view id;
  std::string_view nombre;
  std::string_view huellaCMS;
  std::string_view huellaXML;
  std::string_view url;
};
inline constexpr politicaConocida kPoliticasConocidas[] = {
    {"2.16.724.1.3.1.1.2.1.9", "FirmaAGE 1.9", "G7roucf600+f03r/o0bAOQ6WAs0=", "G7roucf600+f03r/o0bAOQ6WAs0=",
     "https://sede.administracion.gob.es/politica_de_firma_anexo_1.pdf"},
    {"2.16.724.1.3.1.1.2.1.8", "FirmaAGE 1.8", "7SxX3erFuH31TvAw9LZ70N7p1vA=", "V8lVVNGDCPen6VELRD1Ja8HARFk=",
     "http://administracionelectronica.gob.es/es/ctt/politicafirma/politica_firma_AGE_v1_8.pdf"},
    {"http://www.facturae.es/politica_de_firma_formato_facturae/politica_de_firma_formato_facturae_v3_1.pdf",
     "FacturaE 3.1", "Ohixl6upD6av8N7pEvDABhEL6hM=", "Ohixl6upD6av8N7pEvDABhEL6hM=", ""},
};

}  // namespace velarta
