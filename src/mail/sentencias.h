// How the mail service talks to the database: every statement inside a
// queue's row loop goes to dbproc2, traced, and its failures are recorded in
// the log row the caller names.
#ifndef QEL_MAIL_SENTENCIAS_H_
#define QEL_MAIL_SENTENCIAS_H_

#include <string>
#include <string_view>

namespace qel::mail {

// dbcancel(dbproc2), the statement, and the traced "Ejecuta" line.
// Returns the value of dbresults.
int ejecuta(const std::string& sql);
// Runs the insert `sql` and asks in the same batch for the key the server
// gave its row: the row this run inserted, whatever others hold the same
// values. The key, or empty when none came back.
std::string inserta_con_clave(const std::string& sql);
// Fetches the next row of dbproc2 and traces "dbnextrow"; true when there
// is one (neither FAIL nor NO_MORE_ROWS).
bool lee_fila();
// Loads the current row of dbproc2 from slot 0 and strips every value.
void carga_fila();
// Column `i` of the row loaded last.
const std::string& columna(size_t i);

// A statement of the mode's start, on dbproc (no queue is open yet),
// traced; its result is left pending.
int al_inicio(const std::string& sql);
// One whose refusal (no permission, a name already taken, another service
// doing the same) is no reason to stop sending mail: every server message
// is tolerated and the result cancelled.
int al_inicio_tolerado(const std::string& sql);
// Finds the service's own table `nombre`, or creates it with `crea` and
// says so on the console. False when it is missing and cannot be made.
bool asegura_tabla(const char* nombre, const char* crea);

// Says once in the run, on the console and in the service log, that a
// queue's row cannot be handled (the next passes meet it again). False
// when `clave` was already reported.
bool avisa_una_vez(const std::string& clave, const std::string& aviso);

// Where a failure of the extraction operations is written down.
struct RegistroFallo {
  enum class Tabla {
    kNinguna,  // nowhere
    kLogmail,  // situacion of the campaign's xm_logmail row
    kMaillog,  // situacion and estado 'ERROR' of the single mail's xm_maillog row
  };
  Tabla tabla = Tabla::kNinguna;
  std::string identi;

  static RegistroFallo Logmail(std::string identi) { return {Tabla::kLogmail, std::move(identi)}; }
  static RegistroFallo Maillog(std::string identi) { return {Tabla::kMaillog, std::move(identi)}; }
};

// Writes `situacion` ("Error. ...") into the row `r` names. Nothing is sent
// when the row has no numeric key.
void registra_fallo(const RegistroFallo& r, const std::string& situacion);

}  // namespace qel::mail

#endif  // QEL_MAIL_SENTENCIAS_H_
