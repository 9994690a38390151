// Claims that let any number of mail services, on one machine or several,
// share one database: a service sends a campaign or a single mail only
// while it holds that item's claim, a row of xq_reclamo under the item's
// key naming its holder (host, process, start of the run).
//
// A holder keeps its claim alive by renewing it: each renewal moves the
// row's beat on. Nobody compares clocks: a service that looks at another's
// claim notes its beat and, on its own clock, how long it has watched that
// beat stand still. A claim whose beat stood still for the setting
// MAILPLAZO seconds is dead, and the service that saw it so takes it over
// with an update that only succeeds while the beat is still the one it
// watched; the record of messages in flight then resumes the work.
#ifndef QEL_MAIL_RECLAMOS_H_
#define QEL_MAIL_RECLAMOS_H_

#include <map>
#include <string>
#include <utility>

namespace qel::mail {

inline constexpr char kTablaReclamos[] = "xq_reclamo";
// The claim of an activated registration while its site is generated
// (campaigns and mails are claimed under their kinds of xq_envio_curso).
inline constexpr char kReclamoWeb = 'W';
// MAILPLAZO: seconds without a renewal after which a claim is dead.
inline constexpr long kPlazoReclamoDefecto = 120;
// A renewal at least this many times within MAILPLAZO.
inline constexpr long kRenovacionesPorPlazo = 3;

// At the start of the mail mode: finds the claims table, or creates it
// with a console line. When it is missing and cannot be created, says so
// once and the mode runs without claims (one service per database). Returns
// whether claims are kept in this run.
bool prepara_reclamos();
bool reclamos_activos();

// MAILPLAZO as read from the environment; the default for an empty, a
// non-numeric or a non-positive value.
long plazo_reclamo();

// This service's name as a holder: host, process id and the run's start.
std::string titular_propio();

class Reclamos {
 public:
  enum class Resultado {
    kPropio,  // claimed now (or already ours)
    kTomado,  // taken over from a holder that stopped renewing it
    kAjeno,   // a live claim of another service: leave the item alone
  };

  // `host`: this machine's name, by which a holder of this machine whose
  // process is gone is known dead at once (none given: never).
  Reclamos(std::string titular, long plazo_s, std::string host = {});

  // Claims item (`tipo`, `idenvio`) for this service.
  Resultado reclama(char tipo, const std::string& idenvio);
  // Renews the claim when a renewal is due (or always with `forzar`).
  // False when the claim is no longer ours: another service took it over,
  // and this one must stop sending that item at once.
  bool renueva(char tipo, const std::string& idenvio, bool forzar = false);
  // The statement that gives the claim up; run it in the item's closing
  // transaction, so that nobody finds the item unclaimed and still open.
  std::string sql_suelta(char tipo, const std::string& idenvio) const;
  // Forgets the claim after its closing (or after giving it up).
  void olvida(char tipo, const std::string& idenvio);
  // The condition, for a statement's where clause, that this service still
  // holds the claim of (`tipo`, `idenvio`) when the statement runs.
  std::string condicion_titular(char tipo, const std::string& idenvio) const;
  // Renews every claim held whose renewal is due: called while a mailer
  // runs, which may take longer than the term.
  void renueva_todos();

 private:
  using Clave = std::pair<char, std::string>;
  struct Observado {
    std::string titular;
    std::string latido;
    long visto = 0;   // second it was last looked at, on our clock
    long quieto = 0;  // seconds the beat has stood still, as we measured them
  };
  struct Propio {
    long renovado = 0;  // second of the last renewal, on our clock
  };

  // The holder and beat of the claim, or false when there is none.
  bool lee(const Clave& k, std::string* titular, std::string* latido);
  bool es_nuestro(const Clave& k);
  bool muerto_aqui(const std::string& titular) const;
  // Whether we have watched the claim's beat stand still for the term.
  bool quieto_todo_el_plazo(const Clave& k, const std::string& titular, const std::string& latido);

  std::string titular_;
  std::string host_;
  long plazo_;
  std::map<Clave, Observado> observados_;
  std::map<Clave, Propio> propios_;
};

// The claims of this process's mail service.
Reclamos& reclamos();

// Claims queued item `identi` of `tabla` (xm_envios, xm_mail) for this
// service: false when it is another live service's, or when it is no
// longer pending (another service closed it since the queue was read).
bool toma_pendiente(char tipo, const std::string& identi, const char* tabla);

// At the start of the mail mode: claims of campaigns and mails that are no
// longer pending, and of registrations no longer waiting for their site,
// are left from services that ended without giving them up; they go (the
// registrations' only where the site has their table).
void quita_reclamos_cerrados(bool con_registro_web);

}  // namespace qel::mail

#endif  // QEL_MAIL_RECLAMOS_H_
