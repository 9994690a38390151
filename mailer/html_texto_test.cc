/*
 * Table-driven test of texto_de_html(). Each case pairs an HTML input with the exact text
 * expected, covering empty input, blank collapsing, skipped head, script and style, comments,
 * references at the length limit and beyond it, lists, link addresses, image alt text, tables, and
 * an unclosed tag.
 */
#include "html_texto.h"

#include <gtest/gtest.h>

namespace qel::mailer {
namespace {

TEST(TextoDeHtml, Casos) {
  const struct {
    const char* html;
    const char* texto;
  } casos[] = {
      {"", "\n"},
      {"Hola", "Hola\n"},
      {"<p>Uno</p><p>Dos</p>", "Uno\n\nDos\n"},
      {"a<br>b<BR/>c", "a\nb\nc\n"},
      {"  muchos \n\t blancos  ", "muchos blancos\n"},
      {"<head><title>T</title><style>p{}</style></head><script>x<y</script>Cuerpo", "Cuerpo\n"},
      {"<!-- oculto <p> -->visible", "visible\n"},
      {"<SCRIPT>a</Script >b", "b\n"},
      {"se&ntilde;or &amp; &lt;Ca&ntilde;a&gt; &#241;&#xF1; &euro;&nbsp;5", "señor & <Caña> ññ € 5\n"},
      {"&desconocida; &#0; a&b", "&desconocida; \xEF\xBF\xBD a&b\n"},
      {"&#x010FFFF;&#x0010FFFF;", "\xF4\x8F\xBF\xBF&#x0010FFFF;\n"},  // the longest decoded
      {"<ul><li>uno</li><li>dos</li></ul>", "- uno\n- dos\n"},
      {"<a href=\"https://x.es/baja?a=1&amp;b=2\">Baja</a>", "Baja (https://x.es/baja?a=1&b=2)\n"},
      {"<a href='mailto:info@x.es'>info@x.es</a>", "info@x.es\n"},
      {"<a href=\"#arriba\">Arriba</a>", "Arriba\n"},
      {"<img src=\"logo.png\" alt=\"Logo Ñ\">", "Logo Ñ\n"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc\n"},
      {"sin cerrar <b", "sin cerrar <b\n"},
      {"<p>\n.empieza con punto\n</p>", ".empieza con punto\n"},
  };
  // Each case's input is streamed with a failure, so the failing case can be identified among the
  // others.
  for (const auto& c : casos) EXPECT_EQ(texto_de_html(c.html), c.texto) << c.html;
}

}  // namespace
}  // namespace qel::mailer
