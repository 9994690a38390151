/*
 * Tests the scheduler loop servicio_plani against a real SQLite file, a fake environment that
 * supplies the clock, process id, sleeps and console output, and a shell script in place of the
 * PHP interpreter that logs what each run received. The suite builds the database once and
 * connects the service to it. Each test then resets both tables, the settings and a private
 * directory tree, fills queues and plans, and calls Corre to run a given number of passes. Corre
 * stops the loop by throwing Parada from the fake sleep. The tests then read the script's record,
 * the service log, the plan marks and the console text.
 */
#include "scheduler/plani.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "db/conexion.h"
#include "frame/settings.h"
#include "platform/env.h"
#include "platform/fake_env.h"
#include "platform/testing.h"
#include "scheduler/comando_plan.h"

namespace qel::scheduler {
namespace {

namespace fs = std::filesystem;

// The test's own door to the database file, beside the service's connections.
class BaseSqlite {
 public:
  // Opens the test's own connection to the same file the service uses, failing the test if the
  // open fails.
  void Abre(const std::string& ruta) {
    ASSERT_EQ(sqlite3_open(ruta.c_str(), &db_), SQLITE_OK);
    // The service writes to this file through its own connections, so a locked database makes this
    // connection wait up to five seconds instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~BaseSqlite() { sqlite3_close(db_); }

  // Runs one statement that must return no rows (the step must give SQLITE_DONE), binding each
  // value as text to ?1, ?2 and so on in order, so numbers are stored according to the column's
  // affinity.
  void Ejecuta(const std::string& sql, const std::vector<std::string>& valores = {}) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_) << " in " << sql;
    for (size_t i = 0; i < valores.size(); ++i) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so the bound string need not outlive the
      // call.
      sqlite3_bind_text(st, static_cast<int>(i + 1), valores[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    int rc = sqlite3_step(st);
    // The statement is finalized before the assertion, because a failing ASSERT returns from the
    // method and would otherwise leave it unfreed.
    sqlite3_finalize(st);
    ASSERT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_) << " in " << sql;
  }
  // sqlite3_exec runs every statement in the script, so the whole schema or several deletes and
  // drops go in one call.
  void EjecutaGuion(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  }
  // Returns the first column of the first row as text: "?" when the query cannot be prepared, and
  // an empty string when there is no row or the value is NULL.
  std::string Valor(const std::string& sql, const std::string& parametro) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return "?";
    sqlite3_bind_text(st, 1, parametro.c_str(), -1, SQLITE_TRANSIENT);
    std::string v;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
      v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return v;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Thrown from the fake sleep to get out of servicio_plani, which never returns on its own.
struct Parada {};

constexpr std::uint32_t kPid = 4120;

class PlaniTest : public testing::Test {
 protected:
  // Runs once for all tests: a directory named after the real process id, the schema text (kept so
  // each SetUp can run it again), the test's database connection and the service's connection.
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::path(testing::TempDir()) /
                        ("plani_" + std::to_string(platform::PosixEnv()->ProcessId())));
    fs::remove_all(*dir_);
    fs::create_directories(*dir_);
    esquema_ = new std::string;
    ASSERT_TRUE(platform::PosixEnv()->ReadFile(std::string(QEL_SOURCE_DIR) + "/schema/sqlite.sql",
                                               esquema_));
    base_ = new BaseSqlite;
    base_->Abre((*dir_ / "qelplani.db").string());
    base_->EjecutaGuion(*esquema_);

    // The service's connection settings point at the temporary directory and the file qelplani.db
    // inside it, and they stay set until TearDownTestSuite.
    conexion_ = new platform::ScopedVars({"SERVIDOR", "NOMBREBD"});
    conexion_->Set("SERVIDOR", "sqlite:" + dir_->string());
    conexion_->Set("NOMBREBD", "qelplani");
    // The connection step runs under a local FakeEnv that exists only for this function; each test
    // installs its own in SetUp.
    platform::FakeEnv silencio;
    silencio.Install();
    frame::settings() = {};
    frame::settings().stemp = dir_->string();
    // Connects the service once for the whole suite, after the variables it reads have been set.
    db::conecta_bd();
  }
  // Frees the connections and variables before the directory holding the database file is removed.
  static void TearDownTestSuite() {
    delete conexion_;
    delete base_;
    delete esquema_;
    fs::remove_all(*dir_);
    delete dir_;
  }

