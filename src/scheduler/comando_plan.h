// The command file that runs one plan: its name and its content.
//
// The file is POSIX shell although it keeps the .bat name that operators and
// the web application know. Every value from the plan row reaches the PHP
// runner as an exported variable, single-quoted, so that no text in the
// database can become shell syntax.
#ifndef QEL_SCHEDULER_COMANDO_PLAN_H_
#define QEL_SCHEDULER_COMANDO_PLAN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel::scheduler {

// Longest queue name kept in a command file's name; the file name stays well
// below the file system's limit whatever the queue is called.
inline constexpr size_t kMaxNombreEnFichero = 100;

// The plan row's values that the runner receives.
struct DatosPlan {
  std::string web;          // DOZOVI
  std::string empresa;      // QELEMPRESA
  std::string nombre;       // NOMBRE
  std::string descripcion;  // DESCRIPCION
  std::string cola;         // COLA
  std::string programa;     // PROGRAMA
};

// Where and how the runner is started; fixed for the whole run.
struct EntornoPhp {
  std::string www_root;  // command files go to its tmp subdirectory
  std::string phprc;     // directory of the php interpreter; empty: php from PATH
  std::string fphp;      // the application's PHP scripts, relative to www_root
};

// `cola` as it may stand inside a file name: letters, digits, '-', '_', '.'
// and non-ASCII bytes are kept, anything else (a '/', quotes, blanks,
// control characters) becomes '_', and the result is cut at
// kMaxNombreEnFichero bytes without splitting a UTF-8 character.
std::string cola_en_fichero(std::string_view cola);

// <www_root>/tmp/lanza_<queue>_<pid>_<pasada>.bat, with the queue's safe form.
std::string ruta_comando(const std::string& www_root, std::string_view cola, std::uint32_t pid,
                         int pasada);

// A variable the command file exports, with its value.
struct Variable {
  const char* nombre;
  std::string_view valor;
};

// The variables the runner receives, in the file's order: QELINI and
// QELPERFIL only when not empty, then the plan's values. The views point
// into the arguments.
std::vector<Variable> variables_plan(const DatosPlan& plan, const std::string& qelini,
                                     const std::string& qelperfil);

// The longest "NAME=value" string, its terminating NUL included, that a
// program may receive in its environment (the kernel's MAX_ARG_STRLEN):
// with a longer one the interpreter cannot start PHP at all.
inline constexpr size_t kMaxVariableEntorno = 128 * 1024;

// Why these variables cannot reach the runner as they stand: the first one
// whose value holds a NUL byte (a process's environment ends a value
// there) or is too long for kMaxVariableEntorno; empty when every one can
// go.
std::string valor_no_transmisible(const std::vector<Variable>& variables);

// The file's text, one command a line: QELINI and QELPERFIL exported only
// when not empty, then the plan's values, the change to the scripts'
// directory, the runner, the removal of the file itself (`ruta`, made
// absolute against `dir_actual` when relative, because the file removes
// itself after changing directory), and an end with the runner's status.
std::string texto_comando(const DatosPlan& plan, const EntornoPhp& php, const std::string& qelini,
                          const std::string& qelperfil, const std::string& ruta,
                          const std::string& dir_actual);

}  // namespace qel::scheduler

#endif  // QEL_SCHEDULER_COMANDO_PLAN_H_
