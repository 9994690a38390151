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

  Reclamos(std::string titular, long plazo_s);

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
  // Gives up every claim this service holds (claimed items left open go to
  // whoever looks next, without waiting for MAILPLAZO).
  void suelta_todos();

  const std::string& titular() const { return titular_; }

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

  std::string titular_;
  long plazo_;
  std::map<Clave, Observado> observados_;
  std::map<Clave, Propio> propios_;
};

// The claims of this process's mail service.
Reclamos& reclamos();

}  // namespace qel::mail

#endif  // QEL_MAIL_RECLAMOS_H_
