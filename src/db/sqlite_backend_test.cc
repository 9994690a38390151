// What only the embedded engine does: how it holds large values and how it
// sets up its database files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "db/capa_test.h"
#include "db/dblib.h"

namespace qel::db {
namespace {

using Tabla = std::vector<std::vector<std::string>>;

class SqliteTest : public CapaDbTest {};

// Reads column 1 of every row with dbreadtext: the total length of each
// value, and whether every byte was `relleno`.
std::vector<long> LeeLargos(DbProcess* h, char relleno, bool* todos_relleno) {
  std::vector<long> largos;
  long n = 0;
  char buf[4000];
  for (;;) {
    int r = dbreadtext(h, buf, sizeof buf);
    if (r > 0) {
      n += r;
      for (int i = 0; i < r; ++i) *todos_relleno = *todos_relleno && buf[i] == relleno;
    } else if (r == 0) {
      largos.push_back(n);
      n = 0;
    } else {
      break;
    }
  }
  dbcancel(h);
  return largos;
}

// A value of many megabytes goes through dbreadtext in pieces without the
// engine ever holding it whole: not while the query runs, nor while it is
// read.
TEST_P(SqliteTest, ValorGrandeNoSeTieneEntero) {
  constexpr long kLargo = 24L * 1024 * 1024;
  // The page cache of a connection (about 2 MB) and the engine's own needs.
  constexpr long kHolgura = 6L * 1024 * 1024;
  DbProcess* h = Abre();
  ASSERT_EQ(Ejecuta(h, "create table t (id int, texto text, imagen image)"), kSucceed);
  ASSERT_EQ(Ejecuta(h, "insert into t (id, texto, imagen) values (1, replace(hex(zeroblob(" +
                           std::to_string(kLargo / 2) + ")), '0', 'x'), cast(replace(hex(" +
                           "zeroblob(" + std::to_string(kLargo / 2) + ")), '0', 'y') as blob))"),
            kSucceed);
  ASSERT_EQ(Ejecuta(h, "insert into t (id, texto, imagen) values (2, 'xx', NULL)"), kSucceed);

  struct Caso {
    const char* sql;
    char relleno;
    std::vector<long> largos;
  };
  const Caso casos[] = {
      {"select imagen from t (nolock) where id = 1", 'y', {kLargo}},
      {"select texto, id from t where id > 0 order by id", 'x', {kLargo, 2}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.sql);
    sqlite3_memory_highwater(1);
    const sqlite3_int64 antes = sqlite3_memory_used();
    ASSERT_EQ(Ejecuta(h, c.sql), kSucceed);
    bool todos = true;
    EXPECT_EQ(LeeLargos(h, c.relleno, &todos), c.largos);
    EXPECT_TRUE(todos);
    EXPECT_LT(sqlite3_memory_highwater(0) - antes, kHolgura);
  }
}

// A row without the table's row (an outer join without a match) has a NULL
// value, not the value of some other row.
TEST_P(SqliteTest, FilaSinValorEsNula) {
  DbProcess* h = Abre();
  ASSERT_EQ(Ejecuta(h, "create table a (id int)"), kSucceed);
  ASSERT_EQ(Ejecuta(h, "create table t (id int, texto text)"), kSucceed);
  ASSERT_EQ(Ejecuta(h, "insert into a (id) values (1), (2)"), kSucceed);
  // Rowid 0 is what a NULL rowid reads as a number.
  ASSERT_EQ(Ejecuta(h, "insert into t (rowid, id, texto) values (0, 9, 'de otra fila'), "
                       "(5, 2, 'dos')"),
            kSucceed);
  const std::string sql =
      "select b.texto, a.id from a left join t b on b.id = a.id order by a.id";
  EXPECT_EQ(Filas(h, sql), (Tabla{{"", "1"}, {"dos", "2"}}));

  ASSERT_EQ(Ejecuta(h, sql), kSucceed);
  EXPECT_EQ(LeeTextos(h), (std::vector<std::string>{"", "dos"}));
}

// Every connection writes ahead (readers never block the writer) and
// commits without waiting for the disk.
TEST_P(SqliteTest, WalYSincronizacionNormal) {
  for (int i = 0; i < 2; ++i) {
    DbProcess* h = Abre();
    EXPECT_EQ(Filas(h, "pragma journal_mode"), (Tabla{{"wal"}}));
    EXPECT_EQ(Filas(h, "pragma synchronous"), (Tabla{{"1"}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Sqlite, SqliteTest,
                         ::testing::Values(testing::BackendDePrueba{"Sqlite",
                                                                    testing::CreaBaseSqlite}),
                         [](const auto& p) { return p.param.nombre; });

}  // namespace
}  // namespace qel::db
