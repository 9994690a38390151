// The embedded engine behind the DB-Library layer. It behaves like a
// DB-Library client talking to SQL Server: the server's dialect is accepted,
// failures reach the handlers as the server's messages, and text values are
// streamed rather than loaded whole.
//
// The engine builds a result row whole, a 100 MB image included, as soon as
// the row is stepped. A query whose first item is a text or image column of
// a table is therefore run with the row's rowid in its place, and the
// value is found when it is asked for: through an incremental blob handle
// by dbreadtext, in pieces, or by a lookup of the row for dbdata.
//
// A statement keeps the database's read snapshot for as long as it has rows
// to give, and while any connection holds an old snapshot the write-ahead
// log can neither be checkpointed past it nor started over: it grows with
// every commit, and every read looks through all of it. The service reads
// a query's rows on one connection while it writes on another (a campaign's
// messages are recorded while the query of pending campaigns is read), so
// when a connection of the process writes, every other connection reads the
// rest of its pending rows at once and lets its snapshot go. The reader
// gets the rows its query found, as before. For the same reason a row's
// values are handed out from copies of the connection's own, which outlive
// the statement; a query streamed by rowid keeps its statement, as it holds
// the snapshot only while one value is read.
//
// Every handler call may end the process, which under the test environment
// is an exception unwinding through here: each operation first brings the
// connection into a sound state (statements finalized or reset by their
// owners) and only then tells the handlers, as its last step.
#include "db/sqlite_backend.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/backend.h"
#include "db/conversion.h"
#include "db/dblib.h"
#include "db/dialecto.h"
#include "frame/consola.h"
#include "platform/env.h"

