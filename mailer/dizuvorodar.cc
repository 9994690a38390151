#include "dizuvorodar.h"

#include <cctype>
#include <new>
#include <optional>

#include "ajustes.h"
#include "ejecucion.h"
#include "platform/env.h"
#include "registro.h"
#include "salida.h"
#include "sesion.h"
#include "transporte.h"

namespace qel::mailer {
namespace {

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
  if (es_sesion(args)) return ejecuta_sesion(args);
  return un_mensaje(args);
}

}  // namespace qel::mailer
