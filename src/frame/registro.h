// The service log: one file per run, <base>/qeldis/log/qelpdftk_<RunId>.log.
#ifndef QEL_FRAME_REGISTRO_H_
#define QEL_FRAME_REGISTRO_H_

#include <string>

namespace qel::frame {

// Appends "dd/mm/20yy hh:mm:ss <mensaje>" to the run's log file (unless
// NOLOG begins with 1); a failure is reported on the console and the caller
// goes on.
void graba_log(const std::string& mensaje);

// What an operator must see: `mensaje` once on the console, whatever the
// trace level, and in the service log.
void avisa(const std::string& mensaje);

// Path of the run's log file, from base and RunId.
std::string ruta_log();

}  // namespace qel::frame

#endif  // QEL_FRAME_REGISTRO_H_