namespace qel::db {
namespace sqlite {
namespace {
bool g_sp_dboption = true;
}  // namespace
void pon_sp_dboption(bool disponible) { g_sp_dboption = disponible; }
}  // namespace sqlite

namespace backend {
namespace {

using frame::strprintf;

struct FinalizaStmt {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizaStmt>;

struct CierraDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, CierraDb>;

struct CierraBlob {
  void operator()(sqlite3_blob* b) const { sqlite3_blob_close(b); }
};
using Blob = std::unique_ptr<sqlite3_blob, CierraBlob>;

constexpr int kEstadoMensaje = 1;
// The service is single-threaded and each connection has one user: the
// engine's per-call locking would only cost time.
constexpr int kModoApertura = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
constexpr char kTextoSybEsmsg[] = "General SQL Server error: Check messages from the SQL Server";

// A server message, kept until the connection is sound enough to hand it on.
struct Aviso {
  long numero = 0;
  int severidad = 0;
  std::string texto;
};

std::string tras(const std::string& texto, const char* prefijo) {
  size_t p = texto.find(prefijo);
  return p == std::string::npos ? std::string() : texto.substr(p + std::strlen(prefijo));
}

// The SQL Server message a failure of the engine stands for.
Aviso traduce(sqlite3* db) {
  const int ext = sqlite3_extended_errcode(db);
  const std::string msg = sqlite3_errmsg(db);
  if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY) {
    std::string cols = tras(msg, "failed: ");
    std::string tabla = cols.substr(0, cols.find('.'));
    return {kMsgDuplicateKey, 14,
            strprintf("Cannot insert duplicate key row in object 'dbo.%s' with unique index "
                      "'%s'.",
                      tabla.c_str(), cols.c_str())};
  }
  if (ext == SQLITE_CONSTRAINT_NOTNULL) {
    return {515, 16,
            strprintf("Cannot insert the value NULL into column '%s'; column does not allow "
                      "nulls. INSERT fails.",
                      tras(msg, "failed: ").c_str())};
  }
  if ((ext & 0xff) == SQLITE_CONSTRAINT) return {547, 16, msg};
  if ((ext & 0xff) == SQLITE_BUSY || (ext & 0xff) == SQLITE_LOCKED) {
    return {1222, 16, "Lock request time out period exceeded."};
  }
  if ((ext & 0xff) == SQLITE_READONLY) {
    return {3906, 16, "Failed to update database because the database is read-only."};
  }
  if (msg.rfind("no such table: ", 0) == 0) {
    return {kMsgUnknownTable, 16,
            strprintf("Invalid object name '%s'.", tras(msg, "no such table: ").c_str())};
  }
  if (msg.rfind("no such column: ", 0) == 0) {
    return {kMsgUnknownColumn, 16,
            strprintf("Invalid column name '%s'.", tras(msg, "no such column: ").c_str())};
  }
  if (msg.rfind("no such function: ", 0) == 0) {
    return {195, 16,
            strprintf("'%s' is not a recognized built-in function name.",
                      tras(msg, "no such function: ").c_str())};
  }
  if (msg.find("syntax error") != std::string::npos || msg.find("incomplete input") == 0 ||
      msg.find("unrecognized token") == 0) {
    std::string cerca = tras(msg, "near \"");
    cerca = cerca.substr(0, cerca.find('"'));
    return {kMsgSyntax, 16, strprintf("Incorrect syntax near '%s'.", cerca.c_str())};
  }
  return {50000, 16, msg};
}

int tipo_declarado(const char* decl) {
  if (!decl || !*decl) return -1;
  std::string d = decl;
  std::transform(d.begin(), d.end(), d.begin(), [](unsigned char c) { return std::toupper(c); });
  auto tiene = [&](const char* p) { return d.find(p) != std::string::npos; };
  if (tiene("INT")) return kSqlInt8;
  if (tiene("CHAR") || tiene("CLOB") || tiene("TEXT")) return kSqlChar;
  if (tiene("BINARY")) return kSqlBinary;
  if (tiene("BLOB") || tiene("IMAGE")) return kSqlImage;
  if (tiene("REAL") || tiene("FLOA") || tiene("DOUB")) return kSqlFlt8;
  return -1;
}

// Whether a column of this declared type may hold a value too large to be
// held whole. The application's tables declare every text column TEXT, so
// this is every text column.
bool tipo_grande(const char* decl) {
  if (!decl) return false;
  std::string d = decl;
  std::transform(d.begin(), d.end(), d.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const char* p : {"TEXT", "CLOB", "BLOB", "IMAGE", "(MAX)"}) {
    if (d.find(p) != std::string::npos) return true;
  }
  return false;
}

// A name for a statement, between double quotes.
std::string identificador(const std::string& nombre) {
  std::string s = "\"";
  for (char c : nombre) {
    s.push_back(c);
    if (c == '"') s.push_back('"');
  }
  s.push_back('"');
  return s;
}

int tipo_de_valor(int clase) {
  switch (clase) {
    case SQLITE_INTEGER:
      return kSqlInt8;
    case SQLITE_FLOAT:
      return kSqlFlt8;
    case SQLITE_BLOB:
      return kSqlBinary;
    default:
      return kSqlChar;
  }
}

// A row read ahead of its reader: its values as the statement gave them.
class FilaGuardada {
 public:
  FilaGuardada() = default;
  FilaGuardada(FilaGuardada&& o) noexcept : valores_(std::move(o.valores_)) { o.valores_.clear(); }
  FilaGuardada& operator=(FilaGuardada&& o) noexcept {
    std::swap(valores_, o.valores_);
    return *this;
  }
  ~FilaGuardada() {
    for (sqlite3_value* v : valores_) sqlite3_value_free(v);
  }
  // False when the engine had no memory for a copy.
  bool copia(sqlite3_stmt* s) {
    const int n = sqlite3_column_count(s);
    for (int i = 0; i < n; ++i) {
      sqlite3_value* v = sqlite3_value_dup(sqlite3_column_value(s, i));
      if (!v) return false;
      valores_.push_back(v);
    }
    return true;
  }
  sqlite3_value* operator[](int i) const { return valores_[static_cast<size_t>(i)]; }

 private:
  std::vector<sqlite3_value*> valores_;
};

// Where the current row's values are read: the statement's row, or a row
// read ahead.
struct Origen {
  sqlite3_stmt* s = nullptr;
  const FilaGuardada* f = nullptr;

