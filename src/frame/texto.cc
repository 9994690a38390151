/*
 * Reads and writes the service's texts and dates: ASCII-only case changes, clipped substrings,
 * trailing-blank trimming and an atoi-like reader that saturates. Dates travel as DDMMYY and YYDDD
 * texts: fecha_a_juliana normalises through std::chrono and juliana_a_fecha walks a fixed month
 * table. fecha_calculo chains them, subtracting days from the day of the year and borrowing whole
 * years while the result is not positive. The LocalTime formatters, dentro_ventana and
 * comillas_shell each stand alone.
 */
#include "frame/texto.h"

#include <chrono>
#include <climits>
#include <cstdio>

#include "frame/consola.h"

namespace qel::frame {
namespace {

// A short or non-numeric field reads as its leading digits, or 0 when there are none.
int two_digits(std::string_view s, size_t pos) {
  return static_cast<int>(valor_decimal(subcadena(s, pos, 2)));
}

// Two-digit years below 80 fall in 2000-2079, the rest in 1900-1999: 12 gives 2012, 85 gives 1985.
int full_year(int yy) { return yy < 80 ? 2000 + yy : 1900 + yy; }

// Every multiple of four counts as leap, 00 included, which full_year reads as 2000, a leap year.
bool leap_two_digit(int yy) { return yy % 4 == 0; }

}  // namespace

void mayusculas(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

void minusculas(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string subcadena(std::string_view source, size_t start, size_t count) {
  // A start at or past the end gives empty before substr is reached, since substr throws
  // std::out_of_range when start exceeds the size; count itself is clipped by substr.
  if (start >= source.size()) return {};
  return std::string(source.substr(start, count));
}

void quita_blancos(std::string& text) {
  size_t n = text.size();
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
  text.resize(n);
}

long valor_decimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int d = text[i] - '0';
    // Checked before multiplying, so value * 10 + d never passes LONG_MAX; a negative number
    // saturates at LONG_MIN instead.
    if (value > (LONG_MAX - d) / 10) return negative ? LONG_MIN : LONG_MAX;
    value = value * 10 + d;
  }
  return negative ? -value : value;
}

bool es_decimal(std::string_view text) {
  auto blanco = [](char c) { return c == ' ' || c == '\t'; };
  size_t i = 0;
  while (i < text.size() && blanco(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digitos = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // No digit after the optional sign, as in "+" or "- 3", fails here.
  if (i == digitos) return false;
  while (i < text.size() && blanco(text[i])) ++i;
  return i == text.size();
}

std::string fecha_a_juliana(std::string_view fecha) {
  using namespace std::chrono;
  int d = two_digits(fecha, 0);
  int m = two_digits(fecha, 2);
  int y = full_year(two_digits(fecha, 4));
  // Normalise like mktime: months roll into years, days into months.
  int months = m - 1;
  // Floor division of the zero-based month: month 13 (months 12) adds a year and becomes January,
  // and month 0 (months -1) takes a year off and becomes December.
  y += months >= 0 ? months / 12 : -((11 - months) / 12);
  months = ((months % 12) + 12) % 12;
  sys_days first = year_month_day{year{y}, month{static_cast<unsigned>(months + 1)}, day{1}};
  // The day is counted from the first of the month, so day 32 of January 2012 lands on 1 February
  // and day 0 on the last day of the month before.
  sys_days when = first + days{d - 1};
  year_month_day ymd{when};
  sys_days jan1 = year_month_day{ymd.year(), January, day{1}};
  int yday = static_cast<int>((when - jan1).count()) + 1;
  // The year text is the input's, not the normalised one: 011312 gives 12001 although the day
  // falls in 2013.
  return subcadena(fecha, 4, 2) + strprintf("%.3d", yday);
}

std::string juliana_a_fecha(std::string_view juliana) {
  static constexpr int kDias[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int yy = static_cast<int>(valor_decimal(subcadena(juliana, 0, 2)));
  long remaining = valor_decimal(subcadena(juliana, 2, 3));
  int mes = 1;
  // December is never passed, so any remainder stays in it. For 12060 (12 is leap), 60 - 31 leaves
  // 29, which fits February: 290212.
  while (mes < 12) {
    int len = (mes == 2 && leap_two_digit(yy)) ? 29 : kDias[mes - 1];
    if (remaining <= len) break;
    remaining -= len;
    ++mes;
  }
  return strprintf("%.2ld%.2d%.2d", remaining, mes, yy);
}

std::string fecha_calculo(std::string_view fecha, std::string_view dias) {
  std::string juliana = fecha_a_juliana(fecha);
  int yy = static_cast<int>(valor_decimal(subcadena(juliana, 0, 2)));
  long doy = valor_decimal(subcadena(juliana, 2, 3));
  // 050312 minus 0030: day 65 of 2012 less 30 is 35, which juliana_a_fecha turns into 040212.
  doy -= valor_decimal(subcadena(dias, 0, 4));
  // Four borrowed years cover every retention the service is given; a
  // longer count keeps borrowing rather than form a negative day of the
  // year, which would give a date that is no date at all.
  while (doy <= 0) {
    doy += 365;
    yy = yy == 0 ? 99 : yy - 1;  // 2000 minus one year is 1999
  }
  // With precision 0, %2.d writes year 0 as two blanks, which valor_decimal reads back as 0; the
  // day is padded to three characters to fit the YYDDD layout.
  return subcadena(juliana_a_fecha(strprintf("%2.d%3.ld", yy, doy)), 0, 6);
}

std::string texto_fecha_mdy(const platform::LocalTime& t) {
  return strprintf("%.2d/%.2d/%.2d", t.month, t.day, t.year % 100);
}

long segundo_absoluto(const platform::LocalTime& t) {
  using namespace std::chrono;
  sys_days dia = year_month_day{year{t.year}, month{static_cast<unsigned>(t.month)},
                                day{static_cast<unsigned>(t.day)}};
  return dia.time_since_epoch().count() * 86400L + t.hour * 3600L + t.minute * 60L + t.second;
}

std::string texto_hora(const platform::LocalTime& t) {
  return strprintf("%.2d:%.2d:%.2d", t.hour, t.minute, t.second);
}

std::string texto_fecha_bd(const platform::LocalTime& t) {
  return strprintf("20%.2d/%.2d/%.2d", t.year % 100, t.month, t.day);
}

std::string texto_ddmmyy(const platform::LocalTime& t) {
  return strprintf("%.2d%.2d%.2d", t.day, t.month, t.year % 100);
}

int hora_hhmm(const platform::LocalTime& t) { return t.hour * 100 + t.minute; }

bool dentro_ventana(int hini, int hfin, int hora) {
  // A window crossing midnight, such as 2200-600: 2300 and 559 are in it, while 601 and 2159 are
  // not.
  if (hini > hfin) return hora >= hini || hora <= hfin;
  return hora >= hini && hora <= hfin;
}

std::string comillas_shell(std::string_view valor) {
  std::string out;
  out.reserve(valor.size() + 2);
  out += '\'';
  for (char c : valor) {
    if (c == '\'') {
      // Closes the quote, writes an escaped quote and reopens: O'Neil becomes 'O'\''Neil'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace qel::frame
