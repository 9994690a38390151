// The mailer's settings, read from the environment it inherits from the
// service (which loads them from its environment file).
//
//   SMTP_SERVIDOR   host, host:port, [v6-address]:port, or file:<directory>
//   SMTP_PUERTO     port; 25 by default (465 with SMTP_TLS=ssl)
//   SMTP_USUARIO    AUTH user; SMTP_CLAVE its password (both or neither)
//   SMTP_TLS        no | starttls | ssl; unset: STARTTLS when offered
//   SMTP_TIMEOUT    seconds without progress before giving up; 60
//   SMTP_REMITENTE  sender when the command line has no -from
//   SMTP_CA         file of the certificates that vouch for the server
//                   (PEM); unset: the system's
//   SMTP_MAXMSG     messages a session sends on one connection before it
//                   opens another; 100
#ifndef QEL_MAILER_AJUSTES_H_
#define QEL_MAILER_AJUSTES_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qel::mailer {

inline constexpr int kPuertoSmtp = 25;
inline constexpr int kPuertoSmtps = 465;
inline constexpr long kTimeoutPorDefecto = 60;
inline constexpr long kTimeoutMaximo = 3600;
inline constexpr long kMaxMensajesPorDefecto = 100;
inline constexpr long kMaxMensajesMaximo = 1000000;

enum class ModoTls {
  kSiSeOfrece,  // STARTTLS when the server offers it, plain otherwise
  kNo,
  kStartTls,    // STARTTLS required
  kSsl,         // TLS from the first byte (SMTPS)
};

struct Ajustes {
  // file:<directory>: messages are written there as .eml files.
  bool a_fichero = false;
  std::string directorio;

  std::string servidor;  // host name or address (an IPv6 address in brackets)
  int puerto = kPuertoSmtp;
  std::string usuario;
  std::string clave;
  ModoTls tls = ModoTls::kSiSeOfrece;
  long timeout_s = kTimeoutPorDefecto;
  std::string remitente;  // SMTP_REMITENTE, as written
  std::string ca;         // SMTP_CA; empty: the system's certificates
  long max_mensajes = kMaxMensajesPorDefecto;  // SMTP_MAXMSG
};

// Looks a variable up; nullopt when unset.
using Lector = std::function<std::optional<std::string>(std::string_view)>;

// Reads and checks the settings. nullopt, with `error` saying which
// setting is missing or wrong, when they cannot be used. The directory of
// file: mode and the file of SMTP_CA must exist.
std::optional<Ajustes> lee_ajustes(const Lector& lee, std::string* error);

// Reads the variables of this process.
Lector lector_del_entorno();

}  // namespace qel::mailer

#endif  // QEL_MAILER_AJUSTES_H_
