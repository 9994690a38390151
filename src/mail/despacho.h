// Messages handed to mailer sessions (`dizuvorodar -sesion 1`), each of
// which keeps its SMTP connection open from one message to the next: up to
// MAILCONEX messages in flight at once, no more than MAILRITMO started a
// minute, and a message refused for now (the mailer's 75: a 4xx reply, a
// connection lost, refused or timed out) tried again later in the run
// while the others go on.
//
// One session per connection rather than one session of N connections:
// one process keeps a core busy building messages, and a connection that
// stalls holds back no other one.
//
// Each message has a directory of its own under the temporary directory
// (hueco1, hueco2...) for its body, a single mail's attachments and the
// mailer's result files, kept until its final outcome, through its
// retries. What is written for a message is what the one-shot path writes:
// the same detail row, outcome record and console lines, as each outcome
// comes back, except that after more than one attempt resul also says how
// many there were.
#ifndef QEL_MAIL_DESPACHO_H_
#define QEL_MAIL_DESPACHO_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/envio.h"
#include "platform/env.h"

namespace qel::mail {

// Connections a run may use at once: as many as a mailer session takes.
inline constexpr int kMaxConexionesMail = 64;
// Attempts of a message refused for now, in all, unless MAILREINT says.
inline constexpr int kIntentosDefecto = 3;
// Most attempts MAILREINT may ask for: the wait doubles each time, and the
// last one is already more than eight hours.
inline constexpr int kMaxIntentos = 10;
// The wait before the second attempt; each next one doubles it.
inline constexpr long kEsperaReintentoMs = 60 * 1000;
// Messages waiting for another attempt at most: beyond them no new one
// starts, so that a relay refusing everything fills no disk with bodies.
inline constexpr size_t kMaxAplazados = 1000;
// Longest wait between two looks at the campaign, the claims and a stop.
inline constexpr long kPasoEsperaMs = 1000;

// MAILCONEX: messages in flight at once over kept connections; 0 (the
// default, and for anything that is not a number) keeps one mailer process
// per message, which a program put in the mailer's place expects.
int conexiones_mail();
// MAILRITMO: messages started a minute at most; 0 (the default): no limit.
long ritmo_mail();
// MAILREINT: attempts of a message refused for now, in all (1: none again).
int intentos_mail();

// What is done with a message's final outcome ("OK" or "ERROR") once its
// detail row is written; `rechazado` when it never reached the mailer.
// directorio_mensaje() is the message's directory meanwhile.
using AlFinal =
    std::function<void(const std::string& estado, const std::string& hora_fin, bool rechazado)>;

class Despacho {
 public:
  Despacho(int conexiones, Variante v);
  // Ends the sessions; messages still waiting for another attempt are
  // dropped (their runs left them to be sent again).
  ~Despacho();
  Despacho(const Despacho&) = delete;
  Despacho& operator=(const Despacho&) = delete;

  // Called about once a second while the dispatcher waits; once it
  // returns false no message is started any more, and the ones waiting for
  // another attempt are dropped (those in flight are still recorded).
  void pon_seguimiento(std::function<bool()> sigue) { sigue_ = std::move(sigue); }

  // Waits, recording outcomes as they come back and starting the attempts
  // that are due, until a new message may start (a connection free, the
  // rate allowing it); then directorio_mensaje() is an empty directory for
  // the caller to prepare it in. False when no message is to start any
  // more. A stop asked for ends the service here, once the messages in
  // flight are recorded.
  bool espera_hueco();
  // Hands over the message prepared after espera_hueco. False, with
  // nothing sent nor written, when another service has taken its work
  // over. `al_final` gets its final outcome, which may come at once (a
  // message the mailer cannot take) or during a later call.
  bool envia(const Mensaje& m, const Detalle& d, AlFinal al_final);
  // Waits until every message handed over has its final outcome. When the
  // service's hours end first, the messages still waiting for another
  // attempt are recorded 'ERROR' with what their last attempt said.
  void termina();

 private:
  struct Pendiente;
  struct Sesion;

  bool intenta(std::unique_ptr<Pendiente> p, bool primero);
  int sesion_libre() const;
  bool ritmo_permite();
  void lanza_vencidos();
  void espera(long ms);
  void lee_sesion(size_t k);
  void resultado(size_t k, int rc, int conexion, int respuesta);
  void final(std::unique_ptr<Pendiente> p, int rc, const std::string& nota);
  void sesion_perdida(size_t k, const std::string& motivo);
  void seguimiento();
  void drena();
  void suelta_aplazados();
  int toma_directorio();
  void suelta_directorio(int d);
  long hasta_proximo(long maximo);

  Variante v_;
  std::vector<std::unique_ptr<Sesion>> sesiones_;
  int en_uso_;
  std::vector<std::string> dirs_;
  std::vector<bool> dir_ocupado_;
  int dir_preparado_ = -1;
  std::vector<std::unique_ptr<Pendiente>> aplazados_;
  std::function<bool()> sigue_;
  bool activo_ = true;
  long intervalo_ms_;
  int max_intentos_;
  std::int64_t permitido_ = 0;
  std::int64_t ultimo_seguimiento_ = -1;
  std::int64_t ultimo_latido_ = -1;
  long secuencia_ = 0;
};

}  // namespace qel::mail

#endif  // QEL_MAIL_DESPACHO_H_
