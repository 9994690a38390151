#include "mail/mails.h"

namespace qel::mail {

void procesa_mails() {}

}  // namespace qel::mail
