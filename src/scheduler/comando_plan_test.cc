/*
 * Tests for the command file's pieces. The name tests check that queue names are neutralised and
 * cut without leaving the web root's tmp. The text tests first compare the exact lines and then
 * run a real file through /bin/sh with a fake php. The fake php writes back what it received,
 * NUL-separated, and the test checks each value byte for byte, the working directory, the
 * arguments, that no command hidden in a value ran, and that the file removed itself.
 */
#include "scheduler/comando_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/env.h"

namespace qel::scheduler {
namespace {

namespace fs = std::filesystem;

TEST(ColaEnFichero, KeepsPlainNamesAndNeutralisesTheRest) {
  struct Caso {
    std::string cola;
    std::string esperado;
  } casos[] = {
      {"NOCTURNA", "NOCTURNA"},
      {"cola-1.b_2", "cola-1.b_2"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"/abs", "_abs"},
      {"a b'c\"d`e$f;g", "a_b_c_d_e_f_g"},
      {"tab\there\nnl", "tab_here_nl"},
      {"NOCTURÑA", "NOCTURÑA"},
      {"", ""},
  };
  for (const Caso& c : casos) EXPECT_EQ(cola_en_fichero(c.cola), c.esperado) << c.cola;
}

TEST(ColaEnFichero, LongNamesAreCutWithoutSplittingACharacter) {
  // 300 bytes are cut to exactly kMaxNombreEnFichero.
  EXPECT_EQ(cola_en_fichero(std::string(300, 'x')), std::string(kMaxNombreEnFichero, 'x'));
  // 'Ñ' is two bytes; placed across the limit it must go whole.
  std::string nombre = std::string(kMaxNombreEnFichero - 1, 'a') + "Ñ" + "zzz";
  // 'Ñ' takes bytes 99 and 100, across the limit, so both go and 99 bytes remain.
  EXPECT_EQ(cola_en_fichero(nombre), std::string(kMaxNombreEnFichero - 1, 'a'));
}

TEST(RutaComando, StaysInTheWebRootTmpWhateverTheQueueName) {
  EXPECT_EQ(ruta_comando("/var/www/html", "NOCTURNA", 4120, 37),
            "/var/www/html/tmp/lanza_NOCTURNA_4120_37.bat");
  // Names that try to climb out, a lone slash and one far over the limit.
  for (const std::string& cola : {std::string("../../x"), std::string("a/b"), std::string(".."),
                                  std::string("/"), std::string(400, 'q')}) {
    fs::path ruta = ruta_comando("/srv/web", cola, 7, 1);
    EXPECT_EQ(ruta.parent_path(), "/srv/web/tmp") << cola;
    // 255 bytes is the usual limit for one file-name component.
    EXPECT_LE(ruta.filename().string().size(), 255u) << cola;
  }
}

TEST(TextoComando, LinesInOrder) {
  DatosPlan plan{"W1", "E1", "Nom", "Desc", "Q", "prog.php"};
  EntornoPhp php{"/var/www/html", "", "zedozaveruzizu/php"};
  // Empty qelini and qelperfil leave out their exports. Since ruta is absolute, dir_actual "/"
  // plays no part.
  EXPECT_EQ(texto_comando(plan, php, "", "", "/var/www/html/tmp/lanza_Q_1_1.bat", "/"),
            "export DOZOVI='W1'\n"
            "export QELEMPRESA='E1'\n"
            "export NOMBRE='Nom'\n"
            "export DESCRIPCION='Desc'\n"
            "export COLA='Q'\n"
            "export PROGRAMA='prog.php'\n"
            "cd '/var/www/html/zedozaveruzizu/php'\n"
            "php xw_runplani.php\n"
            "estado=$?\n"
            "rm -f '/var/www/html/tmp/lanza_Q_1_1.bat'\n"
            "exit $estado\n");

  php.phprc = "/opt/php";
  // The relative ruta is joined to "/home/q".
  std::string texto = texto_comando(plan, php, "/etc/qel.ini", "prod", "www/tmp/l.bat", "/home/q");
  // rfind with position 0 matches only at the start, so this is a starts-with check.
  EXPECT_EQ(texto.rfind("export QELINI='/etc/qel.ini'\nexport QELPERFIL='prod'\nexport DOZOVI=", 0),
            0u)
      << texto;
  EXPECT_NE(texto.find("\n'/opt/php/php' xw_runplani.php\n"), std::string::npos) << texto;
  // The file removes itself after the cd, so a relative path would miss it.
  EXPECT_NE(texto.find("\nrm -f '/home/q/www/tmp/l.bat'\n"), std::string::npos) << texto;
}

// Runs a command file through /bin/sh with a stand-in interpreter that
// records, NUL-separated, the variables it received; the values must come
// back byte for byte, and nothing in them may run.
TEST(TextoComando, ValuesReachTheInterpreterAsData) {
  fs::path dir = fs::path(testing::TempDir()) / "comando_plan_datos";
  // Leftovers from an earlier run are cleared so that they cannot satisfy the checks.
  fs::remove_all(dir);
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "web" / "scripts");
  fs::create_directories(dir / "web" / "tmp");
  platform::Env& env = *platform::PosixEnv();
  std::string registro = (dir / "registro").string();
  std::string trampa = (dir / "trampa").string();
  std::string php_falso = "#!/bin/sh\n{\n";
  for (const char* v : {"QELINI", "QELPERFIL", "DOZOVI", "QELEMPRESA", "NOMBRE", "DESCRIPCION",
                        "COLA", "PROGRAMA"}) {
    // Each line prints, for example, DOZOVI=<value> and then a NUL. NUL separates the records
    // because the values themselves contain newlines.
    php_falso += std::string("printf '%s=%s\\0' ") + v + " \"$" + v + "\"\n";
  }
  // The working directory and arguments prove the cd and the runner's command line. Everything
  // inside the braces goes to the record file.
  php_falso += "printf 'PWD=%s\\0ARGS=%s\\0' \"$(pwd)\" \"$*\"\n} > '" + registro + "'\n";
  ASSERT_TRUE(env.WriteFile((dir / "bin" / "php").string(), php_falso));
  // owner_all makes the fake interpreter executable.
  fs::permissions(dir / "bin" / "php", fs::perms::owner_all);

