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
//
// A key says little on its own: the application deletes rows and may give
// their keys to new ones (the embedded engine reuses the highest key
// deleted). So the rows of a campaign or mail that is gone, or no longer
// 'Pendiente', are removed at start, and a campaign's 'E' row and a mail's
// 'M' row carry a signature (firma) of the values that tell it apart: a
// different campaign or mail under the same key is sent whole. Rows left by
// a version that wrote no signature have none and are taken as they are.
#ifndef QEL_MAIL_ENVIO_CURSO_H_
#define QEL_MAIL_ENVIO_CURSO_H_

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qel::mail {

inline constexpr char kTablaCurso[] = "xq_envio_curso";
// What a detail row says of a message whose mailer run was interrupted.
inline constexpr char kInterrumpido[] = "Interrumpido: estado desconocido";

inline constexpr char kCursoCampana = 'E';
inline constexpr char kCursoContacto = 'C';
inline constexpr char kCursoMail = 'M';

// At the start of the mail mode: finds the table, or creates it with a
// console line, and gives a table of an earlier version its signature
// column. When it is missing and cannot be created or completed, says so
// once (on the console and in the service log) and the mode runs without
// it. Returns whether the bookkeeping is kept in this run.
bool prepara_envio_curso();
// Before the first pass reads the queues: removes the rows of campaigns
// and mails that are gone or no longer 'Pendiente' (the application
// cancelled or deleted them while no run was there to close them).
void quita_envios_cerrados();
// What prepara_envio_curso found.
bool envio_curso_activo();

// One message as the bookkeeping names it.
struct EnCurso {
  char tipo = 0;          // kCursoContacto or kCursoMail; 0: not recorded
  std::string idenvio;    // the identi of the campaign or of the mail
  std::string idlogmail;  // the campaign's run record; empty for a mail
  long idconta = 0;       // the contact; 0 for a mail
  int fallo = 0;          // the message's own failure flag, which its closing needs
  std::string firma{};    // a mail's signature; empty for a campaign's message
};

// The signature of a campaign or mail: a digest of the values that tell it
// apart, in order.
std::string firma_de(std::initializer_list<std::string_view> valores);

// Just before the mailer starts: the message is in flight, durably.
// False, with nothing recorded, when this service no longer holds the claim
// of the message's campaign or mail (another service took it over) or the
// message is already recorded: it must not be sent.
bool anota_envio(const EnCurso& e);
// A message that is not handed to the mailer at all (its address refused,
// an argument the system would not take):
// `detalle` writes its detail row, and the message is recorded as treated,
// estado 'ERROR', in the same transaction: a resumed run does not take it
// again.
// False, as anota_envio, when the claim is no longer this service's.
bool anota_sin_envio(const EnCurso& e, const std::function<void()>& detalle);
// After the mailer: `detalle` writes the detail row, and the outcome
// `estado` ("OK" or "ERROR") is written with it in one transaction,
// committed before it returns.
void anota_resultado(const EnCurso& e, const std::string& estado,
                     const std::function<void()>& detalle);
// A message refused for now, to be tried again later: its row goes, so
// that a run that ends before the new attempt leaves it to be sent, as one
// never tried.
void anota_aplazado(const EnCurso& e);
// The closing update `sql` of a campaign (kCursoCampana) or a mail
// (kCursoMail), the removal of its bookkeeping and of its claim, in one
// transaction; `antes`, when given, runs first inside it. False, with
// nothing done, when the claim is no longer this service's.
bool cierra_en_curso(char tipo, const std::string& idenvio, const std::string& sql,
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
// Rows left under this key by a campaign whose signature is not `firma`
// are removed first: nothing of them is taken up.
CursoCampana lee_curso_campana(const std::string& identi, const std::string& firma);
// The campaign's row names `idlogmail` as its run record and carries its
// signature; for a resumed one the earlier run record says where it goes
// on, in the same transaction.
void abre_curso_campana(const std::string& identi, const std::string& idlogmail,
                        const std::string& firma, const CursoCampana& anterior);

// A single mail of an earlier run that was not closed.
struct CursoMail {
  Tratado tratado;
  std::string firma;  // empty when that run wrote none
};
// The single mails of earlier runs that were not closed, by identi.
std::unordered_map<long, CursoMail> lee_curso_mails();
// Removes what an earlier run left under the key of mail `identi`, which
// belonged to another mail.
void descarta_curso_mail(const std::string& identi);

}  // namespace qel::mail

#endif  // QEL_MAIL_ENVIO_CURSO_H_
