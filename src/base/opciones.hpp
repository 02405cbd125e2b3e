// Signing options as every road hands them over: key → value.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace velarta {

// Signing options: key → value, keys case-sensitive, kept in byte order.
using opciones = std::map<std::string, std::string, std::less<>>;

// The value of the option `clave`, "" when the map does not hold it.
inline std::string valorDe(const opciones& p, std::string_view clave) {
  const auto v = p.find(clave);
  return v == p.end() ? std::string() : v->second;
}

}  // namespace velarta
