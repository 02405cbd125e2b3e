// XML-DSig and XAdES (ETSI EN 319 132-1) signatures: every reference
// dereferenced and digested with the same canonical XML the signer uses,
// the SignedInfo's signature value, the signing certificate the signed
// properties name, and then the chain and the policy.
#include <algorithm>

#include "base/base64.hpp"
#include "base/texto.hpp"
#include "xades/xades.hpp"
#include "verificar/verificar_c14n.hpp"
#include "verificar/verificar_interno.hpp"

namespace velarta {

namespace {

// Judges each XML signature in a document and fills one firmaVerificada for it. Control runs from
// the entry point into comprobarFirma, which finds the signing certificate, recomputes the digest
// of each reference, checks the value over SignedInfo, then takes the timestamp, the chain at the
// proven or claimed time, and the policy. A failing step records its verdict and returns, so later
// steps can rely on what earlier ones settled. The child lookups accept a null node, which lets a
// missing element be tested once at the end of a path. Reference digesting and timestamp
// extraction are also offered to other callers.
constexpr std::string_view kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
constexpr std::string_view kXadesV141 = xades::kXades141;

// The namespace `n`'s prefix stands for.
std::string espacioDe(const nodo& n) {
  const auto ambito = n.ambito();
  const auto i = ambito->find(n.prefijo);
  return i == ambito->end() ? std::string() : i->second;
}

bool es(const nodo& n, std::string_view espacio, std::string_view local) {
  return n.local == local && espacioDe(n) == espacio;
}

// The first child element `local` in the XML-DSig namespace (or in XAdES when `xades`).
const nodo* hijo(const nodo* n, std::string_view local, bool xades = false) {
  // Null in gives null out, so calls can be nested without a test at each level. A child with the
  // right name in another namespace is passed over and the search goes on.
  if (!n) return nullptr;
  for (const auto& h : n->hijos) {
    if (const auto* const* e = std::get_if<nodo*>(&h)) {
      if ((*e)->local != local) continue;
      const auto ns = espacioDe(**e);
      if (xades ? (ns == xades::kXades || ns == kXadesV141) : ns == xades::kDsig) return *e;
    }
  }
  return nullptr;
}

std::vector<const nodo*> hijos(const nodo* n, std::string_view local) {
  std::vector<const nodo*> r;
  if (!n) return r;
  for (const auto& h : n->hijos)
    if (const auto* const* e = std::get_if<nodo*>(&h); e && es(**e, xades::kDsig, local)) r.push_back(*e);
  return r;
}

// The text with the white space Base64 text may carry left out.
std::string sinBlancos(std::string_view t) {
  std::string r;
  for (char c : t)
    if (!std::isspace(static_cast<unsigned char>(c))) r += c;
  return r;
}

// xsd:dateTime ("2027-01-02T21:04:05.123+01:00", "…Z", or no zone: UTC).
std::optional<instante> leerFecha(std::string_view t) {
  int a, mes, d, h, mi, s;
  char resto[32] = "";
  // 19 characters is the length of 2027-01-02T21:04:05 with nothing after it. Six scanned fields
  // are enough because the seventh, the fraction and zone, may be absent; %31s leaves room in
  // resto for the terminator.
  if (t.size() < 19 || t.size() > 40) return std::nullopt;
  const std::string texto(t);
  if (std::sscanf(texto.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%31s", &a, &mes, &d, &h, &mi, &s, resto) < 6)
    return std::nullopt;
  // For 2027-01-02T21:04:05.123+01:00 resto holds .123+01:00; dropping the fraction leaves +01:00,
  // which gives (0*10+1)*60 + 0 = 60 minutes. A zone of -05:30 gives -330. A remainder that is
  // neither empty, Z nor shaped like an offset rejects the date.
  std::string_view z = resto;
  if (z.starts_with('.')) {
    z.remove_prefix(1);
    while (!z.empty() && std::isdigit(static_cast<unsigned char>(z.front()))) z.remove_prefix(1);
  }
  int desfase = 0;
  if (z.size() == 6 && (z[0] == '+' || z[0] == '-') && z[3] == ':') {
    desfase = ((z[1] - '0') * 10 + (z[2] - '0')) * 60 + (z[4] - '0') * 10 + (z[5] - '0');
    if (z[0] == '-') desfase = -desfase;
  } else if (!z.empty() && z != "Z") {
    return std::nullopt;
  }
  const std::chrono::year_month_day f{std::chrono::year(a), std::chrono::month(static_cast<unsigned>(mes)),
                                      std::chrono::day(static_cast<unsigned>(d))};
  return instanteDe(f, h, mi, s, desfase);
}

// What one ds:Reference digests, or the failure that stops the signature.
struct referenciaHecha {
  bool bien = false;
  std::string cubre;
};

// What `ref` points at, after its transforms, added to `r` (anadirReferencia).
resultado_o<void> referenciaEn(resumidor& r, const documento& d, const nodo& firma, const nodo& ref,
                               const fuente* datos, std::string& cubre) {
  const std::string_view uri = ref.atributo("URI");
  // Transforms are first gathered as flags and applied further down according to the kind of URI.
  // Canonical XML sets no flag because XML content is canonicalized anyway; a transform not listed
  // here stops the reference, since its digest could not be reproduced.
  bool envuelta = false, sinFirmas = false, base64 = false;
  for (const nodo* t : hijos(hijo(&ref, "Transforms"), "Transform")) {
    const std::string_view alg = t->atributo("Algorithm");
    if (alg == xades::kEnvuelta) {
      envuelta = true;
    } else if (alg == xades::kC14n) {
    } else if (alg == xades::kBase64) {
      base64 = true;
    } else if (alg == xades::kXPath) {
      const nodo* x = hijo(t, "XPath");
      const std::string expr = x ? sinBlancos(x->texto()) : "";
      // The one filter signers use so that co-signatures do not disturb each other.
      if (!x || !expr.starts_with("not(ancestor-or-self::") || !expr.ends_with(":Signature)"))
        return falla("transformación XPath no admitida");
      // 22 is the length of not(ancestor-or-self:: and 11 that of :Signature), so
      // not(ancestor-or-self::ds:Signature) yields ds. Without a prefix the two tests above share
      // one colon, the count wraps around and the rest of the text, Signature), is taken; no XML
      // prefix can be spelled so, and the lookup below refuses it.
      const std::string prefijo = expr.substr(22, expr.size() - 22 - 11);
      const auto ambito = x->ambito();
      const auto i = ambito->find(prefijo);
      if (i == ambito->end() || i->second != xades::kDsig) return falla("transformación XPath no admitida");
      sinFirmas = true;
    } else {
      return falla("transformación no admitida: " + citar(alg, 60));
    }
  }
  if (uri.empty()) {
    cubre = "el documento XML entero";
    // The enveloped transform leaves out just this signature, by node identity, while the XPath
    // filter leaves out every node esFirma accepts. With the first alone, a co-signature added to
    // the document afterwards changes the digest.
    return anadirCanonico(r, d, [&](const nodo& n) { return (envuelta && &n == &firma) || (sinFirmas && esFirma(n)); });
  }
  if (uri.starts_with('#')) {
    auto n = porID(d, uri.substr(1));
    if (!n) return std::unexpected(n.error());
    cubre = "el elemento " + citar(uri.substr(1), 60);
    if (base64) {
      auto b = deBase64(sinBlancos((*n)->texto()));
      if (!b) return std::unexpected(b.error());
      r.anadir(*b);
      return {};
    }
    // The enveloped transform over an element that holds the signature
    // needs an exclusion inside a subset, which the signers do not write.
    for (const nodo* p = &firma; p; p = p->padre)
      if (p == *n && (envuelta || sinFirmas)) return falla("transformación no admitida sobre un elemento");
    return anadirCanonico(r, **n);
  }
  // A detached reference to another file: the signed file given beside it.
  if (!datos) return falla("hace falta el archivo de datos");
  cubre = "el archivo de datos entero";
  // A Transforms element means the file is digested as canonical XML, so it must parse; without
  // one its raw bytes are digested as they are, piece by piece.
  if (hijo(&ref, "Transforms")) {
    auto todo = datos->todo();
    if (!todo) return std::unexpected(todo.error());
    auto x = leerXML(*todo);
    if (!x) return std::unexpected(x.error());
    return anadirCanonico(r, *x, nullptr);
  }
  if (auto e = datos->recorrer(0, datos->largo(),
                               [&](std::string_view p) -> resultado_o<void> {
                                 r.anadir(p);
                                 return {};
                               });
      !e)
    return std::unexpected(e.error());
  return {};
}

// The digest of what `ref` points at, after its transforms.
resultado_o<std::string> digerirReferencia(const documento& d, const nodo& firma, const nodo& ref, funcionHash h,
                                           const fuente* datos, std::string& cubre) {
  resumidor r(h);
  if (auto e = referenciaEn(r, d, firma, ref, datos, cubre); !e) return std::unexpected(e.error());
  return r.terminar();
}

std::optional<funcionHash> hashDeFirma(std::string_view uri) {
  // Tested ahead of the table, whose rows are matched by their RSA signature URI. A URI found in
  // neither place makes comprobarFirma report an algorithm it cannot check.
  if (uri == kRsaSha1) return funcionHash::sha1;
  const filaResumen* f = filaPor(&filaResumen::uriFirmaRsa, uri);
  return f ? std::optional(f->hash) : std::nullopt;
}

// The certificate the signed properties name (CertDigest over its DER), among `certs`.
const certificado* certificadoNombrado(const nodo* firmaProps, const std::vector<certificado>& certs, bool& hay) {
  const nodo* sc = hijo(firmaProps, "SigningCertificate", true);
  if (!sc) sc = hijo(firmaProps, "SigningCertificateV2", true);
  // This flag keeps apart two kinds of null result: no certificate named, which comprobarFirma
  // treats as plain XML-DSig, and one named that is malformed or matches nothing, which makes the
  // signature noValida.
  hay = sc != nullptr;
  const nodo* cert = hijo(sc, "Cert", true);
  const nodo* digest = hijo(cert, "CertDigest", true);
  const nodo* metodo = hijo(digest, "DigestMethod");
  const nodo* valor = hijo(digest, "DigestValue");
  if (!metodo || !valor) return nullptr;
  const auto h = hashDeURI(metodo->atributo("Algorithm"));
  auto esperado = deBase64(sinBlancos(valor->texto()));
  if (!h || !esperado) return nullptr;
  for (const auto& c : certs)
    if (resumir(*h, c.der()) == *esperado) return &c;
  return nullptr;
}

void propiedades(const nodo* props, firmaVerificada& f) {
  const nodo* ssp = hijo(props, "SignedSignatureProperties", true);
  const nodo* spi = hijo(ssp, "SignaturePolicyIdentifier", true);
  if (const nodo* id = hijo(spi, "SignaturePolicyId", true)) {
    const nodo* ident = hijo(hijo(id, "SigPolicyId", true), "Identifier", true);
    const nodo* huella = hijo(id, "SigPolicyHash", true);
    const nodo* metodo = hijo(huella, "DigestMethod");
    const nodo* valor = hijo(huella, "DigestValue");
    // The empty falla stands for a missing value, so absent and undecodable digests meet in the
    // one test below.
    auto bytes = valor ? deBase64(sinBlancos(valor->texto())) : falla("");
    if (!ident || !metodo || !bytes) {
      fallar(f, veredicto::indeterminada, "La política de firma que trae la firma está mal escrita.", kPideOtraCopia);
      return;
    }
    std::string texto = ident->texto();
    while (!texto.empty() && std::isspace(static_cast<unsigned char>(texto.back()))) texto.pop_back();
    comprobarPolitica(texto, hashDeURI(metodo->atributo("Algorithm")), *bytes, f);
  }
}

// Level B-T: selloDeXAdES.
std::optional<resultado_o<selloHallado>> selloDeLaFirma(const nodo& firma) {
  // Three outcomes: nullopt when there is no timestamp, an error when there is one that cannot be
  // prepared for checking, and otherwise the token with the bytes it should seal. If several
  // Objects carry unsigned properties, the last one is used.
  const nodo* usp = nullptr;
  for (const nodo* o : hijos(&firma, "Object"))
    if (const nodo* q = hijo(o, "QualifyingProperties", true))
      if (const nodo* u = hijo(q, "UnsignedProperties", true)) usp = hijo(u, "UnsignedSignatureProperties", true);
  const nodo* sello = hijo(usp, "SignatureTimeStamp", true);
  if (!sello) return std::nullopt;
  // XAdES 1.3.2 §7.3: without a method named, Canonical XML 1.0.
  const nodo* metodo = hijo(sello, "CanonicalizationMethod");
  const std::string_view alg = metodo ? metodo->atributo("Algorithm") : xades::kC14n;
  if (alg != xades::kC14n)
    return falla("el sello de tiempo usa una canonicalización que Velarta no sabe comprobar: " + citar(alg));
  const nodo* valor = hijo(&firma, "SignatureValue");
  if (!valor) return falla("la firma no tiene ds:SignatureValue");
  // The timestamp covers the canonical SignatureValue element, tags included, not the decoded
  // signature bytes.
  auto sellado = formaCanonica(*valor);
  if (!sellado) return std::unexpected(sellado.error());
  // A missing or unreadable token is the check's to judge: it gets no bytes.
  const nodo* enc = hijo(sello, "EncapsulatedTimeStamp", true);
  auto token = enc ? deBase64(sinBlancos(enc->texto())) : falla("");
  return selloHallado{token.value_or(""), std::move(*sellado)};
}

// The unsigned properties' CertificateValues and RevocationValues (ETSI EN
// 319 132-1 §5.5.2, §5.5.3): Base64 DER of certificates, CRLs and OCSP
// responses. What does not decode is left out.
revocacionEmbebida revocacionDe(const nodo& firma) {
  revocacionEmbebida r;
  // Takes direct children in either XAdES namespace and leaves the DER unparsed:
  // comprobarRevocacion reads the lists and responses later, while certificates are parsed just
  // below.
  const auto valores = [](const nodo* padre, std::string_view local, std::vector<std::string>& salida) {
    if (!padre) return;
    for (const auto& h : padre->hijos)
      if (const auto* const* e = std::get_if<nodo*>(&h);
          e && (es(**e, xades::kXades, local) || es(**e, kXadesV141, local)))
        if (auto der = deBase64(sinBlancos((*e)->texto()))) salida.push_back(std::move(*der));
  };
  for (const nodo* o : hijos(&firma, "Object")) {
    const nodo* usp = hijo(hijo(hijo(o, "QualifyingProperties", true), "UnsignedProperties", true),
                           "UnsignedSignatureProperties", true);
    std::vector<std::string> certs;
    valores(hijo(usp, "CertificateValues", true), "EncapsulatedX509Certificate", certs);
    for (const auto& c : certs)
      if (auto leido = certificado::deDER(c)) r.certificados.push_back(std::move(*leido));
    const nodo* rv = hijo(usp, "RevocationValues", true);
    valores(hijo(rv, "CRLValues", true), "EncapsulatedCRLValue", r.crls);
    valores(hijo(rv, "OCSPValues", true), "EncapsulatedOCSPValue", r.ocsps);
  }
  return r;
}

// Everything it finds goes into f, where fallida(f) tells a failure. Fields such as hora and quien
// are filled in before the signature is proved, so after a failure they hold only what the
// signature claims.
void comprobarFirma(const documento& d, const nodo& firma, const fuente* datos, const almacenDeConfianza& a,
                    firmaVerificada& f) {
  const nodo* si = hijo(&firma, "SignedInfo");
  const nodo* sv = hijo(&firma, "SignatureValue");
  const nodo* c14n = hijo(si, "CanonicalizationMethod");
  const nodo* metodo = hijo(si, "SignatureMethod");
  if (!si || !sv || !c14n || !metodo) {
    fallar(f, veredicto::indeterminada, "La firma está mal formada: le faltan partes de XML-DSig.", kPideOtraCopia);
    return;
  }
  const auto h = hashDeFirma(metodo->atributo("Algorithm"));
  // The rest of the method digests SignedInfo in one canonical form only, so another declared
  // method has to stop here rather than show up later as a wrong signature value.
  if (c14n->atributo("Algorithm") != xades::kC14n || !h) {
    fallar(f, veredicto::indeterminada, "La firma usa un algoritmo que Velarta no sabe comprobar.", kPideOtraCopia);
    return;
  }
  // The XAdES properties, when there are any.
  const nodo* props = nullptr;
  for (const nodo* o : hijos(&firma, "Object")) {
    if (const nodo* q = hijo(o, "QualifyingProperties", true)) props = hijo(q, "SignedProperties", true);
    if (props) break;
  }
  const nodo* ssp = hijo(props, "SignedSignatureProperties", true);
  if (const nodo* t = hijo(ssp, "SigningTime", true)) {
    const auto cuando = leerFecha(t->texto());
    if (!cuando) {
      fallar(f, veredicto::indeterminada, "La hora de la firma está mal escrita.", kPideOtraCopia);
      return;
    }
    // Kept as text and read back by leerFecha when no timestamp proves a time, so enISO has to
    // write a form that leerFecha accepts.
    f.hora = enISO(*cuando);
  }
  // 2. The signing certificate.
  std::vector<certificado> certs;
  for (const nodo* x : hijos(hijo(&firma, "KeyInfo"), "X509Data"))
    for (const nodo* c : hijos(x, "X509Certificate"))
      if (auto der = deBase64(sinBlancos(c->texto())))
        if (auto leido = certificado::deDER(*der)) certs.push_back(std::move(*leido));
  auto pool = certs;
  // The store's intermediates join the search, so a certificate named by the properties is found
  // even when KeyInfo does not carry it. From here on cert may point into pool or certs, and
  // changing either vector would leave it dangling.
  pool.insert(pool.end(), a.intermedias().begin(), a.intermedias().end());
  bool hayReferencia = false;
  const certificado* cert = certificadoNombrado(ssp, pool, hayReferencia);
  if (hayReferencia && !cert) {
    fallar(f, veredicto::noValida, "El certificado que trae la firma no es el que sus propiedades firmadas dicen.",
           kNoSeFie);
    return;
  }
  auto firmaBytes = deBase64(sinBlancos(sv->texto()));
  auto resumenSI = resumenCanonico(*h, *si);
  if (!firmaBytes || !resumenSI) {
    fallar(f, veredicto::indeterminada, "La firma está mal formada: no se puede leer su valor.", kPideOtraCopia);
    return;
  }
  // Reached only when the properties name no certificate. Just those from KeyInfo are tried, not
  // the store's; if several fit, the last one stays.
  if (!cert) {
    // Plain XML-DSig: the certificate whose key made the signature.
    for (const auto& c : certs)
      if (verificaFirma(c, *h, *resumenSI, *firmaBytes)) cert = &c;
    if (!cert) {
      fallar(f, veredicto::indeterminada,
             certs.empty() ? "La firma no trae el certificado de quien la hizo."
                           : "El valor de la firma no corresponde a ningún certificado que traiga.",
             kPideOtraCopia);
      return;
    }
  }
  f.quien = titularDe(*cert);
  // 3. Every reference, then the signature value.
  const std::string idPropiedades = props ? std::string(props->atributo("Id")) : "";
  bool propiedadesFirmadas = false;
  for (const nodo* ref : hijos(si, "Reference")) {
    const nodo* dm = hijo(ref, "DigestMethod");
    const nodo* dv = hijo(ref, "DigestValue");
    const auto hr = dm ? hashDeURI(dm->atributo("Algorithm")) : std::nullopt;
    auto esperado = dv ? deBase64(sinBlancos(dv->texto())) : falla("");
    if (!hr || !esperado) {
      fallar(f, veredicto::indeterminada, "Una referencia de la firma usa un algoritmo que Velarta no sabe comprobar.",
             kPideOtraCopia);
      return;
    }
    std::string cubre;
    auto hecho = digerirReferencia(d, firma, *ref, *hr, datos, cubre);
    if (!hecho) {
      const bool faltanDatos = hecho.error().texto() == "hace falta el archivo de datos";
      fallar(f, veredicto::indeterminada,
             faltanDatos ? "La firma no lleva dentro lo firmado y no se ha dado el archivo de datos."
                         : "No se puede calcular lo que firma una referencia: " + hecho.error().texto() + ".",
             faltanDatos ? "Repita la orden con el archivo firmado detrás: velarta verificar FIRMA DATOS."
                         : kPideOtraCopia);
      return;
    }
    const std::string_view uri = ref->atributo("URI");
    // Properties with Id SP1 are covered by the URI #SP1. An empty Id is ruled out first, or a
    // bare # would count as a reference to them.
    const bool esPropiedades = !idPropiedades.empty() && uri == "#" + idPropiedades;
    if (*hecho != *esperado) {
      fallar(f, veredicto::noValida,
             esPropiedades ? "Las propiedades firmadas (hora, certificado, política) han cambiado después de firmarse."
                           : "El contenido ha cambiado después de firmarse: su huella no es la firmada.",
             kPideOtraCopia);
      return;
    }
    if (esPropiedades) {
      propiedadesFirmadas = true;
    } else if (ref->atributo("Type") != xades::kTipoPropiedades && !uri.ends_with("KeyInfo") && f.cubre.empty()) {
      // The first reference that is neither to the properties nor to KeyInfo is what gets reported
      // as signed; later ones are still digested but do not replace it.
      f.cubre = cubre;
    }
  }
  // The time, the certificate reference and the policy all come from these properties. Without a
  // matching reference they could change and the signature value would still verify.
  if (props && !propiedadesFirmadas) {
    fallar(f, veredicto::indeterminada, "Las propiedades XAdES de la firma no están firmadas.", kPideOtraCopia);
    return;
  }
  // Matching digests show only that the content agrees with SignedInfo; this check ties SignedInfo
  // itself to the certificate's key.
  if (!verificaFirma(*cert, *h, *resumenSI, *firmaBytes)) {
    fallar(f, veredicto::noValida,
           "El valor de la firma no corresponde: la firma se ha cambiado, o no la hizo la clave del certificado.",
           kPideOtraCopia);
    return;
  }
  // 4. The signature timestamp of a XAdES signature: a good one proves the
  // time the chain is judged at.
  f.nivel = hayReferencia ? "B-B" : "XML-DSig";
  std::optional<instante> sellada;
  if (const auto sello = hayReferencia ? selloDeLaFirma(firma) : std::nullopt) {
    f.nivel = "B-T";
    if (*sello) {
      sellada = comprobarSelloDeTiempo((*sello)->token, (*sello)->sellado, a, f);
      if (fallida(f)) return;
    } else {
      // A timestamp that could not be prepared for checking is only a warning, unlike a token that
      // fails its check: sellada stays empty and the chain is judged at the claimed time.
      f.avisos.push_back(sello->error().texto());
    }
  }
  // 5. The chain at that time, or else at the claimed time.
  std::optional<instante> cuando = sellada;
  // The proven time wins over the claimed one; with neither, the chain check below receives no
  // time at all.
  if (!cuando && !f.hora.empty()) cuando = leerFecha(f.hora);
  const revocacionEmbebida rev = revocacionDe(firma);
  // Level B-LT: the timestamp and the validation data (ETSI EN 319 132-1 §6.3).
  if (f.nivel == "B-T" && (!rev.crls.empty() || !rev.ocsps.empty())) f.nivel = "B-LT";
  a.comprobar(*cert, certs, rev, cuando, f);
  if (fallida(f)) return;
  // The match is on the whole text, so only a warning exactly equal to kAvisoCaducado is swapped
  // for its timestamped wording.
  if (sellada)
    std::replace(f.avisos.begin(), f.avisos.end(), std::string(kAvisoCaducado), std::string(kAvisoCaducadoSellado));
  // 6. Acceptance.
  propiedades(props, f);
  if (fallida(f)) return;
  if (!hayReferencia) f.avisos.push_back("la firma no liga el certificado del firmante a lo firmado (no es XAdES)");
  // This has to come after propiedades, the step that passes the declared policy and f to
  // comprobarPolitica.
  if (f.formato == "FacturaE" && f.politica != "FacturaE 3.1")
    f.avisos.push_back("la factura no declara la política de firma de FacturaE 3.1");
  avisarDebiles(*h, *cert, f);
}

}  // namespace

std::optional<resultado_o<selloHallado>> selloDeXAdES(const nodo& firma) { return selloDeLaFirma(firma); }

resultado_o<void> anadirReferencia(resumidor& r, const documento& d, const nodo& firma, const nodo& ref,
                                   const fuente* datos, std::string& cubre) {
  // The digest in r is left open, so a caller can add several references, or other bytes, to the
  // same one before finishing it.
  return referenciaEn(r, d, firma, ref, datos, cubre);
}

resultado_o<std::vector<firmaVerificada>> verificarXML(std::string_view xml, const fuente* datos,
                                                       const almacenDeConfianza& a) {
  auto d = leerXMLPrestado(xml);
  if (!d) return std::unexpected(d.error());
  const bool factura = d->raiz->local == "Facturae";
  const auto firmas = firmasDe(*d);
  std::vector<firmaVerificada> salida;
  // Each signature gets its own result, so a failed one does not stop the rest, and an empty list
  // of signatures gives an empty result rather than an error.
  for (const nodo* n : firmas) {
    firmaVerificada f;
    f.formato = factura ? "FacturaE" : "XAdES";
    comprobarFirma(*d, *n, datos, a, f);
    aceptar(f);
    salida.push_back(std::move(f));
  }
  return salida;
}

}  // namespace velarta
