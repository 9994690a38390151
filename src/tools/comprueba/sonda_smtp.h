// A session with the mailer's SMTP server that sends nothing: the greeting,
// EHLO, STARTTLS and AUTH as the mailer's settings ask for them, NOOP, QUIT.
#ifndef QEL_TOOLS_COMPRUEBA_SONDA_SMTP_H_
#define QEL_TOOLS_COMPRUEBA_SONDA_SMTP_H_

#include <string>
#include <vector>

#include "ajustes.h"

namespace qel::comprueba {

struct SondaSmtp {
  bool ok = false;
  std::string error;                      // why not, when !ok
  std::vector<std::string> extensiones;  // what the last EHLO reply offered
  bool starttls = false;                  // TLS was started with STARTTLS
  std::string autenticacion;              // the AUTH mechanism accepted; empty without
};

// Runs the session against the server of `a` (not a file: one), giving up
// after a.timeout_s seconds without progress, as the mailer does.
SondaSmtp sondea_smtp(const mailer::Ajustes& a);

}  // namespace qel::comprueba

#endif  // QEL_TOOLS_COMPRUEBA_SONDA_SMTP_H_
