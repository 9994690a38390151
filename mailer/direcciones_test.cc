/*
 * Checks direccion_valida against a table of good and bad addresses, among them a CRLF-injected
 * command and both length limits. It also checks that analiza_buzones splits on ',' and ';', keeps
 * commas inside quoted names, unescapes quoted names and fails with a message on bad pieces.
 */
#include "direcciones.h"

#include <gtest/gtest.h>

namespace qel::mailer {
namespace {

TEST(DireccionValida, Casos) {
  const struct {
    const char* direccion;
    bool valida;
  } casos[] = {
      {"a@b.com", true},
      {"nombre.apellido+etiqueta@sub.dominio.es", true},
      {"o'brien`id`$HOME{x}@example.com", true},  // all atext: harmless once no shell is involved
      {"\"juan perez\"@example.com", true},
      {"usuario@[192.168.1.1]", true},
      {"jose@correo.españa.es", true},
      {"", false},
      {"sin-arroba", false},
      {"@dominio.com", false},
      {"usuario@", false},
      {"a b@c.com", false},
      {"a@b.com\r\nRCPT TO:<x@y.com>", false},
      {"a@b..com", false},
      {"a@-b.com>", false},
      {"<a@b.com>", false},
      {"a(comentario)@b.com", false},
      {"\"sin cerrar@b.com", false},
  };
  for (const auto& c : casos) EXPECT_EQ(direccion_valida(c.direccion), c.valida) << c.direccion;
  // A 65-byte local part exceeds kMaxParteLocal.
  EXPECT_FALSE(direccion_valida(std::string(65, 'a') + "@b.com"));
  // The whole address exceeds kMaxDireccion even though the local part is short.
  EXPECT_FALSE(direccion_valida("a@" + std::string(260, 'b') + ".com"));
}

TEST(AnalizaBuzones, ListasYNombres) {
  std::string error;
  // The comma in the quoted name does not split, and the empty piece between ",," is dropped.
  auto b = analiza_buzones(" a@x.com ;\"Pérez, Juan\" <jp@x.com>, Ana <ana@x.com>,, ", &error);
  ASSERT_TRUE(b) << error;
  ASSERT_EQ(b->size(), 3u);
  EXPECT_EQ((*b)[0].direccion, "a@x.com");
  EXPECT_EQ((*b)[0].nombre, "");
  EXPECT_EQ((*b)[1].direccion, "jp@x.com");
  EXPECT_EQ((*b)[1].nombre, "Pérez, Juan");
  EXPECT_EQ((*b)[2].nombre, "Ana");

  // Quoted pairs stand for the character alone; an unquoted name is as typed.
  b = analiza_buzones(R"("P\"r\\ez \"JP\"" <a@x.com>, Ana \"B\" <b@x.com>)", &error);
  ASSERT_TRUE(b) << error;
  EXPECT_EQ((*b)[0].nombre, R"(P"r\ez "JP")");
  EXPECT_EQ((*b)[1].nombre, R"(Ana \"B\")");

  auto vacia = analiza_buzones("  ", &error);
  ASSERT_TRUE(vacia);
  EXPECT_TRUE(vacia->empty());

  // In order: no '@' in "malo", an empty address, no '<', and a newline in the name.
  for (const char* mala : {"a@x.com, malo", "Nombre <>", "Nombre a@x.com>", "N\n <a@x.com>"}) {
    error.clear();
    EXPECT_FALSE(analiza_buzones(mala, &error)) << mala;
    EXPECT_FALSE(error.empty()) << mala;
  }
}

}  // namespace
}  // namespace qel::mailer