  void SetUp() override {
    fake_.Install();
    fake_.set_pid(kPid);
    // 09:30:10 is minute 9*60+30 = 570 of the day, and 2026/11/17 is the date that marks are
    // expected to carry.
    fake_.SetTime({2026, 11, 17, 9, 30, 10});
    frame::settings() = {};
    // A window from 0000 to 2359 keeps every test time inside it, so the loop never exits on its
    // own.
    frame::settings().hini = 0;
    frame::settings().hfin = 2359;
    frame::settings().pid = kPid;
    frame::settings().stemp = dir_->string();
    // A test may give XW_PLANI a key of another type; each starts anew.
    base_->EjecutaGuion("delete from XW_COLA; drop table XW_PLANI;");
    base_->EjecutaGuion(*esquema_);

    // Each test gets a tree named after the test, removed first so that files from an earlier run
    // cannot count.
    www_ = *dir_ / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(www_);
    fs::create_directories(www_ / "tmp");
    fs::create_directories(www_ / "zedozaveruzizu" / "php");
    fs::create_directories(www_ / "bin");
    // The service log of the run, under the test's own directory.
    fs::create_directories(www_ / "qeldis" / "log");
    frame::settings().base = www_.string();
    // The run id ends in kPid and must match the log file name that LineasLog reads.
    frame::settings().RunId = "20261117_093010_4120";
    registro_ = (www_ / "registro").string();
    // Stands in for the PHP interpreter: one line per run with what it got,
    // where it ran, and what lay in tmp at that moment.
    ASSERT_TRUE(platform::PosixEnv()->WriteFile(
        (www_ / "bin" / "php").string(),
        "#!/bin/sh\n"
        "printf '%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s\\n' \"$DOZOVI\" \"$QELEMPRESA\" \"$NOMBRE\" "
        "\"$DESCRIPCION\" \"$COLA\" \"$PROGRAMA\" \"$QELINI\" \"$QELPERFIL\" \"$(pwd)\" \"$*\" "
        "\"$(ls '" + (www_ / "tmp").string() + "')\" >> '" + registro_ + "'\n"
        "case $PROGRAMA in falla*) exit 3 ;; esac\n"));
    // The script must be executable for the service to start it.
    fs::permissions(www_ / "bin" / "php", fs::perms::owner_all);

    // PHPRC points at bin, where the fake interpreter is. The other variables are unset, so runs
    // report them as empty unless a test sets them.
    vars_.Set("WWW_ROOT", www_.string());
    vars_.Set("PHPRC", (www_ / "bin").string());
    vars_.Set("FPHP", std::nullopt);
    vars_.Set("QELINI", std::nullopt);
    vars_.Set("QELPERFIL", std::nullopt);
  }

  // Adds one row to XW_COLA; ACTIVO "S" makes the queue active, and lower PRIORIDAD values are
  // served first.
  void Cola(const std::string& web, const std::string& cola, const std::string& activo,
            int prioridad) {
    base_->Ejecuta("insert into XW_COLA (WEB, DESCRIPCION, COLA, ACTIVO, PRIORIDAD) "
                   "values (?, 'd', ?, ?, ?)",
                   {web, cola, activo, std::to_string(prioridad)});
  }
  // Adds a daily plan due at minute `hora`, last run on `ufecha` at minute `uhora`; its key IDENTI
  // comes from the schema, and the first row inserted in a test has key 1.
  void Plan(const std::string& web, const std::string& cola, const std::string& nombre, int hora,
            const std::string& ufecha, int uhora, const std::string& descripcion = "desc",
            const std::string& empresa = "E1", const std::string& programa = "prog.php") {
    base_->Ejecuta("insert into XW_PLANI (WEB, EMPRESA, USUARIO, PERIODO, NOMBRE, DESCRIPCION, "
                   "PROGRAMA, COLA, HORA, UFECHA, UHORA) values (?, ?, 'u', 'D', ?, ?, ?, ?, ?, ?, ?)",
                   {web, empresa, nombre, descripcion, programa, cola, std::to_string(hora), ufecha,
                    std::to_string(uhora)});
  }
  // Gives the plan's mark as "date minute", for example "2026/11/17 570" once marked in this
  // test's minute.
  std::string Marca(const std::string& nombre) {
    return base_->Valor("select UFECHA || ' ' || UHORA from XW_PLANI where NOMBRE = ?", nombre);
  }

  // Runs the loop for `pasadas` passes; `entre` acts after each pass but the last.
  void Corre(int pasadas, const std::function<void(int)>& entre = {}) {
    // Counts 3000 ms sleeps, which is the pause between passes.
    int hechas = 0;
    fake_.OnSleep([&](long ms) {
      // Sleeps of other lengths, such as the 1000 ms pause before the out-of-window exit, do not
      // count as passes.
      if (ms != 3000) return;
      // With pasadas 3, the third sleep throws, so `entre` runs after passes 1 and 2 only.
      if (++hechas >= pasadas) throw Parada{};
      if (entre) entre(hechas);
    });
    try {
      servicio_plani();
    } catch (const Parada&) {
    }
  }

