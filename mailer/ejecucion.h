// One message of the mailer, from its options to its record: check the
// options, read the body and open the attachments, compose the message,
// and, once it has been handed over by whoever holds the connection, leave
// envio.txt and resul.txt in its directory.
//
// Both files are written for every message, a usage error included, so
// that the service never stores the record of an earlier message for this
// one; they say "sin terminar" from before the inputs are read until the
// end. When the directory cannot take them, nothing is sent (78).
#ifndef QEL_MAILER_EJECUCION_H_
#define QEL_MAILER_EJECUCION_H_

#include <optional>
#include <string>
#include <vector>

#include "ajustes.h"
#include "mensaje.h"
#include "platform/mailer_os.h"
#include "registro.h"
#include "salida.h"
#include "transporte.h"

namespace qel::mailer {

class Ejecucion {
 public:
  // `args`: the options, as on the command line. `directorio`: where the
  // two files go (empty: the current directory). `ajustes`: the settings
  // as read, or nullopt with `error_ajustes` saying why they cannot be used.
  Ejecucion(std::vector<std::string> args, std::string directorio,
            const std::optional<Ajustes>& ajustes, std::string error_ajustes);
  Ejecucion(const Ejecucion&) = delete;
  Ejecucion& operator=(const Ejecucion&) = delete;

  // Everything up to the hand-over. nullopt when the message is ready to
  // go (a_fichero(), or sobre() and mensaje() for the server); otherwise
  // the message's exit status, its record written.
  std::optional<int> prepara();

  bool a_fichero() const { return ajustes_->a_fichero; }
  const Ajustes& ajustes() const { return *ajustes_; }
  const Sobre& sobre() const { return sobre_; }
  FlujoMensaje& mensaje() { return *flujo_; }
  // file: mode: writes the message as an .eml file.
  ResultadoEnvio guarda();

  // The hand-over's outcome: the console and both files. `conexion`, in a
  // session, the connection that carried the message. Returns the exit
  // status.
  int termina(const ResultadoEnvio& r, int conexion = 0) {
    return termina(r.salida, r.error, r.respuesta, r.guardado, conexion);
  }
  // A body too large for the memory the mailer is allowed: reported like
  // any failure, rather than an abort that leaves no result.
  int sin_memoria() { return termina(kSalidaTemporal, "sin memoria para componer el mensaje"); }

 private:
  // Reports the failure on the console and in both files.
  int termina(int salida, const std::string& error, const std::string& respuesta = {},
              const std::string& guardado = {}, int conexion = 0);
  // The record of a message under way. It goes down before anything that
  // can fail or take long (reading the inputs, the hand-over), so that a
  // run killed on the way leaves "sin terminar" rather than the files of an
  // earlier message; and nothing goes out that could not be recorded.
  bool registra_sin_terminar();

  std::vector<std::string> args_;
  platform::ZonedTime ahora_;
  std::string temp_;
  const std::optional<Ajustes>& ajustes_;
  std::string error_ajustes_;
  Envio envio_;
  Sobre sobre_;
  Mensaje m_;
  std::string azar_;
  // The attachments stay open and are read as the message goes out.
  std::vector<platform::RegularFile> ficheros_;
  std::optional<FlujoMensaje> flujo_;
};

}  // namespace qel::mailer

#endif  // QEL_MAILER_EJECUCION_H_