  int tipo(int i) const { return s ? sqlite3_column_type(s, i) : sqlite3_value_type((*f)[i]); }
  sqlite3_int64 entero(int i) const {
    return s ? sqlite3_column_int64(s, i) : sqlite3_value_int64((*f)[i]);
  }
  double real(int i) const {
    return s ? sqlite3_column_double(s, i) : sqlite3_value_double((*f)[i]);
  }
  const unsigned char* texto(int i) const {
    return s ? sqlite3_column_text(s, i) : sqlite3_value_text((*f)[i]);
  }
  const void* blob(int i) const {
    return s ? sqlite3_column_blob(s, i) : sqlite3_value_blob((*f)[i]);
  }
  int bytes(int i) const { return s ? sqlite3_column_bytes(s, i) : sqlite3_value_bytes((*f)[i]); }
};

// The bytes a row read ahead takes, near enough: its values and what the
// engine keeps for each.
long tamano_fila(sqlite3_stmt* s) {
  constexpr long kPorValor = 64;
  long n = 0;
  for (int i = 0; i < sqlite3_column_count(s); ++i) {
    const int t = sqlite3_column_type(s, i);
    n += kPorValor + (t == SQLITE_TEXT || t == SQLITE_BLOB ? sqlite3_column_bytes(s, i) : 0);
  }
  return n;
}

// A table of the connection's temporary database that holds rows read
// ahead; dropped with the result it serves.
class TablaTemporal {
 public:
  TablaTemporal() = default;
  TablaTemporal(const TablaTemporal&) = delete;
  TablaTemporal& operator=(const TablaTemporal&) = delete;
  TablaTemporal(TablaTemporal&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)), nombre_(std::move(o.nombre_)) {}
  TablaTemporal& operator=(TablaTemporal&& o) noexcept {
    std::swap(db_, o.db_);
    std::swap(nombre_, o.nombre_);
    return *this;
  }
  ~TablaTemporal() {
    if (db_) sqlite3_exec(db_, ("DROP TABLE temp." + nombre_).c_str(), nullptr, nullptr, nullptr);
  }
  // False when the table cannot be made.
  bool crea(sqlite3* db, const std::string& nombre, int columnas) {
    std::string sql = "CREATE TEMP TABLE " + nombre + " (";
    for (int i = 0; i < columnas; ++i) sql += (i ? ", c" : "c") + std::to_string(i);
    if (sqlite3_exec(db, (sql + ")").c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      return false;
    }
    db_ = db;
    nombre_ = nombre;
    return true;
  }
  bool activa() const { return db_ != nullptr; }
  const std::string& nombre() const { return nombre_; }

 private:
  sqlite3* db_ = nullptr;
  std::string nombre_;
};

// One result of a batch: a statement's rows, or none (a statement without
// columns).
struct Resultado {
  // Before the statement, which must be finalized before its table goes.
  TablaTemporal temporal;
  Stmt stmt;
  bool con_columnas = false;
  bool fila_previa = false;  // a row of stmt already stepped, not handed out yet
  bool terminado = false;
  // What dbcount gives: the rows an insert, update or delete changed; for a
  // query, the rows handed out, once the last has been seen.
  int cuenta = -1;
  int filas = 0;
  // Rows read ahead of the reader, which come before any still in stmt;
  // stmt then reads the temporary table, or is null once it had no more.
  std::deque<FilaGuardada> guardadas;
  bool adelantado = false;   // the rows were read ahead: stmt holds no snapshot
  long bytes_guardados = 0;  // taken by the rows read ahead into memory
  FilaGuardada actual;       // the current row, when it was read ahead
  bool de_actual = false;
  std::optional<Aviso> fallo;  // what reading ahead met after the rows read
  std::vector<int> tipos;
  // Column 1 of `stmt` is the rowid (NULL: no row) of the row whose value
  // of base.tabla.columna the query gives there.
  bool por_rowid = false;
  int tipo_primera = 0;  // the type of that value
  std::string base, tabla, columna;
  Stmt valor;  // looks that value up by rowid; prepared when first needed
};

class ConexionSqlite;

// The open connections of the process: a write on one lets the others'
// snapshots go.
std::vector<ConexionSqlite*>& conexiones() {
  static auto* todas = new std::vector<ConexionSqlite*>;
  return *todas;
}

// dbreadtext over one result: the value of column 1 of each row, read from
// the table through an incremental blob handle when the result gives
// rowids; otherwise (a value that is no table column, or a NULL or a
// number) from the row that holds it.
struct LecturaTexto {
  bool en_valor = false;
  Blob blob;
  const unsigned char* dato = nullptr;  // null while the blob handle serves
  int largo = 0;
  int desplazamiento = 0;
  std::string copia;  // the value, once its row has gone with its statement
};

class ConexionSqlite final : public Conexion {
 public:
  ConexionSqlite(std::string servidor, std::string directorio, Db db)
      : servidor_(std::move(servidor)), directorio_(std::move(directorio)), db_(std::move(db)) {
    conexiones().push_back(this);
  }

  ~ConexionSqlite() override {
    std::erase(conexiones(), this);
    // Statements and blob handles go before their database.
    lectura_ = {};
    resultados_.clear();
  }

  // Reads every pending row of a query that is not streamed by rowid, so
  // that no statement of this connection holds a snapshot. The values of
  // the current row stay where they were handed out. Nothing reaches the
  // handlers: a failure is kept for the reader.
  void suelta_instantanea() {
    for (size_t k = 0; k < resultados_.size(); ++k) {
      Resultado& r = resultados_[k];
      if (!r.stmt || r.terminado || r.por_rowid || r.adelantado) continue;
      fija_tipos(r);
      if (k == 0 && en_curso_ && hay_fila_ && !r.de_actual) {
        for (int i = 0; i < static_cast<int>(r.tipos.size()); ++i) celda(i);
        if (lectura_.en_valor && lectura_.dato) {
          lectura_.copia.assign(reinterpret_cast<const char*>(lectura_.dato),
                                static_cast<size_t>(lectura_.largo));
          lectura_.dato = reinterpret_cast<const unsigned char*>(lectura_.copia.data());
        }
      }
      adelanta(r);
    }
  }