  // One vector of fields per run of the interpreter: DOZOVI, QELEMPRESA,
  // NOMBRE, DESCRIPCION, COLA, PROGRAMA, QELINI, QELPERFIL, cwd, args, tmp.
  std::vector<std::vector<std::string>> Ejecuciones() {
    std::vector<std::vector<std::string>> out;
    std::string texto;
    if (!platform::PosixEnv()->ReadFile(registro_, &texto)) return out;
    std::istringstream in(texto);
    for (std::string linea; std::getline(in, linea);) {
      std::vector<std::string> campos;
      std::istringstream l(linea);
      // Splitting on '|' yields no token for an empty last field, such as an empty tmp listing, so
      // the vector is padded back to 11 fields.
      for (std::string c; std::getline(l, c, '|');) campos.push_back(c);
      while (campos.size() < 11) campos.emplace_back();
      out.push_back(campos);
    }
    return out;
  }
  std::vector<std::string> Nombres() {
    std::vector<std::string> out;
    for (const auto& e : Ejecuciones()) out.push_back(e[2]);
    return out;
  }
  // True when every command file, including any link placed in tmp, is gone.
  bool TmpVacio() { return fs::is_empty(www_ / "tmp"); }
  // The service log's messages, without their date and time.
  std::vector<std::string> LineasLog() {
    std::string texto;
    std::vector<std::string> out;
    if (!platform::PosixEnv()->ReadFile(
            (www_ / "qeldis" / "log" / "qelpdftk_20261117_093010_4120.log").string(), &texto)) {
      return out;
    }
    std::istringstream in(texto);
    // Drops the 20-character date and time prefix; shorter lines are kept whole.
    for (std::string l; std::getline(in, l);) out.push_back(l.size() > 20 ? l.substr(20) : l);
    return out;
  }

