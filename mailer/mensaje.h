// The whole message as it goes to the server: headers, the HTML body with
// its plain-text alternative, and the attachments.
#ifndef QEL_MAILER_MENSAJE_H_
#define QEL_MAILER_MENSAJE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "direcciones.h"
#include "mime.h"
#include "platform/env.h"
#include "platform/mailer_os.h"

namespace qel::mailer {

struct Adjunto {
  std::string nombre;       // file name shown to the recipient
  std::uintmax_t bytes = 0;  // its size, as announced in envio.txt
  // The next bytes of the file: up to `max` into `buf`, *leidos 0 at its end.
  std::function<platform::Status(char* buf, size_t max, size_t* leidos)> lee;
};

struct Mensaje {
  Buzon de;
  std::vector<Buzon> para;  // the To header; blind copies never appear here
  std::string asunto;       // UTF-8
  std::string html;         // UTF-8
  std::vector<Adjunto> adjuntos;
  std::string fecha;        // fecha_rfc5322()
  std::string message_id;   // with its angle brackets
  // The recipient's unsubscribe address (cabeceras_baja); empty: none.
  std::string baja;
  // Makes the part boundaries unique to this message; the boundaries also
  // contain "=_", which neither base64 nor quoted-printable can produce.
  std::string semilla;
};

// The message in wire form: CRLF line ends, no line over 998 characters.
// The body goes as multipart/alternative (text/plain derived from the
// HTML, then text/html, both quoted-printable UTF-8), inside a
// multipart/mixed with the attachments (base64) when there are any.
//
// It is produced a piece at a time as it goes out, so that an attachment
// of any size passes through a buffer of fixed size, read and encoded when
// its turn comes.
class FlujoMensaje {
 public:
  explicit FlujoMensaje(const Mensaje& m);  // `m` must outlive it
  FlujoMensaje(const FlujoMensaje&) = delete;
  FlujoMensaje& operator=(const FlujoMensaje&) = delete;

  // The message's exact size, if every attachment keeps the size it
  // announced.
  std::uintmax_t tamano() const { return tamano_; }
  // Up to `max` bytes of the message into `buf`. 0 at its end, or when it
  // cannot go on: then error() says why, and what was given is no message.
  size_t lee(char* buf, size_t max);
  // An attachment that could not be read or changed its size on the way;
  // empty otherwise.
  const std::string& error() const { return error_; }

 private:
  struct Tramo {
    enum class Tipo { kTexto, kQp, kBase64 } tipo;
    std::string texto;         // kTexto
    std::string_view origen;   // kQp: the text to encode
    size_t adjunto = 0;        // kBase64
  };
  void texto(std::string_view t);
  bool rellena();
  bool bloque_base64(const Adjunto& a);

  const Mensaje& m_;
  std::string plano_;  // the plain-text alternative
  std::vector<Tramo> tramos_;
  std::uintmax_t tamano_ = 0;
  size_t tramo_ = 0;
  std::optional<CodificadorQp> qp_;
  std::uintmax_t leidos_ = 0;  // of the current attachment
  std::vector<char> bloque_;
  std::string pendiente_;
  std::string_view salida_;  // what is ready to be given
  size_t dado_ = 0;          // of salida_
  std::string error_;
};

// The whole message at once (FlujoMensaje, drained).
std::string compone_mensaje(const Mensaje& m);

// "Sat, 12 Dec 2026 13:45:02 +0100"
std::string fecha_rfc5322(const platform::ZonedTime& t);

// "<20261212134502.4120.1f3a...@host>"
std::string nuevo_message_id(const platform::ZonedTime& t, unsigned pid, const std::string& azar,
                             const std::string& host);

}  // namespace qel::mailer

#endif  // QEL_MAILER_MENSAJE_H_