  int SetOpt(int, const char*) override { return kSucceed; }

  int Cancel() override {
    descarta();
    return kSucceed;
  }

  int Cmd(const char* text) override {
    if (enviado_) {
      buffer_.clear();
      enviado_ = false;
    }
    buffer_ += text;
    return kSucceed;
  }

  int SqlExec() override {
    if (filas_pendientes()) {
      AvisaError(this, kExProgram, kSybErpnd, kDbNoErr,
                 "Attempt to initiate a new Adaptive Server operation with results pending",
                 nullptr);
      return kFail;
    }
    descarta();
    enviado_ = true;
    const std::string lote = dialecto::identidad_como_rowid(
        dialecto::binarios_como_blob(dialecto::quita_nolock(buffer_)));
    for (auto& s : dialecto::parte_lote(lote)) pendientes_.push_back(std::move(s));
    return avanza() ? kSucceed : kFail;
  }

  int Results() override {
    if (en_curso_) {
      ++fila_;
      resultados_.pop_front();
      en_curso_ = false;
      hay_fila_ = false;
      lectura_ = {};
    }
    if (resultados_.empty() && !pendientes_.empty() && !avanza()) return kFail;
    if (resultados_.empty()) return kNoMoreResults;
    en_curso_ = true;
    fija_tipos(resultados_.front());
    return kSucceed;
  }

  int NextRow() override {
    hay_fila_ = false;
    ++fila_;
    if (!en_curso_) return kNoMoreRows;
    Resultado& r = resultados_.front();
    r.de_actual = false;
    if (!r.con_columnas || r.terminado) return kNoMoreRows;
    if (!r.guardadas.empty()) {
      r.actual = std::move(r.guardadas.front());
      r.guardadas.pop_front();
      r.de_actual = true;
      hay_fila_ = true;
      ++r.filas;
      return kRegRow;
    }
    if (r.fila_previa) {
      r.fila_previa = false;
      hay_fila_ = true;
      ++r.filas;
      return kRegRow;
    }
    int rc = r.stmt ? sqlite3_step(r.stmt.get()) : SQLITE_DONE;
    if (rc == SQLITE_ROW) {
      hay_fila_ = true;
      ++r.filas;
      return kRegRow;
    }
    // What reading ahead met comes after the rows it did read.
    std::optional<Aviso> a = r.fallo;
    if (rc != SQLITE_DONE) {
      a = traduce(db_.get());
      sqlite3_reset(r.stmt.get());
    }
    termina(r);
    if (!a) {
      r.cuenta = r.filas;
      return kNoMoreRows;
    }
    informa(*a);
    return kFail;
  }

  int NumCols() override {
    return en_curso_ ? static_cast<int>(resultados_.front().tipos.size()) : 0;
  }

  int ColType(int column) override {
    if (!columna_valida(column)) return -1;
    return resultados_.front().tipos[static_cast<size_t>(column - 1)];
  }

  const unsigned char* Data(int column) override {
    return columna_valida(column) ? celda(column - 1).dato : nullptr;
  }

  int DatLen(int column) override { return columna_valida(column) ? celda(column - 1).largo : 0; }

  int Convert(int srctype, const unsigned char* src, int srclen, int desttype, unsigned char* dest,
              int destlen) override {
    return conversion::Convierte(this, srctype, src, srclen, desttype, dest, destlen);
  }

  int ReadText(void* buf, int size) override;

  int Count() override { return en_curso_ ? resultados_.front().cuenta : -1; }

 private:
  bool columna_valida(int column) {
    return en_curso_ && column >= 1 && column <= static_cast<int>(resultados_.front().tipos.size());
  }

  // Where the current row of `r` is read.
  static Origen origen(const Resultado& r) {
    return r.de_actual ? Origen{nullptr, &r.actual} : Origen{r.stmt.get(), nullptr};
  }

  // The current row's value of a column, fetched once per row: the
  // service asks for the data and then for its length.
  struct Celda {
    unsigned long fila = 0;
    const unsigned char* dato = nullptr;
    int largo = 0;
    std::array<unsigned char, 8> numero{};
    // A text or binary value: the row it came from may go before the
    // caller is done with it.
    std::string copia;
  };

