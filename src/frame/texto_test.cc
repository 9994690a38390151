#include "frame/texto.h"

#include <gtest/gtest.h>

namespace qel::frame {
namespace {

TEST(Fechas, TablaDeCasos) {
  struct Caso {
    const char* op;
    const char* a;
    const char* b;
    const char* esperado;
  } casos[] = {
      {"calculo", "050312", "0030", "040212"},
      {"calculo", "150612", "0000", "150612"},
      {"calculo", "010312", "0001", "290212"},
      {"calculo", "100113", "0030", "101212"},
      {"juliana", "311212", "", "12366"},
      {"juliana", "010113", "", "13001"},
      {"fecha", "12060", "", "290212"},
      {"fecha", "13060", "", "010313"},
  };
  for (const auto& c : casos) {
    std::string got;
    if (std::string(c.op) == "calculo") got = fecha_calculo(c.a, c.b);
    if (std::string(c.op) == "juliana") got = fecha_a_juliana(c.a);
    if (std::string(c.op) == "fecha") got = juliana_a_fecha(c.a);
    EXPECT_EQ(got, c.esperado) << c.op << "(" << c.a << ", " << c.b << ")";
  }
}

}  // namespace
}  // namespace qel::frame
