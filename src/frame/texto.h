// Small operations on texts and on the two-digit-year dates of the
// retention tasks, shared by the whole service.
#ifndef QEL_FRAME_TEXTO_H_
#define QEL_FRAME_TEXTO_H_

#include <string>
#include <string_view>

#include "platform/env.h"

namespace qel::frame {

// Upper-cases in place; only a-z change (digits, punctuation and accented
// letters stay as they are).
void mayusculas(std::string& text);
// Lower-cases in place; only A-Z change.
void minusculas(std::string& text);
// At most `count` characters of `source` from `start` on; empty when the
// source is shorter than `start`.
std::string subcadena(std::string_view source, size_t start, size_t count);
// Removes every trailing blank, carriage return and line feed (tabs stay).
void quita_blancos(std::string& text);
// Decimal value the way atoi reads it: leading blanks, an optional sign,
// digits; 0 when there are none. Saturates instead of overflowing.
long valor_decimal(std::string_view text);

// True when `text` is a decimal number as a setting may hold one: optional
// blanks, an optional sign, at least one digit, optional blanks; nothing
// else. valor_decimal reads "veinte" or "'30'" as 0; callers that must not
// take such a value for 0 check it here first.
bool es_decimal(std::string_view text);

// DDMMYY -> YYDDD. The day of the year comes from calendar normalisation,
// so an out-of-range day or month rolls over; the two year characters are
// copied as they stand.
std::string fecha_a_juliana(std::string_view fecha);
// YYDDD -> DDMMYY. Leading blanks are allowed in both fields.
std::string juliana_a_fecha(std::string_view juliana);
// The DDMMYY date `dias` days before `fecha`; `dias` is read from its first
// four characters. Each borrowed year counts 365 days, at most four times.
std::string fecha_calculo(std::string_view fecha, std::string_view dias);

// Date and time texts of a local time.
std::string texto_fecha_mdy(const platform::LocalTime& t);  // mm/dd/yy
std::string texto_hora(const platform::LocalTime& t);       // hh:mm:ss
std::string texto_fecha_bd(const platform::LocalTime& t);   // 20yy/mm/dd
std::string texto_ddmmyy(const platform::LocalTime& t);     // ddmmyy
// Seconds since 1970-01-01 00:00 of the same calendar, read as if the
// local time were universal: differences between two of them count whole
// days, which the time of day alone cannot.
long segundo_absoluto(const platform::LocalTime& t);
// hours * 100 + minutes (09:05 gives 905): the form of the service window.
int hora_hhmm(const platform::LocalTime& t);

// True when `hora` lies in the window [hini, hfin]; a window with hini
// greater than hfin crosses midnight. Both bounds belong to the window.
bool dentro_ventana(int hini, int hfin, int hora);

// `valor` as one shell word: between single quotes, each ' written as '\''.
std::string comillas_shell(std::string_view valor);

}  // namespace qel::frame

#endif  // QEL_FRAME_TEXTO_H_
