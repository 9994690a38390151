// The xw_logmto purge of the end-hour maintenance on 1,100,000 rows of
// which 1,000,000 are older than the cut-off, against the same delete run
// by the sqlite3 shell on an identical copy, in the same run.
//   bench_purga_logs [rounds]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/conexion.h"
#include "frame/settings.h"
#include "maintenance/mantenimiento.h"
#include "platform/fake_env.h"
#include "platform/testing.h"

namespace {

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

constexpr int kViejas = 1000000;
constexpr int kNuevas = 100000;
// Today is 2026-03-10 and DELMTO 30: the cut-off is 2026/02/08.
constexpr char kCorte[] = "2026/02/08";

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
    std::exit(2);
  }
}

void Construye(const std::string& fichero) {
  std::ifstream in(std::string(QEL_SOURCE_DIR) + "/schema/sqlite.sql");
  std::stringstream esquema;
  esquema << in.rdbuf();
  sqlite3* db = nullptr;
  sqlite3_open(fichero.c_str(), &db);
  Exec(db, esquema.str());
  Exec(db, "begin");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "insert into xw_logmto (fecha, hora, accion, resultado) values (?, ?, ?, ?)",
                     -1, &st, nullptr);
  for (int i = 0; i < kViejas + kNuevas; ++i) {
    char fecha[16];
    // Old rows spread over January 2026, new ones over March 2026.
    std::snprintf(fecha, sizeof fecha, "2026/%.2d/%.2d", i < kViejas ? 1 : 3, 1 + i % 28);
    sqlite3_bind_text(st, 1, fecha, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, "21:00:00", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, "Borrado tmp", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 4, "Iniciado el borrado tmp/temp", -1, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Exec(db, "commit");
  sqlite3_close(db);
}

double Segundos(Reloj::time_point desde) {
  return std::chrono::duration<double>(Reloj::now() - desde).count();
}

double Mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qel;
  int rondas = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  platform::TempDir dir;
  std::string maestro = dir / "maestro.db";
  std::printf("building %d rows...\n", kViejas + kNuevas);
  Construye(maestro);

  platform::ScopedVars vars({"SERVIDOR", "NOMBREBD", "DELMTO", "DELIMPRE", "DELMAIL", "DELCABE"});
  vars.Set("SERVIDOR", "sqlite:" + dir.path());
  vars.Set("NOMBREBD", "qel");
  vars.Set("DELMTO", "30");
  vars.Set("DELIMPRE", "0");
  vars.Set("DELMAIL", "0");
  platform::FakeEnv fake;  // the clock only: today is 2026-03-10
  fake.Install();
  fake.SetTime({2026, 3, 10, 20, 0, 0});
  frame::settings() = {};
  frame::settings().base = dir.path();  // no qeldis/log: the service log is off
  frame::settings().stemp = dir.path();

  std::vector<double> shell, nuestro, razon;
  for (int r = 0; r < rondas; ++r) {
    fs::copy_file(maestro, dir / "shell.db", fs::copy_options::overwrite_existing);
    if (r == 0) {
      fs::copy_file(maestro, dir / "qel.db");
    } else {
      // The service's connections stay open on qel.db: refill it in place.
      sqlite3* db = nullptr;
      sqlite3_open((dir / "qel.db").c_str(), &db);
      sqlite3_busy_timeout(db, 10000);
      Exec(db, "attach '" + maestro + "' as maestro; begin; delete from xw_logmto; "
               "insert into xw_logmto select * from maestro.xw_logmto; commit; detach maestro");
      sqlite3_close(db);
    }

    auto t0 = Reloj::now();
    // The same journal mode as the service's connections, so that the two
    // deletes write the same way.
    std::string orden = "sqlite3 '" + (dir / "shell.db") +
                        "' \"pragma journal_mode=wal\" \"delete from xw_logmto where fecha <= '" +
                        kCorte + "'\" > /dev/null";
    if (platform::PosixEnv()->RunShell(orden) != 0) return 2;
    shell.push_back(Segundos(t0));

    if (!frame::settings().sesion_abierta) db::conecta_bd();
    t0 = Reloj::now();
    maintenance::borrar_logs();
    nuestro.push_back(Segundos(t0));
    razon.push_back(nuestro.back() / shell.back());
    std::printf("round %d: sqlite3 shell %.3f s, borrar_logs %.3f s, ratio %.2fx\n", r + 1,
                shell.back(), nuestro.back(), razon.back());
  }
  // The machine is shared: the ratio of each round, taken side by side, is
  // steadier than the ratio of the medians.
  std::printf("median: sqlite3 shell %.3f s, borrar_logs %.3f s, ratio %.2fx\n", Mediana(shell),
              Mediana(nuestro), Mediana(razon));
  return 0;
}
