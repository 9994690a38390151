// qelcomprueba: the settings check of one site, run by
// "qelpdftk-base --comprueba" as the service's user.
//
//   qelcomprueba [--unidad CONF] BASE<dir> [ENTO<file>] [NOMBREBD<name>] [MODE]
//
// The parameters are qelpdftk's. With --unidad the mode's unit settings
// file is checked as well; its text comes in QELCOMPRUEBA_AJUSTES, read by
// whoever could read it (root, as systemd does): the service's user may not.
// Exit status 0 when every check passes, 1 when one fails, 2 on a usage
// error.
#include <string>
#include <string_view>

#include "platform/env.h"
#include "tools/comprueba/comprobacion.h"

namespace {

constexpr char kUso[] =
    "uso: qelcomprueba [--unidad CONF] BASE<dir> [ENTO<fichero>] [NOMBREBD<nombre>] "
    "[PDFTK|QELPLANI|QELMAIL]\n"
    "Comprueba los ajustes de un sitio como los encontraria el servicio.\n";

constexpr char kVariableAjustes[] = "QELCOMPRUEBA_AJUSTES";

}  // namespace

int main(int argc, char** argv) {
  qel::platform::Env& env = qel::platform::env();
  qel::comprueba::Peticion p;
  int i = 1;
  if (i < argc && std::string_view(argv[i]) == "--unidad") {
    if (i + 1 >= argc) {
      env.Err(kUso);
      return 2;
    }
    p.conf = argv[i + 1];
    p.texto_conf = env.GetVar(kVariableAjustes);
    i += 2;
  }
  for (; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "-h" || a == "--help") {
      env.Out(kUso);
      return 0;
    }
    p.parametros.emplace_back(a);
  }
  if (p.parametros.empty()) {
    env.Err(kUso);
    return 2;
  }
  return qel::comprueba::comprueba(p);
}
