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
    settings() = {};
    settings().base = dir_.path();
    settings().RunId = "prueba";
    platform::MakeTestDir(dir_ / "qeldis/log");
    vars_.Set("NOLOG", std::nullopt);
  }
  void TearDown() override { settings() = {}; }
  std::string log() const {
    return ReadTestFile(dir_ / "qeldis/log/qelpdftk_prueba.log").value_or("");
  }

  platform::TempDir dir_;
  platform::FakeEnv fake_;
  platform::ScopedVars vars_{{"NOLOG"}};
};

// A job that cannot start, or that ends with a status other than 0, is
// named on the console and in the service log; one that ends well is not.
TEST_F(LanzaTest, TrabajoQueFallaOQueNoArranca) {
  platform::MakeTestDir(dir_ / "carpeta.bat");
  WriteTestFile(dir_ / "bien.bat", "exit 0\n");
  WriteTestFile(dir_ / "falla.bat", "echo no >&2; exit 3\n");
  WriteTestFile(dir_ / "muere.bat", "kill -9 $$\n");
  WriteTestFile(dir_ / "plan.bat", "exit 1\n", /*executable=*/true);
  struct {
    std::string fichero;
    std::string etiqueta;
    std::string consola;  // what follows "Error Lanza" when it could not start
    std::string linea;    // on the console and in the log; empty: none
  } casos[] = {
      {"no_existe.bat", "", "lanza_system -> Error Lanza:",
       "no se puede ejecutar: No such file or directory"},
      {"carpeta.bat", "", "lanza_system -> Error Lanza:",
       "no se puede ejecutar: Permission denied"},
      {"bien.bat", "", "", ""},
      {"falla.bat", "", "", "termina con estado 3"},
      {"muere.bat", "", "", "termina con estado 137"},  // killed: 128 + signal
      {"plan.bat", "Plan 7 [diario]", "", "termina con estado 1"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.fichero);
    std::remove((dir_ / "qeldis/log/qelpdftk_prueba.log").c_str());
    fake_.ClearOutput();
    std::string cmd = dir_ / c.fichero;
    lanza_system(cmd, "1", c.etiqueta);
    std::string quien = c.etiqueta.empty() ? "Trabajo " + cmd : c.etiqueta;
    std::string linea = c.linea.empty() ? "" : quien + " " + c.linea + "\n";
    std::string previa = c.consola.empty() ? "" : c.consola + cmd + "\n";
    EXPECT_EQ(fake_.out(), previa + linea);
    EXPECT_EQ(log().ends_with(" " + linea), !linea.empty()) << log();
    EXPECT_EQ(log().empty(), linea.empty()) << log();
  }
}

// The child runs with our environment and current directory, its standard
// input and output on /dev/null, no other descriptor of ours (a database
// socket, say), and is waited for: its output is there when we return.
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

// A job's standard error is the service's, so that what it says about its
// failure reaches the journal.
TEST_F(LanzaTest, ErroresDelTrabajoAlErrorDelServicio) {
  std::string destino = dir_ / "stderr.txt";
  int fichero = open(destino.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fichero, 0);
  int guardado = dup(2);
  ASSERT_EQ(dup2(fichero, 2), 2);
  close(fichero);
  WriteTestFile(dir_ / "habla.bat", "echo 'pdftk: fichero danado' >&2; exit 2\n");
  lanza_system(dir_ / "habla.bat", "1");
  dup2(guardado, 2);
  close(guardado);
  EXPECT_EQ(ReadTestFile(destino).value_or("<none>"), "pdftk: fichero danado\n");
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
