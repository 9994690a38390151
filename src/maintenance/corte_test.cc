#include "maintenance/corte.h"

#include <climits>

#include <gtest/gtest.h>

namespace qel::maintenance {
namespace {

platform::LocalTime Dia(int y, int m, int d) { return {y, m, d, 21, 0, 0}; }

TEST(FechaCorteDias, CountsBackThroughTheTwoDigitArithmetic) {
  struct Caso {
    platform::LocalTime hoy;
    long dias;
    const char* corte;
  } casos[] = {
      {Dia(2026, 3, 10), 20, "2026/02/18"},
      {Dia(2026, 3, 10), 0, "2026/03/10"},
      {Dia(2026, 3, 10), -5, "2026/03/10"},  // never past today
      {Dia(2012, 3, 1), 1, "2012/02/29"},
      {Dia(2024, 3, 1), 1, "2024/02/29"},
      {Dia(2026, 3, 1), 1, "2026/02/28"},
      {Dia(2026, 1, 5), 30, "2025/12/06"},
      // A borrowed leap year counts 365 days: one day earlier than the
      // calendar, so one day more is kept.
      {Dia(2013, 1, 10), 30, "2012/12/10"},
      {Dia(2026, 3, 10), kMaxDiasFechaCalculo, "2022/03/10"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(fecha_corte_dias(c.hoy, c.dias), c.corte)
        << c.hoy.year << "-" << c.hoy.month << "-" << c.hoy.day << " minus " << c.dias;
  }
}

TEST(FechaCorteDias, LongRetentionsStayInThePast) {
  // Beyond four years the calendar takes over; a year before 2000 must not
  // come out as 20yy, which would sort after today and select every row.
  EXPECT_EQ(fecha_corte_dias(Dia(2026, 3, 10), kMaxDiasFechaCalculo + 1), "2022/03/10");
  EXPECT_EQ(fecha_corte_dias(Dia(2026, 3, 10), 3650), "2016/03/12");
  EXPECT_EQ(fecha_corte_dias(Dia(2026, 3, 10), 10000), "1998/10/23");
  EXPECT_LT(fecha_corte_dias(Dia(2026, 3, 10), LONG_MAX), std::string("0001/01/01"));
}

TEST(FechaCorteMeses, MovesBackWholeMonthsKeepingTheDay) {
  struct Caso {
    platform::LocalTime hoy;
    long meses;
    const char* corte;
  } casos[] = {
      {Dia(2026, 1, 15), 1, "2025/12/15"},  {Dia(2026, 3, 10), 3, "2025/12/10"},
      {Dia(2026, 3, 31), 12, "2025/03/31"}, {Dia(2026, 3, 10), 15, "2024/12/10"},
      {Dia(2026, 6, 5), 25, "2024/05/05"},  {Dia(2026, 3, 31), 1, "2026/02/31"},
      {Dia(2026, 12, 1), 11, "2026/01/01"}, {Dia(2026, 12, 1), 24, "2024/12/01"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(fecha_corte_meses(c.hoy, c.meses), c.corte)
        << c.hoy.year << "-" << c.hoy.month << "-" << c.hoy.day << " minus " << c.meses;
  }
}

}  // namespace
}  // namespace qel::maintenance
