/*
 * Checks borrar_tmp and copia_seguridad against real files in the fixture's work directory. Each
 * test builds a tree with Crea, points WWW_ROOT and settings().stemp at it and runs the function.
 * It then compares the files left, as listed by Ficheros, with the expected set. It also checks
 * the service log, the xw_logmto rows and the console output that PruebaConBase collects. The
 * cases cover hidden files, pending PDF jobs, missing or unset directories, the directory the
 * process starts in, and backup commands that succeed or fail.
 */
#include "maintenance/limpieza.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/settings.h"
#include "maintenance/prueba_bd.h"

namespace qel::maintenance {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The parent directories are made first, so nested paths such as a/b/c.pdf need a single call.
// Each file gets one byte.
void Crea(const fs::path& fichero) {
  fs::create_directories(fichero.parent_path());
  std::ofstream(fichero) << "x";
}

// Every file (not directory) under `dir`, relative to it.
std::set<std::string> Ficheros(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Directories are left out, so a tree whose files are all gone compares equal to an empty set
    // even though borrar_tmp keeps its directories.
    if (!e.is_directory()) out.insert(fs::relative(e.path(), dir).string());
  }
  return out;
}

class LimpiezaTest : public prueba::PruebaConBase {};

TEST_F(LimpiezaTest, BorrarTmpEmptiesBothTemporaryDirectories) {
  fs::path web_tmp = Trabajo("www/tmp");
  fs::path temp = frame::settings().stemp;
  // pdftk/7.bat with its marker is a pending job, yet with the default kBorra it goes too. Only
  // the dot-named files are expected to stay.
  for (const char* f : {"3.bat", ".oculto", "pdftk/7.bat", "pdftk/7.bat.ya", "pdftk/.oculto",
                        "a/b/c.pdf"}) {
    Crea(web_tmp / f);
  }
  for (const char* f : {"t.txt", ".h", "sub/u.txt", "sub/.h2"}) Crea(temp / f);
  vars_.Set("WWW_ROOT", Trabajo("www"));

  borrar_tmp();

  // Hidden files of the web temporary directory stay; every directory stays.
  EXPECT_EQ(Ficheros(web_tmp), (std::set<std::string>{".oculto", "pdftk/.oculto"}));
  EXPECT_TRUE(fs::is_directory(web_tmp / "a/b"));
  EXPECT_THAT(Ficheros(temp), IsEmpty());
  EXPECT_TRUE(fs::is_directory(temp / "sub"));
  // borrar_tmp leaves the process in the web temporary directory. canonical resolves any link in
  // the work path before the comparison.
  EXPECT_EQ(fs::current_path(), fs::canonical(web_tmp));
  EXPECT_THAT(LogMto(), ElementsAre("Borrado tmp|Iniciado el borrado tmp/temp"));
  std::string web = web_tmp.string(), t = temp.string();
  EXPECT_THAT(LineasLog(),
              ElementsAre("Inicio borrar_tmp --------------------------------------------",
                          "ejecuta: chdir " + web, "ejecuta: del " + web + "/*.* /s /q",
                          "stemp: " + t, "ejecuta: del " + t + "/*.* /s /q",
                          "ejecuta: del " + t + "/*.* /s /q /A:H", "Sale de borrar_tmp"));
}

// The mail loop's clean-up runs while the PDF service may be running: a job
// whose command file and marker are both there is not done yet.
TEST_F(LimpiezaTest, BorrarTmpCanSparePendingPdfJobs) {
  fs::path web_tmp = Trabajo("www/tmp");
  // Only job 7 has both its command file and its marker under pdftk. Job 8 lacks the marker, 9
  // lacks the command file and 7.bat.ya.log ends in neither suffix. The otro files and lanza_1.bat
  // lie outside pdftk, so all of these go.
  for (const char* f : {"pdftk/7.bat", "pdftk/7.bat.ya", "pdftk/8.bat", "pdftk/9.bat.ya",
                        "pdftk/7.bat.ya.log", "otro/7.bat", "otro/7.bat.ya", "lanza_1.bat"}) {
    Crea(web_tmp / f);
  }
  vars_.Set("WWW_ROOT", Trabajo("www"));

  borrar_tmp(TrabajosPdf::kConserva);

  EXPECT_EQ(Ficheros(web_tmp), (std::set<std::string>{"pdftk/7.bat", "pdftk/7.bat.ya"}));
}

