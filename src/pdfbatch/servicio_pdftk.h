// The PDF batch mode: the web application drops N.bat into <web root>/tmp/pdftk
// and then the marker N.bat.ya; the loop runs every ready job once.
#ifndef QEL_PDFBATCH_SERVICIO_PDFTK_H_
#define QEL_PDFBATCH_SERVICIO_PDFTK_H_

#include <string>

namespace qel::pdfbatch {

// Longest idle wait between an empty scan and the next when TPDFTK gives
// none, in milliseconds; a new marker ends the wait sooner.
inline constexpr long kPausaDefecto = 50;
// Pause before the process ends outside its window.
inline constexpr long kPausaFinVentana = 1000;
// What the end of the maintenance sequence pauses when none is registered.
inline constexpr long kPausaMantenimiento = 60000;

// The PDF batch loop. Never returns: it ends the process with status 1 when
// the clock leaves the window (unless NOMTO), running the end-hour
// maintenance in the minute of the end hour.
[[noreturn]] void servicio_pdftk();

// The end-hour maintenance the loop runs when the clock reads the end hour.
// Until one is registered (nullptr restores this), the loop only pauses
// kPausaMantenimiento milliseconds, as the end of that sequence does.
void registra_mantenimiento(void (*tareas)());

// The idle pause the loop uses for a TPDFTK value.
long pausa_ociosa(const std::string& tpdftk);

}  // namespace qel::pdfbatch

#endif  // QEL_PDFBATCH_SERVICIO_PDFTK_H_
