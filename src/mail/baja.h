// The unsubscribe address of a campaign's messages: the MAILBAJA template
// with the contact's field values put in as URL text, for the mailer's
// -baja (its List-Unsubscribe header).
#ifndef QEL_MAIL_BAJA_H_
#define QEL_MAIL_BAJA_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qel::mail {

// The setting that holds the template; unset or empty: no address.
inline constexpr char kVariableBaja[] = "MAILBAJA";
// Longest address the mailer takes for its header, counted as the mailer
// writes it: each byte it percent-encodes itself (blanks, control
// characters, '<', '>', bytes above 0x7F) as three.
inline constexpr size_t kMaxDireccionBaja = 995;

// `valor` percent-encoded (RFC 3986): every byte outside A-Z a-z 0-9 - . _ ~
// becomes %XX, upper-case hexadecimal.
std::string codifica_url(std::string_view valor);

// `plantilla` with every occurrence of the tag "#NAME#" of each entry 0 to
// `ultimo` of campos_adicionales replaced by the entry's value,
// percent-encoded. The template is read once, left to right: an inserted
// value is never looked at again, a tag that names no entry stays as
// written, and of two entries with one name the earlier one's value goes
// in. An entry without a name has no tag.
std::string sustituye_baja(std::string_view plantilla, int ultimo);

// Why the mailer would refuse `direccion` as its -baja (no scheme, too
// long, empty), in the words of the service log; nullopt when it takes it.
std::optional<std::string> motivo_baja_rechazada(std::string_view direccion);

// The unsubscribe addresses of one campaign's contacts.
class BajaCampana {
 public:
  BajaCampana() = default;  // no template: no address
  BajaCampana(std::string plantilla, std::string campana);
  // The template as MAILBAJA holds it now, for campaign `campana` (its
  // identi, named in the log).
  static BajaCampana del_entorno(const std::string& campana);

  // The -baja value of contact `contacto`, whose values campos_adicionales
  // holds up to entry `ultimo`. Empty when there is no template, and when
  // the mailer would refuse the address: that message goes without it, and
  // the first such contact of the campaign is logged.
  std::string direccion(int ultimo, long contacto);

 private:
  std::string plantilla_;
  std::string campana_;
  bool avisada_ = false;
};

}  // namespace qel::mail

#endif  // QEL_MAIL_BAJA_H_
