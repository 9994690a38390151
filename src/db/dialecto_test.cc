/*
 * GoogleTest cases for the dialect rewrites. Each table pairs an input with its exact expected
 * output, including the runs of spaces left where a hint was removed. They check both the rewrites
 * and the text each one must leave alone: quoted text, bracketed names, comments, and partial
 * words.
 */
#include "db/dialecto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::db::dialecto {
namespace {

TEST(DialectoTest, QuitaNolock) {
  struct Caso {
    const char* entrada;
    const char* salida;
  };
  // Hints inside quotes (even after a doubled quote) or brackets stay, "(nolockx)" is not the
  // hint, and each removed hint adds one space to the blanks around it.
  const Caso casos[] = {
      {"select * from XW_COLA (nolock) where ACTIVO='S'",
       "select * from XW_COLA   where ACTIVO='S'"},
      {"select name from sysobjects  (NoLock) where x=1",
       "select name from sysobjects    where x=1"},
      {"select * from t with ( nolock ) where a=1", "select * from t   where a=1"},
      {"select * from t where a='(nolock)'", "select * from t where a='(nolock)'"},
      {"select * from t where a='it''s (nolock)'", "select * from t where a='it''s (nolock)'"},
      {"select * from [t (nolock)]", "select * from [t (nolock)]"},
      {"select count(*) from t", "select count(*) from t"},
      {"select * from t (nolockx)", "select * from t (nolockx)"},
  };
  for (const Caso& c : casos) EXPECT_EQ(quita_nolock(c.entrada), c.salida) << c.entrada;
}

TEST(DialectoTest, BinariosComoBlob) {
  // The '0x' inside 'a0x1' is in quotes, a bare "0x" becomes an empty X'', and the odd "abc" is
  // padded to "0abc".
  EXPECT_EQ(binarios_como_blob("insert into t values (0x00fF, 10, 'a0x1', 0x, 0xabc)"),
            "insert into t values (X'00fF', 10, 'a0x1', X'', X'0abc')");
  // "c0x1" is part of a word and "0x1g" ends in a non-hex word character, so neither changes.
  EXPECT_EQ(binarios_como_blob("select c0x1, 0x1g from t"), "select c0x1, 0x1g from t");
}

TEST(DialectoTest, IdentidadComoRowid) {
  struct Caso {
    const char* entrada;
    const char* salida;
  };
  // Partial words (@@identityx, x@@identity, my_scope_identity) and scope_identity without
  // parentheses are kept, as are matches in quotes, brackets and comments.
  const Caso casos[] = {
      {"insert into t values (1); select SCOPE_IDENTITY()",
       "insert into t values (1); select last_insert_rowid()"},
      {"select scope_identity ( )", "select last_insert_rowid()"},
      {"select @@IDENTITY, @@identity", "select last_insert_rowid(), last_insert_rowid()"},
      {"select '@@identity', [scope_identity()] -- @@identity\n",
       "select '@@identity', [scope_identity()] -- @@identity\n"},
      {"select @@identityx, x@@identity, my_scope_identity(), scope_identity",
       "select @@identityx, x@@identity, my_scope_identity(), scope_identity"},
      {"select @@rowcount", "select @@rowcount"},
  };
  for (const Caso& c : casos) EXPECT_EQ(identidad_como_rowid(c.entrada), c.salida) << c.entrada;
}

TEST(DialectoTest, ParteLote) {
  // The quoted ';' does not split, the empty piece between ";;" is dropped, and the trailing
  // comment stays as a statement of its own.
  EXPECT_EQ(parte_lote(" use prueba; select ';' from t ;; -- a;b\n  "),
            (std::vector<std::string>{"use prueba", "select ';' from t", "-- a;b"}));
  EXPECT_EQ(primera_palabra("  EXEC sp_dboption 'x'"), "exec");
  EXPECT_EQ(resto("  use [mi base] "), "[mi base]");
  // Both brackets go because they match each other.
  EXPECT_EQ(nombre_limpio("[mi base]"), "mi base");
}

TEST(DialectoTest, SustituyePrimeraColumna) {
  struct Caso {
    const char* consulta;
    const char* resultado;  // "" when the shape is not the simple one
    const char* calificador;
  };
  // Top-level UNION and positional ORDER or GROUP BY terms are rejected, while EXCEPT inside a
  // subquery, LIMIT's comma, a bracketed [1] and a quoted "union" are accepted.
  const Caso casos[] = {
      {"select TEXTO1 from xm_cuerpo where identi = 3",
       "select _rowid_ from xm_cuerpo where identi = 3", ""},
      {"SELECT c.IMAGEN, c.x FROM xm_adjunto c", "SELECT c._rowid_ , c.x FROM xm_adjunto c", "c."},
      {"select substr(a, 1, 2) from t", "select _rowid_ from t", ""},
      {"select distinct a from t", "", ""},
      {"select a from t union all select b from u", "", ""},
      {"select a from t where b in (select a from u except select 1)",
       "select _rowid_ from t where b in (select a from u except select 1)", ""},
      {"select a, b from t order by 1", "", ""},
      {"select a from t group by  2, a", "", ""},
      {"select a, b from t order by b desc, 1", "", ""},
      {"select a from t order by b limit 5, 10", "select _rowid_ from t order by b limit 5, 10",
       ""},
      {"select a from t order by b, a", "select _rowid_ from t order by b, a", ""},
      {"select a from t where b = 'x union y' order by [1]",
       "select _rowid_ from t where b = 'x union y' order by [1]", ""},
      {"update t set a = 1", "", ""},
  };
  for (const Caso& c : casos) {
    // Starts as "?" so that a passing case shows the function overwrote it; rejections return
    // before writing, which is why only successes are checked below.
    std::string calificador = "?";
    std::string r = sustituye_primera_columna(c.consulta, "_rowid_", &calificador);
    EXPECT_EQ(r, c.resultado) << c.consulta;
    if (*c.resultado) {
      EXPECT_EQ(calificador, c.calificador) << c.consulta;
    }
  }
}

}  // namespace
}  // namespace qel::db::dialecto
