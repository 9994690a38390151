// The service's own files, removed once they are old: a mode that fails
// and is started again every minute leaves a service log, and perhaps a
// database error file, each time.
#ifndef QEL_FRAME_RETENCION_H_
#define QEL_FRAME_RETENCION_H_

#include "platform/env.h"

namespace qel::frame {

// Days those files are kept when DIASLOG is unset, empty or not a number.
inline constexpr long kDiasLogDefecto = 30;
// Longer counts are cut to this many days (some 2,700 years): the calendar
// cannot go back without end, and nothing is that old anyway.
inline constexpr long kMaxDiasLog = 999999;

// `t` moved back `dias` whole days, the time of day kept.
platform::LocalTime dias_antes(const platform::LocalTime& t, long dias);

// Removes the base's service logs (<base>/qeldis/log/qelpdftk_*.log) and
// the database error files of the mode's temporary directory
// (<stemp>/error_<digits>.txt) last modified more than DIASLOG days ago;
// with 0 days or less, none. Only regular files by those names go, no link
// is followed, and no other directory is looked at: the other modes'
// temporary directories are theirs. What went is said in the service log;
// files that would not go, on the console too.
void purga_ficheros_viejos();

}  // namespace qel::frame

#endif  // QEL_FRAME_RETENCION_H_