  Celda& celda(int i) {
    Celda& c = celdas_[static_cast<size_t>(i)];
    if (c.fila == fila_) return c;
    c.fila = fila_;
    c.dato = nullptr;
    c.largo = 0;
    if (!hay_fila_) return c;
    Resultado& r = resultados_.front();
    Origen o = origen(r);
    if (i == 0 && r.por_rowid) {
      o.s = fila_del_valor(r);  // the value in its column 1 too
      if (!o.s) return c;
    }
    if (o.tipo(i) == SQLITE_NULL) return c;
    const unsigned char* valor = nullptr;
    switch (r.tipos[static_cast<size_t>(i)]) {
      case kSqlInt8: {
        sqlite3_int64 v = o.entero(i);
        std::memcpy(c.numero.data(), &v, sizeof v);
        c.dato = c.numero.data();
        c.largo = sizeof v;
        return c;
      }
      case kSqlFlt8: {
        double v = o.real(i);
        std::memcpy(c.numero.data(), &v, sizeof v);
        c.dato = c.numero.data();
        c.largo = sizeof v;
        return c;
      }
      case kSqlChar:
        // The length of the text form, not of the stored value.
        valor = o.texto(i);
        break;
      default:
        valor = static_cast<const unsigned char*>(o.blob(i));
        break;
    }
    c.largo = o.bytes(i);
    if (!valor) return c;
    c.copia.assign(reinterpret_cast<const char*>(valor), static_cast<size_t>(c.largo));
    c.dato = reinterpret_cast<const unsigned char*>(c.copia.data());
    return c;
  }

  // For a result that gives rowids: the lookup positioned on the current
  // row's value (column 1 of the statement returned), or null when the row
  // has none. Valid until the next row.
  sqlite3_stmt* fila_del_valor(Resultado& r) {
    sqlite3_stmt* s = r.stmt.get();
    if (sqlite3_column_type(s, 0) == SQLITE_NULL) return nullptr;
    if (!r.valor) {
      std::string sql = "SELECT " + identificador(r.columna) + " FROM " +
                        identificador(r.base) + "." + identificador(r.tabla) +
                        " WHERE _rowid_ = ?";
      sqlite3_stmt* raw = nullptr;
      sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr);
      r.valor.reset(raw);
      if (!r.valor) return nullptr;
    }
    sqlite3_stmt* v = r.valor.get();
    sqlite3_reset(v);
    sqlite3_bind_int64(v, 1, sqlite3_column_int64(s, 0));
    return sqlite3_step(v) == SQLITE_ROW ? v : nullptr;
  }

  // The last row has been seen: nothing of the result keeps the database's
  // read snapshot open any longer.
  void termina(Resultado& r) {
    r.terminado = true;
    r.fallo.reset();
    if (r.valor) sqlite3_reset(r.valor.get());
    lectura_.blob.reset();
  }

  // Like the server's stream, a result whose last row has been read is not
  // pending even though its end has not been seen yet: one step tells.
  bool filas_pendientes() {
    for (auto& r : resultados_) {
      if (!r.con_columnas || r.terminado) continue;
      if (!r.guardadas.empty() || r.fila_previa) return true;
      if (!r.stmt) {
        termina(r);
        continue;
      }
      hay_fila_ = false;
      ++fila_;
      if (sqlite3_step(r.stmt.get()) == SQLITE_ROW) return true;
      termina(r);
    }
    return false;
  }

  void descarta() {
    ++fila_;
    lectura_ = {};
    resultados_.clear();
    pendientes_.clear();
    en_curso_ = false;
    hay_fila_ = false;
  }

  // Types are fixed per result, as a server's would be: from the declared
  // type of a table column, otherwise from the first row's value.
  void fija_tipos(Resultado& r) {
    if (!r.stmt || !r.tipos.empty()) return;
    const int n = sqlite3_column_count(r.stmt.get());
    r.tipos.resize(static_cast<size_t>(n));
    celdas_.resize(std::max(celdas_.size(), static_cast<size_t>(n)));
    for (int i = 0; i < n; ++i) {
      int t = tipo_declarado(sqlite3_column_decltype(r.stmt.get(), i));
      if (t < 0) {
        t = r.fila_previa ? tipo_de_valor(sqlite3_column_type(r.stmt.get(), i)) : kSqlChar;
      }
      r.tipos[static_cast<size_t>(i)] = t;
    }
    if (r.por_rowid) r.tipos[0] = r.tipo_primera;
  }

