// The process's time zone for the length of one test (POSIX: TZ and tzset).
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace prueba {

class zonaHoraria {
 public:
  explicit zonaHoraria(const char* tz) {
    const char* antes = std::getenv("TZ");
    habia_ = antes != nullptr;
    if (habia_) previa_ = antes;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~zonaHoraria() {
    if (habia_)
      setenv("TZ", previa_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  zonaHoraria(const zonaHoraria&) = delete;
  zonaHoraria& operator=(const zonaHoraria&) = delete;

 private:
  std::string previa_;
  bool habia_ = false;
};

}  // namespace prueba
