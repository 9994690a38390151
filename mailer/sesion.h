// The mailer's session: `dizuvorodar -sesion N`. One process sends many
// messages, read one request at a time from standard input, each with the
// options of the one-shot command line and the directory for its
// envio.txt and resul.txt, and reports each outcome on standard output
// (the forms are in peticion.h). Each message is byte for byte what the
// one-shot run sends, and its files say what that run's say, plus the
// connection that carried it ("Conexion: n").
//
// Its SMTP connections stay open from one message to the next: up to N at
// once, as many as messages are under way (a request is read only while
// fewer than N are). A connection is closed, and another opened when
// needed, after SMTP_MAXMSG messages, after a failed message, or when the
// server has closed it; a message whose connection, kept from an earlier
// one, turns out to be closed goes again on a new one, since nothing of
// it reached the server.
//
// It ends when its input does, once every message under way has its
// outcome: 0; 64 after a malformed request (the messages under way are
// still finished) or a wrong N; 66 when its input cannot be read.
#ifndef QEL_MAILER_SESION_H_
#define QEL_MAILER_SESION_H_

#include <string>
#include <vector>

namespace qel::mailer {

// Connections a session may be given.
inline constexpr int kMaxConexiones = 64;

// `args`: "-sesion" and N. Returns the exit status.
int ejecuta_sesion(const std::vector<std::string>& args);

}  // namespace qel::mailer

#endif  // QEL_MAILER_SESION_H_
