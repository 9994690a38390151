// The single-mail queue against a plain loop that runs the mailer on the
// same messages, in the same run, to a local SMTP server.
//
//   build/bench/bench_mails [mails=1000] [rounds=10]
//
// Each mail has a personalised subject and body, a blind copy and a 20 KB
// attachment. The queue is sent in rounds, each round's mails through
// procesa_mails on the embedded engine and then the same messages through
// the plain loop (the body written, the mailer started and waited for), so
// that a machine whose load drifts weighs on both alike.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/conexion.h"
#include "frame/entorno.h"
#include "frame/settings.h"
#include "mail/mails.h"
#include "mail/prueba_smtp.h"
#include "platform/env.h"
#include "platform/testing.h"

namespace {

using Reloj = std::chrono::steady_clock;
using qel::platform::JoinPath;

// The attachment is grown byte by byte until it reaches this size, so it ends up exactly 20000
// bytes.
constexpr int kTamanoAdjunto = 20000;
// Its length without the terminating null, sizeof kCuerpo − 1, is stored as TEXTO1_SIZE.
constexpr char kCuerpo[] = "<p>Hola #NOMBRE#</p>\n";

// The service's console is not part of the measure.
class SinConsola : public qel::platform::EnvWrapper {
 public:
  // Everything except console output passes through to the real POSIX environment.
  SinConsola() : EnvWrapper(qel::platform::PosixEnv()) {}
  void Out(std::string_view) override {}
};

// Any SQL error prints its message and ends the program with status 1.
void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
    std::exit(1);
  }
}

