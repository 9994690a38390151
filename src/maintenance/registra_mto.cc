#include "db/conexion.h"
#include "db/consulta.h"
#include "frame/consola.h"
#include "frame/texto.h"
#include "maintenance/mantenimiento.h"
#include "platform/env.h"

namespace qel::maintenance {

void registra_mto(const std::string& accion, const std::string& resultado) {
  platform::LocalTime ahora = platform::env().Now();
  // The cancel also drops whatever a caller's own statement left pending on
  // dbproc2 (the expiry reads its count there just before).
  db::dbcancel(db::dbproc2);
  db::sentencia = frame::strprintf(
      "insert into xw_logmto (fecha, hora, accion, resultado) values ('%s', '%s', '%s', '%s')",
      frame::texto_fecha_bd(ahora).c_str(), frame::texto_hora(ahora).c_str(),
      db::dobla_comillas(accion).c_str(), db::dobla_comillas(resultado).c_str());
  int rc = db::ejecuta_sentencia(db::dbproc2, /*cancela_antes=*/false);
  frame::traza("ejecuta: (%d) [%s]\n", rc, db::sentencia.c_str());
}

}  // namespace qel::maintenance