  void informa(const Aviso& a) {
    AvisaMensaje(this, a.numero, kEstadoMensaje, a.severidad, a.texto.c_str(), servidor_.c_str(),
                 "", 1);
    if (a.severidad > 10)
      AvisaError(this, a.severidad, kSybEsmsg, kDbNoErr, kTextoSybEsmsg, nullptr);
  }

  // Runs the batch's statements until one with rows is positioned on its
  // first row, or the batch is done. False when a statement failed: the
  // rest of the batch is dropped and the handlers have been told.
  bool avanza() {
    while (!pendientes_.empty()) {
      std::string st = std::move(pendientes_.front());
      pendientes_.pop_front();
      std::vector<Aviso> avisos;
      bool filas = false;
      bool ok = ejecuta(st, &avisos, &filas);
      if (!ok) {
        pendientes_.clear();
        resultados_.clear();
        en_curso_ = false;
      }
      for (const auto& a : avisos) informa(a);
      if (!ok) return false;
      if (filas) return true;
    }
    return true;
  }

  bool ejecuta(const std::string& st, std::vector<Aviso>* avisos, bool* filas) {
    const std::string palabra = dialecto::primera_palabra(st);
    if (palabra == "use") return usa(dialecto::nombre_limpio(dialecto::resto(st)), avisos);
    if (palabra == "set") {
      resultados_.emplace_back();
      return true;
    }
    std::string proc = palabra;
    if (palabra == "exec" || palabra == "execute") {
      proc = dialecto::primera_palabra(dialecto::resto(st));
    }
    if (proc.rfind("sp_", 0) == 0) {
      if (proc == "sp_dboption" && sqlite::g_sp_dboption) {
        resultados_.emplace_back();
        return true;
      }
      avisos->push_back({kMsgUnknownProcedure, 16,
                         strprintf("Could not find stored procedure '%s'.", proc.c_str())});
      return false;
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), st.c_str(), static_cast<int>(st.size()), &raw, nullptr) !=
        SQLITE_OK) {
      Stmt guard(raw);
      avisos->push_back(traduce(db_.get()));
      return false;
    }
    Stmt stmt(raw);
    if (!stmt) return true;  // only a comment
    if (!sqlite3_stmt_readonly(stmt.get())) {
      for (ConexionSqlite* otra : conexiones()) {
        if (otra != this) otra->suelta_instantanea();
      }
    }
    const bool con_columnas = sqlite3_column_count(stmt.get()) > 0;
    Resultado r;
    if (con_columnas) por_rowid(st, &stmt, &r);
    int rc = sqlite3_step(stmt.get());
    if (!con_columnas) {
      while (rc == SQLITE_ROW) rc = sqlite3_step(stmt.get());
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      avisos->push_back(traduce(db_.get()));
      return false;
    }
    // The engine keeps the count of the last change of rows, whatever ran
    // since: only a statement that changes rows takes it.
    if (!con_columnas && (palabra == "insert" || palabra == "update" || palabra == "delete")) {
      r.cuenta = static_cast<int>(sqlite3_changes(db_.get()));
    }
    if (con_columnas) {
      r.stmt = std::move(stmt);
      r.con_columnas = true;
      r.fila_previa = rc == SQLITE_ROW;
      r.terminado = rc == SQLITE_DONE;
      *filas = true;
    }
    resultados_.push_back(std::move(r));
    return true;
  }

  // "use NAME": the file NAME.db of the server's directory, which must exist.
  bool usa(const std::string& nombre, std::vector<Aviso>* avisos) {
    // A database is a file of the server's directory, never a path.
    const bool nombre_valido = !nombre.empty() && nombre.find('/') == std::string::npos;
    std::string ruta = platform::JoinPath(directorio_, nombre + ".db");
    sqlite3* raw = nullptr;
    int rc = nombre_valido ? sqlite3_open_v2(ruta.c_str(), &raw, kModoApertura, nullptr)
                           : SQLITE_CANTOPEN;
    Db nueva(raw);
    if (rc != SQLITE_OK) {
      avisos->push_back({kMsgUnknownDatabase, 16,
                         strprintf("Database '%s' does not exist. Make sure that the name is "
                                   "entered correctly.",
                                   nombre.c_str())});
      return false;
    }
    prepara_base(nueva.get());
    // Statements still open on the old database keep it alive until they
    // are finalized (sqlite3_close_v2).
    db_ = std::move(nueva);
    resultados_.emplace_back();
    avisos->push_back(
        {kMsgDbChanged, 0, strprintf("Changed database context to '%s'.", nombre.c_str())});
    return true;
  }

