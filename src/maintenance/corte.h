// Cut-off dates of the retention tasks, in the text form the application
// stores its dates in, so that "fecha <= '<cut-off>'" orders correctly.
#ifndef QEL_MAINTENANCE_CORTE_H_
#define QEL_MAINTENANCE_CORTE_H_

#include <string>

#include "platform/env.h"

namespace qel::maintenance {

// Longest day count the two-digit-year arithmetic (fecha_calculo) can take
// back: four borrowed years of 365 days.
inline constexpr long kMaxDiasFechaCalculo = 4 * 365;
// Longer counts are cut to this many days (some 2,700 years): the calendar
// cannot go back without end, and such a cut-off selects nothing anyway.
inline constexpr long kMaxDiasCalendario = 999999;

// The retention in days that setting `variable` holds: its decimal value,
// or `defecto` when it is unset or empty. A value that is not a decimal
// number (frame::es_decimal) takes `defecto` too, with a service-log line
// naming the setting: read as 0 days it would purge up to today.
long dias_retencion(const char* variable, long defecto);

// The day `dias` days before `hoy`, as "20yy/mm/dd". Counts up to
// kMaxDiasFechaCalculo go through fecha_calculo (a borrowed leap year counts
// 365 days, so such a cut-off may fall one day earlier than the calendar's);
// longer counts use the calendar and the full year, so a cut-off before 2000
// stays before 2000. A negative count is taken as 0: a retention never
// reaches past today.
std::string fecha_corte_dias(const platform::LocalTime& hoy, long dias);

// Today moved back `meses` whole months, keeping the day of the month even
// where that month has no such day (2026/02/31), as "%.4d/%.2d/%.2d".
// REQUIRES: meses > 0.
std::string fecha_corte_meses(const platform::LocalTime& hoy, long meses);

}  // namespace qel::maintenance

#endif  // QEL_MAINTENANCE_CORTE_H_
