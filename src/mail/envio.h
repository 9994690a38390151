// Handing one message to the mailer, recording the attempt with the
// mailer's two result files, and clearing a mail's temporary files.
#ifndef QEL_MAIL_ENVIO_H_
#define QEL_MAIL_ENVIO_H_

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mail/extraccion.h"
#include "platform/env.h"

namespace qel::mail {

// Who calls: the two kinds of mail attach, record and clean up differently.
enum class Variante { kCampana, kMail };

// Longest piece of a result file read at a time, and most read of each.
inline constexpr size_t kMaxLineaResultado = 199;
inline constexpr size_t kMaxFicheroResultado = 1024 * 1024;

struct Mensaje {
  std::string remitente;  // empty: no -from
  std::string destino;
  std::string asunto;
  std::string cuerpo;     // path of the body file
  Adjuntos adjuntos;      // as cargar_tmp left them
  AdjuntosEscritos escritos{};
  std::string cco;        // single mails only; empty for none
  std::string baja;       // campaigns only: the unsubscribe address; empty for none
};

// The detail row of a campaign's message (xm_logmaildeta).
struct DetalleCampana {
  std::string web;
  std::string empresa;
  std::string id_logmail;
  long idconta = 0;
  std::string fecha;
  // For the bookkeeping of messages in flight: the campaign's identi (empty:
  // not recorded) and the contact's failure flag.
  std::string campana;
  int fallo = 0;
};

// The detail row of a single mail (xm_maildeta).
struct DetalleMail {
  std::string identi;
  std::string web;
  std::string fecha;
  int fallo = 0;  // 1 when the mail is to close 'ERROR', for the bookkeeping
  std::string firma{};  // what tells the mail apart, for the bookkeeping
};

using Detalle = std::variant<DetalleCampana, DetalleMail>;

// The mailer's argument vector and the command text the traces show.
struct LineaMailer {
  std::vector<std::string> argv;
  std::string texto;
};
LineaMailer linea_mailer(const Mensaje& m, Variante v);

// Runs the mailer and waits: the one place it is started. Its TEMP is the
// service's temporary directory made absolute, and TMP is removed, so its
// result files land where the service reads them. Returns its exit status.
int ejecuta_mailer(const std::vector<std::string>& argv);

// The environment the mailer starts with: TEMP is the service's temporary
// directory made absolute, and TMP is removed.
std::vector<platform::EnvOverride> entorno_mailer();

// The steps of envia_mensaje apart, for messages handed to a mailer
// session (despacho.h); the message's files are in directorio_mensaje().
// Before the hand-over: nullopt when the message is recorded in flight and
// must go now. Otherwise it goes nowhere, and `*sin_mailer` is set: the
// result is "ERROR" when the mailer could not take it (its detail row
// written; `hora_fin` set), or "" when another service has taken its work
// over (nothing written).
std::optional<std::string> antes_del_mailer(const Mensaje& m, const Detalle& d, Variante v,
                                            const LineaMailer& linea, std::string* hora_fin,
                                            bool* sin_mailer);
// Once the mailer has ended with `rc`: reads its result files, prints the
// outcome, writes the detail row and the outcome in one transaction, and
// returns "OK" or "ERROR". After more than one attempt resul also says
// "Intentos: n"; `nota`, when given, follows.
std::string tras_el_mailer(const Mensaje& m, const Detalle& d, const LineaMailer& linea, int rc,
                           int intentos, const std::string& nota, std::string* hora_fin);
// A message refused for now, to be tried again later in the run: it is no
// longer in flight, and a run that ends before it goes sends it then.
void aplaza_envio(const Detalle& d);
// Such a message recorded in flight again, for an outcome given without a
// new attempt. False when another service has taken its work over.
bool vuelve_a_anotar(const Detalle& d);

// Why the system would refuse to start the mailer with `argv` (an argument
// longer than one may be, or all of them with the environment beyond the
// system's total), in the words the detail row and the console give;
// nullopt when it can start.
std::optional<std::string> motivo_sin_mailer(const std::vector<std::string>& argv);

// Sends `m` and writes its detail row. Returns "OK" when the mailer
// returned 0 and left both result files, "ERROR" otherwise; `hora_fin`
// (when given) receives the time taken right after the run. A stop of the
// service asked for before the mailer starts ends the process there,
// before anything of the message is recorded. A message the mailer cannot
// be started with (motivo_sin_mailer) is not sent: its detail row says
// why, and `rechazado` (when given) is set. Returns "" (and sets
// `rechazado`), with nothing sent nor written, when another service has
// taken over the message's campaign or mail.
std::string envia_mensaje(const Mensaje& m, const DetalleCampana& d,
                          std::string* hora_fin = nullptr, bool* rechazado = nullptr);
std::string envia_mensaje(const Mensaje& m, const DetalleMail& d,
                          std::string* hora_fin = nullptr, bool* rechazado = nullptr);

// The detail row of a message whose mailer run was interrupted by the end
// of an earlier run, its fate unknown: estado 'ERROR', and the text
// kInterrumpido where the result files go.
void inserta_detalle_interrumpido(const std::string& destino, const DetalleCampana& d);
void inserta_detalle_interrumpido(const std::string& destino, const DetalleMail& d);

// The detail row of a message that was never handed to the mailer: estado
// 'ERROR' and `motivo` where the result files go. The address is cut to
// what the column holds.
void inserta_detalle_rechazado(const std::string& destino, const DetalleCampana& d,
                               const std::string& motivo);
void inserta_detalle_rechazado(const std::string& destino, const DetalleMail& d,
                               const std::string& motivo);

// Deletes the attachment files cargar_tmp wrote for this mail, the body
// files and the mailer's working files.
void limpia_temporales(const Adjuntos& adjuntos, const AdjuntosEscritos& escritos, Variante v);

}  // namespace qel::mail

#endif  // QEL_MAIL_ENVIO_H_