  static void prepara_base(sqlite3* db) {
    sqlite3_busy_timeout(db, sqlite::kEsperaBloqueoMs);
    // Readers must not block the writer: rows stay pending on one
    // connection while another one (or the web application) writes.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    // A commit is written to the log without waiting for the disk: a crash
    // of the process loses nothing and the file stays sound; a power failure
    // may lose the last commits. A campaign commits once a message.
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    const std::string limite = "PRAGMA journal_size_limit=" + std::to_string(sqlite::kLimiteLog);
    sqlite3_exec(db, limite.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TEMP VIEW IF NOT EXISTS sysobjects AS SELECT name AS name, "
                 "rowid AS id, 'U' AS type, 'U' AS xtype FROM main.sqlite_master "
                 "WHERE type = 'table' AND name NOT LIKE 'sqlite%'",
                 nullptr, nullptr, nullptr);
  }

  void por_rowid(const std::string& st, Stmt* stmt, Resultado* r);
  int siguiente_valor();
  void adelanta(Resultado& r);

  std::string servidor_;
  std::string directorio_;
  Db db_;
  std::string buffer_;
  bool enviado_ = false;
  std::deque<std::string> pendientes_;
  std::deque<Resultado> resultados_;
  bool en_curso_ = false;  // the front result is the current one
  bool hay_fila_ = false;  // a row of it is current
  // A deque: growing it for a later result of the batch leaves the current
  // row's values where they were handed out.
  std::deque<Celda> celdas_;
  unsigned long fila_ = 1;  // changes whenever the current row does
  LecturaTexto lectura_;
  unsigned long tablas_ = 0;  // temporary tables made, for their names
};

// Reads the rows still in r.stmt: up to kMaxBytesAdelantados of them kept
// in memory, the rest in a temporary table, which r.stmt then reads; the
// query's statement is finalized, its snapshot gone. When the table cannot
// be made the rest stay in the statement; when it cannot be written, the
// reader meets that failure after the rows written.
void ConexionSqlite::adelanta(Resultado& r) {
  sqlite3_stmt* s = r.stmt.get();
  const int columnas = sqlite3_column_count(s);
  TablaTemporal tabla;
  Stmt inserta;
  int rc = r.fila_previa ? SQLITE_ROW : sqlite3_step(s);
  r.fila_previa = false;
  for (; rc == SQLITE_ROW; rc = sqlite3_step(s)) {
    const long n = tamano_fila(s);
    if (!inserta && r.bytes_guardados + n <= sqlite::kMaxBytesAdelantados) {
      FilaGuardada f;
      if (f.copia(s)) {
        r.bytes_guardados += n;
        r.guardadas.push_back(std::move(f));
        continue;
      }
    }
    if (!inserta) {
      const std::string nombre = "qel_filas_" + std::to_string(++tablas_);
      std::string sql = "INSERT INTO temp." + nombre + " VALUES (";
      for (int i = 0; i < columnas; ++i) sql += i ? ", ?" : "?";
      sqlite3_stmt* raw = nullptr;
      if (tabla.crea(db_.get(), nombre, columnas)) {
        sqlite3_prepare_v2(db_.get(), (sql + ")").c_str(), -1, &raw, nullptr);
      }
      inserta.reset(raw);
      if (!inserta) {
        r.fila_previa = true;  // this row and the rest stay where they are
        return;
      }
    }
    for (int i = 0; i < columnas; ++i) {
      sqlite3_bind_value(inserta.get(), i + 1, sqlite3_column_value(s, i));
    }
    rc = sqlite3_step(inserta.get());
    sqlite3_reset(inserta.get());
    if (rc != SQLITE_DONE) break;
  }
  if (rc != SQLITE_DONE) r.fallo = traduce(db_.get());
  inserta.reset();
  r.stmt.reset();
  r.adelantado = true;
  if (!tabla.activa()) return;
  sqlite3_stmt* raw = nullptr;
  const std::string sql = "SELECT * FROM temp." + tabla.nombre() + " ORDER BY rowid";
  if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK && !r.fallo) {
    r.fallo = traduce(db_.get());
  }
  r.stmt.reset(raw);
  r.temporal = std::move(tabla);
}

