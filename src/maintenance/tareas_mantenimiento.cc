#include "db/conexion.h"
#include "frame/consola.h"
#include "frame/settings.h"
#include "maintenance/limpieza.h"
#include "maintenance/mantenimiento.h"
#include "pdfbatch/servicio_pdftk.h"
#include "platform/env.h"

namespace qel::maintenance {

void tareas_mantenimiento() {
  frame::traza("Tareas mantenimiento\n");
  // The PDF batch mode works without the database until its first end hour.
  if (!frame::settings().sesion_abierta) db::conecta_bd();
  borrar_tmp();
  desincorporar_documentos();
  traspasar_papelera();
  borrar_logs();
  copia_seguridad();
  frame::traza("Final tareas mantenimiento. sleep(%ld)\n", pdfbatch::kPausaMantenimiento);
  // A full minute: the loop's next clock reading is past the end-hour
  // minute, so the sequence runs once.
  platform::env().SleepMs(pdfbatch::kPausaMantenimiento);
}

}  // namespace qel::maintenance
