/*
 * Tests the unit settings parser against a table of texts and their expected name/value lists,
 * tests the masking of secret names, and checks that tablas_esperadas matches the tables that the
 * schema files under QEL_SOURCE_DIR/schema create.
 */
#include "tools/comprueba/ajustes_unidad.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "tools/comprueba/comprobacion.h"

namespace qel::comprueba {
namespace {

using Lista = std::vector<std::pair<std::string, std::string>>;

// Flattens the result to pairs so that EXPECT_EQ compares whole lists, order included.
Lista lee(std::string_view texto) {
  Lista l;
  for (const Asignacion& a : lee_ajustes_unidad(texto)) l.emplace_back(a.nombre, a.valor);
  return l;
}

// Each text as systemd (252 and later) reads an EnvironmentFile=.
TEST(AjustesUnidad, ComoLosLeeSystemd) {
  struct Caso {
    std::string texto;
    Lista esperado;
  };
  const Caso casos[] = {
      {"A=1\n", {{"A", "1"}}},
      {"  B = dos  \n", {{"B", "dos"}}},
      {"C=\"con blancos \"\n", {{"C", "con blancos "}}},
      {"D='a\\b \"c\" $x'\n", {{"D", "a\\b \"c\" $x"}}},
      {"E=\"a\\\"b\\\\c\\$d\\`e\\f\"\n", {{"E", "a\"b\\c$d`e\\f"}}},
      {"F=a\\ \n", {{"F", "a "}}},
      {"G=sin \\\nfin\n", {{"G", "sin fin"}}},
      {"H=\"dos\nlineas\"\n", {{"H", "dos\nlineas"}}},
      {"I=\"x\"y 'z'\n", {{"I", "xy 'z'"}}},
      {"# J=1\n; K=1\n  # L=1\n", {}},
      {"M\nN=1\n", {{"N", "1"}}},
      {"1O=x\nP-Q=x\nR S=x\n", {}},
      {"T=1\nU=2\nT=3\n", {{"U", "2"}, {"T", "3"}}},
      {"V=\nW=\"\"\n", {{"V", ""}, {"W", ""}}},
      {"X=1\r\nY=2\r\n", {{"X", "1"}, {"Y", "2"}}},
      {"Z=sin fin de linea", {{"Z", "sin fin de linea"}}},
      {"SMTP_REMITENTE=Nombre <a@example.com> # no es comentario\n",
       {{"SMTP_REMITENTE", "Nombre <a@example.com> # no es comentario"}}},
  };
  for (const Caso& c : casos) {
    // Each case is compared in full, so a right set of pairs in another order still fails; the
    // text is printed to show which case broke.
    EXPECT_EQ(lee(c.texto), c.esperado) << c.texto;
  }
}

TEST(AjustesUnidad, ClavesOcultas) {
  // " PASSWDE" is secret too, because the search is a substring search; the masked line keeps the
  // name exactly as given.
  for (std::string_view n : {"PASSWD", "PASSWDE", "SMTP_CLAVE", "smtp_clave", " PASSWDE"}) {
    EXPECT_TRUE(es_secreto(n)) << n;
    EXPECT_EQ(muestra(n, "secreto"), std::string(n) + "=********");
  }
  for (std::string_view n : {"SMTP_USUARIO", "USERBD", "SERVIDOR"}) {
    EXPECT_FALSE(es_secreto(n)) << n;
    EXPECT_EQ(muestra(n, "valor"), std::string(n) + "=valor");
  }
}

// The check looks for exactly the tables the installed schemas create.
TEST(TablasEsperadas, LasDeLosEsquemas) {
  // The comparison is between sets, so order and duplicates do not matter but case does: each name
  // must match the schema's spelling exactly.
  std::set<std::string> esperadas;
  for (std::string_view t : tablas_esperadas()) esperadas.emplace(t);
  constexpr std::string_view kCrea = "CREATE TABLE ";
  constexpr std::string_view kSiNoExiste = "IF NOT EXISTS ";
  for (const char* esquema : {"sqlite.sql", "sqlserver.sql"}) {
    std::ifstream f(std::string(QEL_SOURCE_DIR) + "/schema/" + esquema);
    ASSERT_TRUE(f) << esquema;
    std::stringstream texto;
    texto << f.rdbuf();
    std::string s = texto.str();
    std::set<std::string> halladas;
    // Each match moves i past "CREATE TABLE " and an optional "IF NOT EXISTS ", and the name runs
    // to the next blank, '(' or newline. For example, "CREATE TABLE IF NOT EXISTS xw_logmto ("
    // yields xw_logmto.
    for (size_t i = s.find(kCrea); i != std::string::npos; i = s.find(kCrea, i)) {
      i += kCrea.size();
      if (std::string_view(s).substr(i).starts_with(kSiNoExiste)) i += kSiNoExiste.size();
      size_t fin = s.find_first_of(" (\n", i);
      halladas.insert(s.substr(i, fin - i));
    }
    EXPECT_EQ(halladas, esperadas) << esquema;
  }
}

}  // namespace
}  // namespace qel::comprueba
