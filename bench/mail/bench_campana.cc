// A large campaign on the embedded engine with a stand-in mailer, so that
// only the service's own cost is measured:
//
//   build/bench/bench_campana [contacts=100000]
//
// The stand-in is a small shell script that writes envio.txt and resul.txt
// where TEMP says and ends with status 0. Reported:
// - the service's own time per message (the time between the end of one
//   mailer run and the start of the next) for messages 1,001-2,000 and for
//   the last 1,000, and their ratio;
// - the peak size of the write-ahead log, looked at after every message;
// - what a checkpoint run from another connection half-way through the
//   campaign could do (wal_checkpoint(TRUNCATE): busy, frames in the log,
//   frames moved);
// - the campaign's total time against the same stand-in run as many times by
//   a plain shell loop, in the same run.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/conexion.h"
#include "frame/entorno.h"
#include "frame/settings.h"
#include "mail/campanas.h"
#include "mail/envio_curso.h"
#include "platform/env.h"
#include "platform/testing.h"

namespace {

using Reloj = std::chrono::steady_clock;
namespace platform = qel::platform;

constexpr int kVentana = 1000;
constexpr char kMailer[] =
    "#!/bin/sh\n"
    "echo \"Enviado\" > \"$TEMP/envio.txt\"\n"
    "echo \"250 OK\" > \"$TEMP/resul.txt\"\n"
    "exit 0\n";

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
    std::exit(1);
  }
}

double segundos(Reloj::duration d) { return std::chrono::duration<double>(d).count(); }

long tamano(const std::string& ruta) {
  std::error_code ec;
  auto n = std::filesystem::file_size(ruta, ec);
  return ec ? 0 : static_cast<long>(n);
}

// Times every mailer run, looks at the log after each, and half-way
// through tries a checkpoint from a connection of its own. The service's
// console is not part of the measure.
class Medidor : public platform::EnvWrapper {
 public:
  Medidor(std::string base, std::string wal, int mensajes)
      : EnvWrapper(platform::PosixEnv()),
        base_(std::move(base)),
        wal_(std::move(wal)),
        mitad_(mensajes / 2) {}
  void Out(std::string_view) override {}
  int RunArgv(const std::vector<std::string>& a,
              const std::vector<platform::EnvOverride>& o = {}) override {
    Reloj::time_point t0 = Reloj::now();
    propio_.push_back(t0 - fin_);
    int rc = EnvWrapper::RunArgv(a, o);
    fin_ = Reloj::now();
    mailer_.push_back(fin_ - t0);
    wal_max_ = std::max(wal_max_, tamano(wal_));
    if (static_cast<int>(propio_.size()) == mitad_) punto_de_control();
    return rc;
  }
  void empieza() { fin_ = Reloj::now(); }

  // Milliseconds per message over messages [desde, hasta): the service's
  // own time, or with the mailer's too.
  double ms_por_mensaje(size_t desde, size_t hasta, bool con_mailer = false) const {
    Reloj::duration t{};
    for (size_t i = desde; i < hasta && i < propio_.size(); ++i) {
      t += propio_[i] + (con_mailer ? mailer_[i] : Reloj::duration{});
    }
    return 1000.0 * segundos(t) / static_cast<double>(hasta - desde);
  }
  size_t mensajes() const { return propio_.size(); }
  long wal_max() const { return wal_max_; }
  const std::string& control() const { return control_; }

