// One scheduler pass over 50 active queues with no plan due, on the
// embedded engine, against a pass with no active queue in the same run.
//
//   build/bench/bench_plani [passes] [plans per queue]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/conexion.h"
#include "frame/settings.h"
#include "platform/env.h"
#include "platform/fake_env.h"
#include "scheduler/plani.h"

namespace {

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

struct Parada {};

void sql(sqlite3* db, const std::string& texto) {
  char* error = nullptr;
  if (sqlite3_exec(db, texto.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", texto.c_str(), error);
    std::exit(2);
  }
}

struct Medida {
  double mediana_ms;
  double sentencias;
};

// Runs `pasadas` passes and gives the median time of one and the statements
// each sent (every statement leaves one "Ejecuta: rc=" line).
Medida mide(qel::platform::FakeEnv& fake, int pasadas) {
  std::vector<double> tiempos;
  long sentencias = 0;
  Reloj::time_point inicio = Reloj::now();
  fake.ClearOutput();
  fake.OnSleep([&](long) {
    tiempos.push_back(std::chrono::duration<double, std::milli>(Reloj::now() - inicio).count());
    const std::string& out = fake.out();
    for (size_t p = out.find("Ejecuta: rc="); p != std::string::npos;
         p = out.find("Ejecuta: rc=", p + 1)) {
      ++sentencias;
    }
    fake.ClearOutput();
    if (static_cast<int>(tiempos.size()) >= pasadas) throw Parada{};
    inicio = Reloj::now();
  });
  try {
    qel::scheduler::servicio_plani();
  } catch (const Parada&) {
  }
  std::sort(tiempos.begin(), tiempos.end());
  return {tiempos[tiempos.size() / 2], static_cast<double>(sentencias) / pasadas};
}

}  // namespace

int main(int argc, char** argv) {
  int pasadas = argc > 1 ? std::atoi(argv[1]) : 200;
  int planes_por_cola = argc > 2 ? std::atoi(argv[2]) : 20;
  if (pasadas < 1) pasadas = 1;

  fs::path dir = fs::temp_directory_path() / "plani_bench";
  fs::remove_all(dir);
  fs::create_directories(dir / "www" / "tmp");

  sqlite3* db = nullptr;
  if (sqlite3_open((dir / "bench.db").c_str(), &db) != SQLITE_OK) return 2;
  std::string esquema;
  if (!qel::platform::PosixEnv()->ReadFile(std::string(QEL_SOURCE_DIR) + "/schema/sqlite.sql",
                                           &esquema)) {
    return 2;
  }
  sql(db, esquema);
  sql(db, "begin");
  for (int c = 0; c < qel::scheduler::kMaxColas; ++c) {
    sql(db, "insert into XW_COLA (WEB, DESCRIPCION, COLA, ACTIVO, PRIORIDAD) values ('W1', 'd', "
            "'COLA" + std::to_string(c) + "', 'N', " + std::to_string(c) + ")");
    // Plans of other minutes: the queries scan them and select none.
    for (int p = 0; p < planes_por_cola; ++p) {
      sql(db, "insert into XW_PLANI (WEB, EMPRESA, USUARIO, PERIODO, NOMBRE, DESCRIPCION, "
              "PROGRAMA, COLA, HORA, UFECHA, UHORA) values ('W1', 'E', 'u', 'D', 'p', 'd', "
              "'x.php', 'COLA" + std::to_string(c) + "', " + std::to_string(1000 + p) +
              ", '2026/11/16', 0)");
    }
  }
  sql(db, "commit");

  setenv("SERVIDOR", ("sqlite:" + dir.string()).c_str(), 1);
  setenv("NOMBREBD", "bench", 1);
  setenv("WWW_ROOT", (dir / "www").c_str(), 1);

  qel::platform::FakeEnv fake;
  fake.Install();
  fake.SetTime({2026, 11, 17, 9, 30, 0});
  qel::frame::ServiceSettings& s = qel::frame::settings();
  s.hini = 0;
  s.hfin = 2359;
  s.stemp = dir.string();
  qel::db::conecta_bd();

  Medida vacia = mide(fake, pasadas);
  sql(db, "update XW_COLA set ACTIVO='S'");
  Medida llena = mide(fake, pasadas);
  // Without the schema's index every plan query reads the whole table, as
  // on a database whose schema lacks it.
  sql(db, "drop index XW_PLANI_COLA_HORA");
  Medida sin_indice = mide(fake, pasadas);

  std::printf("passes: %d, plans in XW_PLANI: %d\n", pasadas,
              qel::scheduler::kMaxColas * planes_por_cola);
  std::printf("pass, no active queue:  %8.3f ms  %5.1f statements\n", vacia.mediana_ms,
              vacia.sentencias);
  std::printf("pass, 50 active queues: %8.3f ms  %5.1f statements\n", llena.mediana_ms,
              llena.sentencias);
  std::printf("pass, 50 active queues, XW_PLANI without its index: %8.3f ms\n",
              sin_indice.mediana_ms);
  std::printf("ratios to the pass with no queue: 50 queues %.1f, without the index %.1f; "
              "per statement %.3f ms\n",
              llena.mediana_ms / vacia.mediana_ms, sin_indice.mediana_ms / vacia.mediana_ms,
              llena.mediana_ms / llena.sentencias);
  sqlite3_close(db);
  fs::remove_all(dir);
  return 0;
}
