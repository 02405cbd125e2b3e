// Errors are values: every operation that can fail returns resultado_o<T>.
//
// An error carries the text the user reads and, when it wraps another, the
// wrapped one, so that "context: %w" messages compose and a caller can still
// find a particular error (the user's cancellation, the private marker)
// through any number of wrappers.
#pragma once

#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace velarta {

// A message format written in the program: a literal whose only
// directives are "%w" (at most once: the wrapped error's text) and "%s"
// (the values, in order); "%%" is a "%". Built at compile time, so text
// from outside (a certificate's name, a page's origin) can never become a
// format, only a value, and a stray directive is a build error.
class plantillaError final {
 public:
  consteval plantillaError(const char* t) : texto_(t) {
    int w = 0;
    for (std::size_t i = 0; i < texto_.size(); ++i) {
      if (texto_[i] != '%') continue;
      const char d = i + 1 < texto_.size() ? texto_[++i] : '\0';
      if (d == 'w')
        ++w;
      else if (d != 's' && d != '%')
        throw "formato de error con una directiva desconocida";
    }
    if (w > 1) throw "formato de error con más de un %w";
  }
  std::string_view texto() const { return texto_; }

 private:
  std::string_view texto_;
};

class error final {
 public:
  // A plain error with the given text.
  explicit error(std::string texto);

  // Wraps `interno` in a message format that holds "%w" once: the wrapped
  // error's text goes in its place ("VELARTA_P12: %w"), and each "%s" takes
  // the next of `valores` as it is ("no se puede utilizar la clave de %s: %w").
  // Without "%w" the format is taken as a prefix and ": " plus the wrapped
  // text is appended.
  static error envolver(plantillaError formato, const error& interno,
                        std::initializer_list<std::string_view> valores = {});

  // The text shown to the user, wrapped texts included.
  const std::string& texto() const { return nodo_->texto; }

  // The wrapped error, or nullptr.
  const error* envuelto() const { return nodo_->interno.get(); }

  // True when this error, or any error it wraps, is `otro` itself (identity,
  // not equal text): used with the shared values such as cancelado().
  bool es(const error& otro) const;

  // True when this error or any it wraps was marked with privado().
  bool esPrivado() const;

  friend error privado(const error& interno);

 private:
  struct nodo {
    std::string texto;
    std::shared_ptr<const error> interno;
    bool privado = false;
  };
  explicit error(std::shared_ptr<const nodo> n) : nodo_(std::move(n)) {}
  std::shared_ptr<const nodo> nodo_;
};

// The one shared "cancelado por el usuario": every refusal or cancellation by
// the user is this value (possibly wrapped); compare with error::es.
const error& cancelado();

// Marks an error whose details belong to the user's machine (paths, file
// system messages, the certificate store): its text is shown to the user but
// never sent to a web page. The text is the wrapped error's text unchanged.
error privado(const error& interno);

template <class T>
using resultado_o = std::expected<T, error>;

// Shorthand for returning a failure: `return falla("no es un XML");`
inline std::unexpected<error> falla(std::string texto) { return std::unexpected<error>(error(std::move(texto))); }
inline std::unexpected<error> falla(error e) { return std::unexpected<error>(std::move(e)); }

// Shorthand for a wrapped failure: `return fallaCon("VELARTA_P12: %w", e);`,
// `fallaCon("no se puede utilizar la clave de %s: %w", e, {nombre})`.
inline std::unexpected<error> fallaCon(plantillaError formato, const error& interno,
                                       std::initializer_list<std::string_view> valores = {}) {
  return std::unexpected<error>(error::envolver(formato, interno, valores));
}

}  // namespace velarta