// Puts in place of `stmt` (not stepped yet) the same query giving the
// rowid in column 1, when column 1 is a table column that may hold a large
// value and the query has the simple shape that allows it.
void ConexionSqlite::por_rowid(const std::string& st, Stmt* stmt, Resultado* r) {
  sqlite3_stmt* s = stmt->get();
  if (!tipo_grande(sqlite3_column_decltype(s, 0))) return;
  const char* base = sqlite3_column_database_name(s, 0);
  const char* tabla = sqlite3_column_table_name(s, 0);
  const char* columna = sqlite3_column_origin_name(s, 0);
  if (!base || !tabla || !columna) return;
  std::string sql = dialecto::sustituye_primera_columna(st, "_rowid_", nullptr);
  if (sql.empty()) return;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(raw);
    return;
  }
  Stmt nueva(raw);
  // The rewritten query must give the same items, with the rowid of the
  // same table's rows first (a view or a subquery has none).
  sqlite3_stmt* n = nueva.get();
  const int columnas = sqlite3_column_count(s);
  if (!n || sqlite3_column_count(n) != columnas) return;
  const char* base2 = sqlite3_column_database_name(n, 0);
  const char* tabla2 = sqlite3_column_table_name(n, 0);
  if (!base2 || !tabla2 || std::strcmp(base2, base) != 0 || std::strcmp(tabla2, tabla) != 0 ||
      !sqlite3_column_origin_name(n, 0)) {
    return;
  }
  r->por_rowid = true;
  r->tipo_primera = tipo_declarado(sqlite3_column_decltype(s, 0));
  r->base = base;
  r->tabla = tabla;
  r->columna = columna;
  *stmt = std::move(nueva);
}

// Positions the reading on the next row's value. Returns kRegRow, or what
// NextRow gave instead.
int ConexionSqlite::siguiente_valor() {
  int f = NextRow();
  if (f != kRegRow) return f;
  lectura_.en_valor = true;
  lectura_.desplazamiento = 0;
  lectura_.dato = nullptr;
  lectura_.largo = 0;
  Resultado& r = resultados_.front();
  Origen o = origen(r);
  if (r.por_rowid) {
    sqlite3_stmt* s = r.stmt.get();
    if (sqlite3_column_type(s, 0) == SQLITE_NULL) return kRegRow;  // no row: NULL
    sqlite3_int64 rowid = sqlite3_column_int64(s, 0);
    sqlite3_blob* raw = nullptr;
    int rc = lectura_.blob ? sqlite3_blob_reopen(lectura_.blob.get(), rowid)
                           : sqlite3_blob_open(db_.get(), r.base.c_str(), r.tabla.c_str(),
                                               r.columna.c_str(), rowid, 0, &raw);
    if (!lectura_.blob) lectura_.blob.reset(raw);
    if (rc == SQLITE_OK) {
      lectura_.largo = sqlite3_blob_bytes(lectura_.blob.get());
      return kRegRow;
    }
    // A value that is no text or image (NULL, a number) is small: it is read
    // from its row. The handle cannot be reopened after a failure.
    lectura_.blob.reset();
    o.s = fila_del_valor(r);
    if (!o.s) return kRegRow;
  }
  lectura_.dato = static_cast<const unsigned char*>(o.blob(0));
  lectura_.largo = lectura_.dato ? o.bytes(0) : 0;
  return kRegRow;
}

int ConexionSqlite::ReadText(void* buf, int size) {
  if (!en_curso_ || !resultados_.front().con_columnas) return -1;
  if (!lectura_.en_valor) {
    int f = siguiente_valor();
    if (f == kNoMoreRows) return kNoMoreRows;
    if (f != kRegRow) return -1;
  }
  const int n = std::min(size, lectura_.largo - lectura_.desplazamiento);
  if (n <= 0) {
    lectura_.en_valor = false;
    return 0;
  }
  if (lectura_.dato) {
    std::memcpy(buf, lectura_.dato + lectura_.desplazamiento, static_cast<size_t>(n));
  } else if (!lectura_.blob ||
             sqlite3_blob_read(lectura_.blob.get(), buf, n, lectura_.desplazamiento) !=
                 SQLITE_OK) {
    lectura_.en_valor = false;
    return -1;
  }
  lectura_.desplazamiento += n;
  return n;
}

}  // namespace

std::unique_ptr<Conexion> AbreSqlite(const DatosLogin&, const std::string& servidor,
                                     const std::string& directorio) {
  if (directorio.empty() || !platform::env().IsDirectory(directorio)) {
    AvisaError(nullptr, kExComm, kSybEconn, kDbNoErr,
               "Unable to connect: Adaptive Server is unavailable or does not exist", nullptr);
    return nullptr;
  }
  // Until "use", the connection sits in an empty database of its own, as a
  // login sits in master.
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(":memory:", &raw, kModoApertura | SQLITE_OPEN_CREATE, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) {
    AvisaError(nullptr, kExComm, kSybEconn, kDbNoErr,
               "Unable to connect: Adaptive Server is unavailable or does not exist", nullptr);
    return nullptr;
  }
  return std::make_unique<ConexionSqlite>(servidor, directorio, std::move(db));
}

}  // namespace backend
}  // namespace qel::db
