/*
 * Checks the text helpers against tables of inputs and expected results. TablaDeCasos wraps each
 * operation as a function of two strings, so the date conversions, subcadena and the in-place case
 * and trimming functions share one loop. The second string carries the days for fecha_calculo and
 * "start,count" for subcadena, and is ignored elsewhere. EsDecimal and Ventana list accepted and
 * refused inputs.
 */
#include "frame/texto.h"

#include <gtest/gtest.h>

#include <functional>

namespace qel::frame {
namespace {

// These helpers take copies, so the in-place functions can be used as expressions.
std::string upper(std::string s) {
  mayusculas(s);
  return s;
}
std::string lower(std::string s) {
  minusculas(s);
  return s;
}
std::string trimmed(std::string s) {
  quita_blancos(s);
  return s;
}

// The six-year row: day 1 less 2000 is -1999, and six borrows of 365 give day 191 of year 07,
// which falls on 10 July: 100707.
TEST(Texto, TablaDeCasos) {
  using Op = std::function<std::string(const std::string&, const std::string&)>;
  const Op calculo = [](const std::string& a, const std::string& b) {
    return fecha_calculo(a, b);
  };
  const Op juliana = [](const std::string& a, const std::string&) { return fecha_a_juliana(a); };
  const Op fecha = [](const std::string& a, const std::string&) { return juliana_a_fecha(a); };
  const Op sub = [](const std::string& a, const std::string& b) {
    // "2,3" splits at the comma into start 2 and count 3.
    return subcadena(a, static_cast<size_t>(std::stoul(b.substr(0, b.find(',')))),
                     static_cast<size_t>(std::stoul(b.substr(b.find(',') + 1))));
  };
  const Op may = [](const std::string& a, const std::string&) { return upper(a); };
  const Op min = [](const std::string& a, const std::string&) { return lower(a); };
  const Op quita = [](const std::string& a, const std::string&) { return trimmed(a); };

  // op points at one of the local functions above, which outlive the table.
  struct Caso {
    const char* nombre;
    const Op* op;
    std::string a;
    std::string b;
    std::string esperado;
  } casos[] = {
      {"calculo", &calculo, "050312", "0030", "040212"},
      {"calculo", &calculo, "150612", "0000", "150612"},
      {"calculo", &calculo, "010312", "0001", "290212"},  // leap year
      {"calculo", &calculo, "100113", "0030", "101212"},  // borrowed year counts 365
      {"calculo", &calculo, "010100", "0001", "311299"},  // 2000 back into 1999
      // More than four years back keeps borrowing instead of forming a
      // negative day of the year.
      {"calculo", &calculo, "010113", "2000", "100707"},
      {"juliana", &juliana, "311212", "", "12366"},
      {"juliana", &juliana, "010113", "", "13001"},
      {"juliana", &juliana, "320112", "", "12032"},  // day 32 rolls into February
      {"juliana", &juliana, "011312", "", "12001"},  // month 13: January next year, year text kept
      {"fecha", &fecha, "12060", "", "290212"},
      {"fecha", &fecha, "13060", "", "010313"},
      {"fecha", &fecha, " 9  5", "", "050109"},  // blank-padded fields
      {"subcadena", &sub, "abcdef", "2,3", "cde"},
      {"subcadena", &sub, "abcdef", "4,10", "ef"},
      {"subcadena", &sub, "abc", "5,2", ""},  // start beyond the end
      {"mayusculas", &may, "abc-12 \xc3\xa9z", "", "ABC-12 \xc3\xa9Z"},  // accents stay
      {"minusculas", &min, "ABC-12 \xc3\x89Z", "", "abc-12 \xc3\x89z"},
      {"quita_blancos", &quita, "valor \r\n", "", "valor"},
      {"quita_blancos", &quita, "valor\t", "", "valor\t"},  // a tab stays
      {"quita_blancos", &quita, " \r\n ", "", ""},
      {"quita_blancos", &quita, " lead", "", " lead"},
  };
  // The message names the operation and both inputs, so a failing row can be found in the table.
  for (const auto& c : casos) {
    EXPECT_EQ((*c.op)(c.a, c.b), c.esperado) << c.nombre << "(\"" << c.a << "\", \"" << c.b
                                              << "\")";
  }
}

TEST(Texto, EsDecimal) {
  for (const char* si : {"20", " 20", "+5", "-3", "\t 007 ", "0"}) EXPECT_TRUE(es_decimal(si)) << si;
  // Empty or blank text, a lone sign, quotes, letters, an inner blank, a decimal point and a
  // hexadecimal prefix all fail.
  for (const char* no : {"", " ", "veinte", "'30'", "\"30\"", "30d", "3 0", "+", "- 3", "1.5",
                         "0x10"}) {
    EXPECT_FALSE(es_decimal(no)) << no;
  }
}

// Both ends belong to the window, whether it crosses midnight (2200-600) or not (800-2000).
TEST(Texto, Ventana) {
  struct {
    int hini, hfin, hora;
    bool dentro;
  } casos[] = {
      {800, 2000, 800, true},   {800, 2000, 2000, true}, {800, 2000, 759, false},
      {800, 2000, 2001, false}, {2200, 600, 2300, true}, {2200, 600, 559, true},
      {2200, 600, 600, true},   {2200, 600, 601, false}, {2200, 600, 2159, false},
      {0, 2359, 0, true},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(dentro_ventana(c.hini, c.hfin, c.hora), c.dentro)
        << c.hini << "-" << c.hfin << " at " << c.hora;
  }
}

}  // namespace
}  // namespace qel::frame
