// X.500 names (X.501, RFC 5280 §4.1.2.4) as text: the RFC 2253 form of
// ds:X509IssuerName, the grouped RFC 4514 form of the visible stamp, the
// common name and the serial number in decimal. The one place that reads a
// name's attributes and escapes their values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "der/certificado.hpp"

typedef struct X509_name_st X509_NAME;

namespace velarta {

// One attribute of a name, and one relative distinguished name, as
// nombreRFC2253 reads them (X.501 AttributeTypeAndValue and RDN).
struct par {
  std::string Tipo;        // dotted OID
  std::string_view Valor;  // the value's whole DER encoding, inside the input
};
using conjunto = std::vector<par>;

// The RFC 2253 text of a DER X.500 Name: last RDN first, attributes of an RDN
// joined by "+", RDNs by ","; known types by short name with the string value
// escaped, others as OID=#hex of the value's DER. Errors: "nombre X.500
// ilegible" when the input is not one SEQUENCE of elements, the DER reader's
// own when an RDN is not a SET of attributes.
resultado_o<std::string> nombreRFC2253(std::string_view der);

// One attribute of a name as OpenSSL parsed it, in certificate order.
struct atributoDeNombre {
  std::string oid;       // dotted
  bool esTexto = false;  // a character string
  std::string valor;     // UTF-8 when esTexto, otherwise the value's whole DER
};

// The attributes of `n`, in order (none for a null name).
std::vector<atributoDeNombre> atributosDe(const X509_NAME* n);

// The character-string values of the attributes of type `oid`, in order.
std::vector<std::string> valoresDe(const std::vector<atributoDeNombre>& n, std::string_view oid);

// The last character-string value of type `oid` ("" without one): names
// run from the most general attribute to the most particular, and a value
// that is no text cannot be shown, so the last one that is text stands.
std::string ultimoValor(const std::vector<atributoDeNombre>& n, std::string_view oid);

// The last common-name value of `n` that is a character string ("" without
// one): names run from the most general attribute to the most particular.
std::string nombreComun(const X509_NAME* n);

// The subject name of `cert` as text ($$SUBJECTDN$$): the RFC 4514 form,
// most significant name last, with the usual attributes grouped.
std::string nombreDistinguido(const certificado& cert);

// The serial number of `cert` in decimal; nothing when OpenSSL cannot
// convert it.
std::optional<std::string> serieDecimal(const certificado& cert);

}  // namespace velarta
