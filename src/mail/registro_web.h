// The web-site registrations (xw_registro_web): requests never confirmed are
// cancelled with a notice, activated ones handed to the site generator.
#ifndef QEL_MAIL_REGISTRO_WEB_H_
#define QEL_MAIL_REGISTRO_WEB_H_

namespace qel::mail {

// 1 when the database has the registrations table, else 0; asked once,
// before the mail loop's first pass.
int comprueba_registro_web();

// Looks after the registrations; called at the end of every pass when the
// table exists.
void revisa_registro_web();

}  // namespace qel::mail

#endif  // QEL_MAIL_REGISTRO_WEB_H_
