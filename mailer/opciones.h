// The mailer's command line, in the form the mail service builds it:
//
//   dizuvorodar [-from ADDR] -to ADDR -subject TEXT -descri BODYFILE
//               [-attach FILE]... [-cco ADDR]
//
// Options come in any order and their names are matched without regard
// to case; every option takes the next argument as its value, even one
// that begins with '-' (a subject may). -attach repeats; -to and -cco may
// carry a list separated by ',' or ';' and may repeat. An empty -attach or
// -from is left out with a warning.
#ifndef QEL_MAILER_OPCIONES_H_
#define QEL_MAILER_OPCIONES_H_

#include <optional>
#include <string>
#include <vector>

#include "direcciones.h"

namespace qel::mailer {

struct Opciones {
  std::optional<Buzon> from;    // -from
  std::vector<Buzon> to;        // -to, at least one
  std::string subject;          // -subject, may be empty
  std::string descri;           // -descri: path of the HTML body
  std::vector<std::string> attach;  // -attach, in order, empty ones left out
  std::vector<Buzon> cco;       // -cco: envelope recipients only
  std::vector<std::string> avisos;  // warnings for the console
};

// Parses the arguments that follow the program name. nullopt, with `error`
// saying what is wrong, for a usage error: an unknown option, a missing
// value, a missing -to, -subject or -descri, a repeated -from, -subject or
// -descri, an invalid address, a stray argument.
std::optional<Opciones> analiza_opciones(const std::vector<std::string>& args, std::string* error);

// The usage text, one option per line.
const char* texto_uso();

}  // namespace qel::mailer

#endif  // QEL_MAILER_OPCIONES_H_
