// Rows per second read through carga_columnas, against a plain sqlite3_step
// loop over the same query on the same file, in the same run.
//
//   build/bench/bench_db [rows]       (default 100000 rows of 10 columns)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/consulta.h"
#include "db/dblib.h"
#include "frame/texto.h"
#include "platform/testing.h"

namespace {

using Reloj = std::chrono::steady_clock;
// Each reader is timed this many times and only its fastest run is reported, which damps noise
// from other work on the machine.
constexpr int kRepeticiones = 5;
// The layer is given this text, while lee_sqlite runs the same query without the "(nolock)" part,
// straight through sqlite3.
constexpr char kConsulta[] = "select * from t (nolock) order by id";

// Builds table t with ids 1 to filas in a new file at ruta; no return code is checked, so a
// failure shows up only as a row-count mismatch in mejor_segundos.
void crea_tabla(const std::string& ruta, int filas) {
  sqlite3* db = nullptr;
  sqlite3_open(ruta.c_str(), &db);
  // The "begin" in this same batch puts every insert below in one transaction, closed by the
  // commit after the loop.
  sqlite3_exec(db,
               "create table t (id integer primary key, web text, empresa text, nombre text, "
               "descripcion text, fecha text, hora text, n1 integer, n2 integer, estado text);"
               "begin;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "insert into t values (?, 'QELNOVA', 'EMPRESA01', 'nombre ' || ?, "
                     "'una descripcion de unas cuarenta letras', '2026/12/12', '13:45:00', ?, "
                     "?, 'Pendiente')",
                     -1, &s, nullptr);
  // Row i gets id i, name 'nombre i', n1 = 7·i and n2 = −i; for example, row 3 is (3, …, 'nombre
  // 3', …, 21, −3, 'Pendiente').
  for (int i = 1; i <= filas; ++i) {
    sqlite3_bind_int(s, 1, i);
    sqlite3_bind_int(s, 2, i);
    sqlite3_bind_int(s, 3, i * 7);
    sqlite3_bind_int(s, 4, -i);
    sqlite3_step(s);
    // Resetting lets the one prepared insert run again with the next row's bindings.
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The baseline: every column of every row fetched as text.
long lee_sqlite(const std::string& ruta) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(ruta.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "select * from t order by id", -1, &s, nullptr);
  long filas = 0;
  size_t bytes = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      // Asking for text makes sqlite3_column_bytes report each value's length as text, so both
      // readers receive text.
      sqlite3_column_text(s, c);
      bytes += static_cast<size_t>(sqlite3_column_bytes(s, c));
    }
    ++filas;
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  // The byte total goes into the result so the text fetches are not left unused; an empty table
  // gives 0 rows either way.
  return bytes ? filas : 0;
}

// The service's way: the calling convention and the row loop.
long lee_capa(qel::db::LoginRec* login, const std::string& servidor) {
  using namespace qel::db;
  // Opening and closing the connection are inside the timed call, as they are for the baseline.
  DbProcess* h = dbopen(login, servidor.c_str());
  sentencia = "use bench";
  ejecuta_sentencia(h);
  sentencia = kConsulta;
  long filas = 0;
  // Rows are counted only when the query succeeds; otherwise 0 comes back and mejor_segundos stops
  // the program.
  if (ejecuta_sentencia(h) == kSucceed) recorre_filas(h, [&] { ++filas; });
  dbclose(h);
  return filas;
}

// Runs f kRepeticiones times and returns the shortest time in seconds, exiting with status 1 as
// soon as any run returns a row count other than esperadas.
template <typename F>
double mejor_segundos(F&& f, long esperadas) {
  double mejor = 1e30;
  for (int i = 0; i < kRepeticiones; ++i) {
    auto t0 = Reloj::now();
    long n = f();
    double s = std::chrono::duration<double>(Reloj::now() - t0).count();
    if (n != esperadas) {
      std::fprintf(stderr, "bench_db: %ld rows read, %ld expected\n", n, esperadas);
      std::exit(1);
    }
    mejor = std::min(mejor, s);
  }
  return mejor;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing argument means 100000 rows; std::atoi turns a non-numeric argument into 0.
  const int filas = argc > 1 ? std::atoi(argv[1]) : 100000;
  qel::platform::TempDir dir;
  const std::string ruta = dir / "bench.db";
  crea_tabla(ruta, filas);

  qel::db::dberrhandle(qel::db::err_handler);
  qel::db::dbmsghandle(qel::db::msg_handler);
  qel::db::LoginRec* login = qel::db::dblogin();
  // The layer is pointed at the temporary directory that holds bench.db.
  const std::string servidor = "sqlite:" + dir.path();

  double base = mejor_segundos([&] { return lee_sqlite(ruta); }, filas);
  double capa = mejor_segundos([&] { return lee_capa(login, servidor); }, filas);
  qel::db::dbloginfree(login);

  std::printf("rows: %d, 10 columns, best of %d runs\n", filas, kRepeticiones);
  std::printf("sqlite3_step loop:   %10.0f rows/s\n", filas / base);
  std::printf("carga_columnas loop: %10.0f rows/s\n", filas / capa);
  // A ratio above 1 means the layer is slower; for example, 0.50 s against 0.20 s prints 2.50.
  std::printf("ratio (layer time / plain time): %.2f\n", capa / base);
  return 0;
}
