// The handlers' decisions on their own, for messages no backend of the
// suite produces.
#include "db/consulta.h"

#include <gtest/gtest.h>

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
  platform::TempDir temp_;
  platform::FakeEnv env_;
};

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

}  // namespace
}  // namespace qel::db