  // Suite-wide objects live on the heap so they can be created in SetUpTestSuite and freed in
  // TearDownTestSuite.
  static fs::path* dir_;
  static BaseSqlite* base_;
  static std::string* esquema_;
  static platform::ScopedVars* conexion_;
  platform::FakeEnv fake_;
  fs::path www_;
  std::string registro_;
  // Holds the runner's variables, which SetUp sets or unsets for each test.
  platform::ScopedVars vars_{{"WWW_ROOT", "PHPRC", "FPHP", "QELINI", "QELPERFIL"}};
};

fs::path* PlaniTest::dir_ = nullptr;
BaseSqlite* PlaniTest::base_ = nullptr;
std::string* PlaniTest::esquema_ = nullptr;
platform::ScopedVars* PlaniTest::conexion_ = nullptr;

// With no active queue, the printed count is -1, no query touches XW_PLANI, and one pass means
// exactly one 3000 ms sleep.
TEST_F(PlaniTest, NoActiveQueueSendsNoPlanQuery) {
  Cola("W1", "PARADA", "N", 1);
  Plan("W1", "PARADA", "p1", 570, "2026/11/16", 0);
  Corre(1);
  EXPECT_NE(fake_.out().find("Ejecuta: rc=1 [select * from XW_COLA (nolock) where ACTIVO='S' "
                             "order by PRIORIDAD]\nColas activas (-1) ------------------------\n"),
            std::string::npos)
      << fake_.out();
  EXPECT_EQ(fake_.out().find("XW_PLANI"), std::string::npos);
  EXPECT_EQ(fake_.sleeps(), std::vector<long>{3000});
  EXPECT_TRUE(Nombres().empty());
}

TEST_F(PlaniTest, QueuesAreServedInPriorityOrder) {
  Cola("W1", "TARDE", "S", 30);
  Cola("W1", "PRIMERA", "S", 10);
  Cola("W1", "APAGADA", "N", 5);
  Cola("W2", "MEDIA", "S", 20);
  Plan("W1", "TARDE", "p-tarde", 570, "2026/11/16", 0);
  Plan("W1", "PRIMERA", "p-primera", 570, "2026/11/16", 0);
  Plan("W2", "MEDIA", "p-media", 570, "2026/11/16", 0);
  Plan("W1", "APAGADA", "p-apagada", 570, "2026/11/16", 0);
  Corre(1);
  // The count printed is one less than the number of queues served: three queues print 2. The
  // inactive queue APAGADA is skipped despite its lower priority.
  EXPECT_NE(fake_.out().find("Colas activas (2) ------------------------\n"
                             "\t[PRIMERA]\n\t[MEDIA]\n\t[TARDE]\n"),
            std::string::npos)
      << fake_.out();
  EXPECT_NE(fake_.out().find("ii=2  icolas=2\n"), std::string::npos);
  EXPECT_EQ(Nombres(), (std::vector<std::string>{"p-primera", "p-media", "p-tarde"}));
}

TEST_F(PlaniTest, DuePlanRunsOnceAndIsMarked) {
  Cola("W1", "NOCTURNA", "S", 1);
  Plan("W1", "NOCTURNA", "p1", 570, "2026/11/16", 0, "una descripcion", "EMP");
  // Each pass is three seconds after the last, and the clock stays inside minute 570, yet the plan
  // runs only once.
  Corre(3);  // 09:30:10, :13, :16: all in minute 570

  auto runs = Ejecuciones();
  ASSERT_EQ(runs.size(), 1u);
  // The runner starts in zedozaveruzizu/php with argument xw_runplani.php, and at that moment tmp
  // holds only this pass's command file.
  EXPECT_EQ(runs[0], (std::vector<std::string>{
                         "W1", "EMP", "p1", "una descripcion", "NOCTURNA", "prog.php", "", "",
                         (www_ / "zedozaveruzizu" / "php").string(), "xw_runplani.php",
                         "lanza_NOCTURNA_4120_1.bat"}));
  // The mark moves to today's date and this minute, which is what keeps the second and third
  // passes from selecting the plan.
  EXPECT_EQ(Marca("p1"), "2026/11/17 570");
  EXPECT_TRUE(TmpVacio());

  std::string ruta = (www_ / "tmp" / "lanza_NOCTURNA_4120_1.bat").string();
  std::string esperado = "Trata registro \nGraba [" + ruta + "]\nejecuta [" + ruta +
                         "]\nfinalizado [" + ruta +
                         "]\nsql [update XW_PLANI set UFECHA='2026/11/17', UHORA='570' where "
                         "IDENTI=1]\nejecutado sql [update XW_PLANI set UFECHA='2026/11/17', "
                         "UHORA='570' where IDENTI=1]\n";
  // The console shows each step in order: the file is written, run and finished, and then the
  // update by key is sent and executed.
  EXPECT_NE(fake_.out().find(esperado), std::string::npos) << fake_.out();
  EXPECT_NE(fake_.out().find("Ejecuta: rc=1 [select * from XW_PLANI (nolock) where web='W1' and "
                             "COLA='NOCTURNA' and hora='570' and UFECHA!='2026/11/17' and "
                             "UHORA!='570']\nii=0  icolas=0\n"),
            std::string::npos);
  EXPECT_EQ(fake_.sleeps(), (std::vector<long>{3000, 3000, 3000}));
}

TEST_F(PlaniTest, OnlyPlansOfThisMinuteNotYetRunAreSelected) {
  Cola("W1", "Q", "S", 1);
  Plan("W1", "Q", "debida", 570, "2026/11/16", 569);
  Plan("W1", "Q", "otro-minuto", 571, "2026/11/16", 0);
  Plan("W1", "Q", "ya-hoy", 570, "2026/11/17", 0);
  // Not selected although its date is old, because the query also requires UHORA to differ from
  // the current minute, 570.
  Plan("W1", "Q", "uhora-actual", 570, "2025/01/01", 570);
  Plan("W2", "Q", "otra-web", 570, "2026/11/16", 0);
  Plan("W1", "OTRA", "otra-cola", 570, "2026/11/16", 0);
  Corre(1);
  EXPECT_EQ(Nombres(), std::vector<std::string>{"debida"});
  EXPECT_EQ(Marca("uhora-actual"), "2025/01/01 570");
  EXPECT_EQ(Marca("ya-hoy"), "2026/11/17 0");
}

// Both files share one name because the suffix counts passes, not plans.
TEST_F(PlaniTest, TwoPlansOfOneQueueRunOneAfterTheOther) {
  Cola("W1", "Q", "S", 1);
  Plan("W1", "Q", "uno", 570, "2026/11/16", 0);
  Plan("W1", "Q", "dos", 570, "2026/11/16", 0);
  Corre(1);
  auto runs = Ejecuciones();
  ASSERT_EQ(runs.size(), 2u);
  // Same file name, and each file is gone before the next one is written.
  EXPECT_EQ(runs[0][10], "lanza_Q_4120_1.bat");
  EXPECT_EQ(runs[1][10], "lanza_Q_4120_1.bat");
  EXPECT_EQ(Marca("uno"), "2026/11/17 570");
  EXPECT_EQ(Marca("dos"), "2026/11/17 570");
  EXPECT_TRUE(TmpVacio());
}

TEST_F(PlaniTest, AtMostFiftyQueuesAreServed) {
  // Creates 52 queues, Q100 to Q151, with priorities 0 to 51, each with one due plan.
  for (int i = 0; i < kMaxColas + 2; ++i) {
    std::string cola = "Q" + std::to_string(100 + i);
    Cola("W1", cola, "S", i);
    Plan("W1", cola, "plan-" + std::to_string(i), 570, "2026/11/16", 0);
  }
  Corre(1);
  // 50 queues are served, so the printed count is 49.
  EXPECT_NE(fake_.out().find("Colas activas (49) ----"), std::string::npos);
  auto nombres = Nombres();
  ASSERT_EQ(nombres.size(), static_cast<size_t>(kMaxColas));
  EXPECT_EQ(nombres.front(), "plan-0");
  EXPECT_EQ(nombres.back(), "plan-49");
  // The 51st queue, priority 50, falls past kMaxColas, so its plan stays unmarked.
  EXPECT_EQ(Marca("plan-50"), "2026/11/16 0");
}

// The window limits are HHMM values and both ends are inclusive. When hini is greater than hfin,
// the window wraps past midnight: with 2200-600, 00:00 and 06:00 are inside, 06:01 and 21:59 are
// outside.
TEST_F(PlaniTest, WindowBoundsBelongToTheWindow) {
  struct Caso {
    int hini, hfin, hora, minuto;
    bool dentro;
  } casos[] = {
      {2200, 600, 23, 59, true}, {2200, 600, 0, 0, true},   {2200, 600, 6, 0, true},
      {2200, 600, 6, 1, false},  {2200, 600, 21, 59, false}, {800, 2000, 8, 0, true},
      {800, 2000, 20, 0, true},  {800, 2000, 20, 1, false},  {800, 2000, 7, 59, false},
  };
  for (const Caso& c : casos) {
    std::string etiqueta = std::to_string(c.hini) + "-" + std::to_string(c.hfin) + " at " +
                           std::to_string(c.hora * 100 + c.minuto);
    frame::settings().hini = c.hini;
    frame::settings().hfin = c.hfin;
    // A fresh fake per case, so each case's sleeps and output are counted on their own.
    platform::FakeEnv f;
    f.Install();
    f.SetTime({2026, 11, 17, c.hora, c.minuto, 0});
    f.OnSleep([](long ms) {
      if (ms == 3000) throw Parada{};
    });
    std::optional<int> salida;
    try {
      servicio_plani();
    } catch (const Parada&) {
    } catch (const platform::ExitRequested& e) {
      // Outside the window, the fake turns the process exit into ExitRequested, and status 1 is
      // expected.
      salida = e.status;
    }
    if (c.dentro) {
      EXPECT_FALSE(salida) << etiqueta;
      EXPECT_EQ(f.sleeps(), std::vector<long>{3000}) << etiqueta;
    } else {
      EXPECT_EQ(salida, 1) << etiqueta;
      EXPECT_EQ(f.sleeps(), std::vector<long>{1000}) << etiqueta;
      EXPECT_EQ(f.out().find("select"), std::string::npos) << etiqueta;
    }
    // settings().hora is set from the clock as hours*100+minutes, for example 23:59 gives 2359,
    // whether or not the time is inside the window.
    EXPECT_EQ(frame::settings().hora, c.hora * 100 + c.minuto) << etiqueta;
  }
  // Puts the fixture's fake back in place of the last case's, for the rest of the test.
  fake_.Install();
}

TEST_F(PlaniTest, UnwritableCommandFileLeavesThePlanForTheNextPass) {
  Cola("W1", "Q", "S", 1);
  Plan("W1", "Q", "p1", 570, "2026/11/16", 0);
  // Without tmp, the first pass cannot write its command file.
  fs::remove(www_ / "tmp");
  Corre(2, [&](int) {
    EXPECT_TRUE(Nombres().empty());
    EXPECT_EQ(Marca("p1"), "2026/11/16 0");
    fs::create_directories(www_ / "tmp");
  });
  auto runs = Ejecuciones();
  ASSERT_EQ(runs.size(), 1u);
  // Run on the second pass, so the suffix is 2; the failed pass left the plan unmarked and due.
  EXPECT_EQ(runs[0][10], "lanza_Q_4120_2.bat");
  EXPECT_EQ(Marca("p1"), "2026/11/17 570");
}

// A plan whose runner fails is named with the status, on the console and
// in the service log, and marked like any other; one that ends well is not
// named.
TEST_F(PlaniTest, APlanThatFailsIsReportedWithItsStatus) {
  Cola("W1", "Q", "S", 1);
  Plan("W1", "Q", "bien", 570, "2026/11/16", 0);
  Plan("W1", "Q", "mal", 570, "2026/11/16", 0, "desc", "E1", "falla.php");
  Corre(1);
  EXPECT_EQ(Nombres(), (std::vector<std::string>{"bien", "mal"}));
  EXPECT_EQ(Marca("mal"), "2026/11/17 570");
  EXPECT_TRUE(TmpVacio());
  // The failing plan is the second row inserted, key 2. The fake interpreter exits with 3 for any
  // program starting with "falla".
  std::string linea = "Plan 2 [mal] (" + (www_ / "tmp" / "lanza_Q_4120_1.bat").string() +
                      ") termina con estado 3";
  EXPECT_EQ(LineasLog(), std::vector<std::string>{linea});
  const std::string& out = fake_.out();
  EXPECT_NE(out.find(linea + "\n"), std::string::npos) << out;
  // find and rfind agree only if the line appears exactly once in the output.
  EXPECT_EQ(out.find(linea), out.rfind(linea)) << out;  // once, trace or not
}

// An installation's own key column: decimal or float keys come as "2.5"
// or "1e+22" and go into the update; a text key cannot, so its plan is
// reported and not run (run without its mark, it would run on every pass).
TEST_F(PlaniTest, NumericKeysOfAnyFormMarkThePlanOthersAreNotRun) {
  struct Caso {
    const char* tipo;    // of the key column
    const char* identi;  // as inserted
    const char* clave;   // as the scheduler reads it
    bool corre;
  } casos[] = {
      {"REAL", "2.5", "2.5", true},
      {"REAL", "1e22", "1e+22", true},
      {"TEXT", "'A1'", "A1", false},
  };
  Cola("W1", "Q", "S", 1);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.identi);
    // Each case rebuilds XW_PLANI with a key column of the given type and a single due plan named
    // p.
    base_->EjecutaGuion(std::string("drop table XW_PLANI; create table XW_PLANI (IDENTI ") +
                        c.tipo +
                        ", WEB TEXT, EMPRESA TEXT, USUARIO TEXT, PERIODO TEXT, NOMBRE TEXT, "
                        "DESCRIPCION TEXT, PROGRAMA TEXT, COLA TEXT, HORA INTEGER, UFECHA TEXT, "
                        "UHORA INTEGER); insert into XW_PLANI values (" +
                        c.identi + ", 'W1', 'E', 'u', 'D', 'p', 'd', 'x.php', 'Q', 570, "
                        "'2026/11/16', 0)");
    fs::remove(registro_);
    fs::remove(www_ / "qeldis" / "log" / "qelpdftk_20261117_093010_4120.log");
    fake_.ClearOutput();
    // Clears the previous case's record, log, output and clock, so each case starts at 09:30:10
    // with nothing run.
    fake_.SetTime({2026, 11, 17, 9, 30, 10});

