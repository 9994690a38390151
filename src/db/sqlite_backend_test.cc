// What only the embedded engine does: how it holds large values and how it
// sets up its database files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/capa_test.h"
#include "db/dblib.h"
#include "db/sqlite_backend.h"
#include "platform/testing.h"

namespace qel::db {
namespace {

using Tabla = std::vector<std::vector<std::string>>;

class SqliteTest : public CapaDbTest {
 protected:
  // The test database's file.
  std::string Fichero() const {
    return base_->servidor().substr(std::strlen("sqlite:")) + "/" + base_->nombrebd() + ".db";
  }
  // The first row of `sql` run on a connection of its own to `fichero`,
  // its values between bars.
  static std::string Consulta(const std::string& fichero, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(fichero.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    std::string fila;
    if (sqlite3_step(s) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const unsigned char* t = sqlite3_column_text(s, i);
        fila += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
      }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return fila;
  }
};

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

// Every connection writes ahead (readers never block the writer), commits
// without waiting for the disk, and cuts a log that grew back when it
// starts over.
TEST_P(SqliteTest, WalYSincronizacionNormal) {
  for (int i = 0; i < 2; ++i) {
    DbProcess* h = Abre();
    EXPECT_EQ(Filas(h, "pragma journal_mode"), (Tabla{{"wal"}}));
    EXPECT_EQ(Filas(h, "pragma synchronous"), (Tabla{{"1"}}));
    EXPECT_EQ(Filas(h, "pragma journal_size_limit"), (Tabla{{std::to_string(sqlite::kLimiteLog)}}));
  }
}

// A connection still reading a query's rows while another connection of the
// process writes (the campaign loop's query of pending campaigns, open while
// every message is recorded): the reader's snapshot must not hold the log,
// or the log can never be emptied and grows with every message. A
// checkpoint from outside empties it; the reader still gets every row as
// its query found them, in order, and the row it held keeps its data.
TEST_P(SqliteTest, LecturaPendienteNoRetieneElLog) {
  // 24 rows of this size are three times what a connection holds in
  // memory: the rest wait in a temporary table.
  const long kGrande = sqlite::kMaxBytesAdelantados / 8;
  struct Caso {
    const char* nombre;
    int filas;
    long largo;
    std::vector<std::string> sql;
    // The first row the write shows in: a later statement of the batch
    // runs once the reader gets to it, after the write.
    int marcadas_desde;
  };
  const Caso casos[] = {
      {"pocas filas", 5, 10, {"select id, marca, texto from t (nolock) order by id"}, 6},
      {"mas de las que caben", 24, kGrande, {"select id, marca, texto from t order by id"}, 25},
      {"dos sentencias", 6, 10,
       {"select id, marca, texto from t where id <= 2 order by id",
        "select id, marca, texto from t where id > 2 order by id"},
       3},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    base_ = GetParam().crea();
    DbProcess* h1 = Abre();
    DbProcess* h2 = Abre();
    ASSERT_EQ(Ejecuta(h1, "create table t (id int, marca varchar(5), texto text)"), kSucceed);
    for (int i = 1; i <= c.filas; ++i) {
      const std::string id = std::to_string(i);
      ASSERT_EQ(Ejecuta(h1, "insert into t (id, marca, texto) values (" + id + ", '', '" + id +
                                "-' || replace(hex(zeroblob(" + std::to_string(c.largo / 2) +
                                ")), '0', 'x'))"),
                kSucceed);
    }
    std::string lote;
    for (const std::string& s : c.sql) lote += s + ";\n";
    ASSERT_EQ(Ejecuta(h1, lote), kSucceed);
    ASSERT_EQ(dbnextrow(h1), kRegRow);
    const unsigned char* dato = dbdata(h1, 3);
    const std::string primero(reinterpret_cast<const char*>(dato),
                              static_cast<size_t>(dbdatlen(h1, 3)));

    sqlite3_memory_highwater(1);
    const sqlite3_int64 antes = sqlite3_memory_used();
    ASSERT_EQ(Ejecuta(h2, "update t set marca = 'S'"), kSucceed);
    EXPECT_LT(sqlite3_memory_highwater(0) - antes,
              sqlite::kMaxBytesAdelantados + 3 * kGrande + 3 * 1024 * 1024);

    // busy|frames in the log|frames moved
    const std::string fichero = Fichero();
    EXPECT_EQ(Consulta(fichero, "pragma wal_checkpoint(TRUNCATE)").substr(0, 2), "0|");
    EXPECT_EQ(platform::ReadTestFile(fichero + "-wal").value_or("?").size(), 0u);

    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dato), primero.size()), primero);
    std::vector<std::string> filas{"1|" + primero.substr(0, 2)};
    do {
      while (dbnextrow(h1) == kRegRow) {
        ultima_columna = -1;
        carga_columnas(h1);
        ASSERT_EQ(ResultColumns[2].texto.size(),
                  std::to_string(filas.size() + 1).size() + 1 + static_cast<size_t>(c.largo));
        filas.push_back(ResultColumns[0].texto + "|" + ResultColumns[1].texto +
                        ResultColumns[2].texto.substr(0, ResultColumns[0].texto.size() + 1));
      }
    } while (dbresults(h1) == kSucceed);
    std::vector<std::string> esperadas;
    for (int i = 1; i <= c.filas; ++i) {
      esperadas.push_back(std::to_string(i) + (i < c.marcadas_desde ? "|" : "|S") +
                          std::to_string(i) + "-");
    }
    EXPECT_EQ(filas, esperadas);
    EXPECT_EQ(Filas(h1, "select count(*) from t where marca = 'S'"),
              (Tabla{{std::to_string(c.filas)}}));
    for (DbProcess* h : abiertas_) dbclose(h);
    abiertas_.clear();
  }
}

// The same while a value is read with dbreadtext, in pieces, from a query
// that gives it whole (an expression, not streamed by rowid): the rest of
// it and the values after it come as the query found them.
TEST_P(SqliteTest, TextoEnTrozosTrasEscribirOtraConexion) {
  DbProcess* h1 = Abre();
  DbProcess* h2 = Abre();
  ASSERT_EQ(Ejecuta(h1, "create table t (id int, texto text)"), kSucceed);
  std::vector<std::string> textos;
  for (int i = 0; i < 3; ++i) {
    textos.push_back(std::to_string(i) + std::string(9000, static_cast<char>('a' + i)) + "fin");
    ASSERT_EQ(Ejecuta(h1, "insert into t (id, texto) values (" + std::to_string(i) + ", '" +
                              textos.back() + "')"),
              kSucceed);
  }
  ASSERT_EQ(Ejecuta(h1, "select texto || '' from t order by id"), kSucceed);
  char buf[4000];
  ASSERT_EQ(dbreadtext(h1, buf, sizeof buf), 4000);
  ASSERT_EQ(Ejecuta(h2, "update t set texto = 'otro'"), kSucceed);
  std::vector<std::string> leidos = LeeTextos(h1);
  ASSERT_FALSE(leidos.empty());
  leidos[0].insert(0, buf, sizeof buf);
  EXPECT_EQ(leidos, textos);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, SqliteTest,
                         ::testing::Values(testing::BackendDePrueba{"Sqlite",
                                                                    testing::CreaBaseSqlite}),
                         [](const auto& p) { return p.param.nombre; });

}  // namespace
}  // namespace qel::db
