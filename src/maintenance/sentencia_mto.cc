/*
 * Two statement steps the retention tasks run on dbproc: a count that traces its dbresults code
 * and returns the single value read back, and a change that exits with status 1 on failure.
 */
#include "maintenance/sentencia_mto.h"

#include "db/conexion.h"
#include "db/consulta.h"
#include "frame/consola.h"
#include "platform/env.h"

namespace qel::maintenance {

long cuenta_filas(const std::string& texto) {
  db::sentencia = texto;
  int rc = db::ejecuta_sentencia(db::dbproc);
  frame::traza("Ejecuta: %d [%s]\n", rc, db::sentencia.c_str());
  // The count is read from the same dbproc the statement just ran on.
  return db::lee_valor_unico(db::dbproc);
}

void cambia_filas(const std::string& texto, const char* mensaje_error) {
  db::sentencia = texto;
  int rc = db::ejecuta_sentencia(db::dbproc);
  if (rc != db::kSucceed) {
    frame::consola("%s", mensaje_error);
    platform::env().Exit(1);
  }
  frame::traza("Ejecuta: %d [%s]\n", 1, db::sentencia.c_str());
}

}  // namespace qel::maintenance
