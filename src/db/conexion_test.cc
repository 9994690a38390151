/*
 * Exercises conecta_bd against a SQLite test database, with a fake environment that turns every
 * process exit into a caught platform::ExitRequested and keeps all console output for inspection.
 * Each test sets environment variables, calls conecta_bd through Conecta, then checks the exit
 * status, the trace text, the login names and the three global handles. Cierra must run before the
 * next conecta_bd in the same test, because the handles and login are process globals. The
 * password scrambling pair is tested on its own at the end.
 */
#include "db/conexion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/consulta.h"
#include "db/sqlite_backend.h"
#include "db/testing.h"
#include "frame/settings.h"
#include "platform/fake_env.h"
#include "platform/testing.h"

namespace qel::db {
namespace {

using frame::settings;
using platform::ScopedVars;

// The pid is fixed at 4120 so that the database error file has a known name, error_4120.txt, under
// the test's temporary directory.
class ConexionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Install();
    settings() = {};
    settings().stemp = temp_.path();
    settings().pid = 4120;
    // All five variables are cleared first, so values from the running environment cannot reach
    // conecta_bd; then only the two required ones are set.
    for (const char* v : {"SERVIDOR", "NOMBREBD", "USERBD", "PASSWD", "PASSWDE"}) {
      vars_.Set(v, std::nullopt);
    }
    vars_.Set("SERVIDOR", base_->servidor());
    vars_.Set("NOMBREBD", base_->nombrebd());
  }
  void TearDown() override {
    Cierra();
    // Turns sp_dboption back on, since SinSpDboptionElArranqueSigue turns it off for its backend.
    sqlite::pon_sp_dboption(true);
    settings() = {};
  }

  // Closes every handle, frees the login and clears the session flag, so that a loop of cases can
  // call conecta_bd again from a clean start.
  void Cierra() {
    for (DbProcess** h : {&dbproc, &dbproc2, &dbproc3}) {
      dbclose(*h);
      *h = nullptr;
    }
    dbloginfree(login);
    login = nullptr;
    settings().sesion_abierta = false;
  }

  // Runs conecta_bd: the exit status it ended with, or -1 when it returned.
  int Conecta() {
    try {
      conecta_bd();
    } catch (const platform::ExitRequested& e) {
      return e.status;
    }
    return -1;
  }

  std::string Salidas() const { return env_.out(); }

  platform::TempDir temp_;
  platform::FakeEnv env_;
  ScopedVars vars_{{"SERVIDOR", "NOMBREBD", "USERBD", "PASSWD", "PASSWDE"}};
  std::unique_ptr<testing::BaseDePrueba> base_ = testing::CreaBaseSqlite();
};

// Whitespace-only counts as missing: "  \r\n" and " " end the process with status 1 and the same
// message as an unset variable, and no connection is left in dbproc.
TEST_F(ConexionTest, SinServidorONombreNoHayConexion) {
  struct Caso {
    const char* variable;
    std::optional<std::string> valor;
  };
  const Caso casos[] = {
      {"SERVIDOR", std::nullopt},
      {"SERVIDOR", "  \r\n"},
      {"NOMBREBD", std::nullopt},
      {"NOMBREBD", " "},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.variable + std::string("=") + c.valor.value_or("<unset>"));
    ScopedVars una({c.variable});
    una.Set(c.variable, c.valor);
    env_.ClearOutput();
    EXPECT_EQ(Conecta(), 1);
    EXPECT_EQ(Salidas(),
              "Conexion DBLIB a SQL-SERVER.\nInformar correctamente SERVIDOR, NOMBREBD.\n");
    EXPECT_TRUE(settings().sesion_abierta);
    EXPECT_EQ(dbproc, nullptr);
    Cierra();
  }
}

