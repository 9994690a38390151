#ifndef QEL_PDFBATCH_SERVICIO_PDFTK_H_
#define QEL_PDFBATCH_SERVICIO_PDFTK_H_

#include <string>

namespace qel::pdfbatch {

// The PDF batch loop. Never returns: it ends the process when the clock
// leaves the window (unless NOMTO), running the end-hour maintenance in the
// minute of the end hour.
[[noreturn]] void servicio_pdftk();

// Runs one ready job: `marcador` is N.bat.ya (no directory).
void ejecuta_bat(const std::string& marcador, const std::string& www_root);

}  // namespace qel::pdfbatch

#endif  // QEL_PDFBATCH_SERVICIO_PDFTK_H_
