// The token logic of PKCS#11, the same on every system: sessions, objects,
// the user's login and the signature of a DigestInfo.
#include "sistema/pkcs11.hpp"

#include <cstring>
#include <map>

#include <openssl/crypto.h>

#include "base/texto.hpp"

namespace velarta::pkcs11 {

namespace {

// Blank-padded text of a token or slot field, without its padding.
std::string campo(const CK_BYTE* p, std::size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

std::mutex& cerrojoDeModulos() {
  static std::mutex m;
  return m;
}

// The modules alive in the process, by file: a second opening shares the first.
std::map<std::string, std::weak_ptr<modulo>>& modulosAbiertos() {
  static std::map<std::string, std::weak_ptr<modulo>> m;
  return m;
}

// A secret wiped when it goes out of scope: its whole buffer, since a
// string moved out of it leaves its short characters behind.
struct secreto {
  std::string valor;
  ~secreto() {
    valor.resize(valor.capacity());
    OPENSSL_cleanse(valor.data(), valor.size());
  }
};

// A session of its own, closed on every way out; it keeps its module.
class sesion {
 public:
  explicit sesion(const ficha& f) : m_(f.m), ranura_(f.ranura) {}
  ~sesion() {
    if (abierta_) m_->f().C_CloseSession(h_);
  }
  sesion(const sesion&) = delete;
  sesion& operator=(const sesion&) = delete;
  CK_RV abrir() {
    const CK_RV rv = m_->f().C_OpenSession(ranura_, CKF_SERIAL_SESSION, nullptr, nullptr, &h_);
    abierta_ = rv == CKR_OK;
    return rv;
  }
  CK_SESSION_HANDLE h() const { return h_; }

 private:
  std::shared_ptr<modulo> m_;
  CK_SLOT_ID ranura_;
  CK_SESSION_HANDLE h_ = 0;
  bool abierta_ = false;
};

// The objects that match `plantilla`, at most 256.
resultado_o<std::vector<CK_OBJECT_HANDLE>> buscar(const CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s,
                                                  std::vector<CK_ATTRIBUTE> plantilla) {
  CK_RV rv = f.C_FindObjectsInit(s, plantilla.data(), static_cast<CK_ULONG>(plantilla.size()));
  if (rv != CKR_OK) return falla(textoDe(rv));
  std::vector<CK_OBJECT_HANDLE> objetos(256);
  CK_ULONG n = 0;
  rv = f.C_FindObjects(s, objetos.data(), static_cast<CK_ULONG>(objetos.size()), &n);
  f.C_FindObjectsFinal(s);
  if (rv != CKR_OK) return falla(textoDe(rv));
  objetos.resize(n);
  return objetos;
}

// One attribute's bytes; empty when the token has none.
std::string atributo(const CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE tipo) {
  CK_ATTRIBUTE a{tipo, nullptr, 0};
  if (f.C_GetAttributeValue(s, o, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return {};
  std::string valor(a.ulValueLen, '\0');
  a.pValue = valor.data();
  if (f.C_GetAttributeValue(s, o, &a, 1) != CKR_OK) return {};
  valor.resize(a.ulValueLen);
  return valor;
}

// The DigestInfo of each hash before its digest (RFC 8017 §9.2, note 1).
std::string_view prefijoDigestInfo(std::string_view hash) {
  using namespace std::string_view_literals;
  if (hash == "SHA256") return "\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20"sv;
  if (hash == "SHA384") return "\x30\x41\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02\x05\x00\x04\x30"sv;
  if (hash == "SHA512") return "\x30\x51\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x03\x05\x00\x04\x40"sv;
  return {};
}

bool retirada(CK_RV rv) {
  return rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_SESSION_CLOSED ||
         rv == CKR_SESSION_HANDLE_INVALID;
}

// The Spanish message of a failed login on `f`, its flags read again.
error errorDeLogin(const ficha& f, CK_RV rv) {
  if (rv == CKR_CANCEL || rv == CKR_FUNCTION_CANCELED) return cancelado();
  if (retirada(rv)) return error(formato("se ha retirado %s: vuelva a insertarla", f.nombre().c_str()));
  bool bloqueado = false;
  const std::string aviso = avisoDePin(f, bloqueado);
  if (f.baseDeDatos) {
    if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE) {
      return error("la contraseña de la base de datos de certificados del usuario no es correcta");
    }
    return error(formato("no se puede abrir %s: %s", f.nombre().c_str(), textoDe(rv).c_str()));
  }
  if (rv == CKR_PIN_LOCKED || bloqueado) {
    return error(
        formato("el PIN de %s está bloqueado: hay que desbloquearlo antes de firmar con ella", f.nombre().c_str()));
  }
  if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE) {
    return error(
        formato("el PIN de %s no es correcto%s", f.nombre().c_str(), aviso.empty() ? "" : ("; " + aviso).c_str()));
  }
  if (rv == CKR_PIN_EXPIRED) return error(formato("el PIN de %s ha caducado: hay que cambiarlo", f.nombre().c_str()));
  return error(formato("no se puede entrar en %s: %s", f.nombre().c_str(), textoDe(rv).c_str()));
}

// The text of the PIN dialog for `f`, with what the token says of the tries left.
std::string textoDelPin(const ficha& f, bool porFirma) {
  if (f.baseDeDatos) {
    return "Introduzca la contraseña de la base de datos de certificados del usuario (~/.pki/nssdb).";  // mensaje
  }
  bool bloqueado = false;
  const std::string aviso = avisoDePin(f, bloqueado);
  std::string texto =
      formato("Introduzca el PIN de %s%s.", f.nombre().c_str(), porFirma ? " para esta firma" : "");  // mensaje
  if (!aviso.empty()) texto += "\n\nAtención: " + aviso + ".";                                        // mensaje
  return texto;
}

// Logs `s` in as `usuario`: a PIN pad reader takes the PIN itself; otherwise
// it is `pin` when given (and then wiped), or asked with `pedir`, and wiped
// once the token has it unless `guardar` keeps it for one more login.
resultado_o<void> entrar(const ficha& f, CK_SESSION_HANDLE s, CK_USER_TYPE usuario, const pedidorDePin& pedir,
                         bool conTeclado, secreto* pin = nullptr, secreto* guardar = nullptr) {
  const CK_FUNCTION_LIST& fn = f.m->f();
  CK_RV rv;
  if (conTeclado) {
    rv = fn.C_Login(s, usuario, nullptr, 0);
  } else {
    secreto usado;
    if (pin != nullptr && !pin->valor.empty()) {
      usado.valor = std::move(pin->valor);
      pin->valor.clear();
    } else {
      auto pedido = pedir(textoDelPin(f, usuario == CKU_CONTEXT_SPECIFIC));
      if (!pedido) return std::unexpected(pedido.error());
      usado.valor = std::move(*pedido);
      OPENSSL_cleanse(pedido->data(), pedido->capacity());
    }
    rv = fn.C_Login(s, usuario, reinterpret_cast<CK_BYTE*>(usado.valor.data()),
                    static_cast<CK_ULONG>(usado.valor.size()));
    if (guardar != nullptr && rv == CKR_OK) {
      guardar->valor.reserve(usado.valor.size() + 1);
      guardar->valor.assign(usado.valor);
    }
  }
  if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) return {};
  return falla(errorDeLogin(f, rv));
}

// A private key on a token, in a session held for the key's life.
class claveDeFicha final : public claveDelSistema {
 public:
  claveDeFicha(ficha f, std::unique_ptr<sesion> s, CK_OBJECT_HANDLE clave, bool porFirma, bool conTeclado,
               pedidorDePin pedir, secreto* pendiente)
      : f_(std::move(f)),
        s_(std::move(s)),
        clave_(clave),
        porFirma_(porFirma),
        conTeclado_(conTeclado),
        pedir_(std::move(pedir)) {
    if (porFirma_ && pendiente != nullptr) {
      pendiente_.valor = std::move(pendiente->valor);
      pendiente->valor.clear();
    }
  }
  ~claveDeFicha() override {
    f_.m->f().C_Logout(s_->h());
    s_.reset();
  }

