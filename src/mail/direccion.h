// The one address a campaign's contact or a web registration's requester
// has. The mailer takes a list in -to and sends one message to all of it,
// each recipient seeing the others: a value that holds more than one
// address, or anything the check cannot tell from one, gets no message.
// Single mails keep their lists: the application composes them.
#ifndef QEL_MAIL_DIRECCION_H_
#define QEL_MAIL_DIRECCION_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qel::mail {

// Longest address an SMTP path holds, as the mailer bounds it.
inline constexpr size_t kMaxDireccion = 254;

// Why `direccion` is not one plain address local@domain (blanks around it
// aside, which the mailer drops), as the detail row says it; nullopt when
// it is one. Plain and conservative: exactly one '@' with something on
// both sides, no ',', ';', '<', '>', '(', ')', '"', '\', no blanks or
// control characters inside.
std::optional<std::string> motivo_direccion_no_valida(std::string_view direccion);

}  // namespace qel::mail

#endif  // QEL_MAIL_DIRECCION_H_