// The trailing blanks and CR/LF on SERVIDOR are trimmed before they reach the trace. With no
// USERBD the user is "sa", and an empty password prints "-P " with nothing after it. There is one
// "use" per connection, then a single sp_dboption.
TEST_F(ConexionTest, TresConexionesConfiguradasConSuTraza) {
  settings().nivel_traza = 1;
  const std::string servidor = base_->servidor();
  vars_.Set("SERVIDOR", servidor + "  \r\n");
  ASSERT_EQ(Conecta(), -1);
  EXPECT_EQ(Salidas(),
            "Inicio dblogin B.D. Servidor=(" + servidor +
                ")  Nombrebd=(prueba)\n"
                "-U sa\n"
                "-P \n"
                "-S " +
                servidor +
                "\n"
                "Inicio dbopen\n"
                "Tras dbopen\n"
                "Ejecuta: rc=1 [use prueba]\n"
                "Ejecuta: rc=1 [use prueba]\n"
                "Ejecuta: rc=1 [use prueba]\n"
                "Ejecuta: rc=1 [sp_dboption 'prueba', 'select into/bulkcopy', 'true']\n");
  EXPECT_TRUE(settings().sesion_abierta);
  EXPECT_STREQ(dbgetlname(login, kDbSetUser), "sa");
  EXPECT_STREQ(dbgetlname(login, kDbSetApp), "QELDIS");
  EXPECT_STREQ(dbgetlname(login, kDbSetPwd), "");
  ASSERT_NE(dbproc, nullptr);
  ASSERT_NE(dbproc2, nullptr);
  ASSERT_NE(dbproc3, nullptr);

  // Each connection is in the database on its own.
  for (DbProcess* h : {dbproc, dbproc2, dbproc3}) {
    sentencia = "select count(*) as conta from sysobjects (nolock) where type = 'U'";
    ASSERT_EQ(ejecuta_sentencia(h), kSucceed);
    EXPECT_EQ(lee_valor_unico(h), 0);
  }
}

// A non-empty PASSWDE wins over PASSWD, an empty or unset one falls back to PASSWD, and with
// neither set the password is empty. Any non-empty password is traced as eight asterisks, whatever
// its length.
TEST_F(ConexionTest, UsuarioYClaveDelEntorno) {
  struct Caso {
    std::optional<std::string> passwde, passwd;
    std::string clave, traza;
  };
  const Caso casos[] = {
      {cifra_clave("Secreto 1\xc3\xb1"), "otra", "Secreto 1\xc3\xb1", "-P ********\n"},
      {std::nullopt, "clara", "clara", "-P ********\n"},
      {"", "clara", "clara", "-P ********\n"},
      {std::nullopt, std::nullopt, "", "-P \n"},
  };
  settings().nivel_traza = 1;
  vars_.Set("USERBD", "qeluser");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.clave);
    vars_.Set("PASSWDE", c.passwde);
    vars_.Set("PASSWD", c.passwd);
    env_.ClearOutput();
    ASSERT_EQ(Conecta(), -1);
    EXPECT_EQ(dbgetlname(login, kDbSetPwd), c.clave);
    EXPECT_EQ(dbgetlname(login, kDbSetUser), std::string("qeluser"));
    EXPECT_NE(Salidas().find("-U qeluser\n" + c.traza), std::string::npos) << Salidas();
    // The password itself never shows.
    if (!c.clave.empty()) {
      EXPECT_EQ(Salidas().find(c.clave), std::string::npos);
    }
    Cierra();
  }
}

// How long a FreeTDS server may keep the service waiting: never for ever.
TEST_F(ConexionTest, EsperasDelServidor) {
  struct Caso {
    std::optional<std::string> login, consulta;
    int segundos_login, segundos_consulta;
  };
  // An unset variable gives 30 login seconds and 1800 query seconds. " 60" with a leading blank is
  // accepted. Zero, a negative, a word or an empty value each fall back to the default.
  const Caso casos[] = {
      {std::nullopt, std::nullopt, 30, 1800},
      {"5", " 60", 5, 60},
      {"0", "-1", 30, 1800},
      {"veinte", "", 30, 1800},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.login.value_or("<unset>"));
    vars_.Set("BDLOGINSEG", c.login);
    vars_.Set("BDQUERYSEG", c.consulta);
    ASSERT_EQ(Conecta(), -1);
    EXPECT_EQ(dbgetlogintime(), c.segundos_login);
    EXPECT_EQ(dbgettime(), c.segundos_consulta);
    Cierra();
  }
}