  resultado_o<std::string> firmarHash(std::string_view hash, std::string_view resumen,
                                      std::size_t largo) const override {
    const std::string_view prefijo = prefijoDigestInfo(hash);
    if (prefijo.empty()) return falla("tipo de firma no admitido");
    std::string digestInfo = std::string(prefijo) + std::string(resumen);
    const std::lock_guard<std::mutex> l(turno_);  // one operation at a time in the session
    const CK_FUNCTION_LIST& fn = f_.m->f();
    CK_MECHANISM mecanismo{CKM_RSA_PKCS, nullptr, 0};
    CK_RV rv = fn.C_SignInit(s_->h(), &mecanismo, clave_);
    if (rv != CKR_OK) return falla(errorDeFirma(rv));
    if (porFirma_) {
      // The key asks for the PIN again for this one signature; the first
      // signature takes the one just typed to open the card.
      auto dentro = entrar(f_, s_->h(), CKU_CONTEXT_SPECIFIC, pedir_, conTeclado_, &pendiente_);
      if (!dentro) {
        terminar();
        return std::unexpected(dentro.error());
      }
    }
    std::string firma(largo, '\0');
    CK_ULONG n = static_cast<CK_ULONG>(firma.size());
    rv = fn.C_Sign(s_->h(), reinterpret_cast<CK_BYTE*>(digestInfo.data()), static_cast<CK_ULONG>(digestInfo.size()),
                   reinterpret_cast<CK_BYTE*>(firma.data()), &n);
    // A failed C_Sign ends the operation (the buffer is the modulus' size,
    // so it never only asks for a bigger one).
    if (rv != CKR_OK) return falla(errorDeFirma(rv));
    firma.resize(n < firma.size() ? n : firma.size());
    return firma;
  }

