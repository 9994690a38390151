/*
 * Tests the site check end to end on a site built in a temporary directory. SetUp creates the
 * directories, an SQLite database from the installed schema, an environment file and the PDFTK
 * unit's settings. comprueba_sitio then writes those files and runs the check, whose console
 * output the fake environment captures. One test expects a clean pass with secrets masked, and the
 * other breaks the site one way per case and compares its FALLO lines, in order, with expected
 * prefixes.
 */
#include "tools/comprueba/comprobacion.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "frame/settings.h"
#include "platform/fake_env.h"
#include "platform/testing.h"

namespace qel::comprueba {
namespace {

using platform::JoinPath;
using platform::MakeTestDir;
using platform::WriteTestFile;

// Runs a whole SQL script on the database file. The error text is copied before sqlite3_free so
// that the assertion, made after the handle is closed, can still show it.
void sql(const std::string& bd, const std::string& texto) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(bd.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  int rc = sqlite3_exec(db, texto.c_str(), nullptr, nullptr, &error);
  std::string mensaje = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << mensaje;
}

// Pads the name with blanks to ten characters: "NOMBREBD" and "QELDIS" give "NOMBREBD  QELDIS\n".
// A name longer than ten characters would be cut by resize.
std::string linea_entorno(const std::string& nombre, const std::string& valor) {
  std::string l = nombre;
  l.resize(10, ' ');
  return l + valor + "\n";
}

// Splits at newlines and keeps the lines that begin with inicio, without their newline. A last
// line with no newline still counts, and empty text gives no lines.
std::vector<std::string> lineas_con(const std::string& texto, const std::string& inicio) {
  std::vector<std::string> lineas;
  size_t i = 0;
  while (i < texto.size()) {
    size_t f = texto.find('\n', i);
    if (f == std::string::npos) f = texto.size();
    std::string l = texto.substr(i, f - i);
    if (l.starts_with(inicio)) lineas.push_back(l);
    i = f + 1;
  }
  return lineas;
}

// A site as qelpdftk-base prepares it, on the embedded engine, with the
// unit settings of its PDFTK mode.
class ComprobacionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.Install();
    frame::settings() = {};
    // Unsets every variable the check or the unit's settings may export, so that values from one
    // case never reach the next.
    for (const char* v : kVariables) vars_.Set(v, std::nullopt);
    peticion_ = {};
    sin_texto_ = false;
    base_ = dir_ / "base";
    www_ = dir_ / "www";
    bd_ = dir_ / "bd";
    temp_ = JoinPath(base_, "qeldis/tmp/pdftk");
    for (const std::string& d : {JoinPath(base_, "basico"), JoinPath(base_, "qeldis/log"), temp_,
                                 JoinPath(www_, "tmp/pdftk"), bd_}) {
      MakeTestDir(d);
    }
    std::string esquema;
    ASSERT_TRUE(fake_.ReadFile(std::string(QEL_SOURCE_DIR) + "/schema/sqlite.sql", &esquema));
    sql(JoinPath(bd_, "QELDIS.db"), esquema);
    entorno_ = linea_entorno("SERVIDOR", "sqlite:" + bd_) + linea_entorno("NOMBREBD", "QELDIS") +
               linea_entorno("WWW_ROOT", www_) + linea_entorno("PASSWDE", "5a5b5c5d");
    peticion_.parametros = {"BASE" + base_, "PDFTK"};
    peticion_.conf = dir_ / "sitio-pdftk.conf";
    // ESCRITURA names the web root and the database directory, separated by a colon. Without the
    // web root, the check reports www/tmp and www/tmp/pdftk as not covered.
    unidad_ = "BASE=\"" + base_ + "\"\nMODO=PDFTK\nHINI=0700\nHFIN=2200\nTEMP=\"" + temp_ +
              "\"\nPARAMETROS=\nESCRITURA=\"" + www_ + ":" + bd_ + "\"\n";
  }
  void TearDown() override { frame::settings() = {}; }

  // Writes the files only now, so edits a case makes to entorno_ or unidad_ after SetUp take
  // effect. When sin_texto_ is set, texto_conf stays empty, as when the unit file cannot be read.
  // Clearing the output leaves out() holding this run alone.
  int comprueba_sitio() {
    WriteTestFile(JoinPath(base_, "basico/entorno.ini"), entorno_);
    WriteTestFile(peticion_.conf, unidad_);
    if (!sin_texto_) peticion_.texto_conf = unidad_;
    fake_.ClearOutput();
    return comprueba(peticion_);
  }

  platform::TempDir dir_;
  platform::FakeEnv fake_;
  // Whatever the check or the unit's settings put into the environment.
  static constexpr const char* kVariables[] = {
      "SERVIDOR", "NOMBREBD", "PASSWDE", "PASSWD", "USERBD", "WWW_ROOT", "TEMP", "TMP", "NOLOG",
      "BDLOGINSEG", "BASE", "MODO", "HINI", "HFIN", "PARAMETROS", "ESCRITURA", "SMTP_SERVIDOR",
      "SMTP_CLAVE"};
  platform::ScopedVars vars_{{std::begin(kVariables), std::end(kVariables)}};
  std::string base_, www_, bd_, temp_;
  std::string entorno_;
  std::string unidad_;
  bool sin_texto_ = false;
  Peticion peticion_;
};

