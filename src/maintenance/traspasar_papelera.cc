/*
 * Moves old reports of xw_listados into the trash, deletes those already trashed past a second
 * cutoff, and removes index and image rows left without a report. Each phase first counts the rows
 * it will touch, records that count in xw_logmto and the service log, and then runs the change
 * with the same conditions. A failed change ends the process inside cambia_filas, so later phases
 * do not run.
 */
#include <optional>
#include <string>

#include "db/consulta.h"
#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/registro.h"
#include "frame/texto.h"
#include "maintenance/corte.h"
#include "maintenance/mantenimiento.h"
#include "maintenance/sentencia_mto.h"
#include "platform/env.h"

namespace qel::maintenance {
namespace {

// The fallback passed to dias_retencion for DELDIAS.
inline constexpr long kDelDiasDefecto = 20;

// DELPAPE has no default: a value that is not a number of days (unset,
// empty, letters, negative) would otherwise read as 0 and empty the whole
// trash, reports moved there a moment ago included. Such a value skips the
// purge instead.
std::optional<long> dias_papelera() {
  std::string valor = frame::lee_entorno("DELPAPE");
  if (!frame::es_decimal(valor)) return std::nullopt;
  long dias = frame::valor_decimal(valor);
  // Zero is kept as a valid value, so an explicit DELPAPE of 0 still purges.
  if (dias < 0) return std::nullopt;
  return dias;
}

}  // namespace

void traspasar_papelera() {
  using frame::strprintf;
  frame::graba_log("inicio traspasar_papelera");

  long dias = dias_retencion("DELDIAS", kDelDiasDefecto);
  // An empty result skips only phase 2; phases 1 and 3 still run.
  std::optional<long> dias_borrado = dias_papelera();

  platform::LocalTime hoy = platform::env().Now();
  std::string fecha_actual = frame::texto_fecha_mdy(hoy);

  // Phase 1: old reports go to the trash.
  std::string corte = fecha_corte_dias(hoy, dias);
  frame::graba_log(strprintf("A papelera: Fecha actual [%s]  dias [%ld]  Fecha calculo <= [%s]",
                             fecha_actual.c_str(), dias, corte.c_str()));
  // The count and the update share this quoted cutoff and conditions, so the recorded number
  // matches the rows changed; rows with disponible 'B' are never selected.
  std::string corte_sql = db::dobla_comillas(corte);
  long conta = cuenta_filas(strprintf(
      "select count(*) as conta from xw_listados where disponible <> 'B' and fecha <= '%s' and "
      "papelera <> 'S'",
      corte_sql.c_str()));
  std::string texto = strprintf("Fecha <= %s. Listados afectados %ld.", corte.c_str(), conta);
  // Recorded before the update runs, so a failing update still leaves its count in xw_logmto.
  registra_mto("Listados a papelera", texto);
  frame::graba_log("Listados a papelera. " + texto);
  cambia_filas(strprintf("update xw_listados set papelera = 'S' where disponible <> 'B' and "
                         "fecha <= '%s' and papelera <> 'S'",
                         corte_sql.c_str()),
               "Error SQL-Server (32)\n");

  // Phase 2: reports long enough in the trash are deleted.
  if (dias_borrado) {
    corte = fecha_corte_dias(hoy, *dias_borrado);
    frame::graba_log(
        strprintf("Borrados: Fecha actual [%s]  dias [%ld]  Fecha calculo <= [%s]\n",
                  fecha_actual.c_str(), *dias_borrado, corte.c_str()));
    corte_sql = db::dobla_comillas(corte);
    // Rows that phase 1 has just trashed are counted and deleted here too whenever this cutoff is
    // not earlier than phase 1's.
    conta = cuenta_filas(strprintf(
        "select count(*) as conta from xw_listados where disponible <> 'B' and fecha <= '%s' and "
        "papelera = 'S'",
        corte_sql.c_str()));
    texto = strprintf("Fecha <= %s. Listados borrados %ld.", corte.c_str(), conta);
    registra_mto("Listados borrados", texto);
    frame::graba_log("Listados borrados. " + texto);
    cambia_filas(strprintf("delete from xw_listados where disponible <> 'B' and fecha <= '%s' "
                           "and papelera = 'S'",
                           corte_sql.c_str()),
                 "Error SQL-Server (33)\n");
  } else {
    frame::graba_log("Borrados: DELPAPE sin valor en dias, no se borra ningun listado de la papelera");
  }

  // Phase 3: index and image rows whose report is gone.
  conta = cuenta_filas(
      "select count(*) as conta from xw_indices where tipo = 'L' and lisinterno not in (select "
      "lisinterno from xw_listados)");
  texto = strprintf("Indices borrados por no estar en listados %ld.", conta);
  registra_mto("Indices borrados", texto);
  frame::graba_log("Indices borrados. " + texto);
  cambia_filas(
      "delete from xw_indices where tipo = 'L' and lisinterno not in (select lisinterno from "
      "xw_listados)",
      "Error SQL-Server (34)\n");
  // Runs after the index delete, so an image row kept only by an orphan index goes in the same
  // pass; this delete and the next are neither counted nor recorded in xw_logmto.
  cambia_filas(
      "delete from xw_imagen where lisinterno not in (select lisinterno from xw_listados) and "
      "lisinterno not in (select lisinterno from xw_indices)",
      "Error SQL-Server (34)\n");
  // Same rule as for xw_imagen.
  cambia_filas(
      "delete from xw_imagent where lisinterno not in (select lisinterno from xw_listados) and "
      "lisinterno not in (select lisinterno from xw_indices)",
      "Error SQL-Server (34)\n");
}

}  // namespace qel::maintenance
