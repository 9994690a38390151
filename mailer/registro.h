// The two files every run leaves in the temporary directory for the mail
// service, which stores them whole in its delivery-detail rows:
// envio.txt (what was sent) and resul.txt (how it went). UTF-8, one item
// per line, every line ended by LF (the service drops a last line
// without one).
#ifndef QEL_MAILER_REGISTRO_H_
#define QEL_MAILER_REGISTRO_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel::mailer {

inline constexpr char kFicheroEnvio[] = "envio.txt";
inline constexpr char kFicheroResultado[] = "resul.txt";

struct Envio {
  std::string fecha;  // 2026/12/12 13:45:02
  std::string remitente;
  std::vector<std::string> destinatarios;  // envelope: the To and the blind copies
  std::string asunto;
  struct Adjunto {
    std::string nombre;
    std::optional<std::uintmax_t> bytes;  // unknown when it could not be read
  };
  std::vector<Adjunto> adjuntos;
  std::optional<std::uintmax_t> bytes_mensaje;  // unknown when not composed
  std::string message_id;
  std::string baja;  // the unsubscribe address the message carries, if any
};

std::string texto_envio(const Envio& e);

// `salida` is the exit status; `respuesta` the server's reply, `error`
// what failed, `guardado` the .eml file of file: mode; any may be empty.
// `conexion`, in a session, the number of the connection that carried the
// message (0: none, or not a session).
std::string texto_resultado(int salida, const std::string& respuesta, const std::string& error,
                            const std::string& guardado = {}, int conexion = 0);

// The temporary directory: TEMP, else TMP (empty: the current directory).
std::string directorio_temporal();

// Writes both files into `dir`; false, with `error` set, when one cannot
// be written.
bool escribe_registro(const std::string& dir, const std::string& envio, const std::string& resul,
                      std::string* error);

}  // namespace qel::mailer

#endif  // QEL_MAILER_REGISTRO_H_
