#ifndef QEL_PDFBATCH_LIMPIEZA_H_
#define QEL_PDFBATCH_LIMPIEZA_H_

namespace qel::pdfbatch {

// Empties the web temporary directory and the system temporary directory.
// Leaves the process in <web root>/tmp.
void borrar_tmp();
// Runs CMDCOPIA through the shell, when set.
void copia_seguridad();

}  // namespace qel::pdfbatch

#endif  // QEL_PDFBATCH_LIMPIEZA_H_