    Corre(3);

    EXPECT_EQ(Nombres().size(), c.corre ? 1u : 0u);
    EXPECT_EQ(Marca("p"), c.corre ? "2026/11/17 570" : "2026/11/16 0");
    if (c.corre) {
      EXPECT_NE(fake_.out().find(std::string("where IDENTI=") + c.clave + "]\n"),
                std::string::npos)
          << fake_.out();
      EXPECT_TRUE(LineasLog().empty());
    } else {
      // The unrunnable plan stays unmarked, so each of the three passes finds it again and reports
      // it again.
      EXPECT_EQ(LineasLog(),
                std::vector<std::string>(
                    3, std::string("Plan [p] no ejecutado: IDENTI no valido [") + c.clave + "]"));
    }
    EXPECT_TRUE(TmpVacio());
  }
}

// A plan whose marking leaves its row as it was (its key compared under
// another type and matching nothing, or the application putting the row
// back) would be found again by every pass of its minute, every three
// seconds: it runs once in its minute, pass by pass, and a marking that
// changed nothing is said once. The same minute of the next day it is due
// again.
TEST_F(PlaniTest, APlanRunsOnceInItsMinuteWhateverItsMarkingChanged) {
  struct Caso {
    const char* que;
    const char* tabla;    // XW_PLANI's key column
    const char* identi;   // as inserted
    bool la_aplicacion_la_repone;
    std::vector<std::string> log;
  } casos[] = {
      {"key of another type", "IDENTI", "'7'", false,
       {"Plan 7: la marca de ejecucion no cambio ninguna fila; no se repite en este minuto"}},
      {"row put back by the application", "IDENTI INTEGER PRIMARY KEY", "7", true, {}},
  };
  Cola("W1", "Q", "S", 1);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    // With a bare IDENTI column, '7' is stored as text, so the update by number 7 matches no row.
    // With an INTEGER PRIMARY KEY column, the update does apply, but the callback restores the old
    // mark after each pass.
    base_->EjecutaGuion(std::string("drop table XW_PLANI; create table XW_PLANI (") + c.tabla +
                        ", WEB TEXT, EMPRESA TEXT, USUARIO TEXT, PERIODO TEXT, NOMBRE TEXT, "
                        "DESCRIPCION TEXT, PROGRAMA TEXT, COLA TEXT, HORA INTEGER, UFECHA TEXT, "
                        "UHORA INTEGER); insert into XW_PLANI values (" +
                        c.identi + ", 'W1', 'E', 'u', 'D', 'p', 'd', 'x.php', 'Q', 570, "
                        "'2026/11/16', 0)");
    fs::remove(registro_);
    fs::remove(www_ / "qeldis" / "log" / "qelpdftk_20261117_093010_4120.log");
    fake_.SetTime({2026, 11, 17, 9, 30, 10});

    // Passes at 09:30:10, :13 and :16, then the next day at 09:30:10.
    std::vector<size_t> tras_cada_pasada;
    Corre(4, [&](int hechas) {
      tras_cada_pasada.push_back(Nombres().size());
      if (c.la_aplicacion_la_repone) {
        base_->Ejecuta("update XW_PLANI set UFECHA = '2026/11/16', UHORA = 0");
      }
      // After the third pass, the clock moves to the same time the next day, so the fourth pass
      // finds the plan due again.
      if (hechas == 3) fake_.SetTime({2026, 11, 18, 9, 30, 10});
    });
    tras_cada_pasada.push_back(Nombres().size());

    // The count of runs after each pass: one run for all of minute 570 on the 17th, and a second
    // on the 18th.
    EXPECT_EQ(tras_cada_pasada, (std::vector<size_t>{1, 1, 1, 2}));
    std::vector<std::string> log = c.log;
    log.insert(log.end(), c.log.begin(), c.log.end());  // once each day
    EXPECT_EQ(LineasLog(), log);
    EXPECT_TRUE(TmpVacio());
  }
}

