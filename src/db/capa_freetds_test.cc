// The layer tests through FreeTDS's real client library, against the TDS
// test server of tests/tds (SQLite files behind the SQL Server protocol),
// once under each protocol version the installations use.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "db/capa_test.h"
#include "db/conexion.h"
#include "db/consulta.h"
#include "db/testing.h"
#include "frame/consola.h"
#include "frame/settings.h"
#include "platform/env.h"
#include "platform/fake_env.h"
#include "platform/testing.h"

namespace qel::db {
namespace {

// One server for the whole test program, started at first use. It serves
// every <dir>/NAME.db, so each test gets a database file of its own. It
// stops with this process (--watch-pid) even if the program dies.
class ServidorTds : public ::testing::Environment {
 public:
  static ServidorTds& instancia() { return *registrado_; }

  // host:port of the running server; starts it the first time.
  const std::string& direccion() {
    if (direccion_.empty()) Arranca();
    return direccion_;
  }
  const std::string& dir() { return dir_->path(); }

  void TearDown() override {
    if (direccion_.empty()) return;
    // The real system's children, whatever Env a test left installed.
    platform::PosixEnv()->RunShell("kill $(cat '" + (*dir_ / "pid") + "') 2>/dev/null");
    direccion_.clear();
  }

 private:
  void Arranca() {
    dir_ = std::make_unique<platform::TempDir>();
    platform::Env* sistema = platform::PosixEnv();
    const std::string fuente = QEL_SOURCE_DIR;
    std::string orden = frame::strprintf(
        "/usr/bin/python3 '%s/tests/tds/tds_server.py' --dir '%s' --daemon --port-file '%s' "
        "--pid-file '%s' --log '%s' --watch-pid %u > /dev/null",
        fuente.c_str(), dir().c_str(), (*dir_ / "port").c_str(), (*dir_ / "pid").c_str(),
        (*dir_ / "server.log").c_str(), static_cast<unsigned>(sistema->ProcessId()));
    ASSERT_EQ(sistema->RunShell(orden), 0) << orden;
    std::optional<std::string> puerto = platform::ReadTestFile(*dir_ / "port");
    ASSERT_TRUE(puerto.has_value());
    direccion_ = "127.0.0.1:" + puerto->substr(0, puerto->find('\n'));
  }

  static ServidorTds* const registrado_;
  std::unique_ptr<platform::TempDir> dir_;
  std::string direccion_;
};

// Registered before the tests run, so that it is torn down after them.
ServidorTds* const ServidorTds::registrado_ =
    static_cast<ServidorTds*>(::testing::AddGlobalTestEnvironment(new ServidorTds));

// A fresh database on the server, reached under protocol version `tdsver`.
// FreeTDS takes TDSVER from the environment at each dbopen, over what the
// program asked for.
class BaseFreeTds final : public testing::BaseDePrueba {
 public:
  explicit BaseFreeTds(const char* tdsver) : vars_({"TDSVER", "FREETDSCONF"}) {
    static int serie = 0;
    nombre_ = frame::strprintf("prueba%d", ++serie);
    ServidorTds& servidor = ServidorTds::instancia();
    direccion_ = servidor.direccion();
    fichero_ = platform::JoinPath(servidor.dir(), nombre_ + ".db");
    platform::WriteTestFile(fichero_, "");  // an empty file is an empty database
    vars_.Set("TDSVER", tdsver);
    vars_.Set("FREETDSCONF", std::nullopt);
  }
  ~BaseFreeTds() override { std::remove(fichero_.c_str()); }

  std::string servidor() const override { return direccion_; }
  std::string nombrebd() const override { return nombre_; }

 private:
  platform::ScopedVars vars_;
  std::string nombre_;
  std::string direccion_;
  std::string fichero_;
};

// Accented text crosses FreeTDS's character conversion (UTF-8 here, the
// columns' code page on the server) both ways, in short and long columns;
// on every backend, since the service cannot tell them apart.
TEST_P(CapaDbTest, TextoConAcentosIdaYVuelta) {
  DbProcess* h = Abre();
  ASSERT_EQ(Ejecuta(h, "create table t (id int, nombre varchar(40), largo text)"), kSucceed);
  const std::string nombre = "Muñoz, Évora: 5 €";
  std::string largo;
  while (largo.size() < 9000) largo += "ñandú Ébano ";
  ASSERT_EQ(Ejecuta(h, "insert into t (id, nombre, largo) values (1, '" + nombre + "', '" +
                           largo + "')"),
            kSucceed);
  EXPECT_EQ(Filas(h, "select id, nombre from t where nombre = '" + nombre + "'"),
            (std::vector<std::vector<std::string>>{{"1", nombre}}));

  ASSERT_EQ(Ejecuta(h, "select largo from t"), kSucceed);
  std::string leido;
  char buf[4000];
  for (int n = dbreadtext(h, buf, sizeof buf); n > 0; n = dbreadtext(h, buf, sizeof buf)) {
    leido.append(buf, static_cast<size_t>(n));
  }
  dbcancel(h);
  EXPECT_EQ(leido, largo);
}

// The server answers sp_dboption as SQL Server 2012 and later do, with
// message 2812: the connections open all the same, while a missing
// procedure in any other statement still ends the process with its report.
TEST(ConexionFreeTdsTest, SinSpDboptionElArranqueSigue) {
  platform::TempDir temp;
  platform::FakeEnv env;
  env.Install();
  frame::settings() = {};
  frame::settings().stemp = temp.path();
  frame::settings().pid = 4120;
  BaseFreeTds base("7.4");
  platform::ScopedVars vars({"SERVIDOR", "NOMBREBD", "USERBD", "PASSWD", "PASSWDE"});
  vars.Set("SERVIDOR", base.servidor());
  vars.Set("NOMBREBD", base.nombrebd());
  for (const char* v : {"USERBD", "PASSWD", "PASSWDE"}) vars.Set(v, std::nullopt);

  auto salida = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const platform::ExitRequested& e) {
      return e.status;
    }
    return -1;
  };
  ASSERT_EQ(salida(conecta_bd), -1) << env.out();
  const std::string dboption =
      "sp_dboption '" + base.nombrebd() + "', 'select into/bulkcopy', 'true']\n";
  EXPECT_NE(env.out().find("Ejecuta: rc=2 [" + dboption), std::string::npos) << env.out();
  EXPECT_FALSE(platform::ReadTestFile(temp / "error_4120.txt").has_value());

  sentencia = "exec sp_otro 1";
  EXPECT_EQ(salida([] { ejecuta_sentencia(dbproc); }), 1);
  EXPECT_EQ(platform::ReadTestFile(temp / "error_4120.txt").value_or("<none>"),
            "Error SQLSERVER\n\nMensaje No.: 2812, Estado Msg.: 62, Severidad Msg.: 16\n"
            "Could not find stored procedure 'sp_otro'.\n\nexec sp_otro 1\n");

  for (DbProcess** h : {&dbproc, &dbproc2, &dbproc3}) {
    dbclose(*h);
    *h = nullptr;
  }
  dbloginfree(login);
  login = nullptr;
  frame::settings() = {};
}

INSTANTIATE_TEST_SUITE_P(
    FreeTds, CapaDbTest,
    ::testing::Values(
        testing::BackendDePrueba{"FreeTds74", [] { return std::make_unique<BaseFreeTds>("7.4"); }},
        testing::BackendDePrueba{"FreeTds71", [] { return std::make_unique<BaseFreeTds>("7.1"); }}),
    [](const auto& p) { return p.param.nombre; });

}  // namespace
}  // namespace qel::db
