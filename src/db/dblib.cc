/*
 * Implements the DB-Library-shaped entry points by forwarding each call on a DbProcess handle to
 * the backend connection it owns, or by returning a failure value when the handle is null. Login
 * fields and the two timeout globals are gathered before dbopen, which picks the embedded engine
 * for a "sqlite:" name and FreeTDS otherwise. The backends report errors and messages through
 * AvisaError and AvisaMensaje, which map the connection back to its owning handle through
 * propietario before calling the installed handlers. Handlers and timeouts are process globals
 * shared by every connection.
 */
#include "db/dblib.h"

#include <memory>
#include <string>
#include <string_view>

#include "db/backend.h"
#include "db/conversion.h"

namespace qel::db {

// Completes the opaque type the header declares; it holds only the data the backends read when a
// connection opens.
struct LoginRec {
  backend::DatosLogin datos;
};

// Owns its connection, so deleting the handle in dbclose also destroys the backend connection.
struct DbProcess {
  std::unique_ptr<backend::Conexion> conexion;
};

namespace {

constexpr std::string_view kPrefijoSqlite = "sqlite:";

// Null until dberrhandle or dbmsghandle installs a handler; every connection reports through the
// same pair.
ErrHandler g_err_handler = nullptr;
// Clamped to 0 or more and read only inside dbopen, so a change applies to connections opened
// afterwards.
int g_segundos_login = 0;
int g_segundos_consulta = 0;
MsgHandler g_msg_handler = nullptr;

// Every forwarding entry point goes through this, which turns a null handle into a failure return
// instead of a dereference.
backend::Conexion* de(DbProcess* dbproc) { return dbproc ? dbproc->conexion.get() : nullptr; }

}  // namespace

namespace backend {

int AvisaError(Conexion* c, int severity, int dberr, int oserr, const char* dberrstr,
               const char* oserrstr) {
  // With no handler installed the result is kIntCancel, as if a handler had asked to cancel; a
  // null connection reaches the handler as a null dbproc.
  if (!g_err_handler) return kIntCancel;
  return g_err_handler(c ? c->propietario : nullptr, severity, dberr, oserr, dberrstr, oserrstr);
}

void AvisaMensaje(Conexion* c, long msgno, int msgstate, int severity, const char* msgtext,
                  const char* srvname, const char* procname, int line) {
  if (!g_msg_handler) return;
  g_msg_handler(c ? c->propietario : nullptr, msgno, msgstate, severity, msgtext, srvname, procname,
                line);
}

}  // namespace backend

LoginRec* dblogin() { return new LoginRec; }

int dbsetlname(LoginRec* login, const char* value, int which) {
  if (!login) return kFail;
  // A null value is stored as an empty string, so dbgetlname then returns "".
  std::string v = value ? value : "";
  switch (which) {
    case kDbSetUser:
      login->datos.usuario = v;
      return kSucceed;
    case kDbSetPwd:
      login->datos.clave = v;
      return kSucceed;
    case kDbSetApp:
      login->datos.aplicacion = v;
      return kSucceed;
    default:
      return kFail;
  }
}

const char* dbgetlname(LoginRec* login, int which) {
  // The pointers returned point into the record's strings and stay valid until that field is set
  // again or the record is freed.
  if (!login) return "";
  switch (which) {
    case kDbSetUser:
      return login->datos.usuario.c_str();
    case kDbSetPwd:
      return login->datos.clave.c_str();
    case kDbSetApp:
      return login->datos.aplicacion.c_str();
    default:
      return "";
  }
}

int dbsetlversion(LoginRec* login, int version) {
  if (!login) return kFail;
  login->datos.version = version;
  return kSucceed;
}

void dbloginfree(LoginRec* login) { delete login; }

int dbsetlogintime(int seconds) {
  // A negative value becomes 0, the "wait for ever" setting.
  g_segundos_login = seconds > 0 ? seconds : 0;
  return kSucceed;
}

int dbsettime(int seconds) {
  g_segundos_consulta = seconds > 0 ? seconds : 0;
  return kSucceed;
}

int dbgetlogintime() { return g_segundos_login; }
int dbgettime() { return g_segundos_consulta; }

void dberrhandle(ErrHandler handler) { g_err_handler = handler; }
void dbmsghandle(MsgHandler handler) { g_msg_handler = handler; }

DbProcess* dbopen(LoginRec* login, const char* server) {
  if (!login || !server) return nullptr;
  std::string_view nombre = server;
  std::unique_ptr<backend::Conexion> c;
  // substr clamps to the name's length, so a name shorter than the prefix simply fails the
  // comparison; "sqlite:/tmp/x" opens the directory "/tmp/x".
  if (nombre.substr(0, kPrefijoSqlite.size()) == kPrefijoSqlite) {
    c = backend::AbreSqlite(login->datos, server,
                            std::string(nombre.substr(kPrefijoSqlite.size())));
  } else {
    // A copy, so the global timeouts reach the FreeTDS login without changing the record; the
    // embedded engine gets the record's data without them.
    backend::DatosLogin datos = login->datos;
    datos.segundos_login = g_segundos_login;
    datos.segundos_consulta = g_segundos_consulta;
    c = backend::AbreFreetds(datos, server);
  }
  if (!c) return nullptr;
  auto* h = new DbProcess;
  h->conexion = std::move(c);
  // This back-pointer is what AvisaError and AvisaMensaje hand to the handlers as dbproc.
  h->conexion->propietario = h;
  return h;
}

void dbclose(DbProcess* dbproc) { delete dbproc; }

int dbsetopt(DbProcess* dbproc, int option, const char* param) {
  auto* c = de(dbproc);
  return c ? c->SetOpt(option, param) : kFail;
}

int dbcancel(DbProcess* dbproc) {
  auto* c = de(dbproc);
  return c ? c->Cancel() : kFail;
}

int dbcmd(DbProcess* dbproc, const char* text) {
  auto* c = de(dbproc);
  return c && text ? c->Cmd(text) : kFail;
}

int dbsqlexec(DbProcess* dbproc) {
  auto* c = de(dbproc);
  return c ? c->SqlExec() : kFail;
}

int dbresults(DbProcess* dbproc) {
  auto* c = de(dbproc);
  return c ? c->Results() : kFail;
}

int dbnextrow(DbProcess* dbproc) {
  auto* c = de(dbproc);
  return c ? c->NextRow() : kFail;
}

int dbnumcols(DbProcess* dbproc) {
  auto* c = de(dbproc);
  return c ? c->NumCols() : 0;
}

int dbcoltype(DbProcess* dbproc, int column) {
  auto* c = de(dbproc);
  return c ? c->ColType(column) : -1;
}

const unsigned char* dbdata(DbProcess* dbproc, int column) {
  auto* c = de(dbproc);
  return c ? c->Data(column) : nullptr;
}

int dbdatlen(DbProcess* dbproc, int column) {
  auto* c = de(dbproc);
  return c ? c->DatLen(column) : -1;
}

int dbconvert(DbProcess* dbproc, int srctype, const unsigned char* src, int srclen, int desttype,
              unsigned char* dest, int destlen) {
  // Without a connection the text conversion still runs; its errors reach the handler with a null
  // dbproc.
  if (auto* c = de(dbproc)) return c->Convert(srctype, src, srclen, desttype, dest, destlen);
  return conversion::Convierte(nullptr, srctype, src, srclen, desttype, dest, destlen);
}

int dbbind(DbProcess* dbproc, int, int, int, unsigned char*) {
  // Only the handle is checked; the binding itself is not stored.
  return de(dbproc) ? kSucceed : kFail;
}

int dbreadtext(DbProcess* dbproc, void* buf, int size) {
  auto* c = de(dbproc);
  // A null buffer or a size of 0 or less gives -1 without reaching the backend.
  return c && buf && size > 0 ? c->ReadText(buf, size) : -1;
}

int dbcount(DbProcess* dbproc) {
  auto* c = de(dbproc);
  return c ? c->Count() : -1;
}

}  // namespace qel::db
