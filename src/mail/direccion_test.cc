/*
 * Runs a table of addresses against motivo_direccion_no_valida, expecting either nullopt or the
 * prefixed reason. The cases cover trimming, bracketed and accented addresses, each rejected
 * character, and the order in which reasons win. A value with a comma and spaces reports the comma
 * because separators are checked before blanks.
 */
#include "mail/direccion.h"

#include <gtest/gtest.h>

#include <string>

namespace qel::mail {
namespace {

TEST(DireccionTest, OneAddressOrTheReasonWhyNot) {
  // The length pair sits on the boundary: (254 - 4) 'a' plus "@x.es" is 255 characters and is
  // rejected, while one fewer is exactly 254 and passes.
  struct Caso {
    std::string direccion;
    const char* motivo;  // nullptr: one address
  } casos[] = {
      {"ana@example.com", nullptr},
      {"o'brien@example.com", nullptr},
      {"íñigo@example.com", nullptr},
      {"  ana@example.com\t", nullptr},  // the mailer drops blanks around it
      {"ana@[192.0.2.1]", nullptr},
      {"a@x.es, b@y.es", "contiene ','"},
      {"a@x.es,b@y.es", "contiene ','"},
      {"a@x.es;b@y.es", "contiene ';'"},
      {"Ana <b@y.es>, a@x.es", "contiene ','"},
      {"Ana <b@y.es>", "contiene '<'"},
      {"b@y.es>", "contiene '>'"},
      {"ana @example.com", "contiene blancos"},
      {"ana@exam ple.com", "contiene blancos"},
      {"ana@example.com (Ana)", "contiene blancos"},
      {"\"ana\"@example.com", "contiene '\"'"},
      {"ana(x)@example.com", "contiene '('"},
      {"a\\b@example.com", "contiene '\\'"},
      {"ana@example.com\nBcc: x@y.es", "contiene caracteres de control"},
      {"ana\t@example.com", "contiene caracteres de control"},
      {std::string("ana\x7f@example.com"), "contiene caracteres de control"},
      {"", "vacia"},
      {"   ", "vacia"},
      {"ana.example.com", "sin @"},
      {"a@b@example.com", "mas de una @"},
      {"a@@example.com", "mas de una @"},
      {"@example.com", "nada antes de @"},
      {"ana@", "sin dominio tras @"},
      {std::string(kMaxDireccion - 4, 'a') + "@x.es", "mas de 254 caracteres"},
      {std::string(kMaxDireccion - 5, 'a') + "@x.es", nullptr},
  };
  // Each failure prints the address that caused it, so one bad case does not hide the others.
  for (const Caso& c : casos) {
    std::optional<std::string> motivo = motivo_direccion_no_valida(c.direccion);
    if (!c.motivo) {
      EXPECT_EQ(motivo, std::nullopt) << c.direccion;
    } else {
      // The expected message is the fixed prefix plus the reason text from the case.
      EXPECT_EQ(motivo, std::string("Direccion no valida: ") + c.motivo) << c.direccion;
    }
  }
}

}  // namespace
}  // namespace qel::mail
