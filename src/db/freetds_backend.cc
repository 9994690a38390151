// FreeTDS's DB-Library (libsybdb) behind the layer: the production path to
// SQL Server.
//
// This file sees sybdb.h's macros and must not see dblib.h's constants; the
// two agree on every value (FreeTDS's numbering).
//
// The handlers are called from inside libsybdb. One of ours may end the
// process; in production that is exit() from the callback, which FreeTDS
// expects, but under the test environment it is an exception, which must
// not unwind through C frames. The trampolines therefore catch it, return
// INT_CANCEL so that the library call fails and returns, and the
// exception is thrown again once we are back in our own code.
#include <sqldb.h>
#include <sqlfront.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "db/backend.h"

namespace qel::db::backend {
namespace {

constexpr char kJuegoCaracteres[] = "UTF-8";

std::exception_ptr g_pendiente;

void relanza() {
  if (g_pendiente) {
    std::exception_ptr e = g_pendiente;
    g_pendiente = nullptr;
    std::rethrow_exception(e);
  }
}

template <typename F>
auto llama(F&& f) {
  auto r = f();
  relanza();
  return r;
}

Conexion* conexion_de(DBPROCESS* p) {
  return p ? reinterpret_cast<Conexion*>(dbgetuserdata(p)) : nullptr;
}

int err_trampolin(DBPROCESS* p, int severity, int dberr, int oserr, char* dberrstr,
                  char* oserrstr) {
  if (g_pendiente) return INT_CANCEL;  // already on the way out
  // FreeTDS passes errno 0 where no system call failed; the handlers know
  // that case as DBNOERR, and would otherwise report a system error "Success".
  if (oserr == 0) oserr = DBNOERR;
  try {
    int r = AvisaError(conexion_de(p), severity, dberr, oserr, dberrstr, oserrstr);
    // Any other value than INT_CANCEL would make FreeTDS end the process on
    // its own (or is meaningful for a timeout only).
    return dberr == SYBETIME && r == INT_CONTINUE ? INT_CONTINUE : INT_CANCEL;
  } catch (...) {
    g_pendiente = std::current_exception();
    return INT_CANCEL;
  }
}

int msg_trampolin(DBPROCESS* p, DBINT msgno, int msgstate, int severity, char* msgtext,
                  char* srvname, char* procname, int line) {
  if (g_pendiente) return 0;
  try {
    AvisaMensaje(conexion_de(p), msgno, msgstate, severity, msgtext, srvname, procname, line);
  } catch (...) {
    g_pendiente = std::current_exception();
  }
  return 0;
}

bool inicia_libreria() {
  static bool iniciada = false;
  if (iniciada) return true;
  // dbinit installs the library's own error handler: ours go after it.
  if (dbinit() == FAIL) return false;
  dberrhandle(err_trampolin);
  dbmsghandle(msg_trampolin);
  iniciada = true;
  return true;
}

struct LiberaLogin {
  void operator()(LOGINREC* l) const { dbloginfree(l); }
};

class ConexionFreetds final : public Conexion {
 public:
  explicit ConexionFreetds(DBPROCESS* p) : p_(p) {
    dbsetuserdata(p_, reinterpret_cast<BYTE*>(static_cast<Conexion*>(this)));
  }
  ~ConexionFreetds() override { dbclose(p_); }

  int SetOpt(int option, const char* param) override {
    return llama([&] { return dbsetopt(p_, option, param, 0); });
  }
  int Cancel() override {
    en_valor_ = false;
    return llama([&] { return dbcancel(p_); });
  }
  int Cmd(const char* text) override {
    return llama([&] { return dbcmd(p_, text); });
  }
  int SqlExec() override {
    en_valor_ = false;
    return llama([&] { return dbsqlexec(p_); });
  }
  int Results() override {
    en_valor_ = false;
    return llama([&] { return dbresults(p_); });
  }
  int NextRow() override {
    en_valor_ = false;
    return llama([&] { return dbnextrow(p_); });
  }
  int NumCols() override {
    return llama([&] { return dbnumcols(p_); });
  }
  int ColType(int column) override {
    return llama([&] { return dbcoltype(p_, column); });
  }
  const unsigned char* Data(int column) override {
    return llama([&] { return static_cast<const unsigned char*>(dbdata(p_, column)); });
  }
  int DatLen(int column) override {
    return llama([&] { return dbdatlen(p_, column); });
  }
  int Convert(int srctype, const unsigned char* src, int srclen, int desttype, unsigned char* dest,
              int destlen) override {
    return llama([&] { return dbconvert(p_, srctype, src, srclen, desttype, dest, destlen); });
  }

  int Count() override {
    return llama([&] { return static_cast<int>(dbcount(p_)); });
  }

  // FreeTDS's own dbreadtext crashes on a NULL value and holds the whole
  // value anyway: the rows are read with dbnextrow and column 1 is handed
  // out in pieces, with dbreadtext's return values.
  int ReadText(void* buf, int size) override {
    if (!en_valor_) {
      int f = llama([&] { return dbnextrow(p_); });
      if (f == NO_MORE_ROWS) return NO_MORE_ROWS;
      if (f == FAIL || f == BUF_FULL) return -1;
      en_valor_ = true;
      desplazamiento_ = 0;
    }
    const BYTE* dato = dbdata(p_, 1);
    const int largo = dbdatlen(p_, 1);
    const int n = dato ? std::min(size, largo - desplazamiento_) : 0;
    if (n <= 0) {
      en_valor_ = false;
      return 0;
    }
    std::memcpy(buf, dato + desplazamiento_, static_cast<size_t>(n));
    desplazamiento_ += n;
    return n;
  }

 private:
  DBPROCESS* p_;
  bool en_valor_ = false;
  int desplazamiento_ = 0;
};

}  // namespace

std::unique_ptr<Conexion> AbreFreetds(const DatosLogin& datos, const std::string& servidor) {
  if (!inicia_libreria()) return nullptr;
  std::unique_ptr<LOGINREC, LiberaLogin> l(llama([] { return dblogin(); }));
  if (!l) return nullptr;
  DBSETLUSER(l.get(), datos.usuario.c_str());
  DBSETLPWD(l.get(), datos.clave.c_str());
  DBSETLAPP(l.get(), datos.aplicacion.c_str());
  if (datos.version) DBSETLVERSION(l.get(), static_cast<BYTE>(datos.version));
  DBSETLCHARSET(l.get(), kJuegoCaracteres);
  // Both are the library's globals: the new connection takes them on. A
  // server that accepts and never answers then ends in the error handler
  // (SYBETIME) instead of holding the service for ever.
  dbsetlogintime(datos.segundos_login);
  dbsettime(datos.segundos_consulta);
  relanza();
  DBPROCESS* p = dbopen(l.get(), servidor.c_str());
  if (g_pendiente) {
    if (p) dbclose(p);
    relanza();
  }
  if (!p) return nullptr;
  return std::make_unique<ConexionFreetds>(p);
}

}  // namespace qel::db::backend