TEST_F(LimpiezaTest, BorrarTmpReportsMissingDirectoriesAndGoesOn) {
  frame::settings().nivel_traza = 2;
  // Neither nada/tmp nor notemp exists. The chdir fails and no del is issued for the web
  // directory, while the missing stemp reports error 1. The run still reaches its last log line.
  vars_.Set("WWW_ROOT", Trabajo("nada"));
  frame::settings().stemp = Trabajo("notemp");
  fs::path antes = fs::current_path();

  borrar_tmp();

  // A failed chdir leaves the current directory where it was.
  EXPECT_EQ(fs::current_path(), antes);
  EXPECT_THAT(fake_.out(), HasSubstr("Cambio directorio (-1) [" + Trabajo("nada/tmp") + "]\n"));
  EXPECT_THAT(fake_.out(), Not(HasSubstr("del " + Trabajo("nada"))));
  EXPECT_THAT(fake_.out(),
              HasSubstr("Error borrado (1) [del " + Trabajo("notemp") + "/*.* /s /q]\n"));
  EXPECT_THAT(LineasLog(), Contains("Sale de borrar_tmp"));
  EXPECT_THAT(LogMto(), ElementsAre("Borrado tmp|Iniciado el borrado tmp/temp"));
}

TEST_F(LimpiezaTest, BorrarTmpWithoutTemporaryDirectoryLeavesItAlone) {
  fs::create_directories(Trabajo("www/tmp"));
  vars_.Set("WWW_ROOT", Trabajo("www"));
  frame::settings().stemp = "";

  borrar_tmp();

  auto lineas = LineasLog();
  // With stemp empty its value is still logged, but neither del for it runs.
  EXPECT_THAT(lineas, Contains("stemp: "));
  EXPECT_THAT(lineas, Not(Contains(HasSubstr("/A:H"))));
}

// Whatever is missing or unset, the clean-up never falls back on the
// directory the service was started from.
TEST_F(LimpiezaTest, BorrarTmpNeverDeletesInTheStartDirectory) {
  struct Caso {
    const char* www;    // web root, relative to the work directory
    const char* stemp;  // likewise; null: empty
  } casos[] = {
      {"nada", "temp"},  // no web temporary directory
      {"www", nullptr},  // no temporary directory
      {"www", "notemp"}, // a temporary directory that does not exist
      {"nada", nullptr},
  };
  fs::create_directories(Trabajo("www/tmp"));
  fs::path inicio = Trabajo("inicio");
  // Each case recreates the files and starts from inicio. Any deletion that fell back on the
  // current directory would therefore show up as a missing file.
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.www) + " " + (c.stemp ? c.stemp : "-"));
    for (const char* f : {"a.txt", ".oculto", "sub/b.txt"}) Crea(inicio / f);
    fs::current_path(inicio);
    vars_.Set("WWW_ROOT", Trabajo(c.www));
    frame::settings().stemp = c.stemp ? Trabajo(c.stemp) : "";

    borrar_tmp();

    EXPECT_EQ(Ficheros(inicio), (std::set<std::string>{".oculto", "a.txt", "sub/b.txt"}));
  }
}

TEST_F(LimpiezaTest, CopiaSeguridadRunsTheCommandBetweenItsTwoRows) {
  struct Caso {
    const char* cmdcopia;  // null: unset
    bool corre;         // the command ran, with its two rows
    const char* linea;  // expected in the service log, or null
  } casos[] = {
      {nullptr, false, nullptr},
      {"echo 'la copia' > copia.txt", true, nullptr},
      {"exit 3 || echo 'la copia' > copia.txt", true,
       "Copia seguridad: CMDCOPIA termina con estado 3"},
  };
  fs::current_path(Trabajo());
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.cmdcopia ? c.cmdcopia : "unset");
    // Each case restarts the shared database, so only this call's xw_logmto rows are checked.
    prueba::BaseCompartida::Get().Reinicia();
    fs::remove(Trabajo("copia.txt"));
    if (c.cmdcopia) {
      vars_.Set("CMDCOPIA", c.cmdcopia);
    } else {
      vars_.Set("CMDCOPIA", std::nullopt);
    }

    copia_seguridad();

    // copia.txt exists only for the command that succeeds, because exit 3 ends the shell before
    // the echo can run.
    EXPECT_EQ(fs::exists(Trabajo("copia.txt")), c.corre && !c.linea);
    if (c.corre) {
      EXPECT_THAT(LogMto(), ElementsAre("Copia seguridad|Inicio copia",
                                        "Copia seguridad|Final copia"));
    } else {
      EXPECT_THAT(LogMto(), IsEmpty());
    }
    if (c.linea) {
      EXPECT_THAT(LineasLog(), Contains(c.linea));
    }
  }
  // A zero exit status is never written to the service log.
  EXPECT_THAT(LineasLog(), Not(Contains(HasSubstr("estado 0"))));
}

}  // namespace
}  // namespace qel::maintenance
