#include "dizuvorodar.h"

#include <cctype>
#include <new>
#include <optional>

#include "ajustes.h"
#include "ejecucion.h"
#include "opciones.h"
#include "platform/env.h"
#include "platform/mailer_os.h"
#include "qel_version.h"
#include "registro.h"
#include "salida.h"
#include "sesion.h"
#include "transporte.h"

namespace qel::mailer {
namespace {

using platform::env;

int un_mensaje(const std::vector<std::string>& args) {
  std::string error;
  std::optional<Ajustes> ajustes = lee_ajustes(lector_del_entorno(), &error);
  Ejecucion e(args, directorio_temporal(), ajustes, error);
  try {
    if (auto salida = e.prepara()) return *salida;
    return e.termina(e.a_fichero() ? e.guarda() : envia_smtp(e.ajustes(), e.sobre(), e.mensaje()));
  } catch (const std::bad_alloc&) {
    return e.sin_memoria();
  }
}

bool es_sesion(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  std::string nombre = args[0];
  for (char& c : nombre) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return nombre == "-sesion";
}

}  // namespace

int ejecuta_dizuvorodar(const std::vector<std::string>& args) {
  // Asked by someone at a terminal: no message, so no record either (the
  // files would land wherever TEMP points, or in the current directory).
  // The first argument of a message is always an option name, never a
  // value, so a subject "--help" is still sent.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    env().Out(std::string(texto_uso()) + "       dizuvorodar --help | --version\n");
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    env().Out("dizuvorodar (qelpdftk) " QEL_VERSION "\n");
    return 0;
  }
  if (es_sesion(args)) return ejecuta_sesion(args);
  return un_mensaje(args);
}

}  // namespace qel::mailer
