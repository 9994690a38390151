// The DB-Library layer against a real database, once per backend.
#include "db/capa_test.h"

#include <cstdio>
#include <string>

#include "frame/consola.h"
#include "frame/settings.h"

namespace qel::db {

using frame::strprintf;

// Every test starts from fresh settings and from zeroed clave_duplicada and sentencia, which are
// globals that another test may have changed. The handlers are installed before the backend's
// database is created, and the one login (user sa, application QELDIS, TDS 7.4) serves every
// connection Abre opens.
void CapaDbTest::SetUp() {
  env_.Install();
  frame::settings() = {};
  frame::settings().stemp = temp_.path();
  // Kept equal to the 4120 in the error_4120.txt name that FicheroError reads.
  frame::settings().pid = 4120;
  clave_duplicada = 0;
  sentencia.clear();
  dberrhandle(err_handler);
  dbmsghandle(msg_handler);
  base_ = GetParam().crea();
  login_ = dblogin();
  dbsetlname(login_, "sa", kDbSetUser);
  dbsetlname(login_, "QELDIS", kDbSetApp);
  dbsetlversion(login_, kDbVersion74);
}

// Closes every handle Abre recorded before freeing the login they were opened with, then resets
// the settings and the duplicate-key count for the next test.
void CapaDbTest::TearDown() {
  for (DbProcess* h : abiertas_) dbclose(h);
  dbloginfree(login_);
  frame::settings() = {};
  clave_duplicada = 0;
}

// Gives null, with a nonfatal test failure, when dbopen fails. Otherwise the handle is recorded
// for TearDown, given a text size of INT_MAX so long text columns come back whole, and switched
// into the backend's own database.
DbProcess* CapaDbTest::Abre() {
  DbProcess* h = dbopen(login_, base_->servidor().c_str());
  EXPECT_NE(h, nullptr);
  if (!h) return nullptr;
  abiertas_.push_back(h);
  dbsetopt(h, kDbTextSize, "2147483647");
  EXPECT_EQ(Ejecuta(h, "use " + base_->nombrebd()), kSucceed);
  return h;
}

int CapaDbTest::Ejecuta(DbProcess* h, const std::string& sql) {
  // ejecuta_sentencia runs the global sentencia, not an argument, so it is assigned first; error
  // reports then carry this statement.
  sentencia = sql;
  return ejecuta_sentencia(h);
}

// An empty table when the statement does not succeed. Otherwise recorre_filas calls the lambda
// once per row, and each row copies the first num_columnas entries of ResultColumns.
std::vector<std::vector<std::string>> CapaDbTest::Filas(DbProcess* h, const std::string& sql) {
  std::vector<std::vector<std::string>> filas;
  if (Ejecuta(h, sql) != kSucceed) return filas;
  recorre_filas(h, [&] {
    std::vector<std::string> fila;
    for (int i = 0; i < num_columnas; ++i)
      fila.push_back(ResultColumns[static_cast<size_t>(i)].texto);
    filas.push_back(fila);
  });
  return filas;
}

// The vector starts with one open slot: a positive n appends a piece to it, 0 closes it and opens
// the next, and only a negative n ends the loop. The slot opened after the last value's 0 is then
// dropped. For 4000, 4000, 2000, 0, 0, 0, end, the slots are 10,000 bytes, empty, empty, empty,
// and three values remain.
std::vector<std::string> CapaDbTest::LeeTextos(DbProcess* h, std::vector<int>* trozos) {
  std::vector<std::string> valores(1);
  char buf[4000];
  for (;;) {
    int n = dbreadtext(h, buf, sizeof buf);
    if (trozos) trozos->push_back(n);
    if (n < 0) break;
    if (n == 0) {
      valores.emplace_back();
    } else {
      valores.back().append(buf, static_cast<size_t>(n));
    }
  }
  valores.pop_back();
  dbcancel(h);
  return valores;
}

// Under the fake environment an exit arrives as platform::ExitRequested; -1 stands for f
// returning, so it must not be used as a real status.
int CapaDbTest::Salida(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::ExitRequested& e) {
    return e.status;
  }
  return -1;
}

std::string CapaDbTest::FicheroError() const {
  return platform::ReadTestFile(temp_ / "error_4120.txt").value_or("<none>");
}

