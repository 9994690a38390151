/*
 * Statements run through the shared db::sentencia text on one of two connections: work inside a
 * queue's row loop goes on dbproc2, and start-up work goes on dbproc. Each run is traced with its
 * return code. Rows are read with lee_fila, then loaded with carga_fila, and only then read
 * through columna. The start-up helpers look tables up in sysobjects and create any that are
 * missing. Failures are written back into log rows by their identi.
 */
#include "mail/sentencias.h"

#include <set>

#include "db/conexion.h"
#include "db/consulta.h"
#include "frame/consola.h"
#include "frame/registro.h"
#include "frame/texto.h"

namespace qel::mail {

int ejecuta(const std::string& sql) {
  db::sentencia = sql;
  int rc = db::ejecuta_sentencia(db::dbproc2);
  frame::traza("Ejecuta: rc=%d [%s]\n", rc, db::sentencia.c_str());
  return rc;
}

std::string inserta_con_clave(const std::string& sql) {
  // In the insert's own batch: a batch of its own would be another scope,
  // and @@IDENTITY would give the key of a row a trigger inserted.
  int rc = ejecuta(sql + "; select SCOPE_IDENTITY()");
  // The insert's own result, when the library gives it one (it may not
  // with NOCOUNT on), comes before the key's.
  while (rc == db::kSucceed && db::dbnumcols(db::dbproc2) == 0) rc = db::dbresults(db::dbproc2);
  std::string clave;
  // Only the first row of the key's result is read.
  if (rc == db::kSucceed && lee_fila()) {
    carga_fila();
    clave = columna(0);
  }
  // Whatever is left of the batch is dropped, so dbproc2 is free for the next statement.
  db::dbcancel(db::dbproc2);
  // Only a numeric literal comes back; anything else becomes empty.
  return db::literal_numerico(clave) ? clave : std::string();
}

bool lee_fila() {
  int rc = db::dbnextrow(db::dbproc2);
  frame::traza("dbnextrow: rc=%d [%s]\n", rc, db::sentencia.c_str());
  return rc != db::kFail && rc != db::kNoMoreRows;
}

void carga_fila() {
  db::ultima_columna = -1;
  db::num_columnas = db::carga_columnas(db::dbproc2);
  // The loaded count is also bounded by kMaxColumnas, because it may be larger than the
  // ResultColumns slots.
  for (int i = 0; i < db::num_columnas && i < db::kMaxColumnas; ++i) {
    frame::quita_blancos(db::ResultColumns[static_cast<size_t>(i)].texto);
  }
}

const std::string& columna(size_t i) { return db::ResultColumns[i].texto; }

int al_inicio(const std::string& sql) {
  // The earlier result is cancelled by hand because the call below is told not to cancel first.
  db::dbcancel(db::dbproc);
  db::sentencia = sql;
  int rc = db::ejecuta_sentencia(db::dbproc, /*cancela_antes=*/false);
  frame::traza("Ejecuta: rc=%d [%s]\n", rc, db::sentencia.c_str());
  return rc;
}

int al_inicio_tolerado(const std::string& sql) {
  db::ToleraMensajes tolera;
  int rc = al_inicio(sql);
  // The result is discarded here, so callers get only the return code.
  db::dbcancel(db::dbproc);
  return rc;
}

namespace {

bool existe_tabla(const char* nombre) {
  if (al_inicio(frame::strprintf("select name from sysobjects (nolock) where name = '%s' and "
                                 "type = 'U'",
                                 nombre)) != db::kSucceed) {
    return false;
  }
  // A single fetch is enough to know the table exists; the rest is then cancelled.
  int fila = db::dbnextrow(db::dbproc);
  db::dbcancel(db::dbproc);
  return fila != db::kFail && fila != db::kNoMoreRows;
}

}  // namespace

bool asegura_tabla(const char* nombre, const char* crea) {
  if (existe_tabla(nombre)) return true;
  // Its return code is ignored and the second lookup decides, so a table that another service
  // created meanwhile still counts as found.
  al_inicio_tolerado(crea);
  if (!existe_tabla(nombre)) return false;
  frame::consola("Creada la tabla %s\n", nombre);
  return true;
}

bool avisa_una_vez(const std::string& clave, const std::string& aviso) {
  // It is allocated once and never freed, so it lives for the whole process.
  static auto* avisadas = new std::set<std::string>;
  // A second call with the same clave fails the insert and writes nothing.
  if (!avisadas->insert(clave).second) return false;
  frame::consola("%s\n", aviso.c_str());
  frame::graba_log(aviso);
  return true;
}

void registra_fallo(const RegistroFallo& r, const std::string& situacion) {
  // identi is spliced unquoted into the where clause, so only numeric keys are used.
  if (r.tabla == RegistroFallo::Tabla::kNinguna || !db::literal_numerico(r.identi)) return;
  // Quotes are doubled so the text fits inside the '...' literal.
  std::string texto = db::dobla_comillas(situacion);
  if (r.tabla == RegistroFallo::Tabla::kLogmail) {
    ejecuta(frame::strprintf("update xm_logmail set situacion='%s' where identi = %s",
                             texto.c_str(), r.identi.c_str()));
  } else {
    ejecuta(frame::strprintf(
        "update xm_maillog set situacion='%s', estado='ERROR' where identi = %s", texto.c_str(),
        r.identi.c_str()));
  }
}

}  // namespace qel::mail
