// The statement steps the retention tasks share, on dbproc: a count whose
// value is announced before the change, and a change whose failure ends
// the process.
#ifndef QEL_MAINTENANCE_SENTENCIA_MTO_H_
#define QEL_MAINTENANCE_SENTENCIA_MTO_H_

#include <string>

namespace qel::maintenance {

// Runs the count statement `texto` ("select count(*) as conta from ...")
// on dbproc, traces "Ejecuta: %d [%s]" with its dbresults value, and
// returns the count.
long cuenta_filas(const std::string& texto);

// Runs the change statement `texto` on dbproc. When dbresults is not
// SUCCEED, prints `mensaje_error` and ends the process with status 1;
// otherwise traces "Ejecuta: 1 [%s]".
void cambia_filas(const std::string& texto, const char* mensaje_error);

}  // namespace qel::maintenance

#endif  // QEL_MAINTENANCE_SENTENCIA_MTO_H_
