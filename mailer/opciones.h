// The mailer's command line, in the form the mail service builds it:
//
//   dizuvorodar [-from ADDR] -to ADDR -subject TEXT -descri BODYFILE
//               [-attach FILE]... [-cco ADDR] [-baja URL]
//
// Options come in any order and their names are matched without regard
// to case; every option takes the next argument as its value, even one
// that begins with '-' (a subject may). -attach repeats; -to and -cco may
// carry a list separated by ',' or ';' and may repeat. An empty -attach,
// -from or -baja is left out with a warning.
//
// -baja is the recipient's unsubscribe address (List-Unsubscribe). It
// needs a scheme ("https:", "mailto:"...); what a URL may not hold as it
// stands (blanks, control characters, angle brackets, bytes above 0x7F) is
// percent-encoded, so that the value can neither break out of its header
// nor add one.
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
  std::string baja;             // -baja, percent-encoded; empty: none
  std::vector<std::string> avisos;  // warnings for the console
};

// Parses the arguments that follow the program name. nullopt, with `error`
// saying what is wrong, for a usage error: an unknown option, a missing
// value, a missing -to, -subject or -descri, a repeated -from, -subject or
// -descri, an invalid address, a stray argument, a repeated -baja or one
// without a scheme or too long for a header line.
std::optional<Opciones> analiza_opciones(const std::vector<std::string>& args, std::string* error);

// The usage text, one option per line.
const char* texto_uso();

}  // namespace qel::mailer

#endif  // QEL_MAILER_OPCIONES_H_
