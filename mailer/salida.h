// Exit statuses of dizuvorodar. They follow the BSD sysexits values so that
// a caller (or an operator reading a log) can tell a message worth retrying
// from one that will never go.
#ifndef QEL_MAILER_SALIDA_H_
#define QEL_MAILER_SALIDA_H_

namespace qel::mailer {

inline constexpr int kSalidaAceptado = 0;         // the server accepted the message
inline constexpr int kSalidaUso = 64;             // command line wrong
inline constexpr int kSalidaSinEntrada = 66;      // body or attachment unreadable
inline constexpr int kSalidaNoDisponible = 69;    // permanent refusal (5xx, TLS, login)
inline constexpr int kSalidaTemporal = 75;        // 4xx, refused connection, time-out
inline constexpr int kSalidaConfiguracion = 78;   // settings missing or contradictory

}  // namespace qel::mailer

#endif  // QEL_MAILER_SALIDA_H_
