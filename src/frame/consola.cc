/*
 * Formats printf-style text into a std::string and writes it to the platform environment's output,
 * either always or only when the trace level in settings() is above 1; termina hands the process
 * exit to the platform.
 */
#include "frame/consola.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "frame/settings.h"
#include "platform/env.h"

namespace qel::frame {
namespace {

__attribute__((format(printf, 1, 0))) std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  // The first vsnprintf consumes its va_list, so it works on a copy and ap stays usable for the
  // second pass.
  va_copy(copy, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  // The result is too long for the buffer, and n excludes the terminator: a 600-character result
  // gets 601 bytes and is then trimmed to 600.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string strprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

void consola(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  platform::env().Out(s);
}

void termina(int estado) {
  platform::env().Exit(estado);
  std::abort();  // not reached: Exit does not come back
}

bool trazando() { return settings().nivel_traza > 1; }

void traza(const char* fmt, ...) {
  if (!trazando()) return;
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  platform::env().Out(s);
}

}  // namespace qel::frame
