// Errors are values: every operation that can fail returns resultado_o<T>.
//
// An error carries the text the user reads and, when it wraps another, the
// wrapped one, so that "context: %w" messages compose and a caller can still
// find a particular error (the user's cancellation, the private marker)
// through any number of wrappers.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace velarta {

class error final {
 public:
  // A plain error with the given text.
  explicit error(std::string texto);

  // Wraps `interno` in a message format that holds "%w" once: the wrapped
  // error's text goes in its place ("VELARTA_P12: %w"). Without "%w" the
  // format is taken as a prefix and ": " plus the wrapped text is appended.
  static error envolver(std::string_view formato, const error& interno);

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
inline std::unexpected<error> falla(std::string texto) {
  return std::unexpected<error>(error(std::move(texto)));
}
inline std::unexpected<error> falla(error e) { return std::unexpected<error>(std::move(e)); }

// Shorthand for a wrapped failure: `return fallaCon("VELARTA_P12: %w", e);`
inline std::unexpected<error> fallaCon(std::string_view formato, const error& interno) {
  return std::unexpected<error>(error::envolver(formato, interno));
}

}  // namespace velarta
