// The inside of the DB-Library layer: what a backend implements and how it
// reaches the installed handlers.
//
// This header deliberately carries no DB-Library constant: the FreeTDS
// backend includes it next to sybdb.h, whose macros (SUCCEED, FAIL,
// SQLCHAR...) would collide with ours. Values cross this interface as plain
// integers; both sides use FreeTDS's numbering.
#ifndef QEL_DB_BACKEND_H_
#define QEL_DB_BACKEND_H_

#include <memory>
#include <string>

namespace qel::db {

struct DbProcess;

namespace backend {

// What dblogin/dbsetlname/dbsetlversion gathered.
struct DatosLogin {
  std::string usuario;
  std::string clave;
  std::string aplicacion;
  int version = 0;  // 0: the library's default
  // dbsetlogintime and dbsettime (0: without limit).
  int segundos_login = 0;
  int segundos_consulta = 0;
};

// One open connection (one DbProcess). Each operation has the meaning and
// the return values of the DB-Library call of the same name.
class Conexion {
 public:
  virtual ~Conexion() = default;

  virtual int SetOpt(int option, const char* param) = 0;
  virtual int Cancel() = 0;
  virtual int Cmd(const char* text) = 0;
  virtual int SqlExec() = 0;
  virtual int Results() = 0;
  virtual int NextRow() = 0;
  virtual int NumCols() = 0;
  virtual int ColType(int column) = 0;
  virtual const unsigned char* Data(int column) = 0;
  virtual int DatLen(int column) = 0;
  virtual int Convert(int srctype, const unsigned char* src, int srclen, int desttype,
                      unsigned char* dest, int destlen) = 0;
  virtual int ReadText(void* buf, int size) = 0;
  virtual int Count() = 0;

  // The DbProcess this connection serves; the handlers receive it.
  DbProcess* propietario = nullptr;
};

// Opens a connection of the embedded engine: `directorio` holds one file
// per database. Null (after the handlers were told) when it cannot.
std::unique_ptr<Conexion> AbreSqlite(const DatosLogin& login, const std::string& servidor,
                                     const std::string& directorio);
// Opens a FreeTDS connection to a server name or host:port.
std::unique_ptr<Conexion> AbreFreetds(const DatosLogin& login, const std::string& servidor);

// Hand a library error or a server message to the installed handlers. The
// handler may end the process; under the test environment that is an
// exception, so a backend calls these only once its own state is sound.
// Returns the handler's value (the FreeTDS meaning of INT_CANCEL etc.).
int AvisaError(Conexion* c, int severity, int dberr, int oserr, const char* dberrstr,
               const char* oserrstr);
void AvisaMensaje(Conexion* c, long msgno, int msgstate, int severity, const char* msgtext,
                  const char* srvname, const char* procname, int line);

}  // namespace backend
}  // namespace qel::db

#endif  // QEL_DB_BACKEND_H_
