// The handlers' decisions on their own, for messages no backend of the
// suite produces.
#include "db/consulta.h"

#include <gtest/gtest.h>

#include <optional>

#include "frame/settings.h"
#include "platform/fake_env.h"
#include "platform/testing.h"

namespace qel::db {
namespace {

class HandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Install();
    frame::settings() = {};
    frame::settings().stemp = temp_.path();
    clave_duplicada = 0;
  }
  void TearDown() override {
    frame::settings() = {};
    clave_duplicada = 0;
  }
  // The exit status the call asked for, or -1 when it returned.
  template <typename F>
  int Salida(F&& f) {
    try {
      f();
    } catch (const platform::ExitRequested& e) {
      return e.status;
    }
    return -1;
  }
  std::optional<std::string> FicheroError() {
    return platform::ReadTestFile(temp_ / "error_0.txt");  // pid 0: settings reset
  }

  platform::TempDir temp_;
  platform::FakeEnv env_;
};

TEST_F(HandlersTest, MensajesToleradosSinFichero) {
  struct {
    long numero;
    int severidad;
  } casos[] = {
      {3902, 16},  // COMMIT without BEGIN TRANSACTION
      {3903, 16},  // ROLLBACK without BEGIN TRANSACTION
      {5703, 0},   // language changed: severity 0, not 5701
      {208, 0},
      {208, -1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.numero);
    EXPECT_EQ(Salida([&] { msg_handler(nullptr, c.numero, 1, c.severidad, "x", "", "", 1); }),
              -1);
  }
  EXPECT_EQ(FicheroError(), std::nullopt);
  EXPECT_EQ(env_.out(), "");
}

// 5701 (database changed) comes with every "use": not even the trace shows
// it. Other messages are traced at level 2.
TEST_F(HandlersTest, CambioDeBaseNoSeTraza) {
  frame::settings().nivel_traza = 2;
  msg_handler(nullptr, kMsgDbChanged, 1, 0, "Changed database context", "", "", 1);
  EXPECT_EQ(env_.out(), "");
  msg_handler(nullptr, 5703, 1, 0, "Changed language setting", "", "", 1);
  EXPECT_EQ(env_.out(), "msg_hander. error: 5703 \n");
}

// A library error ends the process whatever its severity; only one above 0
// leaves the error file, whose report is capped at 999 characters.
TEST_F(HandlersTest, ErrorDeLibreriaTerminaSiempre) {
  sentencia = "select 1";
  EXPECT_EQ(Salida([] { err_handler(nullptr, 0, 20004, kDbNoErr, "Read from server failed", ""); }),
            1);
  EXPECT_EQ(FicheroError(), std::nullopt);
  EXPECT_EQ(env_.out(), "err_handler: DB-LIBRARY error:\n\t(20004) Read from server failed\n");

  std::string largo(2000, 'x');
  EXPECT_EQ(Salida([&] { err_handler(nullptr, 9, 20004, 104, largo.c_str(), "reset"); }), 1);
  std::string informe = "DB-LIBRARY error:\n\t(20004) " + largo;
  informe.resize(999);
  EXPECT_EQ(FicheroError(), "Error SQLSERVER\n\n" + informe + "\n\nselect 1\n");
}

// Once a duplicate key was seen, every later general error passes, even one
// that follows another message.
TEST_F(HandlersTest, TrasUnDuplicadoElErrorGeneralPasaSiempre) {
  msg_handler(nullptr, kMsgDuplicateKey, 1, 14, "Cannot insert duplicate key", "", "", 1);
  EXPECT_EQ(err_handler(nullptr, 14, kSybEsmsg, kDbNoErr, "General SQL Server error", ""),
            kIntCancel);
  msg_handler(nullptr, 3621, 0, 0, "The statement has been terminated.", "", "", 1);
  EXPECT_EQ(err_handler(nullptr, 16, kSybEsmsg, kDbNoErr, "General SQL Server error", ""),
            kIntCancel);
  EXPECT_EQ(FicheroError(), std::nullopt);
}

// SQL Server reports a duplicate on a PRIMARY KEY or UNIQUE constraint as
// 2627, on a unique index as 2601: both are tolerated, and so is the
// library's general error that follows.
TEST_F(HandlersTest, DuplicadoPorIndiceOPorRestriccion) {
  for (long numero : {kMsgDuplicateKey, kMsgDuplicateConstraint}) {
    SCOPED_TRACE(numero);
    clave_duplicada = 0;
    EXPECT_EQ(msg_handler(nullptr, numero, 1, 14, "Cannot insert duplicate key", "srv", "", 1),
              0);
    EXPECT_EQ(clave_duplicada, 1);
    EXPECT_EQ(err_handler(nullptr, 14, kSybEsmsg, -1, "General SQL Server error", ""),
              kIntCancel);
  }
  EXPECT_FALSE(platform::env().Exists(temp_ / "error_0.txt"));
}

TEST(LiteralNumerico, KeysThatCanStandUnquotedInTheUpdate) {
  using namespace std::string_literals;
  for (const char* si : {"1", "-3", "+7", "1.00", "1.", ".5", "1e3", "1E+22", "2.5e-3", "007"}) {
    EXPECT_TRUE(literal_numerico(si)) << si;
  }
  for (const std::string& no : {""s, "-"s, "."s, "A1"s, "1,5"s, "1.2.3"s, "--3"s, "1 or 1=1"s,
                                "1;drop"s, "1e"s, "e3"s, "1e+"s, " 1"s, "1 "s, "0x1F"s, "1\0"s}) {
    EXPECT_FALSE(literal_numerico(no)) << no;
  }
}

}  // namespace
}  // namespace qel::db
