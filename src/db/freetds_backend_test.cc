// The FreeTDS backend with the real library. Without a server at hand, only
// the way a refused connection reaches the handlers is tested here.
#include <gtest/gtest.h>

#include <string>

#include "db/consulta.h"
#include "db/dblib.h"
#include "frame/settings.h"
#include "platform/fake_env.h"
#include "platform/testing.h"

namespace qel::db {
namespace {

TEST(FreetdsTest, ConexionRechazadaTerminaConInforme) {
  platform::TempDir temp;
  platform::FakeEnv env;
  env.Install();
  frame::settings() = {};
  frame::settings().stemp = temp.path();
  frame::settings().pid = 4120;
  dberrhandle(err_handler);
  dbmsghandle(msg_handler);
  LoginRec* l = dblogin();
  dbsetlname(l, "sa", kDbSetUser);
  dbsetlversion(l, kDbVersion74);

  int estado = -1;
  try {
    // Nothing listens on port 1 of the loopback: the connection is refused.
    DbProcess* h = dbopen(l, "127.0.0.1:1");
    dbclose(h);
  } catch (const platform::ExitRequested& e) {
    estado = e.status;
  }
  dbloginfree(l);
  EXPECT_EQ(estado, 1);
  const std::string informe = "DB-LIBRARY error:\n\t(20009) ";
  EXPECT_EQ(env.out().rfind("err_handler: " + informe, 0), 0u) << env.out();
  EXPECT_NE(env.out().find("Operating-system error:\n\t"), std::string::npos) << env.out();
  // A communication error has a severity: the error file holds the report.
  std::string fichero = platform::ReadTestFile(temp / "error_4120.txt").value_or("<none>");
  EXPECT_EQ(fichero.rfind("Error SQLSERVER\n\n" + informe, 0), 0u) << fichero;
  frame::settings() = {};
}

}  // namespace
}  // namespace qel::db
