#ifndef QEL_MAINTENANCE_LIMPIEZA_H_
#define QEL_MAINTENANCE_LIMPIEZA_H_

namespace qel::maintenance {

// The temporary clean-up and the backup, run by the PDF loop's end-hour
// maintenance and by the mail loop's daily housekeeping.

// What the clean-up of the web temporary directory spares.
enum class TrabajosPdf {
  kBorra,    // everything that is not hidden goes, the PDF jobs included
  kConserva, // a pending PDF job (tmp/pdftk/N.bat whose marker N.bat.ya is
             // present) and its marker stay: the PDF service may be running
};

// Empties the web temporary directory and the system temporary directory.
// Leaves the process in <web root>/tmp.
void borrar_tmp(TrabajosPdf trabajos = TrabajosPdf::kBorra);
// Runs CMDCOPIA through the shell, when set.
void copia_seguridad();

}  // namespace qel::maintenance

#endif  // QEL_MAINTENANCE_LIMPIEZA_H_
