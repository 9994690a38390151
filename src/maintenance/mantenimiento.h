#ifndef QEL_MAINTENANCE_MANTENIMIENTO_H_
#define QEL_MAINTENANCE_MANTENIMIENTO_H_

#include <string>

namespace qel::maintenance {

// One xw_logmto row, written on dbproc2.
void registra_mto(const std::string& accion, const std::string& resultado);

void traspasar_papelera();
void desincorporar_documentos();
void borrar_logs();

// The end-hour sequence: connections, temporary clean-up, document expiry,
// report trash, log purge, backup, then a one-minute pause.
void tareas_mantenimiento();

}  // namespace qel::maintenance

#endif  // QEL_MAINTENANCE_MANTENIMIENTO_H_
