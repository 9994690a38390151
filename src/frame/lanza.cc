#include "frame/lanza.h"

#include "frame/consola.h"
#include "platform/env.h"

namespace qel::frame {

void lanza_system(const std::string& comando, const std::string& espera) {
  bool hasta_el_final = espera.empty() || espera[0] != '0';
  if (platform::env().LaunchJob(comando, hasta_el_final) == platform::LaunchOutcome::kNotStarted) {
    consola("lanza_system -> Error Lanza:%s\n", comando.c_str());
  }
}

}  // namespace qel::frame
