// The settings check an operator runs after editing a site: what the
// service would find at its start (the unit's settings, the environment
// file, its directories, the database and, for QELMAIL, the SMTP server),
// shown and checked one line at a time.
#ifndef QEL_TOOLS_COMPRUEBA_COMPROBACION_H_
#define QEL_TOOLS_COMPRUEBA_COMPROBACION_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel::comprueba {

// The tables the service reads or writes: the application's and its own
// (xq_envio_curso, xq_reclamo), as the installed schemas create them.
std::span<const std::string_view> tablas_esperadas();

struct Peticion {
  // qelpdftk's parameters, as a start by hand or the unit's wrapper gives
  // them: BASE<dir>, ENTO<file>, NOMBREBD<name>, the mode...
  std::vector<std::string> parametros;
  // The unit settings file of the mode, when its unit is checked, and its
  // text when it could be read (by root, as systemd reads it). The check
  // puts its settings into the environment, as the unit does.
  std::string conf;
  std::optional<std::string> texto_conf;
};

// Shows the settings and runs the checks, one console line each: "OK" or
// "FALLO" with the reason. Returns 0 when every check passes, 1 otherwise.
int comprueba(const Peticion& p);

}  // namespace qel::comprueba

#endif  // QEL_TOOLS_COMPRUEBA_COMPROBACION_H_