// A value with a NUL byte would end the plan query early (a queue
// "NOC\0X" would serve queue NOC's plans), and cannot reach the runner as
// an environment variable: the queue is not served; the plan is reported,
// marked and not run. The others go on.
TEST_F(PlaniTest, ValuesHoldingNulAreReportedNeverPassedOn) {
  // Queue 5 holds a NUL in its name, and plan 8 in queue Q holds one in its description; both are
  // inserted with SQL char(0), which the text-binding helper cannot express.
  base_->EjecutaGuion(R"(
    insert into XW_COLA (IDENTI, WEB, DESCRIPCION, COLA, ACTIVO, PRIORIDAD) values
      (5, 'W1', 'd', 'NOC' || char(0) || 'X', 'S', 1);
    insert into XW_PLANI (IDENTI, WEB, EMPRESA, USUARIO, PERIODO, NOMBRE, DESCRIPCION, PROGRAMA,
                          COLA, HORA, UFECHA, UHORA) values
      (8, 'W1', 'E1', 'u', 'D', 'nulo', 'a' || char(0) || 'b', 'p.php', 'Q', 570, '2026/11/16', 0);
  )");
  Plan("W1", "NOC", "de-otra-cola", 570, "2026/11/16", 0);
  Cola("W1", "Q", "S", 2);
  Plan("W1", "Q", "sano", 570, "2026/11/16", 0);

  // Two passes: queue 5 is reported on each, while plan 8, once marked, is not found again, so its
  // line appears once.
  Corre(2);

  EXPECT_EQ(Nombres(), std::vector<std::string>{"sano"});
  EXPECT_EQ(Marca("de-otra-cola"), "2026/11/16 0");
  EXPECT_EQ(Marca("nulo"), "2026/11/17 570");
  EXPECT_EQ(LineasLog(), (std::vector<std::string>{
                             "Cola 5 no servida: contiene un caracter nulo",
                             "Plan 8 no ejecutado: DESCRIPCION contiene un caracter nulo",
                             "Cola 5 no servida: contiene un caracter nulo"}));
  EXPECT_NE(fake_.out().find("Plan 8 no ejecutado: DESCRIPCION contiene un caracter nulo\n"),
            std::string::npos);
  EXPECT_TRUE(TmpVacio());
}

