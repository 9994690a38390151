// A unit settings file (<site>-<mode>.conf) read as systemd reads an
// EnvironmentFile=, so that the check sees what the unit hands the service.
#ifndef QEL_TOOLS_COMPRUEBA_AJUSTES_UNIDAD_H_
#define QEL_TOOLS_COMPRUEBA_AJUSTES_UNIDAD_H_

#include <string>
#include <string_view>
#include <vector>

namespace qel::comprueba {

struct Asignacion {
  std::string nombre;
  std::string valor;
};

// The assignments of `texto`, each name once with the value it ends with,
// in the order of their last assignment. systemd's rules: '#' or ';'
// begins a comment line; blanks around the name and before the value go;
// an unquoted value loses its trailing blanks and takes a backslash as the
// escape of the next character (of the line end: the line goes on);
// between single quotes everything is literal; between double quotes a
// backslash escapes only " \ ` $ and the line end. Quoted and unquoted
// pieces join into one value. A name that is not a variable name (letters,
// digits, '_', not starting with a digit) is dropped, as systemd drops it.
std::vector<Asignacion> lee_ajustes_unidad(std::string_view texto);

// Whether the value of the setting `nombre` is a password or a key, which
// the check never shows: every name holding CLAVE or PASSWD (the service
// masks PASSWD, PASSWDE and SMTP_CLAVE in its traces).
bool es_secreto(std::string_view nombre);

// "NAME=value" as the check shows it, the value masked when secret.
std::string muestra(std::string_view nombre, std::string_view valor);

}  // namespace qel::comprueba

#endif  // QEL_TOOLS_COMPRUEBA_AJUSTES_UNIDAD_H_
