// What a session of the mailer reads and writes (`dizuvorodar -sesion N`).
//
// Requests, on standard input, one after another. A request is a list of
// fields: the number of fields in decimal and ':', then each field as a
// netstring, its length in bytes in decimal, ':', the bytes, ',':
//
//   8:2:17,15:/tmp/qel/hueco2,3:-to,13:a@example.com,8:-subject,0:,7:-descri,
//   31:/tmp/qel/hueco2/cuerpo_17_0.htm,
//
// (one request, cut in two here; an empty subject).
// A field may hold any byte, line breaks and NULs included; a length has
// no sign and no leading zeros. Blanks and line ends between requests are
// skipped, so that requests can be typed at a terminal. The fields:
//
//   1. the request's id: 1 to 64 characters of A-Z a-z 0-9 . _ -
//   2. the directory where this message's envio.txt and resul.txt go
//   3... the options of the one-shot command line (see opciones.h)
//
// Outcomes, on standard output, one line per request, written once the
// message's files are:
//
//   <id> <exit status> <connection> <reply code>\n
//
// the exit status being the one-shot run's (0, 64, 66, 69, 75, 78); the
// connection, the number (counting from 1 in the session) of the one that
// carried the message, 0 when none did (a usage error, a connection that
// could not be made, file: mode); the reply code, the server's last
// reply's, 0 when there was none. Lines come in the order messages end,
// which with more than one connection need not be the order of the
// requests.
//
// A request that breaks these rules ends the reading: the messages under
// way are finished and the session ends with 64.
#ifndef QEL_MAILER_PETICION_H_
#define QEL_MAILER_PETICION_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::mailer {

// Bounds on what one request may make the session hold: those of the
// system's own command lines (one argument, all of them together).
inline constexpr size_t kMaxBytesCampo = 128 * 1024;
inline constexpr size_t kMaxBytesPeticion = 2 * 1024 * 1024;
inline constexpr size_t kMaxCampos = 4096;
inline constexpr size_t kMaxBytesId = 64;

struct Peticion {
  std::string id;
  std::string directorio;
  std::vector<std::string> args;
};

// Takes the bytes of standard input as they come and gives the requests
// whole.
class LectorPeticiones {
 public:
  void agrega(std::string_view datos) { pendiente_.append(datos); }

  enum class Estado { kPeticion, kFaltanDatos, kMalFormada };
  // The next request into *p (kPeticion); kFaltanDatos until its last
  // byte has come; kMalFormada, with `error` saying what is wrong, once
  // the input breaks the rules (for good).
  Estado siguiente(Peticion* p, std::string* error);

  // True when nothing but blanks is left unread: the input may end here.
  bool vacio() const;

 private:
  std::string pendiente_;
  size_t inicio_ = 0;  // of the unread part of pendiente_
  bool roto_ = false;
  std::string error_;
};

// The request in the form above (for whoever writes them, and the tests).
std::string codifica_peticion(const Peticion& p);

// The outcome line.
std::string linea_resultado(const std::string& id, int salida, int conexion, int respuesta);

}  // namespace qel::mailer

#endif  // QEL_MAILER_PETICION_H_