// A value longer than a process may receive in one variable would stop the
// interpreter from starting PHP at all: found before the file is written,
// reported, and the plan marked without running. One byte less still runs.
TEST_F(PlaniTest, ValueTooLongForTheRunnerIsReportedAndMarked) {
  // The longest description that still runs: the limit minus the room taken by "DESCRIPCION=" and
  // one more byte.
  const size_t maximo = kMaxVariableEntorno - std::string("DESCRIPCION=").size() - 1;
  Cola("W1", "Q", "S", 1);
  Plan("W1", "Q", "cabe", 570, "2026/11/16", 0, std::string(maximo, 'd'));
  Plan("W1", "Q", "larga", 570, "2026/11/16", 0, std::string(maximo + 1, 'd'));

  Corre(2);

  EXPECT_EQ(Nombres(), std::vector<std::string>{"cabe"});
  EXPECT_EQ(Marca("cabe"), "2026/11/17 570");
  EXPECT_EQ(Marca("larga"), "2026/11/17 570");
  std::string aviso = "Plan 2 no ejecutado: DESCRIPCION ocupa " + std::to_string(maximo + 1) +
                      " bytes, mas de los " + std::to_string(maximo) +
                      " que un proceso puede recibir";
  EXPECT_EQ(LineasLog(), std::vector<std::string>{aviso});
  // The warning follows "Trata registro" directly, with no "Graba" line between them, so no file
  // was written for the long plan.
  EXPECT_NE(fake_.out().find("Trata registro \n" + aviso + "\n"), std::string::npos);
  EXPECT_TRUE(TmpVacio());
}

