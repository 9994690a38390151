// The mailer. One-shot, as the command line of opciones.h: check the
// command line and the settings, read the body and the attachments,
// compose the message, hand it over, and leave envio.txt and resul.txt in
// the temporary directory (ejecucion.h). As a session, `-sesion N`: many
// messages, each as a request on standard input, over connections kept
// open (sesion.h, peticion.h).
//
// Exit statuses (salida.h): 0 accepted; 64 usage error; 66 body or an
// attachment unreadable; 69 permanent refusal; 75 temporary failure;
// 78 settings missing or contradictory.
//
// Both files are written on every run, a usage error included, so that
// the service never stores the record of an earlier message for this one.
// When the temporary directory cannot take them, nothing is sent (78).
#ifndef QEL_MAILER_DIZUVORODAR_H_
#define QEL_MAILER_DIZUVORODAR_H_

#include <string>
#include <vector>

namespace qel::mailer {

// `args`: the arguments after the program name. Returns the exit status
// (a session's own: see sesion.h).
int ejecuta_dizuvorodar(const std::vector<std::string>& args);

}  // namespace qel::mailer

#endif  // QEL_MAILER_DIZUVORODAR_H_
