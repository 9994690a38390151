#include "mail/servicio_mail.h"

#include "frame/consola.h"
#include "frame/registro.h"
#include "frame/settings.h"
#include "frame/texto.h"
#include "mail/campanas.h"
#include "mail/envio_curso.h"
#include "mail/mails.h"
#include "mail/reclamos.h"
#include "mail/registro_web.h"
#include "maintenance/limpieza.h"
#include "platform/env.h"

namespace qel::mail {

namespace {

// Two mail services on one temporary directory would read each other's
// result files and clear each other's files away: the second one stops.
void reserva_temporal() {
  const std::string& stemp = frame::settings().stemp;
  std::string dir = stemp.empty() ? "." : stemp;
  platform::Status st = platform::LockDirForProcess(dir);
  if (st) return;
  if (st.error == "ocupado") {
    std::string aviso = "El directorio temporal " + dir +
                        " ya lo usa otro servicio de correo: fin del servicio.";
    frame::consola("%s\n", aviso.c_str());
    frame::graba_log(aviso);
    platform::env().Exit(1);
  }
  frame::graba_log("No se puede reservar el directorio temporal " + dir + ": " + st.error);
}

}  // namespace

bool fuera_de_horario() {
  const frame::ServiceSettings& s = frame::settings();
  if (s.shini.empty() || s.shfin.empty()) return false;
  return !frame::dentro_ventana(s.hini, s.hfin, frame::hora_hhmm(platform::env().Now()));
}

void servicio_mail() {
  frame::ServiceSettings& s = frame::settings();
  platform::Env& env = platform::env();
  reserva_temporal();
  const int existe_registro_web = comprueba_registro_web();
  prepara_envio_curso();
  prepara_reclamos();
  // A mailer run may last longer than a claim's term: the claims held are
  // renewed while it runs.
  platform::SetRunTick([] { reclamos().renueva_todos(); }, kLatidoMs);
  bool primera = true;
  for (;;) {
    if (fuera_de_horario()) {
      env.SleepMs(kPausaFinVentana);
      env.Exit(1);
    }
    s.hora = frame::hora_hhmm(env.Now());
    if (s.hora == kHoraLimpieza) {
      frame::graba_log("Va a borrar_tmp");
      // The PDF service may be running: its pending jobs stay.
      maintenance::borrar_tmp(maintenance::TrabajosPdf::kConserva);
      frame::graba_log("Va a copia_seguridad ");
      maintenance::copia_seguridad();
      env.SleepMs(kPausaLimpieza);
    }
    if (primera) {
      quita_envios_cerrados();
      quita_reclamos_cerrados(existe_registro_web == 1);
    }
    primera = false;
    procesa_envios();
    procesa_mails();
    if (existe_registro_web == 1) revisa_registro_web();
    env.SleepMs(kPausaPasada);
  }
}

}  // namespace qel::mail