// The web application can write in tmp: a symlink waiting under the
// predictable name must not make the service overwrite, then run, its target.
TEST_F(PlaniTest, SymlinkAtTheCommandFileNameIsNotFollowed) {
  Cola("W1", "Q", "S", 1);
  Plan("W1", "Q", "p1", 570, "2026/11/16", 0);
  std::string victima = (www_ / "victima.sh").string();
  ASSERT_TRUE(platform::PosixEnv()->WriteFile(victima, "echo original\n"));
  // The link sits at the exact name the first pass will use.
  fs::create_symlink(victima, www_ / "tmp" / "lanza_Q_4120_1.bat");

  Corre(1);

  std::string contenido;
  ASSERT_TRUE(platform::PosixEnv()->ReadFile(victima, &contenido));
  // The target is unchanged, yet the plan runs and is marked, and the link is removed along with
  // the command file.
  EXPECT_EQ(contenido, "echo original\n");
  EXPECT_EQ(Nombres(), std::vector<std::string>{"p1"});
  EXPECT_EQ(Marca("p1"), "2026/11/17 570");
  EXPECT_TRUE(TmpVacio());
}

TEST_F(PlaniTest, HostileOrLongNamesAndValuesStayData) {
  // Longer than the 19 and 29 characters the queue table once held: served whole.
  const std::string web = "w'1 $(x) web de nombre largo";
  const std::string cola = "../../fuera 'q' cola de nombre largo";
  const std::string descripcion = "it's \"$HOME\" `touch trampa`; touch trampa";
  Cola(web, cola, "S", 1);
  Plan(web, cola, "p'1", 570, "2026/11/16", 0, descripcion, "E & $1");
  vars_.Set("QELINI", "/etc/q el'.ini");
  vars_.Set("QELPERFIL", "$perfil");
  Corre(1);

  // Slashes, quotes and spaces in the queue name become '_' in the file name, while dots are kept,
  // so the file stays inside tmp.
  std::string esperado = (www_ / "tmp" / "lanza_.._.._fuera__q__cola_de_nombre_largo_4120_1.bat").string();
  EXPECT_NE(fake_.out().find("Graba [" + esperado + "]\n"), std::string::npos) << fake_.out();
  auto runs = Ejecuciones();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0][0], web);
  EXPECT_EQ(runs[0][1], "E & $1");
  EXPECT_EQ(runs[0][2], "p'1");
  EXPECT_EQ(runs[0][3], descripcion);
  EXPECT_EQ(runs[0][4], cola);
  EXPECT_EQ(runs[0][6], "/etc/q el'.ini");
  EXPECT_EQ(runs[0][7], "$perfil");
  EXPECT_EQ(Marca("p'1"), "2026/11/17 570");
  EXPECT_TRUE(TmpVacio());
  // Shell syntax in a value was never run: the command-substitution and backtick text would have
  // created trampa in the runner's directory.
  EXPECT_FALSE(fs::exists(www_ / "zedozaveruzizu" / "php" / "trampa"));
  // No file named after the queue was created anywhere else under the suite directory by the "../"
  // in its name.
  for (const auto& entrada : fs::directory_iterator(*dir_)) {
    EXPECT_EQ(entrada.path().filename().string().find("fuera"), std::string::npos);
  }
}

}  // namespace
}  // namespace qel::scheduler