 private:
  void punto_de_control() {
    sqlite3* db = nullptr;
    sqlite3_open(base_.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &s, nullptr);
    if (sqlite3_step(s) == SQLITE_ROW) {
      char texto[160];
      std::snprintf(texto, sizeof texto, "busy=%d, frames in the log %d, moved %d",
                    sqlite3_column_int(s, 0), sqlite3_column_int(s, 1), sqlite3_column_int(s, 2));
      control_ = texto;
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    control_ += ", log afterwards " + std::to_string(tamano(wal_)) + " bytes";
  }

  std::string base_, wal_;
  int mitad_;
  std::vector<Reloj::duration> propio_, mailer_;
  Reloj::time_point fin_{};
  long wal_max_ = 0;
  std::string control_ = "not reached";
};

void prepara_datos(sqlite3* db, int contactos) {
  exec(db, "begin");
  exec(db, "insert into xm_envios values (1, 'W1', 'E1', 'Grande', 'd', 'u', "
           "'remite@example.com', 'Pendiente', 'L1', 'Hola #NOMBRE#', '', '', '', '', '', '', "
           "'', '@NINGUNO', '@NINGUNO', '@NINGUNO', 'C1', '', '')");
  exec(db, "insert into xm_listas (web, empresa, lista, descripcion, estado) values ('W1', "
           "'E1', 'L1', 'd', 'S')");
  exec(db, "insert into xm_cuerpo (web, empresa, nombre, descripcion, TEXTO1, TEXTO1_SIZE) "
           "values ('W1', 'E1', 'C1', 'd', '<p>Hola #NOMBRE#</p>', 20)");
  sqlite3_stmt* c = nullptr;
  sqlite3_prepare_v2(db,
                     "insert into xm_contactos (identi, web, grupo, empresa, nombre, apellidos, "
                     "cargo, email, activo, idioma) values (?1, 'W1', 'G', 'E1', 'Nombre ' || "
                     "?1, 'Apellidos', 'cargo', 'c' || ?1 || '@example.com', 'S', 1)",
                     -1, &c, nullptr);
  sqlite3_stmt* r = nullptr;
  sqlite3_prepare_v2(db,
                     "insert into xm_listas_rela (web, empresa, lista, orden, idcontacto) values "
                     "('W1', 'E1', 'L1', ?1, ?1)",
                     -1, &r, nullptr);
  for (int i = 1; i <= contactos; ++i) {
    for (sqlite3_stmt* s : {c, r}) {
      sqlite3_bind_int(s, 1, i);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
  }
  sqlite3_finalize(c);
  sqlite3_finalize(r);
  exec(db, "commit");
}

}  // namespace

int main(int argc, char** argv) {
  const int contactos = argc > 1 ? std::atoi(argv[1]) : 100000;
  if (contactos < 2 * kVentana || contactos > static_cast<int>(qel::mail::kMaxContactos)) {
    std::fprintf(stderr, "bench_campana: contacts from %d to %zu\n", 2 * kVentana,
                 qel::mail::kMaxContactos);
    return 2;
  }

  platform::TempDir raiz;
  std::string base = raiz / "base", temp = raiz / "temp", datos = raiz / "datos";
  platform::MakeTestDir(base + "/basico");
  platform::MakeTestDir(base + "/qeldis/log");
  platform::MakeTestDir(temp);
  platform::MakeTestDir(datos);
  std::string mailer = base + "/basico/dizuvorodar";
  platform::WriteTestFile(mailer, kMailer, /*executable=*/true);

  const std::string fichero = datos + "/qelbench.db";
  sqlite3* db = nullptr;
  sqlite3_open(fichero.c_str(), &db);
  std::string esquema;
  platform::PosixEnv()->ReadFile(std::string(QEL_SOURCE_DIR) + "/schema/sqlite.sql", &esquema);
  exec(db, esquema);
  prepara_datos(db, contactos);
  sqlite3_close(db);

  platform::Env& posix = *platform::PosixEnv();
  for (const std::string& v : {"SERVIDOR=sqlite:" + datos, std::string("NOMBREBD=qelbench"),
                               "TEMP=" + temp}) {
    posix.PutVar(v);
  }
  Medidor medidor(fichero, fichero + "-wal", contactos);
  platform::SetEnvForTesting(&medidor);
  qel::frame::ServiceSettings& s = qel::frame::settings();
  s.base = base;
  s.stemp = temp;
  s.pid = posix.ProcessId();
  s.RunId = "bench_campana";
  qel::frame::carga_tablas_oem();
  qel::db::conecta_bd();
  qel::mail::prepara_envio_curso();

  // The same stand-in, as many times, by a plain shell loop: half of the
  // runs before the campaign and half after, so that a load that drifts
  // during the run weighs on both alike.
  std::string cuerpo = temp + "/cuerpo.htm";
  posix.WriteFile(cuerpo, "<p>Hola</p>\n");
  auto bucle = [&](int desde, int hasta) {
    std::string sh = "i=" + std::to_string(desde) + "; while [ $i -le " +
                     std::to_string(hasta) + " ]; do \"" + mailer +
                     "\" -from remite@example.com -to c$i@example.com -subject \"Hola $i\" "
                     "-descri \"" + cuerpo + "\" || exit 1; i=$((i+1)); done";
    Reloj::time_point t = Reloj::now();
    int rc = posix.RunArgv({"/bin/sh", "-c", sh}, {{"TEMP", temp}});
    return rc == 0 ? segundos(Reloj::now() - t) : -1.0;
  };
  double plano = bucle(1, contactos / 2);

  medidor.empieza();
  Reloj::time_point t0 = Reloj::now();
  qel::mail::procesa_envios();
  double servicio = segundos(Reloj::now() - t0);

  double despues = bucle(contactos / 2 + 1, contactos);
  platform::SetEnvForTesting(nullptr);
  const int rc = plano < 0 || despues < 0 ? 1 : 0;
  plano += despues;

  sqlite3_open(fichero.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "select count(*) from xm_logmaildeta where estado = 'OK'", -1, &st,
                     nullptr);
  sqlite3_step(st);
  int enviados = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);

  const size_t n = medidor.mensajes();
  std::printf("campaign of %d contacts: %zu mailer runs, %d detail rows 'OK'\n", contactos, n,
              enviados);
  if (n < 2 * kVentana) return 1;
  for (bool con_mailer : {false, true}) {
    double primeros = medidor.ms_por_mensaje(kVentana, 2 * kVentana, con_mailer);
    double ultimos = medidor.ms_por_mensaje(n - kVentana, n, con_mailer);
    std::printf("%s per message: messages 1,001-2,000 %.3f ms, last 1,000 %.3f ms; ratio %.2f\n",
                con_mailer ? "time with the mailer's" : "service's own time", primeros, ultimos,
                ultimos / primeros);
  }
  std::printf("peak write-ahead log: %.1f MB\n", static_cast<double>(medidor.wal_max()) / 1e6);
  std::printf("checkpoint half-way from another connection: %s\n", medidor.control().c_str());
  std::printf("total: service %.1f s, plain shell loop %.1f s; ratio %.2f\n", servicio, plano,
              servicio / plano);
  return enviados == contactos && rc == 0 ? 0 : 1;
}
