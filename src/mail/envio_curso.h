// The service's own record of the messages it hands to the mailer, so that
// a run that ends half-way (killed, the machine restarted, a database
// failure that ends the process) is taken up by the next run without
// mailing anyone twice.
//
// One table of ours, xq_envio_curso, holds a row per campaign ('E', with
// its current run record), per message of a campaign ('C', the contact) and
// per single mail ('M'). A message's row is committed 'Enviando' just before
// the mailer starts; its outcome is committed with the detail row as soon
// as the mailer has ended. The closing update of a campaign or a mail
// removes its rows in the same transaction. So a run that ends while a
// mailer runs, or before its outcome is committed, leaves that message's
// fate unknown (never sent again), and a campaign closed and queued again
// later is sent whole.
#ifndef QEL_MAIL_ENVIO_CURSO_H_
#define QEL_MAIL_ENVIO_CURSO_H_

#include <functional>
#include <string>
#include <unordered_map>

namespace qel::mail {

inline constexpr char kTablaCurso[] = "xq_envio_curso";
// What a detail row says of a message whose mailer run was interrupted.
inline constexpr char kInterrumpido[] = "Interrumpido: estado desconocido";

inline constexpr char kCursoCampana = 'E';
inline constexpr char kCursoContacto = 'C';
inline constexpr char kCursoMail = 'M';

// At the start of the mail mode: finds the table, or creates it with a
// console line. When it is missing and cannot be created, says so once (on
// the console and in the service log) and the mode runs without it.
// Returns whether the bookkeeping is kept in this run.
bool prepara_envio_curso();
// What prepara_envio_curso found.
bool envio_curso_activo();

// One message as the bookkeeping names it.
struct EnCurso {
  char tipo = 0;          // kCursoContacto or kCursoMail; 0: not recorded
  std::string idenvio;    // the identi of the campaign or of the mail
  std::string idlogmail;  // the campaign's run record; empty for a mail
  long idconta = 0;       // the contact; 0 for a mail
  int fallo = 0;          // the message's own failure flag, which its closing needs
};

// Just before the mailer starts: the message is in flight, durably.
void anota_envio(const EnCurso& e);
// After the mailer: `detalle` writes the detail row, and the outcome
// `estado` ("OK" or "ERROR") is written with it in one transaction,
// committed before it returns.
void anota_resultado(const EnCurso& e, const std::string& estado,
                     const std::function<void()>& detalle);
// A message refused before its mailer could start: recorded at once with
// the outcome "ERROR" and its detail row (`detalle`), in one transaction,
// so that it is never taken for one of unknown fate nor tried again.
void anota_sin_envio(const EnCurso& e, const std::function<void()>& detalle);
// The closing update `sql` of a campaign (kCursoCampana) or a mail
// (kCursoMail) and the removal of its bookkeeping, in one transaction;
// `antes`, when given, runs first inside it.
void cierra_en_curso(char tipo, const std::string& idenvio, const std::string& sql,
                     const std::function<void()>& antes = {});

// A message of an earlier run: sent (its outcome written) or of unknown fate
// (the run ended while its mailer ran or before its outcome was written).
struct Tratado {
  bool desconocido = false;
  int fallo = 0;
  std::string idlogmail;
};

// What earlier runs left of a campaign.
struct CursoCampana {
  bool hay = false;               // a run that did not close it
  std::string idlogmail_anterior; // the run record of the last of them
  std::unordered_map<long, Tratado> contactos;
  int nenvios = 0, nok = 0, nbad = 0;  // the unknown ones counted in nbad
};
CursoCampana lee_curso_campana(const std::string& identi);
// The campaign's row names `idlogmail` as its run record; for a resumed one
// the earlier run record says where it goes on, in the same transaction.
void abre_curso_campana(const std::string& identi, const std::string& idlogmail,
                        const CursoCampana& anterior);

// The single mails of earlier runs that were not closed, by identi.
std::unordered_map<long, Tratado> lee_curso_mails();

}  // namespace qel::mail

#endif  // QEL_MAIL_ENVIO_CURSO_H_
