// Start-up: parameters, settings, environment file, dispatch to one loop.
#ifndef QEL_FRAME_ARRANQUE_H_
#define QEL_FRAME_ARRANQUE_H_

#include <string>

#include "platform/env.h"

namespace qel::frame {

// The service loops start-up can hand control to. Each never returns.
struct Servicios {
  void (*plani)() = nullptr;   // QELPLANI (needs the database connections first)
  void (*mail)() = nullptr;    // QELMAIL (likewise)
  void (*pdftk)() = nullptr;   // PDFTK
  void (*conecta)() = nullptr; // opens the database connections
};

// Registers the loops; main() does it, tests may install their own. A mode
// whose loop is missing (or, for QELPLANI and QELMAIL, whose connection
// opener is missing) is reported as not available in this build.
void registra_servicios(const Servicios& s);

// The first line of both usage texts.
extern const char kBanner[];

// Applies one command-line parameter to settings() (and, for BASE, to the
// environment). A parameter that is not a keyword, or an hour that is not
// four characters long, prints its message and ends the process with
// status 1.
void procesa_parametro(const std::string& parametro);

// "20yymmdd_hhmmss_pid" for the local time `t`.
std::string forma_runid(const platform::LocalTime& t, std::uint32_t pid);

// Runs start-up with the command line and dispatches. Returns the process
// exit status when no loop takes over (no mode was given); every other way
// out ends the process through the platform's Exit.
int arranque(int argc, char** argv);

}  // namespace qel::frame

#endif  // QEL_FRAME_ARRANQUE_H_