namespace {

using Tabla = std::vector<std::vector<std::string>>;

// Text that does not repeat within a chunk, so a misplaced chunk shows.
std::string texto_largo(size_t n) {
  // Letter i is 'a' + (7i + i/26) mod 26: 7 has no common factor with 26, so each run of 26 uses
  // every letter once, and i/26 shifts each run by one. i = 0, 1, 2 give a, h, o; i = 26 gives
  // (182 + 1) mod 26 = 1, 'b'.
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
  return s;
}

TEST_P(CapaDbTest, FilasValoresNulosYFinDeFilas) {
  DbProcess* h = Abre();
  ASSERT_EQ(Ejecuta(h, "create table t (id int primary key, nombre varchar(40), n int)"), kSucceed);
  ASSERT_EQ(Ejecuta(h, "insert into t (id, nombre, n) values (1, 'uno  ', -7)"), kSucceed);
  ASSERT_EQ(Ejecuta(h, "insert into t (id, nombre, n) values (2, NULL, 0)"), kSucceed);
  ASSERT_EQ(Ejecuta(h, "insert into t (id, nombre, n) values (3, '', NULL)"), kSucceed);

  // 'uno  ' reads as 'uno' because Filas strips; NULL in the text and in the int column both read
  // as empty, while 0 stays "0".
  EXPECT_EQ(Filas(h, "select id, nombre, n from t (nolock) where id > 0 order by id"),
            (Tabla{{"1", "uno", "-7"}, {"2", "", "0"}, {"3", "", ""}}));
  // After the last row: no more rows, then no more results.
  EXPECT_EQ(dbnextrow(h), kNoMoreRows);
  EXPECT_EQ(dbresults(h), kNoMoreResults);

  sentencia = "select count(*) as conta from t where nombre is not null";
  ASSERT_EQ(ejecuta_sentencia(h), kSucceed);
  // Rows 1 and 3 count: the empty string of row 3 is not NULL.
  EXPECT_EQ(lee_valor_unico(h), 2);
  // A count whose only row has been read is not pending: the next
  // statement may follow without a cancel.
  EXPECT_EQ(Salida([&] {
              sentencia = "update t set n = 5 where id = 3";
              // Runs inside Salida so that an exit over a pending result would show as a status
              // other than -1.
              EXPECT_EQ(ejecuta_sentencia(h, false), kSucceed);
            }),
            -1);
}

TEST_P(CapaDbTest, ComillasDobladasLleganIntactas) {
  DbProcess* h = Abre();
  ASSERT_EQ(Ejecuta(h, "create table t (id int, nombre varchar(40))"), kSucceed);
  const std::string valor = "O'Brien ''x'' ; (nolock) --";
  // The same literal from dobla_comillas is used to store and to match; the row must read back
  // exactly as valor, with its quotes, semicolon, (nolock) and -- intact.
  ASSERT_EQ(Ejecuta(h, strprintf("insert into t (id, nombre) values (1, '%s')",
                                 dobla_comillas(valor).c_str())),
            kSucceed);
  EXPECT_EQ(Filas(h, strprintf("select nombre from t where nombre = '%s'",
                               dobla_comillas(valor).c_str())),
            (Tabla{{valor}}));
}

// What a caller needs to know that its update found no row, for instance
// a key compared under another type.
TEST_P(CapaDbTest, CuentaDeFilasCambiadas) {
  DbProcess* h = Abre();
  ASSERT_EQ(Ejecuta(h, "create table t (id int, marca varchar(5))"), kSucceed);
  struct Caso {
    const char* sql;
    int cuenta;
  } casos[] = {
      {"insert into t (id, marca) values (1, 'a')", 1},
      {"insert into t (id, marca) select 2, 'b' union all select 3, 'c'", 2},
      {"update t set marca = 'x' where id > 1", 2},
      {"update t set marca = 'x' where id = 99", 0},
      {"delete from t where id = 3", 1},
  };
  for (const Caso& c : casos) {
    ASSERT_EQ(Ejecuta(h, c.sql), kSucceed) << c.sql;
    // dbcount right after each statement: the union inserts two rows, the update with id > 1
    // touches ids 2 and 3, and the one with id 99 none.
    EXPECT_EQ(dbcount(h), c.cuenta) << c.sql;
  }
  // A query's rows, once they have all been read.
  ASSERT_EQ(Ejecuta(h, "select id from t"), kSucceed);
  // The empty loop drains every row; after id 3 was deleted, ids 1 and 2 remain, hence 2.
  while (dbnextrow(h) == kRegRow) {
  }
  EXPECT_EQ(dbcount(h), 2);
}

TEST_P(CapaDbTest, CancelDescartaFilasPendientes) {
  DbProcess* h = Abre();
  ASSERT_EQ(Ejecuta(h, "create table t (id int)"), kSucceed);
  // The inserts' results are not checked; the count below shows all three arrived.
  for (int i = 1; i <= 3; ++i) Ejecuta(h, strprintf("insert into t (id) values (%d)", i));

  ASSERT_EQ(Ejecuta(h, "select id from t order by id"), kSucceed);
  // One row read, two still pending when the cancel comes.
  ASSERT_NE(dbnextrow(h), kNoMoreRows);
  EXPECT_EQ(dbcancel(h), kSucceed);
  // The count of 3 shows the cancel dropped only the pending rows, and the connection takes a new
  // statement.
  EXPECT_EQ(Filas(h, "select count(*) from t"), (Tabla{{"3"}}));

  // Without the cancel, a new statement meets the rows still pending: the
  // library's error, which ends the process.
  ASSERT_EQ(Ejecuta(h, "select id from t order by id"), kSucceed);
  ASSERT_NE(dbnextrow(h), kNoMoreRows);
  sentencia = "delete from t";
  EXPECT_EQ(Salida([&] { ejecuta_sentencia(h, false); }), 1);
  EXPECT_NE(env_.out().find("err_handler: DB-LIBRARY error:\n\t(20019) "), std::string::npos);
  // No system call failed: the report names none.
  EXPECT_EQ(env_.out().find("Operating-system error"), std::string::npos) << env_.out();
}

TEST_P(CapaDbTest, OtraConexionEscribeConFilasPendientes) {
  DbProcess* h1 = Abre();
  DbProcess* h2 = Abre();
  ASSERT_EQ(Ejecuta(h1, "create table t (id int, marca varchar(5))"), kSucceed);
  for (int i = 1; i <= 3; ++i)
    Ejecuta(h1, strprintf("insert into t (id, marca) values (%d, '')", i));

  ASSERT_EQ(Ejecuta(h1, "select id from t order by id"), kSucceed);
  std::vector<std::string> leidos;
  for (int r = dbnextrow(h1); r != kNoMoreRows; r = dbnextrow(h1)) {
    ASSERT_NE(r, kFail);
    // carga_columnas leaves ultima_columna at the last index it filled (2 for three columns, as
    // ConversionDeColumnas checks); it is set to -1 before each row.
    ultima_columna = -1;
    carga_columnas(h1);
    std::string id = ResultColumns[0].texto;
    leidos.push_back(id);
    EXPECT_EQ(Ejecuta(h2, "update t set marca = 'S' where id = " + id), kSucceed);
    // Ids 10, 20 and 30 are added during the scan; leidos ending at three shows h1's pending
    // result does not take them in.
    EXPECT_EQ(Ejecuta(h2, "insert into t (id, marca) values (" + id + "0, 'N')"), kSucceed);
  }
  EXPECT_EQ(leidos.size(), 3u);
  EXPECT_EQ(Filas(h1, "select count(*) from t where marca = 'S'"), (Tabla{{"3"}}));
}

TEST_P(CapaDbTest, TextoEImagenEnTrozos) {
  DbProcess* h = Abre();
  ASSERT_EQ(Ejecuta(h, "create table t (id int, texto text, imagen image)"), kSucceed);
  const std::string largo = texto_largo(10000);
  ASSERT_EQ(Ejecuta(h, "insert into t (id, texto, imagen) values (1, '" + largo + "', 0x00ff10)"),
            kSucceed);
  ASSERT_EQ(Ejecuta(h, "insert into t (id, texto, imagen) values (2, '', NULL)"), kSucceed);
  ASSERT_EQ(Ejecuta(h, "insert into t (id, texto, imagen) values (3, NULL, 0x)"), kSucceed);

  auto lee = [&](const std::string& sql, std::vector<int>* trozos) {
    EXPECT_EQ(Ejecuta(h, sql), kSucceed);
    // Column 1 is bound as a string before LeeTextos reads it in pieces.
    dbbind(h, 1, kStringBind, 0, nullptr);
    return LeeTextos(h, trozos);
  };
  std::vector<int> trozos;
  EXPECT_EQ(lee("select texto from t order by id", &trozos),
            (std::vector<std::string>{largo, "", ""}));
  // 10,000 bytes in pieces of 4,000 are 4000, 4000, 2000, then the 0 closing the value; rows 2 and
  // 3, empty and NULL, each give only their 0.
  EXPECT_EQ(trozos, (std::vector<int>{4000, 4000, 2000, 0, 0, 0, kNoMoreRows}));

  trozos.clear();
  EXPECT_EQ(lee("select imagen from t where id = 1", &trozos),
            (std::vector<std::string>{std::string("\x00\xff\x10", 3)}));
  EXPECT_EQ(trozos, (std::vector<int>{3, 0, kNoMoreRows}));

  // Ordered by its position, by a column it does not give, or a compound
  // query: the values in the query's own order.
  trozos.clear();
  // Ordering on texto itself puts the 10,000-byte value ahead of the empty one.
  EXPECT_EQ(lee("select texto from t where id < 3 order by 1 desc", &trozos),
            (std::vector<std::string>{largo, ""}));
  trozos.clear();
  EXPECT_EQ(lee("select texto from t where id > 1 order by id desc", &trozos),
            (std::vector<std::string>{"", ""}));
  trozos.clear();
  EXPECT_EQ(lee("select texto from t where id = 2 union all select texto from t where id = 1",
                &trozos),
            (std::vector<std::string>{"", largo}));

  // The same values read as ordinary columns.
  EXPECT_EQ(Filas(h, "select texto, id from t order by id"),
            (Tabla{{largo, "1"}, {"", "2"}, {"", "3"}}));
}

TEST_P(CapaDbTest, ConversionDeColumnas) {
  DbProcess* h = Abre();
  ASSERT_EQ(Ejecuta(h, "create table t (b varbinary(8), img image, f float)"), kSucceed);
  ASSERT_EQ(Ejecuta(h,
                    "insert into t (b, img, f) values (0x0123456789abcdef, "
                    "0x000102030405060708090a0b0c0d0e0f10111213, 2.5)"),
            kSucceed);
  ASSERT_EQ(Ejecuta(h, "select b, img, f from t"), kSucceed);
  ASSERT_NE(dbnextrow(h), kNoMoreRows);
  ultima_columna = -1;
  // A stale text in slot 1, so the empty value below proves the slot was overwritten.
  ResultColumns[1].texto = "de antes";
  ASSERT_EQ(carga_columnas(h), 3);
  // Eight bytes of binary get exactly the sixteen characters they need.
  EXPECT_EQ(ResultColumns[0].tipo, kSqlBinary);
  EXPECT_EQ(ResultColumns[0].longitud, 8);
  EXPECT_EQ(ResultColumns[0].texto, "0123456789abcdef");
  // An image of 20 bytes is given room for 30 characters: the overflow is
  // tolerated and the slot stays empty.
  EXPECT_EQ(ResultColumns[1].tipo, kSqlImage);
  EXPECT_EQ(ResultColumns[1].texto, "");
  // Only the first three characters are checked, whatever digits the float conversion adds.
  EXPECT_EQ(ResultColumns[2].texto.substr(0, 3), "2.5");
  EXPECT_EQ(ultima_columna, 2);
}

TEST_P(CapaDbTest, CincuentaColumnasCabenCincuentaYUnaNo) {
  DbProcess* h = Abre();
  std::string cols, valores, lista50;
  // Columns c0 to c50 and their values 0 to 50; lista50 names only c0 to c49.
  for (int i = 0; i < 51; ++i) {
    cols += strprintf("%sc%d int", i ? ", " : "", i);
    valores += strprintf("%s%d", i ? ", " : "", i);
    if (i < 50) lista50 += strprintf("%sc%d", i ? ", " : "", i);
  }
  ASSERT_EQ(Ejecuta(h, "create table t (" + cols + ")"), kSucceed);
  ASSERT_EQ(Ejecuta(h, "insert into t values (" + valores + ")"), kSucceed);

  Tabla filas = Filas(h, "select " + lista50 + " from t");
  ASSERT_EQ(filas.size(), 1u);
  EXPECT_EQ(filas[0].size(), 50u);
  // The fiftieth slot holds the last column's value after Filas.
  EXPECT_EQ(ResultColumns[49].texto, "49");

  ASSERT_EQ(Ejecuta(h, "select * from t"), kSucceed);
  ASSERT_NE(dbnextrow(h), kNoMoreRows);
  ultima_columna = -1;
  // select * gives 51 columns: loading them ends the process with the message below and nothing
  // else on the console.
  EXPECT_EQ(Salida([&] { carga_columnas(h); }), 1);
  EXPECT_EQ(env_.out(), "Superado numero maximo MDEF SQL-SERVER.");
}

TEST_P(CapaDbTest, ClaveDuplicadaToleradaYRecordada) {
  DbProcess* h = Abre();
  ASSERT_EQ(Ejecuta(h, "create table t (id int primary key, v varchar(5))"), kSucceed);
  ASSERT_EQ(Ejecuta(h, "insert into t (id, v) values (1, 'a')"), kSucceed);

  sentencia = "insert into t (id, v) values (1, 'b')";
  int rc = -9;
  ASSERT_EQ(Salida([&] {
              // The statement is run by hand, with a cancel first, to see the raw results of a
              // duplicate key without the helper.
              dbcancel(h);
              dbcmd(h, sentencia.c_str());
              EXPECT_EQ(dbsqlexec(h), kFail);
              rc = dbresults(h);
            }),
            -1);
  // The failure is reported to the caller and counted in clave_duplicada, yet writes no error file
  // and ends nothing.
  EXPECT_NE(rc, kSucceed);
  EXPECT_EQ(clave_duplicada, 1);
  EXPECT_EQ(FicheroError(), "<none>");
  // The connection goes on: the next statement works, the value stayed.
  EXPECT_EQ(Filas(h, "select v from t"), (Tabla{{"a"}}));
}

// Server errors of severity 16: the error file holds the report and the
// statement, the console shows them, and the process ends with status 1.
TEST_P(CapaDbTest, ErroresDelServidorTerminanConFichero) {
  struct Caso {
    const char* sql;
    long numero;
    const char* texto;
  };
  const Caso casos[] = {
      {"select * from no_existe", 208, "Invalid object name 'no_existe'."},
      {"select no_existe from t", 207, "Invalid column name 'no_existe'."},
      {"select id frum t", 102, "Incorrect syntax near "},
  };
  DbProcess* h = Abre();
  ASSERT_EQ(Ejecuta(h, "create table t (id int)"), kSucceed);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.sql);
    env_.ClearOutput();
    EXPECT_EQ(Salida([&] { Ejecuta(h, c.sql); }), 1);
    // Severity 15 or 16: a server gives 15 for a syntax error.
    std::string cabecera = strprintf(
        "Error SQLSERVER\n\nMensaje No.: %ld, Estado Msg.: 1, Severidad Msg.: 1", c.numero);
    std::string fichero = FicheroError();
    EXPECT_EQ(fichero.substr(0, cabecera.size()), cabecera);
    EXPECT_NE(fichero.find(c.texto), std::string::npos) << fichero;
    // The file ends with a blank line, the statement and a line feed: the statement's length plus
    // three characters.
    EXPECT_EQ(fichero.substr(fichero.size() - std::string(c.sql).size() - 3),
              std::string("\n\n") + c.sql + "\n");
    // The console shows exactly what the file holds.
    EXPECT_EQ(env_.out(), fichero);
  }
  // The exact file for one of them.
  EXPECT_EQ(Salida([&] { Ejecuta(h, "select * from no_existe"); }), 1);
  EXPECT_EQ(FicheroError(),
            "Error SQLSERVER\n\nMensaje No.: 208, Estado Msg.: 1, Severidad Msg.: 16\n"
            "Invalid object name 'no_existe'.\n\nselect * from no_existe\n");
}

