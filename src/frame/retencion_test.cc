/*
 * Tests the retention purge on a real temporary tree. A fixed set of files is written below the
 * base and aged, then DIASLOG and the fake clock are varied. After each purga_ficheros_viejos
 * call, every file's existence is checked against the expected list. A link and a directory named
 * like logs must survive, and removals may reach only the log. A stubborn environment shows that
 * failures reach the console. dias_antes is checked on its own against calendar edge cases.
 */
#include "frame/retencion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frame/settings.h"
#include "platform/fake_env.h"
#include "platform/testing.h"

namespace qel::frame {
namespace {

using platform::AgeTestFile;
using platform::ReadTestFile;
using platform::WriteTestFile;

// Seconds in a day. Advance takes milliseconds, hence the extra factor of 1000 below.
constexpr long kDia = 24 * 60 * 60;

class RetencionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.Install();
    // The service's clock and the files' times must agree.
    fake_.SetTime(platform::PosixEnv()->Now());
    settings() = {};
    settings().base = dir_ / "base";
    // The pdftk mode's directory, so qeldis/tmp/qelmail belongs to another mode and must stay.
    settings().stemp = dir_ / "base/qeldis/tmp/pdftk";
    settings().RunId = "prueba";
    vars_.Set("NOLOG", std::nullopt);
    vars_.Set("DIASLOG", std::nullopt);
  }
  void TearDown() override { settings() = {}; }

  std::string log() const {
    return ReadTestFile(dir_ / "base/qeldis/log/qelpdftk_prueba.log").value_or("");
  }

  platform::TempDir dir_;
  platform::FakeEnv fake_;
  platform::ScopedVars vars_{{"NOLOG", "DIASLOG"}};
};

// Below the base, with their age in days.
struct Fichero {
  const char* ruta;
  long dias;
};
// By name only the first two logs and the first two error files are ours; each case lists which of
// those should go.
constexpr Fichero kFicheros[] = {
    {"qeldis/log/qelpdftk_20260101_080000_11.log", 40},
    {"qeldis/log/qelpdftk_20260301_080000_12.log", 10},
    {"qeldis/log/otro.log", 40},                 // not a service log
    {"qeldis/tmp/pdftk/error_11.txt", 40},
    {"qeldis/tmp/pdftk/error_12.txt", 3},
    {"qeldis/tmp/pdftk/error_x1.txt", 40},       // not a process id
    {"qeldis/tmp/pdftk/cuerpo_11_1.htm", 40},    // the clean-up's, not ours
    {"qeldis/tmp/qelmail/error_13.txt", 40},     // another mode's directory
    {"fuera/qelpdftk_1.log", 40},                // what the link below names
};

TEST_F(RetencionTest, SoloLosFicherosPropiosMasViejosQueDiaslog) {
  // Unset and "treinta" fall back to 30 days, so only our 40-day files go. 5 days adds the 10-day
  // log, and 2 adds the 3-day error file. 0 and -3 remove nothing. 99999999 is capped at 999999
  // days, older than any file.
  struct {
    const char* diaslog;  // nullptr: unset
    long adelanto;        // days the service's clock is ahead of the files'
    std::vector<std::string> borrados;
  } casos[] = {
      {nullptr, 0, {"qeldis/log/qelpdftk_20260101_080000_11.log",
                    "qeldis/tmp/pdftk/error_11.txt"}},
      {"treinta", 0, {"qeldis/log/qelpdftk_20260101_080000_11.log",
                      "qeldis/tmp/pdftk/error_11.txt"}},
      {"5", 0, {"qeldis/log/qelpdftk_20260101_080000_11.log",
                "qeldis/log/qelpdftk_20260301_080000_12.log", "qeldis/tmp/pdftk/error_11.txt"}},
      {"2", 0, {"qeldis/log/qelpdftk_20260101_080000_11.log",
                "qeldis/log/qelpdftk_20260301_080000_12.log", "qeldis/tmp/pdftk/error_11.txt",
                "qeldis/tmp/pdftk/error_12.txt"}},
      // The age is the service clock's: 10 days ago is 35 days ago 25 days on.
      {"30", 25, {"qeldis/log/qelpdftk_20260101_080000_11.log",
                  "qeldis/log/qelpdftk_20260301_080000_12.log", "qeldis/tmp/pdftk/error_11.txt"}},
      {"0", 0, {}},
      {"-3", 0, {}},
      {"99999999", 0, {}},
  };
  const std::string base = settings().base;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.diaslog ? c.diaslog : "unset");
    // Rebuilt for every case, since earlier cases deleted files.
    std::filesystem::remove_all(base);
    for (const Fichero& f : kFicheros) {
      WriteTestFile(base + "/" + f.ruta, "x");
      AgeTestFile(base + "/" + f.ruta, f.dias * kDia);
    }
    // Named like ours but no regular file: a link (to an old log) and a
    // directory, both old themselves.
    std::filesystem::create_symlink("../../fuera/qelpdftk_1.log",
                                    base + "/qeldis/log/qelpdftk_enlace.log");
    // The link and the directory are as old as the files that go, so only their kind can keep
    // them.
    AgeTestFile(base + "/qeldis/log/qelpdftk_enlace.log", 40 * kDia);
    platform::MakeTestDir(base + "/qeldis/log/qelpdftk_dir.log");
    AgeTestFile(base + "/qeldis/log/qelpdftk_dir.log", 40 * kDia);
    vars_.Set("DIASLOG", c.diaslog ? std::optional<std::string>(c.diaslog) : std::nullopt);
    // Reset each case so that the previous case's Advance does not carry over.
    fake_.SetTime(platform::PosixEnv()->Now());
    // With adelanto 25 and DIASLOG 30, the 10-day log is 35 days old by the service clock and
    // goes.
    fake_.Advance(c.adelanto * kDia * 1000);
    fake_.ClearOutput();

    purga_ficheros_viejos();

    for (const Fichero& f : kFicheros) {
      bool borrado = std::find(c.borrados.begin(), c.borrados.end(), f.ruta) != c.borrados.end();
      EXPECT_EQ(std::filesystem::exists(base + "/" + f.ruta), !borrado) << f.ruta;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(base + "/qeldis/log/qelpdftk_enlace.log"));
    EXPECT_TRUE(std::filesystem::is_directory(base + "/qeldis/log/qelpdftk_dir.log"));
    // Nothing reaches the console when every removal succeeds.
    EXPECT_EQ(fake_.out(), "");
    // The fallback message must appear in the log for the non-numeric case and for no other.
    EXPECT_EQ(log().find("DIASLOG no es un numero de dias [treinta]: se toma 30\n") !=
                  std::string::npos,
              std::string(c.diaslog ? c.diaslog : "") == "treinta")
        << log();
  }
}