 private:
  error errorDeFirma(CK_RV rv) const {
    if (rv == CKR_CANCEL || rv == CKR_FUNCTION_CANCELED) return cancelado();
    if (retirada(rv)) return error(formato("se ha retirado %s: vuelva a insertarla", f_.nombre().c_str()));
    return error(textoDe(rv));
  }
  // Ends the operation C_SignInit opened when the PIN for it was not given:
  // without that login C_Sign fails, and a failed C_Sign ends it, so the
  // next signature can start.
  void terminar() const {
    CK_BYTE b = 0;
    CK_ULONG n = 1;
    CK_BYTE dato = 0;
    f_.m->f().C_Sign(s_->h(), &dato, 1, &b, &n);
  }

  ficha f_;
  std::unique_ptr<sesion> s_;
  CK_OBJECT_HANDLE clave_;
  bool porFirma_;
  bool conTeclado_;
  pedidorDePin pedir_;
  mutable secreto pendiente_;  // the PIN of the login, until the first signature
  mutable std::mutex turno_;
};

}  // namespace

std::string ficha::nombre() const {
  if (baseDeDatos) return "la base de datos de certificados del usuario";
  return formato("la tarjeta «%s»", etiqueta.c_str());
}

resultado_o<std::shared_ptr<modulo>> modulo::abrir(const std::string& ruta, const std::string& parametros) {
  const std::lock_guard<std::mutex> l(cerrojoDeModulos());
  auto& abiertos = modulosAbiertos();
  if (auto vivo = abiertos[ruta].lock()) return vivo;
  auto b = cargarBiblioteca(ruta);
  if (!b) return fallaCon("no se puede cargar el módulo PKCS#11 %s: %w", b.error(), {ruta});
  auto lista = reinterpret_cast<CK_C_GetFunctionList>(simbolo(*b, "C_GetFunctionList"));
  CK_FUNCTION_LIST* f = nullptr;
  if (lista == nullptr || lista(&f) != CKR_OK || f == nullptr) {
    descargarBiblioteca(*b);
    return falla(formato("%s no es un módulo PKCS#11", ruta.c_str()));
  }
  std::string reservado = parametros;
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  args.pReserved = reservado.empty() ? nullptr : reservado.data();
  const CK_RV rv = f->C_Initialize(&args);
  if (rv != CKR_OK) {
    descargarBiblioteca(*b);
    return falla(formato("el módulo PKCS#11 %s no se ha podido iniciar (%s)", ruta.c_str(), textoDe(rv).c_str()));
  }
  std::shared_ptr<modulo> m(new modulo(ruta, *b, f));
  abiertos[ruta] = m;
  return m;
}

modulo::~modulo() {
  f_->C_Finalize(nullptr);
  descargarBiblioteca(biblioteca_);
}

resultado_o<vistaDelModulo> fichasDe(const std::shared_ptr<modulo>& m, bool baseDeDatos) {
  const CK_FUNCTION_LIST& f = m->f();
  CK_ULONG n = 0;
  CK_RV rv = f.C_GetSlotList(0, nullptr, &n);
  if (rv != CKR_OK) return falla(formato("%s: %s", m->ruta().c_str(), textoDe(rv).c_str()));
  std::vector<CK_SLOT_ID> ranuras(n);
  rv = f.C_GetSlotList(0, ranuras.data(), &n);
  if (rv != CKR_OK) return falla(formato("%s: %s", m->ruta().c_str(), textoDe(rv).c_str()));
  ranuras.resize(n);
  vistaDelModulo vista;
  for (const CK_SLOT_ID r : ranuras) {
    CK_SLOT_INFO si{};
    if (f.C_GetSlotInfo(r, &si) != CKR_OK) continue;
    if ((si.flags & CKF_TOKEN_PRESENT) == 0) {
      vista.lectoresVacios.push_back(campo(si.slotDescription, sizeof si.slotDescription));
      continue;
    }
    CK_TOKEN_INFO ti{};
    if (f.C_GetTokenInfo(r, &ti) != CKR_OK) continue;
    if ((ti.flags & CKF_TOKEN_INITIALIZED) == 0) continue;
    // The system's authorities, which p11-kit shows as a token of its own.
    if (campo(ti.model, sizeof ti.model) == "p11-kit-trust") continue;
    vista.fichas.push_back(ficha{m, r, campo(ti.label, sizeof ti.label), baseDeDatos});
  }
  return vista;
}

resultado_o<std::vector<objetoCertificado>> certificadosDe(const ficha& f) {
  sesion s(f);
  if (const CK_RV rv = s.abrir(); rv != CKR_OK) {
    return falla(formato("no se puede abrir %s: %s", f.nombre().c_str(), textoDe(rv).c_str()));
  }
  CK_ULONG clase = CKO_CERTIFICATE, tipo = CKC_X_509;
  auto objetos =
      buscar(f.m->f(), s.h(), {{CKA_CLASS, &clase, sizeof clase}, {CKA_CERTIFICATE_TYPE, &tipo, sizeof tipo}});
  if (!objetos) return fallaCon("no se pueden leer los certificados de %s: %w", objetos.error(), {f.nombre()});
  std::vector<objetoCertificado> certificados;
  for (const CK_OBJECT_HANDLE o : *objetos) {
    objetoCertificado c{atributo(f.m->f(), s.h(), o, CKA_VALUE), atributo(f.m->f(), s.h(), o, CKA_ID),
                        atributo(f.m->f(), s.h(), o, CKA_LABEL)};
    if (!c.der.empty()) certificados.push_back(std::move(c));
  }
  return certificados;
}

std::string avisoDePin(const ficha& f, bool& bloqueado) {
  CK_TOKEN_INFO ti{};
  bloqueado = false;
  if (f.m->f().C_GetTokenInfo(f.ranura, &ti) != CKR_OK) return {};
  if ((ti.flags & CKF_USER_PIN_LOCKED) != 0) {
    bloqueado = true;
    return "el PIN está bloqueado";  // mensaje
  }
  if ((ti.flags & CKF_USER_PIN_FINAL_TRY) != 0)
    return "queda un solo intento: si el PIN no es correcto, se bloqueará";  // mensaje
  if ((ti.flags & CKF_USER_PIN_COUNT_LOW) != 0)
    return "quedan pocos intentos antes de que el PIN se bloquee";  // mensaje
  return {};
}

resultado_o<std::shared_ptr<const claveDelSistema>> claveDe(const ficha& f, std::string_view id, pedidorDePin pedir) {
  const CK_FUNCTION_LIST& fn = f.m->f();
  CK_TOKEN_INFO ti{};
  if (const CK_RV rv = fn.C_GetTokenInfo(f.ranura, &ti); rv != CKR_OK) {
    if (retirada(rv)) return falla(formato("se ha retirado %s: vuelva a insertarla", f.nombre().c_str()));
    return falla(formato("no se puede abrir %s: %s", f.nombre().c_str(), textoDe(rv).c_str()));
  }
  const bool conTeclado = (ti.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
  if (!f.baseDeDatos && (ti.flags & CKF_USER_PIN_LOCKED) != 0) return falla(errorDeLogin(f, CKR_PIN_LOCKED));
  auto s = std::make_unique<sesion>(f);
  if (const CK_RV rv = s->abrir(); rv != CKR_OK) {
    return falla(formato("no se puede abrir %s: %s", f.nombre().c_str(), textoDe(rv).c_str()));
  }
  secreto pendiente;  // wiped on every way out unless the key takes it
  if ((ti.flags & CKF_LOGIN_REQUIRED) != 0 || f.baseDeDatos) {
    // A database without a password opens with the empty one; only a
    // refusal shows it has one. A card is never tried without its PIN: a
    // wrong try counts against it.
    CK_RV rv = ~CKR_OK;
    if (f.baseDeDatos) rv = fn.C_Login(s->h(), CKU_USER, reinterpret_cast<CK_BYTE*>(const_cast<char*>("")), 0);
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
      auto dentro = entrar(f, s->h(), CKU_USER, pedir, conTeclado, nullptr, &pendiente);
      if (!dentro) return std::unexpected(dentro.error());
    }
  }
  CK_ULONG clase = CKO_PRIVATE_KEY;
  std::string idBuscado(id);
  auto claves =
      buscar(fn, s->h(),
             {{CKA_CLASS, &clase, sizeof clase}, {CKA_ID, idBuscado.data(), static_cast<CK_ULONG>(idBuscado.size())}});
  if (!claves) return fallaCon("no se pueden leer las claves de %s: %w", claves.error(), {f.nombre()});
  if (id.empty() || claves->empty()) {
    return falla(formato("%s no tiene la clave privada de este certificado", f.nombre().c_str()));
  }
  const CK_OBJECT_HANDLE clave = claves->front();
  const std::string siempre = atributo(fn, s->h(), clave, CKA_ALWAYS_AUTHENTICATE);
  const bool porFirma = !siempre.empty() && siempre[0] != 0;
  return std::make_shared<const claveDeFicha>(f, std::move(s), clave, porFirma, conTeclado, std::move(pedir),
                                              &pendiente);
}

std::string textoDe(CK_RV rv) {
  struct nombre {
    CK_RV rv;
    const char* texto;
  };
  static constexpr nombre kNombres[] = {
      {0x5, "CKR_GENERAL_ERROR"},
      {0x6, "CKR_FUNCTION_FAILED"},
      {0x30, "CKR_DEVICE_ERROR"},
      {0x31, "CKR_DEVICE_MEMORY"},
      {0x32, "CKR_DEVICE_REMOVED"},
      {0x60, "CKR_KEY_HANDLE_INVALID"},
      {0x63, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
      {0x70, "CKR_MECHANISM_INVALID"},
      {0xA0, "CKR_PIN_INCORRECT"},
      {0xA4, "CKR_PIN_LOCKED"},
      {0xB3, "CKR_SESSION_HANDLE_INVALID"},
      {0xE0, "CKR_TOKEN_NOT_PRESENT"},
      {0xE1, "CKR_TOKEN_NOT_RECOGNIZED"},
      {0x101, "CKR_USER_NOT_LOGGED_IN"},
      {0x150, "CKR_BUFFER_TOO_SMALL"},
      {0x190, "CKR_CRYPTOKI_NOT_INITIALIZED"},
  };
  for (const auto& n : kNombres) {
    if (n.rv == rv) return formato("la tarjeta ha respondido %s (0x%lx)", n.texto, rv);
  }
  return formato("la tarjeta ha respondido con el error 0x%lx", rv);
}

}  // namespace velarta::pkcs11
