/*
 * Tests analiza_opciones on argument lists like those the mail service builds: a full request,
 * options in any order and case, the normalised -baja address, and a table of usage errors, each
 * matched by a fragment of its message.
 */
#include "opciones.h"

#include <gtest/gtest.h>

#include "mime.h"

namespace qel::mailer {
namespace {

using Args = std::vector<std::string>;

TEST(AnalizaOpciones, FormaDelServicio) {
  // As the service forms it for a single mail with a copy, in its order.
  std::string error;
  // The empty -attach is dropped with one warning, leaving the two files in their order.
  auto o = analiza_opciones({"-from", "info@x.es", "-to", "a@y.es", "-subject", "-50% hoy",
                             "-descri", "/tmp/cuerpo_1_0.htm", "-attach", "/tmp/a.pdf", "-attach",
                             "", "-attach", "/tmp/b.doc", "-cco", "copia@z.es"},
                            &error);
  ASSERT_TRUE(o) << error;
  ASSERT_TRUE(o->from);
  EXPECT_EQ(o->from->direccion, "info@x.es");
  ASSERT_EQ(o->to.size(), 1u);
  EXPECT_EQ(o->to[0].direccion, "a@y.es");
  EXPECT_EQ(o->subject, "-50% hoy");  // a value may begin with '-'
  EXPECT_EQ(o->descri, "/tmp/cuerpo_1_0.htm");
  EXPECT_EQ(o->attach, (Args{"/tmp/a.pdf", "/tmp/b.doc"}));
  EXPECT_EQ(o->avisos.size(), 1u);
  ASSERT_EQ(o->cco.size(), 1u);
  EXPECT_EQ(o->cco[0].direccion, "copia@z.es");
}

TEST(AnalizaOpciones, CualquierOrdenYMayusculas) {
  std::string error;
  auto o = analiza_opciones({"-DESCRI", "c.htm", "-Subject", "", "-to", "a@y.es, b@y.es", "-from", " "},
                            &error);
  ASSERT_TRUE(o) << error;
  EXPECT_FALSE(o->from);
  EXPECT_EQ(o->avisos.size(), 1u);
  EXPECT_EQ(o->to.size(), 2u);
  EXPECT_EQ(o->subject, "");
}

TEST(AnalizaOpciones, DireccionDeBaja) {
  const Args base = {"-to", "a@y.es", "-subject", "s", "-descri", "c.htm"};
  // Blanks, control characters, angle brackets, DEL and non-ASCII bytes become %XX, while existing
  // escapes and quotes stay. The last case shows that a scheme may hold '+', '-', '.' and digits
  // after its first letter.
  const std::pair<std::string, std::string> casos[] = {
      {"https://x.es/baja?c=1&e=a%40y.es", "https://x.es/baja?c=1&e=a%40y.es"},
      {"mailto:baja@x.es?subject=baja", "mailto:baja@x.es?subject=baja"},
      {"https://x.es/b?n=José O'Brien<\r\n>\x7f", "https://x.es/b?n=Jos%C3%A9%20O'Brien%3C%0D%0A%3E%7F"},
      {"x-app+1.2:ok", "x-app+1.2:ok"},
  };
  for (const auto& [valor, url] : casos) {
    Args a = base;
    a.insert(a.end(), {"-BAJA", valor});
    std::string error;
    auto o = analiza_opciones(a, &error);
    ASSERT_TRUE(o) << valor << ": " << error;
    EXPECT_EQ(o->baja, url);
    EXPECT_TRUE(o->avisos.empty());
  }
  Args a = base;
  a.insert(a.end(), {"-baja", ""});
  std::string error;
  auto o = analiza_opciones(a, &error);
  ASSERT_TRUE(o) << error;
  // An empty -baja is not an error: no unsubscribe address, and one warning.
  EXPECT_EQ(o->baja, "");
  EXPECT_EQ(o->avisos.size(), 1u);
}

TEST(AnalizaOpciones, ErroresDeUso) {
  const Args base = {"-to", "a@y.es", "-subject", "s", "-descri", "c.htm"};
  auto con = [&](Args extra) {
    Args a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // An empty -to parses to no mailboxes and is reported as missing.
  const std::pair<Args, const char*> casos[] = {
      {{}, "falta -to"},
      {{"-subject", "s", "-descri", "c.htm"}, "falta -to"},
      {{"-to", "", "-subject", "s", "-descri", "c.htm"}, "falta -to"},
      {{"-to", "a@y.es", "-descri", "c.htm"}, "falta -subject"},
      {{"-to", "a@y.es", "-subject", "s"}, "falta -descri"},
      {con({"-bcc", "x@y.es"}), "opción desconocida: -bcc"},
      {con({"suelto"}), "argumento de más: suelto"},
      {con({"-attach"}), "falta el valor de -attach"},
      {con({"-subject", "otra"}), "-subject repetida"},
      {con({"-from", "a@x.es", "-from", "b@x.es"}), "-from repetida"},
      {con({"-from", "a@x.es, b@x.es"}), "-from necesita una dirección"},
      {con({"-cco", "no es direccion"}), "dirección no válida"},
      {con({"-baja", "baja.example.com"}), "esquema"},
      {con({"-baja", "1http://baja.example.com"}), "esquema"},
      {con({"-baja", ":x"}), "esquema"},
      {con({"-baja", "https://a.example", "-baja", "https://b.example"}), "-baja repetida"},
      {con({"-baja", "https://a.example/" + std::string(kMaxUrlCabecera, 'x')}), "demasiado larga"},
      {con({"-subject", std::string("a\0b", 3)}), "byte nulo"},
  };
  // Each case must fail, and its error must contain the fragment; the over-long -baja already
  // exceeds kMaxUrlCabecera before any encoding.
  for (const auto& [args, mensaje] : casos) {
    std::string error;
    EXPECT_FALSE(analiza_opciones(args, &error)) << mensaje;
    EXPECT_NE(error.find(mensaje), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace qel::mailer
