// Mail addresses as they come from the command line and the settings.
#ifndef QEL_MAILER_DIRECCIONES_H_
#define QEL_MAILER_DIRECCIONES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::mailer {

// Longest address the SMTP path accepts (RFC 5321 4.5.3.1.3 less the
// angle brackets) and longest local part.
inline constexpr size_t kMaxDireccion = 254;
inline constexpr size_t kMaxParteLocal = 64;

// One mailbox: an optional display name and the bare address
// (local@domain) that goes into the SMTP envelope.
struct Buzon {
  std::string nombre;
  std::string direccion;
};

// True when `a` is an address that can go unchanged into MAIL FROM,
// RCPT TO and a header: a dot-atom or quoted local part, '@', and a
// domain of letters, digits, '-', '_', '.' (or an address literal in
// brackets). UTF-8 letters are let through. No blanks (outside quotes),
// no control characters, so nothing can smuggle in another command or
// header line.
bool direccion_valida(std::string_view a);

// Splits a list of mailboxes separated by ',' or ';' (commas inside a
// quoted display name or between angle brackets do not split). Each piece
// is "addr" or "Display Name <addr>", with blanks around it ignored; empty
// pieces are dropped. nullopt, with `error` set, when a piece is not a
// valid mailbox.
std::optional<std::vector<Buzon>> analiza_buzones(std::string_view lista, std::string* error);

}  // namespace qel::mailer

#endif  // QEL_MAILER_DIRECCIONES_H_
