/*
 * Checks the unsubscribe address: tag substitution over the shared field table, percent-encoding
 * of every byte value, and the refusal rule. The refusal rule is compared case by case with the
 * mailer's own option parser, so the service passes only what the mailer takes. Contacto fills the
 * global campos_adicionales for one contact, and TearDown empties it again so each test starts
 * from a clean table.
 */
#include "mail/baja.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/campos.h"
#include "mime.h"
#include "opciones.h"

namespace qel::mail {
namespace {

// The field table is the service's own: it is left empty for the next test.
class BajaTest : public ::testing::Test {
 protected:
  // Clears every entry and sets ultimo_campo to -1, so names or values set by one test cannot form
  // tags in the next.
  void TearDown() override {
    for (Campo& c : campos_adicionales) c = {};
    ultimo_campo = -1;
  }
};

// The campaign's fixed fields and one of the company's, TOKEN, for a
// contact with the values given.
void Contacto(const std::string& identi, const std::string& nombre, const std::string& token) {
  pon_campos_fijos();
  // Values are cleared after pon_campos_fijos so no earlier contact's values remain. The expected
  // texts take entry 0 to be IDENTI and entry 4 to be NOMBRE.
  for (Campo& c : campos_adicionales) c.valor.clear();
  campos_adicionales[0].valor = identi;
  campos_adicionales[4].valor = nombre;
  campos_adicionales[6].valor = "ana@example.com";
  campos_adicionales[9].nombre = "TOKEN";
  campos_adicionales[9].valor = token;
  ultimo_campo = 9;
}

// For "etiqueta desconocida": #CIUDAD# names no entry, so its characters are copied one by one.
// The '#' that closes it fails too, since "##TOKEN" is no tag, and the next '#' starts #TOKEN#,
// giving #CIUDAD#k-1.a_b~.
TEST_F(BajaTest, TagsBecomeTheContactsValuesPercentEncoded) {
  struct Caso {
    const char* que;
    std::string plantilla, nombre, esperado;
  } casos[] = {
      {"apostrofo", "https://x.es/b?n=#NOMBRE#", "O'Neil", "https://x.es/b?n=O%27Neil"},
      {"blanco", "https://x.es/b?n=#NOMBRE#", "Ana Ruiz", "https://x.es/b?n=Ana%20Ruiz"},
      // UTF-8, byte by byte
      {"acento", "https://x.es/b?n=#NOMBRE#", "Begoña", "https://x.es/b?n=Bego%C3%B1a"},
      {"ampersand", "https://x.es/b?n=#NOMBRE#&i=1", "A&B=C", "https://x.es/b?n=A%26B%3DC&i=1"},
      // A value can neither start a fragment nor become a tag of its own.
      {"almohadilla", "https://x.es/b?n=#NOMBRE#&t=#TOKEN#", "#TOKEN#",
       "https://x.es/b?n=%23TOKEN%23&t=k-1.a_b~"},
      {"etiqueta dos veces", "https://x.es/#IDENTI#/b?i=#IDENTI#", "Ana",
       "https://x.es/7/b?i=7"},
      {"etiqueta desconocida", "https://x.es/b?i=#IDENTI#&c=#CIUDAD##TOKEN#", "Ana",
       "https://x.es/b?i=7&c=#CIUDAD#k-1.a_b~"},
      {"campo de la empresa", "mailto:baja@x.es?subject=#TOKEN#", "Ana",
       "mailto:baja@x.es?subject=k-1.a_b~"},
      {"reservados y controles", "https://x.es/?n=#NOMBRE#", "/?:@!$()*+,;[]\"%\t<>\x7f",
       "https://x.es/?n=%2F%3F%3A%40%21%24%28%29%2A%2B%2C%3B%5B%5D%22%25%09%3C%3E%7F"},
      {"valor vacio", "https://x.es/b?n=#NOMBRE#&i=#IDENTI#", "", "https://x.es/b?n=&i=7"},
      {"plantilla vacia", "", "Ana", ""},
  };
  for (const Caso& c : casos) {
    // The token k-1.a_b~ holds only unreserved bytes, so it goes in unchanged.
    Contacto("7", c.nombre, "k-1.a_b~");
    EXPECT_EQ(sustituye_baja(c.plantilla, ultimo_campo), c.esperado) << c.que;
  }
}

TEST_F(BajaTest, OnlyTheEntriesInUseAndWithANameHaveTags) {
  Contacto("7", "Ana", "secreto");
  // An entry without a name would form the tag "##"; the second check below shows it is never
  // matched.
  campos_adicionales[10] = {"", "vacio"};
  // With ultimo 4, the TOKEN entry at 9 lies beyond the range, so its tag stays while NOMBRE is
  // replaced.
  EXPECT_EQ(sustituye_baja("https://x.es/#TOKEN#/#NOMBRE#", 4), "https://x.es/#TOKEN#/Ana");
  EXPECT_EQ(sustituye_baja("https://x.es/##", 10), "https://x.es/##");
  // With ultimo -1, no entry is scanned and the template comes back as written.
  EXPECT_EQ(sustituye_baja("https://x.es/#NOMBRE#", -1), "https://x.es/#NOMBRE#");
}

TEST_F(BajaTest, EveryByteOutsideTheUnreservedSetIsEncoded) {
  const std::string no_reservados =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  // Each of the 256 byte values is compared with an expectation built apart: unreserved bytes
  // stay, and any other becomes % plus two upper-case hex digits, so 0x7F gives %7F.
  for (int b = 0; b < 256; ++b) {
    std::string byte(1, static_cast<char>(b));
    std::string esperado = no_reservados.find(byte) != std::string::npos
                               ? byte
                               : std::string("%") + "0123456789ABCDEF"[b >> 4] +
                                     "0123456789ABCDEF"[b & 15];
    EXPECT_EQ(codifica_url(byte), esperado) << b;
  }
}

// What the service passes, the mailer takes: a -baja it refuses would fail
// the whole message.
TEST_F(BajaTest, RefusedExactlyWhenTheMailerWouldRefuseIt) {
  // The two checks below can only agree if the service's limit and the mailer's are the same
  // number.
  static_assert(kMaxDireccionBaja == mailer::kMaxUrlCabecera);
  const std::string base = "https://x.es/";
  // The 13 bytes of base leave 982: 982 'a' reach 995 and pass. A trailing blank counts three, so
  // 979 'a' plus a blank make 995, while 980 plus a blank make 996; '%' counts one.
  const size_t resto = kMaxDireccionBaja - base.size();
  struct Caso {
    std::string direccion;
    bool admitida;
  } casos[] = {
      {"https://x.es/b?i=7&t=k%20x", true},
      {"mailto:baja@x.es?subject=baja", true},
      {"a+b-c.d:x", true},
      {"HTTPS://x.es/#frag", true},
      {"x.es/b?i=7", false},
      {"1https://x.es/", false},
      {":x", false},
      {"https%3A%2F%2Fx.es", false},
      {"ht_tps://x.es", false},
      {base + std::string(resto, 'a'), true},
      {base + std::string(resto + 1, 'a'), false},
      // The mailer encodes a blank, '<', '>' or a byte above 0x7F itself,
      // and counts what it wrote.
      {base + std::string(resto - 3, 'a') + " ", true},
      {base + std::string(resto - 2, 'a') + " ", false},
      {base + std::string(resto - 2, 'a') + "<", false},
      {base + std::string(resto - 2, 'a') + "\xc3", false},
      {base + std::string(resto - 1, 'a') + "%", true},
  };
  for (const Caso& c : casos) {
    std::string error;
    // Runs the mailer's parser with a full option set and this -baja; a returned value means the
    // options were accepted.
    bool mailer = mailer::analiza_opciones(
                      {"-to", "ana@x.es", "-subject", "", "-descri", "c.htm", "-baja", c.direccion},
                      &error)
                      .has_value();
    bool servicio = !motivo_baja_rechazada(c.direccion).has_value();
    EXPECT_EQ(mailer, c.admitida) << c.direccion.substr(0, 40) << ": " << error;
    EXPECT_EQ(servicio, c.admitida) << c.direccion.substr(0, 40);
  }
  // The mailer would leave an empty one out; the service does not pass it.
  EXPECT_TRUE(motivo_baja_rechazada("").has_value());
}

// A default-constructed object and an empty template both give no address. With a template, the
// TOKEN value k is unreserved and goes in as it is.
TEST_F(BajaTest, NoTemplateNoAddress) {
  Contacto("7", "Ana", "k");
  BajaCampana sin;
  EXPECT_EQ(sin.direccion(ultimo_campo, 7), "");
  BajaCampana vacia("", "1");
  EXPECT_EQ(vacia.direccion(ultimo_campo, 7), "");
  BajaCampana con("https://x.es/b?t=#TOKEN#", "1");
  EXPECT_EQ(con.direccion(ultimo_campo, 7), "https://x.es/b?t=k");
}

}  // namespace
}  // namespace qel::mail
