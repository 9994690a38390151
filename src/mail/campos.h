// The additional-field table of the mail service: the field names of the
// current mail and the current recipient's values, used to personalise the
// subject and the body. Campaigns and single mails refill it in turn.
#ifndef QEL_MAIL_CAMPOS_H_
#define QEL_MAIL_CAMPOS_H_

#include <array>
#include <string>

namespace qel::mail {

// Entries of the field table.
inline constexpr int kMaxCampos = 40;
// The campaign's fixed names, entries 0 to 8; a company's own fields follow.
inline constexpr int kCamposFijos = 9;
// Positions of the contact row (xm_contactos) that fields may take.
inline constexpr int kUltimaPosicionContacto = 30;

struct Campo {
  std::string nombre;
  std::string valor;
};

extern std::array<Campo, kMaxCampos> campos_adicionales;
// Index of the last entry in use; -1 for none.
extern int ultimo_campo;
// The body file of the message being built (the personalised copy once
// a tag was replaced).
extern std::string fichero_cuerpo;

// Entries 0 to 8 get the campaign's fixed names; ultimo_campo becomes 8.
void pon_campos_fijos();
// The position of the contact row whose value entry `k` takes: its own,
// except EMAIL and IDIOMA, which take the address and the language.
int posicion_contacto(int k);

// How a field's tag is formed.
enum class Etiqueta {
  kCampana,  // "#NAME#"
  kMail,     // the name itself when it begins with '#'; when the tag is not
             // found, its lower-case form is looked for too
};

// Replaces, for each entry 0..ultimo in order, the first occurrence of its
// tag in `asunto` by the entry's value. A value that holds a later entry's
// tag has it replaced in turn.
void sustituye_asunto(std::string& asunto, int ultimo, Etiqueta etiqueta = Etiqueta::kCampana);

}  // namespace qel::mail

#endif  // QEL_MAIL_CAMPOS_H_
