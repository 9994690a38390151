// qelclave: prints the PASSWDE value (the scrambled form that the service
// reads instead of PASSWD) for a database password.
//
//   qelclave PASSWORD     the password from the command line
//   qelclave              the first line of standard input (keeps the
//                         password out of the shell history)
//   qelclave -- PASSWORD  a password that begins with "-"
//   qelclave --help | --version
#include <string>
#include <string_view>
#include <vector>

#include "db/conexion.h"
#include "platform/env.h"
#include "qel_version.h"

namespace {

constexpr char kUso[] =
    "uso: qelclave [clave]\n"
    "Escribe el valor de PASSWDE para la clave dada (o leida de la entrada estandar).\n"
    "     qelclave -- clave     una clave que empieza por \"-\"\n"
    "     qelclave --help       esta ayuda\n"
    "     qelclave --version    la version\n";

bool tiene_control(std::string_view clave) {
  for (unsigned char c : clave) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  qel::platform::Env& env = qel::platform::env();
  std::string clave;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    env.Out(kUso);
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    env.Out("qelclave (qelpdftk) " QEL_VERSION "\n");
    return 0;
  }
  // After "--" comes the password, whatever it looks like.
  if (!args.empty() && args[0] == "--") args.erase(args.begin());
  if (args.size() > 1) {
    env.Err(kUso);
    return 2;
  }
  if (args.size() == 1) {
    clave = args[0];
  } else {
    std::string entrada;
    if (!env.ReadFile("/dev/stdin", &entrada)) {
      env.Err("qelclave: no se puede leer la entrada estandar\n");
      return 1;
    }
    clave = entrada.substr(0, entrada.find('\n'));
    if (!clave.empty() && clave.back() == '\r') clave.pop_back();
  }
  if (clave.empty()) {
    env.Err("qelclave: clave vacia\n");
    return 1;
  }
  // Control characters could not come back unchanged from PASSWDE.
  if (tiene_control(clave)) {
    env.Err("qelclave: la clave no puede llevar caracteres de control\n");
    return 1;
  }
  env.Out(qel::db::cifra_clave(clave) + "\n");
  return 0;
}
