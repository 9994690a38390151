#include "frame/registro.h"

#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/settings.h"
#include "frame/texto.h"
#include "platform/env.h"

namespace qel::frame {

std::string ruta_log() {
  const ServiceSettings& s = settings();
  return platform::JoinPath(platform::JoinPath(platform::JoinPath(s.base, "qeldis"), "log"),
                            "qelpdftk_" + s.RunId + ".log");
}

void graba_log(const std::string& mensaje) {
  traza("%s\n", mensaje.c_str());
  std::string nolog = lee_entorno("NOLOG");
  if (!nolog.empty() && nolog[0] == '1') return;

  std::string ruta = ruta_log();
  platform::LocalTime t = platform::env().Now();
  std::string fecha = texto_fecha_mdy(t);  // mm/dd/yy
  std::string linea = strprintf("%c%c/%c%c/20%c%c %s %s\n", fecha[3], fecha[4], fecha[0],
                                fecha[1], fecha[6], fecha[7], texto_hora(t).c_str(),
                                mensaje.c_str());
  // Opened, written and closed for every line, so the file is complete on
  // disk after each call and may be moved away between two lines.
  platform::Status st = platform::env().AppendFile(ruta, linea);
  if (!st) {
    consola("slog: %s\n", mensaje.c_str());
    consola("Imposible abrir (4.10) %s\n", ruta.c_str());
    platform::env().Err(st.error + "\n");
  }
}

void avisa(const std::string& mensaje) {
  // graba_log echoes the line itself while tracing.
  if (!trazando()) consola("%s\n", mensaje.c_str());
  graba_log(mensaje);
}

}  // namespace qel::frame
