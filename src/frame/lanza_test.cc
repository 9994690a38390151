#include "frame/lanza.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "frame/settings.h"
#include "platform/fake_env.h"
#include "platform/testing.h"

namespace qel::frame {
namespace {

using platform::ReadTestFile;
using platform::WriteTestFile;

class LanzaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.Install();
    platform::env().ChangeDir(dir_.path());
  }
  platform::TempDir dir_;
  platform::FakeEnv fake_;
};

TEST_F(LanzaTest, FicheroInexistente) {
  std::string cmd = dir_ / "no_existe.bat";
  lanza_system(cmd, "1");
  EXPECT_EQ(fake_.out(), "lanza_system -> Error Lanza:" + cmd + "\n");
}

// The child runs with our environment and current directory, its streams
// on /dev/null, no other descriptor of ours (a database socket, say), and
// is waited for: its output is there when we return.
TEST_F(LanzaTest, EjecutaYEspera) {
  platform::ScopedVars vars({"QA_HEREDA"});
  vars.Set("QA_HEREDA", "si");
  constexpr int kNuestro = 57;  // above the descriptors the shell takes for itself
  int abierto = open("/dev/null", O_RDONLY);  // inheritable, like FreeTDS's sockets
  ASSERT_EQ(dup2(abierto, kNuestro), kNuestro);
  close(abierto);
  const std::string cuerpo =
      "sleep 0.2\n"
      "echo \"$QA_HEREDA $(pwd) $(readlink /proc/self/fd/0) $(readlink /proc/$$/fd/1)"
      " $(readlink /proc/$$/fd/57 || echo cerrado)\" >> salida.txt\n";
  struct {
    const char* nombre;
    std::string contenido;
    bool ejecutable;
  } casos[] = {
      {"script.bat", cuerpo, false},                   // no run bit: through /bin/sh
      {"ejecutable.bat", "#!/bin/sh\n" + cuerpo, true},  // run directly
      {"sin_shebang.bat", cuerpo, true},               // run bit, no "#!"
  };
  for (const auto& c : casos) {
    std::remove((dir_ / "salida.txt").c_str());
    WriteTestFile(dir_ / c.nombre, c.contenido, c.ejecutable);
    lanza_system(dir_ / c.nombre, "1");
    EXPECT_EQ(ReadTestFile(dir_ / "salida.txt").value_or("<none>"),
              "si " + dir_.path() + " /dev/null /dev/null cerrado\n")
        << c.nombre;
  }
  close(kNuestro);
  EXPECT_EQ(fake_.out(), "");
}

TEST_F(LanzaTest, EsperaCeroNoAguardaAlHijo) {
  // The child can only finish after we return and create "go".
  WriteTestFile(dir_ / "lento.bat",
                "i=0; while [ ! -e go ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n"
                "touch hecho\n");
  lanza_system(dir_ / "lento.bat", "0");
  EXPECT_FALSE(ReadTestFile(dir_ / "hecho").has_value());
  WriteTestFile(dir_ / "go", "");
  for (int i = 0; i < 3000 && !ReadTestFile(dir_ / "hecho"); ++i) platform::PosixEnv()->SleepMs(10);
  EXPECT_TRUE(ReadTestFile(dir_ / "hecho").has_value());
}

}  // namespace
}  // namespace qel::frame
