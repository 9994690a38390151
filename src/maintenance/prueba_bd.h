// For tests only: a real embedded database built from schema/sqlite.sql in
// a fresh temporary directory, the process's connections opened on it once,
// and a FakeEnv per test with the settings a maintenance pass reads.
#ifndef QEL_MAINTENANCE_PRUEBA_BD_H_
#define QEL_MAINTENANCE_PRUEBA_BD_H_

#include <sqlite3.h>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/conexion.h"
#include "db/consulta.h"
#include "frame/settings.h"
#include "platform/env.h"
#include "platform/fake_env.h"
#include "platform/testing.h"

namespace qel::prueba {

inline constexpr char kNombreBd[] = "qelprueba";

// The database and the three connections, shared by every test of the
// program: the connections, like the service's, are opened once.
class BaseCompartida {
 public:
  static BaseCompartida& Get() {
    static BaseCompartida* base = new BaseCompartida;  // connections outlive every test
    return *base;
  }

  const std::string& dir() const { return dir_; }
  std::string fichero() const { return dir_ + "/" + kNombreBd + ".db"; }

  // Runs `sql` (several statements allowed) on a connection of the test's
  // own; fails the test on error.
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string text = error ? error : "?";
      sqlite3_free(error);
      ADD_FAILURE() << "sqlite: " << text << " in " << sql;
    }
  }

  // The rows of `sql`, each as its values joined by '|'.
  std::vector<std::string> Filas(const std::string& sql) {
    std::vector<std::string> filas;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "sqlite: " << sqlite3_errmsg(db_) << " in " << sql;
      return filas;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string fila;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c) fila += '|';
        const unsigned char* v = sqlite3_column_text(st, c);
        if (v) fila += reinterpret_cast<const char*>(v);
      }
      filas.push_back(fila);
    }
    sqlite3_finalize(st);
    return filas;
  }

  // Empties the application's tables and creates again any that a test
  // dropped.
  void Reinicia() {
    Exec(esquema_);
    for (const auto& t : Filas("select name from sqlite_master where type = 'table' and name "
                               "not like 'sqlite_%'")) {
      Exec("delete from " + t);
    }
  }

 private:
  BaseCompartida() {
    char plantilla[] = "/tmp/qel_mto_XXXXXX";
    if (!mkdtemp(plantilla)) throw std::runtime_error("mkdtemp");
    dir_ = plantilla;
    std::ifstream in(std::string(QEL_SOURCE_DIR) + "/schema/sqlite.sql");
    std::stringstream ss;
    ss << in.rdbuf();
    esquema_ = ss.str();
    if (sqlite3_open(fichero().c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    sqlite3_busy_timeout(db_, 5000);
    Exec(esquema_);

    std::atexit([] { std::filesystem::remove_all(Get().dir()); });

    platform::ScopedVars vars({"SERVIDOR", "NOMBREBD", "USERBD", "PASSWD", "PASSWDE"});
    vars.Set("SERVIDOR", "sqlite:" + dir_);
    vars.Set("NOMBREBD", kNombreBd);
    platform::FakeEnv fake;
    fake.Install();
    frame::settings() = {};
    db::conecta_bd();
  }

  std::string dir_;
  std::string esquema_;
  sqlite3* db_ = nullptr;
};

// A test with the shared database emptied, a fake clock, a service log in
// <work>/qeldis/log and the temporary directory <work>/temp, where <work>
// is a fresh directory of its own. The maintenance settings start unset.
class PruebaConBase : public ::testing::Test {
 protected:
  void SetUp() override {
    BaseCompartida& base = BaseCompartida::Get();
    base.Reinicia();
    namespace fs = std::filesystem;
    trabajo_ = fs::path(base.dir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(trabajo_);
    fs::create_directories(trabajo_ / "qeldis" / "log");
    fs::create_directories(trabajo_ / "temp");
    cwd_ = fs::current_path();

    fake_.Install();
    frame::settings() = {};
    frame::settings().base = trabajo_.string();
    frame::settings().stemp = (trabajo_ / "temp").string();
    frame::settings().RunId = "20260310_200000_4120";
    frame::settings().pid = 4120;
    frame::settings().nombrebd = kNombreBd;
    frame::settings().sesion_abierta = true;
    for (const char* v : kVariables) vars_.Set(v, std::nullopt);
  }

  // The clean-up moves the process into the web temporary directory.
  void TearDown() override { std::filesystem::current_path(cwd_); }

  void Hora(int y, int mo, int d, int h = 20, int mi = 0, int s = 0) {
    fake_.SetTime({y, mo, d, h, mi, s});
  }
  void Exec(const std::string& sql) { BaseCompartida::Get().Exec(sql); }
  std::vector<std::string> Filas(const std::string& sql) {
    return BaseCompartida::Get().Filas(sql);
  }
  // accion|resultado of every xw_logmto row, in the order written.
  std::vector<std::string> LogMto() {
    return Filas("select accion, resultado from xw_logmto order by identi");
  }
  // The service log's messages, without their date and time.
  std::vector<std::string> LineasLog() {
    std::ifstream in(trabajo_ / "qeldis" / "log" /
                     ("qelpdftk_" + frame::settings().RunId + ".log"));
    std::vector<std::string> lineas;
    for (std::string l; std::getline(in, l);) lineas.push_back(l.size() > 20 ? l.substr(20) : l);
    return lineas;
  }
  std::string Trabajo(const std::string& rel = "") const { return (trabajo_ / rel).string(); }

  static constexpr const char* kVariables[] = {"DELDIAS", "DELPAPE",  "DELMTO",   "DELIMPRE",
                                               "DELCABE", "DELMAIL",  "CMDCOPIA", "WWW_ROOT",
                                               "NOLOG",   "TPDFTK"};

  platform::FakeEnv fake_;
  platform::ScopedVars vars_{std::vector<std::string>(std::begin(kVariables), std::end(kVariables))};
  std::filesystem::path trabajo_;
  std::filesystem::path cwd_;
};

}  // namespace qel::prueba

#endif  // QEL_MAINTENANCE_PRUEBA_BD_H_