double segundos(Reloj::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  namespace platform = qel::platform;
  const int mails = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rondas = argc > 2 ? std::atoi(argv[2]) : 10;
  // Integer division drops any remainder; for example, 1005 mails in 10 rounds queue 100 per
  // round, 1000 in all.
  const int por_ronda = mails / rondas;

  platform::TempDir raiz;
  std::string base = raiz / "base", temp = raiz / "temp", datos = raiz / "datos";
  platform::MakeTestDir(base + "/basico");
  platform::MakeTestDir(base + "/qeldis/log");
  platform::MakeTestDir(temp);
  platform::MakeTestDir(datos);
  std::string mailer = std::string(QEL_BINARY_DIR) + "/dizuvorodar";
  // The service finds the mailer under base/basico through this link, while the plain loop runs
  // the built binary by its own path.
  std::filesystem::create_symlink(mailer, base + "/basico/dizuvorodar");

  sqlite3* db = nullptr;
  sqlite3_open((datos + "/qelbench.db").c_str(), &db);
  // Lets this connection wait up to 30 s for locks held by the service's own connections on the
  // same file.
  sqlite3_busy_timeout(db, 30000);
  std::string esquema;
  platform::PosixEnv()->ReadFile(std::string(QEL_SOURCE_DIR) + "/schema/sqlite.sql", &esquema);
  exec(db, esquema);
  std::string adjunto = "%PDF";
  // Starts with "%PDF" and appends a repeating byte sequence until the string is kTamanoAdjunto
  // long.
  for (int i = 0; adjunto.size() < kTamanoAdjunto; ++i) adjunto.push_back(static_cast<char>(i * 31));
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "insert into xm_adjunto (web, empresa, nombre, IMAGEN_TIPO, IMAGEN_SIZE, "
                     "IMAGEN) values ('W1', 'E1', 'folleto', 'pdf', ?, ?)",
                     -1, &st, nullptr);
  sqlite3_bind_int(st, 1, static_cast<int>(adjunto.size()));
  // SQLITE_STATIC requires adjunto to stay unchanged until the step below, which it does.
  sqlite3_bind_blob(st, 2, adjunto.data(), static_cast<int>(adjunto.size()), SQLITE_STATIC);
  sqlite3_step(st);
  sqlite3_finalize(st);
  // Each queued mail names this body, C1, in its cuerpo column.
  exec(db, std::string("insert into xm_cuerpo (web, empresa, nombre, TEXTO1, TEXTO1_SIZE) values "
                       "('W1', '', 'C1', '") + kCuerpo + "', " +
               std::to_string(sizeof kCuerpo - 1) + ")");

  qel::mail::prueba::ServidorSmtp smtp(raiz / "smtp", /*descarta=*/true);
  platform::Env& posix = *platform::PosixEnv();
  // These variables are in place before settings are filled in and conecta_bd runs.
  for (const std::string& v :
       {"SERVIDOR=sqlite:" + datos, std::string("NOMBREBD=qelbench"), "TEMP=" + temp,
        "SMTP_SERVIDOR=" + smtp.direccion(), std::string("SMTP_TLS=no")}) {
    posix.PutVar(v);
  }
  SinConsola sin_consola;
  // Undone with nullptr before returning, after the final counts.
  platform::SetEnvForTesting(&sin_consola);
  qel::frame::ServiceSettings& s = qel::frame::settings();
  s.base = base;
  s.stemp = temp;
  s.pid = posix.ProcessId();
  s.RunId = "bench_mails";
  qel::frame::carga_tablas_oem();
  qel::db::conecta_bd();

  // The plain loop's files: its body, rewritten per message, and the
  // attachment, written once.
  std::string cuerpo = JoinPath(temp, "base_cuerpo.htm");
  std::string fichero_adjunto = JoinPath(temp, "base_folleto.pdf");
  posix.WriteFile(fichero_adjunto, adjunto);

  Reloj::duration servicio{}, bucle{};
  int fallos_bucle = 0;
  for (int r = 0; r < rondas; ++r) {
    // Rounds take consecutive ids; with 100 per round, round r = 2 covers ids 201 to 300.
    int desde = r * por_ronda + 1, hasta = (r + 1) * por_ronda;
    // Queuing a round happens in one transaction and outside both timings.
    exec(db, "begin");
    for (int i = desde; i <= hasta; ++i) {
      std::string n = std::to_string(i);
      // Each mail carries NOMBRE = "Nombre n" and gets an xm_maillog row with the same identi.
      exec(db, "insert into xm_mail (identi, web, mail_de, mail_para, mail_cco, asunto, cuerpo, "
               "adjunto1, adjunto2, adjunto3, campos, valores, estado) values (" + n +
               ", 'W1', 'remite@example.com', 'c" + n + "@example.com', 'copia@example.com', "
               "'Hola #NOMBRE#', 'C1', 'folleto', '', '', 'NOMBRE', 'Nombre " + n +
               "', 'Pendiente'); insert into xm_maillog values (" + n + ", '', '')");
    }
    exec(db, "commit");

    Reloj::time_point t0 = Reloj::now();
    qel::mail::procesa_mails();
    servicio += Reloj::now() - t0;

    t0 = Reloj::now();
    for (int i = desde; i <= hasta; ++i) {
      std::string n = std::to_string(i);
      // The plain loop writes the body with the name already in place and passes the matching
      // subject, giving it the same messages the service sends.
      posix.WriteFile(cuerpo, "<p>Hola Nombre " + n + "</p>\n");
      int rc = posix.RunArgv({mailer, "-from", "remite@example.com", "-to", "c" + n + "@example.com",
                              "-subject", "Hola Nombre " + n, "-descri", cuerpo, "-attach",
                              fichero_adjunto, "-cco", "copia@example.com"});
      // A failed run is counted and the loop goes on; any failure makes the exit status 1.
      if (rc != 0) ++fallos_bucle;
    }
    bucle += Reloj::now() - t0;
  }

  // Rows the service closed as 'Ok' decide the exit status; the 'OK' detail rows below are only
  // printed, as the count sent.
  sqlite3_prepare_v2(db, "select count(*) from xm_mail where estado = 'Ok'", -1, &st, nullptr);
  sqlite3_step(st);
  int ok = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db, "select count(*) from xm_maildeta where estado = 'OK'", -1, &st, nullptr);
  sqlite3_step(st);
  int enviados = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);

  // Compares against the number actually queued, which is less than mails when it does not divide
  // evenly.
  int total = por_ronda * rondas;
  std::printf("single mails: %d queued in %d rounds, %d closed 'Ok', %d sent; service %.2f s "
              "(%.1f messages/s), plain mailer loop %.2f s (%d failed): ratio %.3f\n",
              total, rondas, ok, enviados, segundos(servicio), enviados / segundos(servicio),
              segundos(bucle), fallos_bucle, segundos(servicio) / segundos(bucle));
  platform::SetEnvForTesting(nullptr);
  return ok == total && fallos_bucle == 0 ? 0 : 1;
}
