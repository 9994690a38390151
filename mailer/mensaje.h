// The whole message as it goes to the server: headers, the HTML body with
// its plain-text alternative, and the attachments.
#ifndef QEL_MAILER_MENSAJE_H_
#define QEL_MAILER_MENSAJE_H_

#include <string>
#include <vector>

#include "direcciones.h"
#include "platform/mailer_os.h"

namespace qel::mailer {

struct Adjunto {
  std::string nombre;  // file name shown to the recipient
  std::string datos;   // the file's bytes
};

struct Mensaje {
  Buzon de;
  std::vector<Buzon> para;  // the To header; blind copies never appear here
  std::string asunto;       // UTF-8
  std::string html;         // UTF-8
  std::vector<Adjunto> adjuntos;
  std::string fecha;        // fecha_rfc5322()
  std::string message_id;   // with its angle brackets
  // Makes the part boundaries unique to this message; the boundaries also
  // contain "=_", which neither base64 nor quoted-printable can produce.
  std::string semilla;
};

// The message in wire form: CRLF line ends, no line over 998 characters.
// The body goes as multipart/alternative (text/plain derived from the
// HTML, then text/html, both quoted-printable UTF-8), inside a
// multipart/mixed with the attachments (base64) when there are any.
std::string compone_mensaje(const Mensaje& m);

// "Sat, 12 Dec 2026 13:45:02 +0100"
std::string fecha_rfc5322(const platform::ZonedTime& t);

// "<20261212134502.4120.1f3a...@host>"
std::string nuevo_message_id(const platform::ZonedTime& t, unsigned pid, const std::string& azar,
                             const std::string& host);

}  // namespace qel::mailer

#endif  // QEL_MAILER_MENSAJE_H_
