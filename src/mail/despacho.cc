/*
 * Runs a pool of long-lived mailer child processes, one message in flight per session.
 * espera_hueco waits until a session is free and the rate allows, then reserves a directory. envia
 * wraps the message in a Pendiente, and intenta writes a netstring request to a free session.
 * lee_sesion parses reply lines, and resultado either records the outcome through final or, for a
 * temporary refusal, parks the message in aplazados_ with a growing wait. lanza_vencidos retries
 * those that are due. The global message directory is set around every call that reads or writes a
 * message's files and is cleared afterwards. Each envia must follow a successful espera_hueco, and
 * termina ends the run.
 */
#include "mail/despacho.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "db/consulta.h"
#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/registro.h"
#include "frame/settings.h"
#include "frame/texto.h"
#include "mail/servicio_mail.h"

namespace qel::mail {

using frame::strprintf;
using frame::traza;

namespace {

// A reply that says the server takes no more connections now.
constexpr int kRespuestaSinServicio = 421;
// The mailer's status for a refusal that may pass.
constexpr int kSalidaTemporal = 75;

// Anything db::literal_numerico rejects, an unset variable included, gives the default.
long entero_entorno(const char* nombre, long defecto) {
  std::string valor = frame::lee_entorno(nombre);
  if (!db::literal_numerico(valor)) return defecto;
  return frame::valor_decimal(valor);
}

// One request of a mailer session: its fields as netstrings, counted.
std::string peticion(const std::string& id, const std::string& dir,
                     const std::vector<std::string>& argv) {
  // Example: id "3", dir "/t/hueco1", argv {mailer, "-to", "a@b"} gives
  // "4:1:3,9:/t/hueco1,3:-to,3:a@b,\n"; argv[0] is skipped because the session was started with
  // it.
  std::string out = std::to_string(argv.size() + 1) + ":";
  auto campo = [&out](const std::string& c) { out += std::to_string(c.size()) + ":" + c + ","; };
  campo(id);
  campo(dir);
  for (size_t i = 1; i < argv.size(); ++i) campo(argv[i]);
  out += "\n";
  return out;
}

std::string absoluto(const std::string& ruta) {
  if (!ruta.empty() && ruta[0] == '/') return ruta;
  return platform::JoinPath(platform::env().CurrentDir(), ruta);
}

}  // namespace

// Negative or non-numeric values give 0; anything above kMaxConexionesMail becomes 64.
int conexiones_mail() {
  long n = entero_entorno("MAILCONEX", 0);
  return static_cast<int>(std::clamp(n, 0L, static_cast<long>(kMaxConexionesMail)));
}

long ritmo_mail() { return std::max(entero_entorno("MAILRITMO", 0), 0L); }

// Unset gives kIntentosDefecto; 0 or a negative value becomes a single attempt.
int intentos_mail() {
  long n = entero_entorno("MAILREINT", kIntentosDefecto);
  return static_cast<int>(std::clamp(n, 1L, static_cast<long>(kMaxIntentos)));
}

// One message from envia until its final outcome: dir indexes dirs_, intentos counts attempts made
// so far, and id is what the session's reply line must start with.
struct Despacho::Pendiente {
  Mensaje m;
  Detalle d;
  LineaMailer linea;
  AlFinal al_final;
  int dir = -1;
  int intentos = 0;
  std::int64_t cuando = 0;  // when the next attempt is due
  std::string id;
};

// A session is free when it is not retired and has nothing in vuelo; its child is started lazily
// by intenta.
struct Despacho::Sesion {
  bool retirada = false;  // takes no more messages
  std::unique_ptr<platform::PipedChild> hijo;
  std::string salida;  // what it wrote that is not a whole line yet
  std::unique_ptr<Pendiente> vuelo;
};

// Example: MAILRITMO 120 gives 60000 / 120 = 500 ms between starts; more than 60000 a minute
// floors at 1 ms, and 0 disables the limit.
Despacho::Despacho(int conexiones, Variante v)
    : v_(v),
      en_uso_(std::clamp(conexiones, 1, kMaxConexionesMail)),
      intervalo_ms_(ritmo_mail() > 0 ? std::max(60000L / ritmo_mail(), 1L) : 0),
      max_intentos_(intentos_mail()) {
  for (int k = 0; k < en_uso_; ++k) sesiones_.push_back(std::make_unique<Sesion>());
}

// Closing each child's input lets it end before Wait reaps it; the global directory is cleared
// last.
Despacho::~Despacho() {
  suelta_aplazados();
  for (auto& s : sesiones_) {
    if (!s->hijo) continue;
    s->hijo->CloseInput();
    s->hijo->Wait();
  }
  pon_directorio_mensaje("");
}

// Takes the lowest free slot, or creates hueco<N+1> under stemp when all are taken; -1 when
// creation fails.
int Despacho::toma_directorio() {
  platform::Env& env = platform::env();
  size_t d = 0;
  while (d < dirs_.size() && dir_ocupado_[d]) ++d;
  if (d == dirs_.size()) {
    std::string ruta = platform::JoinPath(frame::settings().stemp, strprintf("hueco%zu", d + 1));
    // As the temporary directory itself: ours alone, never a link.
    if (platform::Status st = env.MakePrivateDir(ruta); !st) {
      frame::avisa("No se puede usar el directorio " + ruta + ": " + st.error);
      return -1;
    }
    dirs_.push_back(ruta);
    dir_ocupado_.push_back(false);
  }
  // Whatever an earlier run left there must not go out with a new message.
  env.DeleteTree(dirs_[d], platform::Hidden::kSkip);
  env.DeleteTree(dirs_[d], platform::Hidden::kOnly);
  dir_ocupado_[d] = true;
  return static_cast<int>(d);
}

void Despacho::suelta_directorio(int d) {
  if (d < 0) return;
  platform::Env& env = platform::env();
  env.DeleteTree(dirs_[static_cast<size_t>(d)], platform::Hidden::kSkip);
  env.DeleteTree(dirs_[static_cast<size_t>(d)], platform::Hidden::kOnly);
  dir_ocupado_[static_cast<size_t>(d)] = false;
}

int Despacho::sesion_libre() const {
  for (size_t k = 0; k < sesiones_.size(); ++k) {
    if (!sesiones_[k]->retirada && !sesiones_[k]->vuelo) return static_cast<int>(k);
  }
  return -1;
}

bool Despacho::ritmo_permite() {
  // Starts are allowed once the clock reaches permitido_, which intenta moves forward by
  // intervalo_ms_ on each attempt.
  return intervalo_ms_ == 0 || platform::env().ElapsedMs() >= permitido_;
}

// RunTick runs at its own period, while the sigue_ callback runs at most once per kPasoEsperaMs;
// once activo_ is false it stays false, and deferred messages are dropped on every pass.
void Despacho::seguimiento() {
  std::int64_t ahora = platform::env().ElapsedMs();
  if (ultimo_latido_ < 0 || ahora - ultimo_latido_ >= platform::RunTickPeriodMs()) {
    ultimo_latido_ = ahora;
    platform::RunTick();
  }
  if (ultimo_seguimiento_ >= 0 && ahora - ultimo_seguimiento_ < kPasoEsperaMs) return;
  ultimo_seguimiento_ = ahora;
  if (activo_ && sigue_ && !sigue_()) activo_ = false;
  if (!activo_) suelta_aplazados();
}

void Despacho::suelta_aplazados() {
  for (auto& p : aplazados_) suelta_directorio(p->dir);
  aplazados_.clear();
}

// An engaged status from antes_del_mailer means the message never reaches the mailer. "ERROR" is
// reported through al_final; an empty string means another service owns the work, so the
// dispatcher stops. Only that case on a first attempt returns false.
bool Despacho::intenta(std::unique_ptr<Pendiente> p, bool primero) {
  platform::Env& env = platform::env();
  pon_directorio_mensaje(dirs_[static_cast<size_t>(p->dir)]);
  std::string hora_fin;
  bool sin_mailer = false;
  std::optional<std::string> estado =
      antes_del_mailer(p->m, p->d, v_, p->linea, &hora_fin, &sin_mailer);
  if (estado) {
    Pendiente& q = *p;
    if (!estado->empty()) q.al_final(*estado, hora_fin, true);
    suelta_directorio(q.dir);
    pon_directorio_mensaje("");
    if (estado->empty()) {
      // Another service holds this work now: nothing more of it is sent.
      activo_ = false;
      return !primero;
    }
    return true;
  }
  ++p->intentos;
  // Each attempt gets a fresh id, so a late reply to an earlier request cannot match this one.
  p->id = std::to_string(++secuencia_);
  // Retries also move the rate clock, so they count against MAILRITMO.
  if (intervalo_ms_ > 0) permitido_ = env.ElapsedMs() + intervalo_ms_;
  const LineaMailer& linea = p->linea;
  std::string texto = peticion(p->id, absoluto(directorio_mensaje()), linea.argv);
  // Callers reach this point only after checking sesion_libre() >= 0 (espera_hueco,
  // lanza_vencidos).
  size_t k = static_cast<size_t>(sesion_libre());
  Sesion& s = *sesiones_[k];
  // A session that has ended took nothing of this request: a new one gets
  // it, once.
  for (int vez = 0; vez < 2; ++vez) {
    // On a failed write the child is dropped and one fresh child gets the same request; a failed
    // start ends the loop at once.
    if (!s.hijo) {
      platform::Status st = platform::PipedChild::Start(
          {linea.argv[0], "-sesion", "1"}, entorno_mailer(), &s.hijo);
      if (!st) {
        s.hijo.reset();
        frame::consola("No se puede iniciar el mailer %s: %s\n", linea.argv[0].c_str(),
                       st.error.c_str());
        break;
      }
      s.salida.clear();
    }
    if (s.hijo->Write(texto)) {
      s.vuelo = std::move(p);
      pon_directorio_mensaje("");
      return true;
    }
    s.hijo.reset();
  }
  // No session takes it: the message did not go out.
  final(std::move(p), 127, "");
  return true;
}

void Despacho::final(std::unique_ptr<Pendiente> p, int rc, const std::string& nota) {
  // The message's directory is made current so tras_el_mailer reads this message's result files.
  pon_directorio_mensaje(dirs_[static_cast<size_t>(p->dir)]);
  std::string hora_fin;
  std::string estado = tras_el_mailer(p->m, p->d, p->linea, rc, p->intentos, nota, &hora_fin);
  p->al_final(estado, hora_fin, false);
  suelta_directorio(p->dir);
  pon_directorio_mensaje("");
}

void Despacho::resultado(size_t k, int rc, int conexion, int respuesta) {
  Sesion& s = *sesiones_[k];
  std::unique_ptr<Pendiente> p = std::move(s.vuelo);
  // A relay that takes only so many connections says so with a 421, or by
  // refusing the connection: fewer are used for the rest of the run. The
  // one refused is the one let go; the others keep the connections the
  // relay did take.
  bool limita = respuesta == kRespuestaSinServicio || (rc == kSalidaTemporal && conexion == 0);
  if (limita && en_uso_ > 1) {
    s.retirada = true;
    --en_uso_;
    frame::avisa(strprintf("El servidor SMTP limita las conexiones: se usan %d a partir de ahora",
                    en_uso_));
  }
  if (rc == kSalidaTemporal && p->intentos < max_intentos_ && activo_) {
    // Waits double per attempt: 1 min after the first, 2 min after the second, 4 min after the
    // third.
    long espera_ms = kEsperaReintentoMs << (p->intentos - 1);
    std::string aviso = strprintf("Rechazo temporal para %s (intento %d de %d): se intenta de "
                                  "nuevo en %ld min",
                                  p->m.destino.c_str(), p->intentos, max_intentos_,
                                  espera_ms / 60000);
    frame::avisa(aviso);
    pon_directorio_mensaje(dirs_[static_cast<size_t>(p->dir)]);
    // The directory must be current while the in-flight record marks the message deferred; the
    // directory itself is kept for the retry.
    aplaza_envio(p->d);
    pon_directorio_mensaje("");
    p->cuando = platform::env().ElapsedMs() + espera_ms;
    aplazados_.push_back(std::move(p));
  } else {
    final(std::move(p), rc, "");
  }
  // A retired session's child is ended only after its message has been recorded or deferred.
  if (s.retirada && s.hijo) {
    s.hijo->CloseInput();
    s.hijo->Wait();
    s.hijo.reset();
  }
}

void Despacho::sesion_perdida(size_t k, const std::string& motivo) {
  Sesion& s = *sesiones_[k];
  // With no child the status is 127; a status of 0 is turned into 1 below, so a lost session never
  // records OK.
  int rc = s.hijo ? s.hijo->Wait() : 127;
  s.hijo.reset();
  s.salida.clear();
  if (!s.vuelo) return;
  // Its fate is not known: it is not tried again.
  std::string nota = strprintf("%s (estado %d)", motivo.c_str(), rc);
  frame::consola("%s\n", nota.c_str());
  final(std::move(s.vuelo), rc == 0 ? 1 : rc, nota);
}

// Lines are parsed only while a message is in flight; any left over stay in salida. A line with
// the wrong id or a non-numeric field is traced and skipped.
void Despacho::lee_sesion(size_t k) {
  Sesion& s = *sesiones_[k];
  if (!s.hijo) return;
  bool viva = s.hijo->ReadAvailable(&s.salida);
  size_t fin;
  while (s.vuelo && (fin = s.salida.find('\n')) != std::string::npos) {
    std::string linea = s.salida.substr(0, fin);
    s.salida.erase(0, fin + 1);
    // "<id> <status> <connection> <reply code>"
    std::vector<std::string> partes;
    // The <= keeps a trailing empty field: "5 75 0 421" gives 4 parts, but "5 75 0 421 " gives 5
    // and is rejected.
    for (size_t i = 0; i <= linea.size();) {
      size_t j = std::min(linea.find(' ', i), linea.size());
      partes.push_back(linea.substr(i, j - i));
      i = j + 1;
    }
    int n[3] = {-1, -1, -1};
    bool buena = partes.size() == 4 && partes[0] == s.vuelo->id;
    for (size_t i = 0; buena && i < 3; ++i) {
      const std::string& t = partes[i + 1];
      auto [fin_num, ec] = std::from_chars(t.data(), t.data() + t.size(), n[i]);
      buena = ec == std::errc() && fin_num == t.data() + t.size();
    }
    if (!buena) {
      traza("Sesion del mailer: linea inesperada [%s]\n", linea.c_str());
      continue;
    }
    resultado(k, n[0], n[1], n[2]);
  }
  // Runs after the complete lines are consumed, so a result written just before the child exited
  // still counts.
  if (!viva) sesion_perdida(k, "La sesion del mailer termino sin dar el resultado");
}

void Despacho::espera(long ms) {
  std::vector<int> fds;
  std::vector<size_t> de;
  // Only sessions with a message in flight and a live child are polled; a reply wakes the wait
  // early.
  for (size_t k = 0; k < sesiones_.size(); ++k) {
    const Sesion& s = *sesiones_[k];
    if (s.vuelo && s.hijo) {
      fds.push_back(s.hijo->output_fd());
      de.push_back(k);
    }
  }
  if (fds.empty()) {
    // Sleeps at least 1 ms so callers' loops never spin when nothing is polled.
    platform::env().SleepMs(std::max(ms, 1L));
    return;
  }
  for (size_t i : platform::WaitAnyReadable(fds, std::max(ms, 0L))) lee_sesion(de[i]);
}

// Deferred due times and the rate matter only when a session is free. Example: maximo 1000 and a
// retry due in 300 ms gives 300, while an overdue one gives 0.
long Despacho::hasta_proximo(long maximo) {
  std::int64_t ahora = platform::env().ElapsedMs();
  std::int64_t ms = maximo;
  if (sesion_libre() >= 0) {
    for (const auto& p : aplazados_) ms = std::min(ms, p->cuando - ahora);
    if (intervalo_ms_ > 0) ms = std::min(ms, permitido_ - ahora);
  }
  return static_cast<long>(std::max<std::int64_t>(ms, 0));
}

void Despacho::lanza_vencidos() {
  std::int64_t ahora = platform::env().ElapsedMs();
  // i advances only on a skip, because erase shifts the next item into place; the loop stops as
  // soon as activo_ turns false.
  for (size_t i = 0; i < aplazados_.size() && activo_;) {
    if (aplazados_[i]->cuando > ahora || sesion_libre() < 0 || !ritmo_permite()) {
      ++i;
      continue;
    }
    std::unique_ptr<Pendiente> p = std::move(aplazados_[i]);
    aplazados_.erase(aplazados_.begin() + static_cast<long>(i));
    intenta(std::move(p), /*primero=*/false);
  }
}

// Waits only for messages in flight; deferred ones stay queued.
void Despacho::drena() {
  for (;;) {
    bool en_vuelo = false;
    for (const auto& s : sesiones_) en_vuelo = en_vuelo || s->vuelo;
    if (!en_vuelo) return;
    espera(kPasoEsperaMs);
  }
}

bool Despacho::espera_hueco() {
  platform::Env& env = platform::env();
  for (;;) {
    // A requested stop first records every message in flight, then StopIfAsked ends the service.
    if (env.StopAsked()) {
      drena();
      env.StopIfAsked();
    }
    seguimiento();
    if (!activo_) return false;
    lanza_vencidos();
    // The kMaxAplazados cap blocks new starts while 1000 messages wait for a retry.
    if (sesion_libre() >= 0 && ritmo_permite() && aplazados_.size() < kMaxAplazados) {
      // A directory given for a message that did not go after all is
      // given again.
      if (dir_preparado_ >= 0) suelta_directorio(dir_preparado_);
      // Failing to obtain a directory stops the dispatcher for good.
      dir_preparado_ = toma_directorio();
      if (dir_preparado_ < 0) {
        activo_ = false;
        return false;
      }
      pon_directorio_mensaje(dirs_[static_cast<size_t>(dir_preparado_)]);
      return true;
    }
    espera(hasta_proximo(kPasoEsperaMs));
  }
}

// Consumes the directory reserved by the last successful espera_hueco and resets dir_preparado_ to
// -1.
bool Despacho::envia(const Mensaje& m, const Detalle& d, AlFinal al_final) {
  auto p = std::make_unique<Pendiente>();
  p->m = m;
  p->d = d;
  p->linea = linea_mailer(m, v_);
  p->al_final = std::move(al_final);
  p->dir = dir_preparado_;
  dir_preparado_ = -1;
  return intenta(std::move(p), /*primero=*/true);
}

void Despacho::termina() {
  platform::Env& env = platform::env();
  // A directory reserved for a message that was never handed over is released here.
  if (dir_preparado_ >= 0) {
    suelta_directorio(dir_preparado_);
    dir_preparado_ = -1;
  }
  pon_directorio_mensaje("");
  for (;;) {
    if (env.StopAsked()) {
      drena();
      env.StopIfAsked();
    }
    seguimiento();
    // Deferred messages are recorded with status 75 and a note, which tras_el_mailer records as
    // ERROR.
    if (!aplazados_.empty() && fuera_de_horario()) {
      // No more attempts within the service's hours: each is recorded with
      // what its last attempt said.
      std::vector<std::unique_ptr<Pendiente>> quedan = std::move(aplazados_);
      aplazados_.clear();
      for (auto& p : quedan) {
        // It was left out of the record of messages in flight while it
        // waited; its outcome goes back in with its detail row.
        if (!vuelve_a_anotar(p->d)) {
          // When the message cannot be recorded as in flight again, its directory is released and
          // no detail row is written.
          suelta_directorio(p->dir);
          continue;
        }
        final(std::move(p), kSalidaTemporal, "Fin del horario del servicio: no se intenta mas");
      }
    }
    lanza_vencidos();
    bool en_vuelo = false;
    for (const auto& s : sesiones_) en_vuelo = en_vuelo || s->vuelo;
    // The loop runs until nothing is in flight and nothing is deferred.
    if (!en_vuelo && aplazados_.empty()) break;
    espera(hasta_proximo(kPasoEsperaMs));
  }
}

}  // namespace qel::mail
