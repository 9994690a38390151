/*
 * Builds the shell command file that runs one plan. cola_en_fichero turns a queue name into a
 * file-name part, and ruta_comando places the file under the web root's tmp. variables_plan lists
 * the exported values in file order. valor_no_transmisible checks that list against what a process
 * environment can hold, so a caller can refuse a plan before writing anything. texto_comando
 * writes the export lines from the same list, then the cd, the runner and the file's own removal,
 * and exits with the runner's status.
 */
#include "scheduler/comando_plan.h"

#include <cstring>

#include "db/consulta.h"
#include "frame/consola.h"
#include "platform/env.h"

namespace qel::scheduler {
namespace {

bool permitido_en_nombre(unsigned char c) {
  // Any byte of 0x80 or above is kept, a stray one included.
  if (c >= 0x80) return true;  // UTF-8 letters of Spanish queue names stay readable
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  // No '/' survives, so the result can never name another directory.
  return c == '-' || c == '_' || c == '.';
}

void exporta(std::string& out, const char* nombre, std::string_view valor) {
  out += "export ";
  out += nombre;
  out += '=';
  out += frame::comillas_shell(valor);
  out += '\n';
}

}  // namespace

std::string cola_en_fichero(std::string_view cola) {
  std::string out;
  // Each byte is tested on its own. All bytes of a multi-byte character are at least 0x80, so the
  // whole character is kept.
  for (char c : cola) out += permitido_en_nombre(static_cast<unsigned char>(c)) ? c : '_';
  if (out.size() > kMaxNombreEnFichero) {
    size_t corte = kMaxNombreEnFichero;
    // Back off over continuation bytes so no character is cut in half.
    while (corte > 0 && (static_cast<unsigned char>(out[corte]) & 0xC0) == 0x80) --corte;
    out.resize(corte);
  }
  return out;
}

std::string ruta_comando(const std::string& www_root, std::string_view cola, std::uint32_t pid,
                         int pasada) {
  std::string nombre =
      frame::strprintf("lanza_%s_%u_%d.bat", cola_en_fichero(cola).c_str(), pid, pasada);
  return platform::JoinPath(platform::JoinPath(www_root, "tmp"), nombre);
}

std::vector<Variable> variables_plan(const DatosPlan& plan, const std::string& qelini,
                                     const std::string& qelperfil) {
  std::vector<Variable> out;
  // Empty values are left out, not exported as empty.
  if (!qelini.empty()) out.push_back({"QELINI", qelini});
  if (!qelperfil.empty()) out.push_back({"QELPERFIL", qelperfil});
  out.push_back({"DOZOVI", plan.web});
  out.push_back({"QELEMPRESA", plan.empresa});
  out.push_back({"NOMBRE", plan.nombre});
  out.push_back({"DESCRIPCION", plan.descripcion});
  out.push_back({"COLA", plan.cola});
  out.push_back({"PROGRAMA", plan.programa});
  return out;
}

std::string valor_no_transmisible(const std::vector<Variable>& variables) {
  for (const Variable& v : variables) {
    if (db::tiene_nulo(v.valor)) return std::string(v.nombre) + " contiene un caracter nulo";
    // The name, '=' and the terminating NUL count too.
    size_t maximo = kMaxVariableEntorno - std::strlen(v.nombre) - 2;
    if (v.valor.size() > maximo) {
      return frame::strprintf("%s ocupa %zu bytes, mas de los %zu que un proceso puede recibir",
                              v.nombre, v.valor.size(), maximo);
    }
  }
  return {};
}

std::string texto_comando(const DatosPlan& plan, const EntornoPhp& php, const std::string& qelini,
                          const std::string& qelperfil, const std::string& ruta,
                          const std::string& dir_actual) {
  std::string out;
  for (const Variable& v : variables_plan(plan, qelini, qelperfil)) exporta(out, v.nombre, v.valor);
  // The directory is quoted like the values, so blanks or quotes in the configured paths stay
  // data.
  out += "cd " + frame::comillas_shell(platform::JoinPath(php.www_root, php.fphp)) + '\n';
  if (php.phprc.empty()) {
    out += "php xw_runplani.php\n";
  } else {
    out += frame::comillas_shell(platform::JoinPath(php.phprc, "php")) + " xw_runplani.php\n";
  }
  // The runner's status is the file's: the removal that follows would
  // otherwise hide a failed plan.
  out += "estado=$?\n";
  std::string propia = ruta;
  // An empty or relative ruta is joined to dir_actual, because the cd above changes what a
  // relative path refers to.
  if (propia.empty() || propia.front() != '/') propia = platform::JoinPath(dir_actual, ruta);
  out += "rm -f " + frame::comillas_shell(propia) + '\n';
  out += "exit $estado\n";
  return out;
}

}  // namespace qel::scheduler
