// Mass-mail campaigns (xm_envios): one personalised message per distinct
// contact of the campaign's list, every run and every message recorded.
#ifndef QEL_MAIL_CAMPANAS_H_
#define QEL_MAIL_CAMPANAS_H_

#include <cstddef>

namespace qel::mail {

// Most distinct contacts one campaign may reach.
inline constexpr size_t kMaxContactos = 100000;

// Sends every pending campaign and closes each as 'Ok' or 'ERROR'.
void procesa_envios();

}  // namespace qel::mail

#endif  // QEL_MAIL_CAMPANAS_H_
