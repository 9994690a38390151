// The DB-Library operations the service uses, with DB-Library's shape.
//
// Two backends stand behind them, chosen by the server name when a
// connection opens: "sqlite:<directory>" is the embedded engine (database
// NAME is the file <directory>/NAME.db); any other name is a FreeTDS server
// name or host:port (SQL Server). Both report failures through the installed
// handlers as SQL Server and FreeTDS would, with the server's message
// numbers and FreeTDS's library error numbers.
//
// The constants carry FreeTDS's values under our own names (a K prefix),
// so that this header never collides with FreeTDS's own macros.
#ifndef QEL_DB_DBLIB_H_
#define QEL_DB_DBLIB_H_

#include <cstdint>

namespace qel::db {

// Return codes.
inline constexpr int kSucceed = 1;
inline constexpr int kFail = 0;
inline constexpr int kNoMoreResults = 2;
inline constexpr int kRegRow = -1;
inline constexpr int kNoMoreRows = -2;

// Type tokens (dbcoltype, dbconvert).
inline constexpr int kSqlImage = 34;
inline constexpr int kSqlText = 35;
inline constexpr int kSqlVarBinary = 37;
inline constexpr int kSqlVarChar = 39;
inline constexpr int kSqlBinary = 45;
inline constexpr int kSqlChar = 47;
inline constexpr int kSqlInt1 = 48;
inline constexpr int kSqlInt2 = 52;
inline constexpr int kSqlInt4 = 56;
inline constexpr int kSqlFlt8 = 62;
inline constexpr int kSqlInt8 = 127;

// Login record fields (dbsetlname).
inline constexpr int kDbSetUser = 2;
inline constexpr int kDbSetPwd = 3;
inline constexpr int kDbSetApp = 5;

// Protocol versions (dbsetlversion).
inline constexpr int kDbVersion74 = 8;

// Bind types (dbbind).
inline constexpr int kStringBind = 1;

// No operating-system error (the `oserr` of an error handler call).
inline constexpr int kDbNoErr = -1;

// Options (dbsetopt).
inline constexpr int kDbTextLimit = 7;
inline constexpr int kDbTextSize = 17;

// Error handler return values.
inline constexpr int kIntExit = 0;
inline constexpr int kIntContinue = 1;
inline constexpr int kIntCancel = 2;

// Library error numbers (FreeTDS's).
inline constexpr int kSybEtime = 20003;  // the server did not answer in time
inline constexpr int kSybEfcon = 20002;  // server connection failed
inline constexpr int kSybEconn = 20009;  // unable to connect
inline constexpr int kSybEsmsg = 20018;  // general SQL Server error: check messages
inline constexpr int kSybErpnd = 20019;  // results pending
inline constexpr int kSybEcofl = 20049;  // data conversion overflow
inline constexpr int kSybErdcn = 20053;  // requested data conversion does not exist

// Library error severities.
inline constexpr int kExInfo = 1;
inline constexpr int kExConversion = 4;
inline constexpr int kExProgram = 7;
inline constexpr int kExComm = 9;

// Server message numbers the service knows.
inline constexpr long kMsgDuplicateKey = 2601;
// What SQL Server says instead of 2601 when the duplicate breaks a PRIMARY
// KEY or UNIQUE constraint rather than a unique index.
inline constexpr long kMsgDuplicateConstraint = 2627;
inline constexpr long kMsgDbChanged = 5701;
inline constexpr long kMsgUnknownProcedure = 2812;
inline constexpr long kMsgUnknownDatabase = 911;
inline constexpr long kMsgUnknownTable = 208;
inline constexpr long kMsgUnknownColumn = 207;
inline constexpr long kMsgSyntax = 102;

struct LoginRec;
struct DbProcess;

using ErrHandler = int (*)(DbProcess* dbproc, int severity, int dberr, int oserr,
                           const char* dberrstr, const char* oserrstr);
using MsgHandler = int (*)(DbProcess* dbproc, long msgno, int msgstate, int severity,
                           const char* msgtext, const char* srvname, const char* procname,
                           int line);

// A new login record; null on failure.
LoginRec* dblogin();
// Sets the user, password or application name (kDbSetUser, kDbSetPwd,
// kDbSetApp) of the login record.
int dbsetlname(LoginRec* login, const char* value, int which);
// The value given to a field of the login record; empty when none was.
// The service never reads it back; tests do.
const char* dbgetlname(LoginRec* login, int which);
// The protocol version a FreeTDS connection asks for (kDbVersion74).
int dbsetlversion(LoginRec* login, int version);
// Frees a login record; connections opened with it stay open.
void dbloginfree(LoginRec* login);
// Seconds a FreeTDS connection waits for the server to accept a log-in,
// and for the answer to a statement; 0 (the library's default) waits for
// ever. They apply to connections opened afterwards; the embedded engine
// ignores them.
int dbsetlogintime(int seconds);
int dbsettime(int seconds);
// The values given last. The service never reads them back; tests do.
int dbgetlogintime();
int dbgettime();
void dberrhandle(ErrHandler handler);
void dbmsghandle(MsgHandler handler);
// A connection to `server`; null on failure (after the handlers were told).
DbProcess* dbopen(LoginRec* login, const char* server);
// Closes a connection. The service never does (its connections end with the
// process); tests and tools do.
void dbclose(DbProcess* dbproc);
int dbsetopt(DbProcess* dbproc, int option, const char* param);
int dbcancel(DbProcess* dbproc);
int dbcmd(DbProcess* dbproc, const char* text);
int dbsqlexec(DbProcess* dbproc);
int dbresults(DbProcess* dbproc);
int dbnextrow(DbProcess* dbproc);
int dbnumcols(DbProcess* dbproc);
int dbcoltype(DbProcess* dbproc, int column);
const unsigned char* dbdata(DbProcess* dbproc, int column);
int dbdatlen(DbProcess* dbproc, int column);
// Converts to character text (kSqlChar): returns the bytes written, or -1
// (after error kSybEcofl) when they do not fit in `destlen`. The text is not
// terminated.
int dbconvert(DbProcess* dbproc, int srctype, const unsigned char* src, int srclen, int desttype,
              unsigned char* dest, int destlen);
// Accepted and ignored: the values of a result read with dbreadtext never
// go into the buffer (FreeTDS would copy whole values into it unchecked).
int dbbind(DbProcess* dbproc, int column, int vartype, int varlen, unsigned char* varaddr);
// Column 1 of each row in chunks of at most `size` bytes: bytes read (> 0),
// 0 at the end of one value, -1 on failure, kNoMoreRows after the last row.
int dbreadtext(DbProcess* dbproc, void* buf, int size);
// The rows the statement of the current result inserted, updated or
// deleted, or, once dbnextrow has said there are no more, the rows its
// query gave; -1 when that is not known (any other statement, or rows not
// all read yet).
int dbcount(DbProcess* dbproc);

}  // namespace qel::db

#endif  // QEL_DB_DBLIB_H_
