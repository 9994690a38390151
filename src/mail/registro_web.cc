#include "mail/registro_web.h"

namespace qel::mail {

int comprueba_registro_web() { return 0; }

void revisa_registro_web() {}

}  // namespace qel::mail
