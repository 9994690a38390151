// Handing a composed message over: to an SMTP server through libcurl, or,
// in file: mode, into a directory as an .eml file.
#ifndef QEL_MAILER_TRANSPORTE_H_
#define QEL_MAILER_TRANSPORTE_H_

#include <string>
#include <string_view>
#include <vector>

#include "ajustes.h"
#include "mensaje.h"

namespace qel::mailer {

struct Sobre {
  std::string remitente;                   // MAIL FROM
  std::vector<std::string> destinatarios;  // RCPT TO: the To and the blind copies
};

struct ResultadoEnvio {
  int salida = 0;          // exit status (salida.h)
  std::string respuesta;   // the server's last reply, lines joined by LF
  std::string guardado;    // file: mode, the .eml written
  std::string error;       // what went wrong; empty on success
};

// Sends the message to the server of `a`, as libcurl asks for it. The
// message is accepted only when every recipient is. When the message
// cannot be produced to its end (an attachment unreadable), the transfer
// is broken off, so that no server takes a part for the whole (66).
ResultadoEnvio envia_smtp(const Ajustes& a, const Sobre& sobre, FlujoMensaje& mensaje);

// Writes the message as <a.directorio>/<nombre>.eml, a new file; nothing
// is left there when it cannot be written whole.
ResultadoEnvio guarda_eml(const Ajustes& a, const std::string& nombre, FlujoMensaje& mensaje);

// The exit status for a libcurl result `curl_code` after the server's last
// reply code `respuesta` (0 when there was none): 4xx temporary, 5xx
// permanent; without a reply, connection trouble and time-outs are
// temporary, TLS and login failures permanent.
int clasifica_fallo(int curl_code, long respuesta);

}  // namespace qel::mailer

#endif  // QEL_MAILER_TRANSPORTE_H_
