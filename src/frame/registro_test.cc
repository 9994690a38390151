/*
 * Tests graba_log with a fake clock and environment. The dated line lands in the run's log file.
 * NOLOG stops writing only when it begins with 1. At a higher trace level the message is echoed to
 * the console. A missing log directory is reported on the console and standard error, and the next
 * call still runs.
 */
#include "frame/registro.h"

#include <gtest/gtest.h>

#include "frame/settings.h"
#include "platform/fake_env.h"
#include "platform/testing.h"

namespace qel::frame {
namespace {

using platform::ReadTestFile;
using platform::ScopedVars;

class RegistroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.Install();
    // 23:59:58 on 5 March 2026, so that the 3000-millisecond advance below takes the clock to
    // 00:00:01 on the next day.
    fake_.SetTime({2026, 3, 5, 23, 59, 58});
    settings() = {};
    settings().base = dir_.path();
    settings().RunId = "20260305_235958_4120";
    vars_.Set("NOLOG", std::nullopt);
  }
  void TearDown() override { settings() = {}; }

  std::string log() const { return dir_ / "qeldis/log/qelpdftk_20260305_235958_4120.log"; }

  platform::TempDir dir_;
  platform::FakeEnv fake_;
  ScopedVars vars_{{"NOLOG"}};
};

TEST_F(RegistroTest, LineaConFechaYHoraEnElFicheroDeLaEjecucion) {
  platform::MakeTestDir(dir_ / "qeldis/log");
  graba_log("uno");
  fake_.Advance(3000);  // past midnight: same file, the date follows the clock
  graba_log("dos");
  EXPECT_EQ(ReadTestFile(log()).value_or("<none>"),
            "05/03/2026 23:59:58 uno\n"
            "06/03/2026 00:00:01 dos\n");
  EXPECT_EQ(fake_.out(), "");  // not traced at level 0

  // At nivel_traza 2 the traza call at the start of graba_log echoes the message to the console.
  settings().nivel_traza = 2;
  graba_log("tres");
  EXPECT_EQ(fake_.out(), "tres\n");
}

TEST_F(RegistroTest, Nolog) {
  platform::MakeTestDir(dir_ / "qeldis/log");
  struct {
    const char* valor;
    bool escribe;
  } casos[] = {{"", true}, {"0", true}, {"01", true}, {"1", false}, {"10", false}};
  for (const auto& c : casos) {
    vars_.Set("NOLOG", c.valor);
    std::string antes = ReadTestFile(log()).value_or("");
    graba_log("linea");
    bool crecio = ReadTestFile(log()).value_or("").size() > antes.size();
    EXPECT_EQ(crecio, c.escribe) << "NOLOG=" << c.valor;
  }
}

TEST_F(RegistroTest, SinDirectorioInformaYSigue) {
  // No qeldis/log directory was made, so AppendFile fails on every call. Each message is reported,
  // and no file appears.
  graba_log("perdida");
  graba_log("otra");
  EXPECT_EQ(fake_.out(),
            "slog: perdida\nImposible abrir (4.10) " + log() + "\n"
            "slog: otra\nImposible abrir (4.10) " + log() + "\n");
  EXPECT_EQ(fake_.err(), "No such file or directory\nNo such file or directory\n");
  EXPECT_FALSE(ReadTestFile(log()).has_value());
}

}  // namespace
}  // namespace qel::frame
