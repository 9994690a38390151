// Console output in the service's printf formats.
#ifndef QEL_FRAME_CONSOLA_H_
#define QEL_FRAME_CONSOLA_H_

#include <string>

namespace qel::frame {

// snprintf into a std::string of whatever length the result needs.
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Prints on standard output, always.
void consola(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Prints on standard output only when the trace level is 2 or more.
void traza(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Ends the process with `estado` through the platform (a test Env throws
// instead). Unlike a virtual call, the compiler knows this does not return.
[[noreturn]] void termina(int estado);

// True when traced lines print (trace level 2 or more).
bool trazando();

}  // namespace qel::frame

#endif  // QEL_FRAME_CONSOLA_H_