// What went is said in the service log, per directory.
TEST_F(RetencionTest, LoBorradoQuedaEnElLog) {
  const std::string base = settings().base;
  for (const char* f : {"qeldis/log/qelpdftk_1.log", "qeldis/log/qelpdftk_2.log",
                        "qeldis/tmp/pdftk/error_1.txt"}) {
    WriteTestFile(base + "/" + f, "x");
    // 31 days is past the default 30, so all three files go.
    AgeTestFile(base + "/" + f, 31 * kDia);
  }
  purga_ficheros_viejos();
  std::string l = log();
  EXPECT_NE(l.find(" Borrados 2 ficheros de mas de 30 dias en " + base + "/qeldis/log\n"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find(" Borrados 1 ficheros de mas de 30 dias en " + base + "/qeldis/tmp/pdftk\n"),
            std::string::npos)
      << l;
}

// Files that would not go are said on the console too; an empty
// temporary directory setting is no directory to look at.
TEST_F(RetencionTest, FicherosQueNoSeBorranSeAvisan) {
  // Reports zero removed and two failed for any directory, recording each directory it is asked
  // about.
  class Testarudo : public platform::FakeEnv {
   public:
    platform::OldFiles DeleteOldFiles(const std::string& d,
                                      const std::function<bool(const std::string&)>&,
                                      const platform::LocalTime&) override {
      dirs.push_back(d);
      return {0, 2};
    }
    std::vector<std::string> dirs;
  } env;
  env.Install();
  // Made so that the warning can be appended to the service log.
  platform::MakeTestDir(dir_ / "base/qeldis/log");
  // With stemp empty, only the log directory may be passed to DeleteOldFiles.
  settings().stemp.clear();
  purga_ficheros_viejos();
  std::string linea = "No se pueden borrar 2 ficheros de mas de 30 dias en " +
                      (dir_ / "base/qeldis/log");
  // avisa prints the warning once on the console, and graba_log appends the same line to the log.
  EXPECT_EQ(env.out(), linea + "\n");
  EXPECT_NE(log().find(" " + linea + "\n"), std::string::npos) << log();
  EXPECT_EQ(env.dirs, std::vector<std::string>{dir_ / "base/qeldis/log"});
}

// Covers a month boundary, a leap day in 2024, a year boundary and zero days, with the time of day
// unchanged each time.
TEST(DiasAntes, CalendarioYHora) {
  struct {
    platform::LocalTime t;
    long dias;
    platform::LocalTime esperado;
  } casos[] = {
      {{2026, 3, 10, 7, 8, 9}, 30, {2026, 2, 8, 7, 8, 9}},
      {{2024, 3, 1, 0, 0, 0}, 1, {2024, 2, 29, 0, 0, 0}},
      {{2026, 1, 5, 23, 59, 59}, 10, {2025, 12, 26, 23, 59, 59}},
      {{2026, 1, 5, 12, 0, 0}, 0, {2026, 1, 5, 12, 0, 0}},
  };
  for (const auto& c : casos) {
    platform::LocalTime r = dias_antes(c.t, c.dias);
    auto texto = [](const platform::LocalTime& t) {
      return std::to_string(t.year) + "/" + std::to_string(t.month) + "/" +
             std::to_string(t.day) + " " + std::to_string(t.hour) + ":" +
             std::to_string(t.minute) + ":" + std::to_string(t.second);
    };
    EXPECT_EQ(texto(r), texto(c.esperado)) << c.dias;
  }
}

}  // namespace
}  // namespace qel::frame