TEST(DescifraClaveTest, Casos) {
  struct Caso {
    const char* cifrada;
    std::string clave;
  };
  const Caso casos[] = {
      {"", ""},      {"35", "5"},  // a digit byte stays as it is
      {"61", "V"},                 // 0x61 ^ '7'
      {"4A", "w"},                 // upper-case digits count as 0: 0x40 ^ '7'
      {"616", "VW"},               // odd length: the last digit times 16
      {"zz", "7"},                 // nothing valid: 0 ^ '7'
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.cifrada);
    EXPECT_EQ(descifra_clave(c.cifrada), c.clave);
  }
  // The round trip must hold for spaces, quotes, shell characters and non-ASCII bytes.
  for (std::string clave : {"sa", "P@ss w0rd!", "\xc3\xa1rbol 2026", "'\";$(x)"}) {
    EXPECT_EQ(descifra_clave(cifra_clave(clave)), clave);
  }
  // Pins the exact output of one value, so a change to the encoding shows even when the round trip
  // still holds.
  EXPECT_EQ(cifra_clave("a1"), "5631");
}

TEST_F(ConexionTest, FormatoDeFechaDeCadaConexion) {
  struct Caso {
    const char* formato;
    const char* sentencia;
  };
  // Only the upper-case "AAAAMMDD" selects ymd; the same letters in lower case get dmy, like any
  // other format.
  const Caso casos[] = {
      {"AAAAMMDD", "set dateformat ymd"},
      {"aaaammdd", "set dateformat dmy"},
      {"DDMMAAAA", "set dateformat dmy"},
  };
  settings().nivel_traza = 2;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.formato);
    settings().formato_fecha = c.formato;
    env_.ClearOutput();
    ASSERT_EQ(Conecta(), -1);
    std::string linea = std::string("Ejecuta: rc=1 [") + c.sentencia + "]\n";
    size_t veces = 0;
    // Counts every occurrence of the line; the count must be 3, one per connection.
    for (size_t p = Salidas().find(linea); p != std::string::npos;
         p = Salidas().find(linea, p + 1)) {
      ++veces;
    }
    EXPECT_EQ(veces, 3u) << Salidas();
    Cierra();
  }
}

// SQL Server 2012 and later have no sp_dboption: start-up goes on, but a
// missing procedure anywhere else still ends the process.
TEST_F(ConexionTest, SinSpDboptionElArranqueSigue) {
  // With the procedure missing, start-up sees rc=2, leaves no error file, and clears the tolerance
  // flag afterwards.
  sqlite::pon_sp_dboption(false);
  ASSERT_EQ(Conecta(), -1);
  EXPECT_NE(
      Salidas().find("Ejecuta: rc=2 [sp_dboption 'prueba', 'select into/bulkcopy', 'true']\n"),
      std::string::npos)
      << Salidas();
  EXPECT_FALSE(platform::ReadTestFile(temp_ / "error_4120.txt").has_value());
  EXPECT_FALSE(tolera_procedimiento_ausente);

  // After start-up the same sp_dboption statement, like any other unknown procedure, ends the
  // process with status 1 and writes message 2812 to the error file.
  for (const char* sql :
       {"sp_dboption 'prueba', 'select into/bulkcopy', 'true'", "exec sp_otro 1"}) {
    SCOPED_TRACE(sql);
    sentencia = sql;
    int estado = -1;
    try {
      ejecuta_sentencia(dbproc);
    } catch (const platform::ExitRequested& e) {
      estado = e.status;
    }
    EXPECT_EQ(estado, 1);
    EXPECT_NE(platform::ReadTestFile(temp_ / "error_4120.txt")
                  .value_or("")
                  .find("Mensaje No.: 2812, Estado Msg.: 1, Severidad Msg.: 16\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace qel::db
