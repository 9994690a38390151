// The statement buffer, the row table and the handlers that every database
// step of the service shares.
#ifndef QEL_DB_CONSULTA_H_
#define QEL_DB_CONSULTA_H_

#include <array>
#include <string>
#include <string_view>

#include "db/dblib.h"

namespace qel::db {

inline constexpr int kMaxColumnas = 50;

struct ColumnaResultado {
  // The value as text, whole however long; empty for NULL, for an empty
  // value, and when the text needs more room than a conversion is given.
  std::string texto;
  const unsigned char* dato = nullptr;  // the data as the library holds it
  int longitud = 0;
  int tipo = 0;
};

// The statement being sent; the handlers print it.
extern std::string sentencia;
extern std::array<ColumnaResultado, kMaxColumnas> ResultColumns;
extern int ultima_columna;   // last filled slot, -1 for none
extern int num_columnas;     // columns of the row loaded last
extern int clave_duplicada;  // set by msg_handler on a duplicate key; never reset

// Loads the current row of `h` into the slots after ultima_columna and
// returns its column count. More than kMaxColumnas slots: the message and
// the end of the process.
int carga_columnas(DbProcess* h);

// The DB-Library handlers: they let a tolerated failure pass (the failing
// call then returns FAIL) and end the process with status 1 on any other,
// after writing the database error file <stemp>/error_<pid>.txt.
int msg_handler(DbProcess* dbproc, long msgno, int msgstate, int severity, const char* msgtext,
                const char* srvname, const char* procname, int line);
int err_handler(DbProcess* dbproc, int severity, int dberr, int oserr, const char* dberrstr,
                const char* oserrstr);

// While true, message 2812 (unknown stored procedure) is tolerated like a
// message of severity 0. conecta_bd sets it around sp_dboption alone,
// which SQL Server 2012 and later no longer have; every other 2812 ends
// the process.
extern bool tolera_procedimiento_ausente;

// While one lives, every message of the server is tolerated like one of
// severity 0: the failing call returns FAIL and the process goes on. Only
// for a statement whose refusal the caller can live with and checks for
// itself; a failure of the library (a broken connection) still ends the
// process.
class ToleraMensajes {
 public:
  ToleraMensajes();
  ~ToleraMensajes();
  ToleraMensajes(const ToleraMensajes&) = delete;
  ToleraMensajes& operator=(const ToleraMensajes&) = delete;
};

// The calling convention: [dbcancel(h)], dbcmd(h, sentencia), dbsqlexec(h),
// and the value of dbresults(h), which it returns.
int ejecuta_sentencia(DbProcess* h, bool cancela_antes = true);
// A "select count(*) as conta ..." already run on `h`: one dbnextrow, the
// row loaded from slot 0, slot 0 read as a decimal integer.
long lee_valor_unico(DbProcess* h);
// The row loop of the calling convention: loads each row from slot 0,
// strips every used slot, and calls `uso` for it. A FAIL row code is
// followed by dbcancel(h) and ends the loop.
template <typename Uso>
void recorre_filas(DbProcess* h, Uso&& uso);

// The value with every single quote doubled, for a place between single
// quotes in a statement: "where web='%s'" with dobla_comillas(web).
std::string dobla_comillas(std::string_view value);

// True when `value` holds a NUL byte. Such a value never goes into a
// statement: the statement text would end at that byte, and a key
// "FAC\0X" would select the rows of "FAC".
bool tiene_nulo(std::string_view value);

// True when `text` may stand unquoted in a statement, as the key of an
// update or a delete: a numeric literal (an optional sign, digits with at
// most one decimal point, an optional exponent), as an integer, decimal or
// float key column gives it ("12", "1.00", "1e+22"). Nothing else can: a
// second sign would start a comment.
bool literal_numerico(std::string_view text);

}  // namespace qel::db

#include "db/consulta_inl.h"

#endif  // QEL_DB_CONSULTA_H_