  // A quote, command substitution with $() and with backticks, a quote break followed by a
  // command, shell metacharacters with a newline, an empty value, blanks and a lone quote.
  const std::string hostil[] = {
      "it's",
      "$(touch " + trampa + ")",
      "`touch " + trampa + "`",
      "'; touch " + trampa + "; '",
      "a\nb\"c\\d $HOME ${PATH} * ? [x] ~ & | ; < > #",
      "",
      "  espacios  ",
      "'",
  };
  // hostil[5] is an empty PROGRAMA, which is still exported, because only QELINI and QELPERFIL are
  // left out when empty. hostil[6] and hostil[7] go in as QELINI and QELPERFIL.
  DatosPlan plan{hostil[0], hostil[1], hostil[2], hostil[3], hostil[4], hostil[5]};
  EntornoPhp php{(dir / "web").string(), (dir / "bin").string(), "scripts"};
  std::string ruta = (dir / "web" / "tmp" / "lanza_x_1_1.bat").string();
  ASSERT_TRUE(env.WriteFile(ruta, texto_comando(plan, php, hostil[6], hostil[7], ruta, "/")));

  // A status of 0 means the file's closing exit $estado passed on the fake php's success.
  EXPECT_EQ(env.RunArgv({"/bin/sh", ruta}), 0);

  std::string crudo;
  ASSERT_TRUE(env.ReadFile(registro, &crudo));
  std::map<std::string, std::string> vars;
  // Each record is split at its first '=', since the names contain none.
  for (size_t i = 0; i < crudo.size();) {
    size_t fin = crudo.find('\0', i);
    ASSERT_NE(fin, std::string::npos);
    std::string par = crudo.substr(i, fin - i);
    size_t igual = par.find('=');
    vars[par.substr(0, igual)] = par.substr(igual + 1);
    i = fin + 1;
  }
  EXPECT_EQ(vars["DOZOVI"], hostil[0]);
  EXPECT_EQ(vars["QELEMPRESA"], hostil[1]);
  EXPECT_EQ(vars["NOMBRE"], hostil[2]);
  EXPECT_EQ(vars["DESCRIPCION"], hostil[3]);
  EXPECT_EQ(vars["COLA"], hostil[4]);
  EXPECT_EQ(vars["PROGRAMA"], hostil[5]);
  EXPECT_EQ(vars["QELINI"], hostil[6]);
  EXPECT_EQ(vars["QELPERFIL"], hostil[7]);
  EXPECT_EQ(vars["PWD"], (dir / "web" / "scripts").string());
  EXPECT_EQ(vars["ARGS"], "xw_runplani.php");
  // Any substitution that ran would have created the trap file.
  EXPECT_FALSE(fs::exists(trampa)) << "a value ran as a command";
  EXPECT_FALSE(fs::exists(ruta)) << "the command file did not remove itself";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qel::scheduler
