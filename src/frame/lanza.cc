#include "frame/lanza.h"

#include "frame/consola.h"
#include "frame/registro.h"
#include "platform/env.h"

namespace qel::frame {

void lanza_system(const std::string& comando, const std::string& espera,
                  const std::string& trabajo) {
  bool hasta_el_final = espera.empty() || espera[0] != '0';
  platform::LaunchOutcome r = platform::env().LaunchJob(comando, hasta_el_final);
  // The loops carry on either way; without these lines a failing job
  // would leave no trace but its start and end.
  const std::string quien = trabajo.empty() ? "Trabajo " + comando : trabajo;
  if (!r.started) {
    consola("lanza_system -> Error Lanza:%s\n", comando.c_str());
    avisa(strprintf("%s no se puede ejecutar: %s", quien.c_str(), r.error.c_str()));
  } else if (r.status > 0) {
    avisa(strprintf("%s termina con estado %d", quien.c_str(), r.status));
  }
}

}  // namespace qel::frame