TEST_P(CapaDbTest, UseDeUnaBaseQueNoExiste) {
  DbProcess* h = Abre();
  EXPECT_EQ(Salida([&] { Ejecuta(h, "use no_existe_bd"); }), 1);
  EXPECT_NE(FicheroError().find("Mensaje No.: 911, Estado Msg.: 1, Severidad Msg.: 16\n"),
            std::string::npos);
  // A path is no database name (a server calls it a syntax error).
  std::remove((temp_ / "error_4120.txt").c_str());
  EXPECT_EQ(Salida([&] { Ejecuta(h, "use ../" + base_->nombrebd()); }), 1);
  // Severity cut to its first digit, as above, so 15 or 16 both pass.
  EXPECT_NE(FicheroError().find("Estado Msg.: 1, Severidad Msg.: 1"), std::string::npos);
}

TEST_P(CapaDbTest, SysobjectsListaLasTablas) {
  DbProcess* h1 = Abre();
  DbProcess* h2 = Abre();
  ASSERT_EQ(Ejecuta(h1, "create table xw_registro_web (identi int)"), kSucceed);
  // A table created on h1 is listed through h2, another connection, with (nolock) and double
  // spaces in the query.
  EXPECT_EQ(Filas(h2,
                  "select name from sysobjects  (nolock) where name = 'xw_registro_web' "
                  "and type = 'U'"),
            (Tabla{{"xw_registro_web"}}));
  // A name never created gives no row at all.
  EXPECT_EQ(Filas(h2, "select name from sysobjects where name = 'xm_mail' and type = 'U'"),
            Tabla{});
}

// The name of each backend becomes the suffix of the instantiated tests' names.
INSTANTIATE_TEST_SUITE_P(Sqlite, CapaDbTest,
                         ::testing::Values(testing::BackendDePrueba{"Sqlite",
                                                                    testing::CreaBaseSqlite}),
                         [](const auto& p) { return p.param.nombre; });

}  // namespace
}  // namespace qel::db
