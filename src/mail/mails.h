// The single-mail queue (xm_mail): every pending mail sent once and closed.
#ifndef QEL_MAIL_MAILS_H_
#define QEL_MAIL_MAILS_H_

namespace qel::mail {

// Sends every pending mail of xm_mail; called once per pass of the mail
// loop, after the campaigns.
void procesa_mails();

}  // namespace qel::mail

#endif  // QEL_MAIL_MAILS_H_
