// The mail mode's loop (QELMAIL).
#ifndef QEL_MAIL_SERVICIO_MAIL_H_
#define QEL_MAIL_SERVICIO_MAIL_H_

namespace qel::mail {

// Pause between passes, in milliseconds.
inline constexpr long kPausaPasada = 3000;
// Pause before the process ends outside its window.
inline constexpr long kPausaFinVentana = 1000;
// Pause after the daily housekeeping, which carries the loop past its minute.
inline constexpr long kPausaLimpieza = 60000;
// How often the claims held are looked at while a mailer runs, in
// milliseconds (each is renewed only when its renewal is due).
inline constexpr long kLatidoMs = 1000;
// The time of day (hhmm) of the daily housekeeping.
inline constexpr int kHoraLimpieza = 1340;

// Whether the service's hours (HINI to HFIN) are over now; never without
// them.
bool fuera_de_horario();

// Pass after pass: window test, the housekeeping at 13:40, the campaigns,
// the single mails, the web registrations; ends the process (status 1) when
// a pass starts outside the window. Needs the database connections open.
[[noreturn]] void servicio_mail();

}  // namespace qel::mail

#endif  // QEL_MAIL_SERVICIO_MAIL_H_