TEST_F(ComprobacionTest, SitioCorrectoSinMostrarClaves) {
  unidad_ += "SMTP_CLAVE=\"clave de la unidad\"\n";
  ASSERT_EQ(comprueba_sitio(), 0) << fake_.out();
  const std::string& out = fake_.out();
  EXPECT_EQ(lineas_con(out, "FALLO"), std::vector<std::string>{});
  for (const char* linea :
       {"  SMTP_CLAVE=********\n", "  PASSWDE=********\n", "  WWW_ROOT=", "OK    TEMP " ,
        "OK    tablas: las 27 de la aplicacion y del servicio\n",
        "OK    escritura en la base de datos (xw_logmto)\n",
        "OK    rutas de escritura de la unidad", "todo correcto: "}) {
    EXPECT_NE(out.find(linea), std::string::npos) << linea << "\n" << out;
  }
  // The raw SMTP_CLAVE and PASSWDE values must appear nowhere in the output, not just be masked on
  // their own lines.
  EXPECT_EQ(out.find("clave de la unidad"), std::string::npos) << out;
  EXPECT_EQ(out.find("5a5b5c5d"), std::string::npos) << out;
  // TEMP came from the unit's settings.
  EXPECT_NE(out.find("OK    TEMP " + temp_ + ": se puede escribir\n"), std::string::npos) << out;
}

TEST_F(ComprobacionTest, CadaFalloConSuMotivo) {
  struct Caso {
    const char* nombre;
    std::function<void()> estropea;
    std::vector<std::string> fallos;  // the beginning of every FALLO line, in order
  };
  const Caso casos[] = {
      {"linea larga", [&] { entorno_ += linea_entorno("X", std::string(600, 'x')); },
       {"FALLO fichero de entorno " + JoinPath(base_, "basico/entorno.ini") +
        ": entorno: linea 5 de"}},
      {"sin entorno.ini",
       [&] {
         // Points the check at basico/otro.ini, which does not exist. With WWW_ROOT given by the
         // unit instead, the expected failures are only the missing file and the database's
         // missing server and name.
         peticion_.parametros.push_back("ENTOotro.ini");
         unidad_ += "WWW_ROOT=" + www_ + "\n";
       },
       {"FALLO fichero de entorno " + JoinPath(base_, "basico/otro.ini") + ": no existe",
        "FALLO base de datos: falta SERVIDOR o NOMBREBD"}},
      {"TEMP que no existe",
       [&] { unidad_ += "TEMP=\"" + dir_ / "no-hay" + "\"\n"; },
       {"FALLO TEMP " + dir_ / "no-hay" + ": no existe"}},
      {"sin tabla", [&] { sql(JoinPath(bd_, "QELDIS.db"), "drop table xq_reclamo"); },
       {"FALLO tablas: faltan xq_reclamo"}},
      {"sin la tabla escrita", [&] { sql(JoinPath(bd_, "QELDIS.db"), "drop table xw_logmto"); },
       {"FALLO tablas: faltan xw_logmto"}},
      {"base de datos de otro nombre", [&] { peticion_.parametros.push_back("NOMBREBDOtra"); },
       {"FALLO base de datos Otra en sqlite:" + bd_ + ": mensaje 911"}},
      {"ESCRITURA sin la raiz web", [&] { unidad_ += "ESCRITURA=\"" + bd_ + "\"\n"; },
       {"FALLO rutas de escritura de la unidad (BASE, TEMP, ESCRITURA): no cubren " + www_ +
        "/tmp, " + www_ + "/tmp/pdftk"}},
      {"unidad de otra base", [&] { unidad_ += "BASE=/srv/otra\n"; },
       {"FALLO ajustes de la unidad " + peticion_.conf + ": BASE es /srv/otra, no " + base_,
        "FALLO rutas de escritura"}},
      {"unidad ilegible", [&] { sin_texto_ = true; },
       {"FALLO ajustes de la unidad " + peticion_.conf + ": no se pueden leer"}},
      {"hora mal escrita", [&] { unidad_ += "HFIN=2400\n"; },
       {"FALLO ajustes de la unidad " + peticion_.conf + ": HINI y HFIN deben ser hhmm"}},
      {"parametro que el servicio rechaza", [&] { unidad_ += "PARAMETROS=NOMBRE=x\n"; },
       {"FALLO parametros: parametro incorrecto (NOMBRE=x)"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The whole table runs inside one test, so SetUp and TearDown are called by hand to rebuild
    // the site before each case.
    SetUp();
    c.estropea();
    EXPECT_EQ(comprueba_sitio(), 1) << fake_.out();
    std::vector<std::string> fallos = lineas_con(fake_.out(), "FALLO");
    // The counts must match first so that indexing c.fallos below stays in range. Each FALLO line
    // only has to begin with its expected text.
    ASSERT_EQ(fallos.size(), c.fallos.size()) << fake_.out();
    for (size_t i = 0; i < fallos.size(); ++i) {
      EXPECT_TRUE(fallos[i].starts_with(c.fallos[i])) << fallos[i] << "\n" << fake_.out();
    }
    // Any failure must also produce the closing summary line.
    EXPECT_NE(fake_.out().find(" comprobaciones con FALLO\n"), std::string::npos) << fake_.out();
    TearDown();
  }
}

}  // namespace
}  // namespace qel::comprueba
