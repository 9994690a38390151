// Start-up: parameters, settings, environment file, dispatch to one loop.
#ifndef QEL_FRAME_ARRANQUE_H_
#define QEL_FRAME_ARRANQUE_H_

namespace qel::frame {

// The service loops start-up can hand control to. Each never returns.
struct Servicios {
  void (*plani)() = nullptr;   // QELPLANI (needs the database connections first)
  void (*mail)() = nullptr;    // QELMAIL
  void (*pdftk)() = nullptr;   // PDFTK
  void (*conecta)() = nullptr; // opens the database connections
};

// Registers the loops; main() does it, tests may install their own.
void registra_servicios(const Servicios& s);

// Runs start-up with the command line and dispatches. Returns the process
// exit status when no loop takes over.
int arranque(int argc, char** argv);

}  // namespace qel::frame

#endif  // QEL_FRAME_ARRANQUE_H_
