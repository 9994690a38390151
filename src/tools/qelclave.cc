// qelclave: prints the PASSWDE value (the scrambled form that the service
// reads instead of PASSWD) for a database password.
//
//   qelclave PASSWORD     the password from the command line
//   qelclave              the first line of standard input (keeps the
//                         password out of the shell history)
#include <string>
#include <string_view>

#include "db/conexion.h"
#include "platform/env.h"

namespace {

constexpr char kUso[] =
    "uso: qelclave [clave]\n"
    "Escribe el valor de PASSWDE para la clave dada (o leida de la entrada estandar).\n";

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
  if (argc > 2 ||
      (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help"))) {
    env.Err(kUso);
    return 2;
  }
  if (argc == 2) {
    clave = argv[1];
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
