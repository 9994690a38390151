/*
 * Removes the index entries of documents whose retention has run out. desincorporar_documentos
 * reads each document with a positive caducidad on dbproc. For each row, desincorpora works on
 * dbproc2, since dbproc is still walking the document list. It counts that document's xw_indices
 * rows dated before the cut-off that fecha_corte_meses derives from today and the retention in
 * months. When that count is positive, it writes one xw_logmto row and deletes those rows.
 */
#include <string>

#include "db/conexion.h"
#include "db/consulta.h"
#include "frame/consola.h"
#include "frame/registro.h"
#include "frame/texto.h"
#include "maintenance/corte.h"
#include "maintenance/mantenimiento.h"
#include "platform/env.h"

namespace qel::maintenance {
namespace {

// One document's expired index entries, on dbproc2 while dbproc still
// holds the document list.
void desincorpora(const std::string& idocu, const std::string& corte) {
  db::sentencia = frame::strprintf(
      "select count(*) as conta from xw_indices where idocu = '%s' and fecha1 < '%s'",
      db::dobla_comillas(idocu).c_str(), db::dobla_comillas(corte).c_str());
  db::ejecuta_sentencia(db::dbproc2);
  long conta = db::lee_valor_unico(db::dbproc2);
  if (conta <= 0) return;

  registra_mto("Desincorporar", frame::strprintf("Data desincorporacio %s. Documents esborrats %ld.",
                                                 corte.c_str(), conta));
  db::sentencia = frame::strprintf(
      "delete from xw_indices where idocu = '%s' and fecha1 < '%s'",
      db::dobla_comillas(idocu).c_str(), db::dobla_comillas(corte).c_str());
  int rc = db::ejecuta_sentencia(db::dbproc2);
  frame::consola("Ejecuta: rc=%d [%s]\n", rc, db::sentencia.c_str());
}

}  // namespace

void desincorporar_documentos() {
  platform::LocalTime hoy = platform::env().Now();
  // On 29 February the task returns before its first query, so nothing is printed, logged or
  // deleted that day.
  if (hoy.month == 2 && hoy.day == 29) return;

  db::sentencia = "select identi, idocu, caducidad from xw_documentos where caducidad > 0";
  int rc = db::ejecuta_sentencia(db::dbproc);
  frame::consola("Ejecuta: rc=%d [%s]\n", rc, db::sentencia.c_str());
  if (rc != db::kSucceed) return;

  db::recorre_filas(db::dbproc, [&hoy] {
    // Copied out: the inner statements reload the shared slots.
    std::string identi = db::ResultColumns[0].texto;
    std::string idocu = db::ResultColumns[1].texto;
    long caducidad = frame::valor_decimal(db::ResultColumns[2].texto);
    frame::consola("Documento: %s caducidad [%ld]\n", idocu.c_str(), caducidad);
    // caducidad is parsed again from the column text, and a value that reads as zero or less is
    // skipped here as well.
    if (caducidad <= 0) return;
    // A key holding a NUL byte would be cut short inside the statement and could match another
    // document's rows. Such a document is logged by identi and skipped.
    if (db::tiene_nulo(idocu)) {
      frame::graba_log(frame::strprintf(
          "Documento %s no tratado: idocu contiene un caracter nulo", identi.c_str()));
      return;
    }
    // From the tests: on 2026-03-10 a retention of 3 gives the cut-off 2025/12/10. An index dated
    // 2025/12/09 goes and one dated 2025/12/10 stays, because the comparison is strict.
    desincorpora(idocu, fecha_corte_meses(hoy, caducidad));
  });
}

}  // namespace qel::maintenance
