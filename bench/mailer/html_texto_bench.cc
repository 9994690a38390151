// The plain-text alternative of large bodies of four shapes, in
// milliseconds per megabyte, at 1 MB and at 5 MB (linear: the same figure
// at both), against the quoted-printable encoding of the same bytes that
// every body goes through anyway, timed in the same run.
//   bench_html_texto [megabytes=5] [rounds=3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "html_texto.h"
#include "mime.h"

namespace {

using Reloj = std::chrono::steady_clock;

// `unidad` repeated to `bytes`; `cola` after it.
std::string cuerpo(const std::string& unidad, size_t bytes, const std::string& cola = {}) {
  std::string s;
  s.reserve(bytes + cola.size());
  while (s.size() < bytes) s += unidad;
  s.resize(bytes);
  return s + cola;
}

std::string forma(int k, size_t bytes) {
  switch (k) {
    case 0:  // an ordinary newsletter
      return cuerpo(
          "<p>Estimado se&ntilde;or, su <b>pedido</b> est&aacute; <a "
          "href=\"https://x.es/p?a=1&amp;b=2\">aqu&iacute;</a>.</p>\n<table><tr><td>1</td>"
          "<td>2</td></tr></table><img src=\"l.png\" alt=\"Logo\"><br>\n",
          bytes);
    case 1:  // '&' never followed by ';'
      return cuerpo("a & b && c &x &#12 ", bytes);
    case 2:  // tags whose '>' never comes
      return cuerpo("<p <b <a href=x <img alt=y ", bytes);
    default: {  // opened deeper and deeper, closed at the very end
      std::string cierre;
      for (int i = 0; i < 1000; ++i) cierre += "</b></a></li></ul></div>";
      return cuerpo("<div><ul><li><a href=\"#\"><b>x", bytes, cierre);
    }
  }
}

const char* const kFormas[] = {"normal HTML", "'&' without ';'", "unclosed tags",
                               "deep nesting"};

// Best of `rondas` runs of f, in milliseconds.
template <typename F>
double mejor_ms(int rondas, F&& f) {
  double mejor = 1e300;
  for (int r = 0; r < rondas; ++r) {
    auto t = Reloj::now();
    f();
    mejor = std::min(mejor, std::chrono::duration<double, std::milli>(Reloj::now() - t).count());
  }
  return mejor;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megas = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5;
  int rondas = argc > 2 ? std::atoi(argv[2]) : 3;
  if (megas < 1) megas = 1;
  std::printf("%-16s %12s %12s %12s %14s\n", "shape", "ms/MB @1MB",
              ("ms/MB @" + std::to_string(megas) + "MB").c_str(), "growth", "vs QP encode");
  volatile size_t sumidero = 0;
  for (int k = 0; k < 4; ++k) {
    double por_mb[2];
    double qp_ms = 0;
    size_t tams[2] = {1, megas};
    for (int j = 0; j < 2; ++j) {
      std::string html = forma(k, tams[j] << 20);
      double ms = mejor_ms(rondas, [&] { sumidero = sumidero + qel::mailer::texto_de_html(html).size(); });
      por_mb[j] = ms / static_cast<double>(tams[j]);
      if (j == 1) {
        qp_ms = mejor_ms(rondas, [&] { sumidero = sumidero + qel::mailer::quoted_printable(html).size(); });
      }
    }
    // growth: time per MB at the large size over that at 1 MB (1.0: linear)
    std::printf("%-16s %12.2f %12.2f %12.2f %13.2fx\n", kFormas[k], por_mb[0], por_mb[1],
                por_mb[1] / por_mb[0], por_mb[1] * static_cast<double>(megas) / qp_ms);
  }
  return 0;
}
