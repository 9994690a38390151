/*
 * Installs service signal handling and registers the framework's service and connection functions
 * and the maintenance tasks. It then passes argc and argv to frame::arranque, whose result becomes
 * the exit status.
 */
#include "db/conexion.h"
#include "frame/arranque.h"
#include "mail/servicio_mail.h"
#include "maintenance/mantenimiento.h"
#include "platform/env.h"
#include "pdfbatch/servicio_pdftk.h"
#include "scheduler/plani.h"

int main(int argc, char** argv) {
  qel::platform::InstallServiceSignals();
  qel::frame::Servicios servicios;
  servicios.pdftk = qel::pdfbatch::servicio_pdftk;
  servicios.plani = qel::scheduler::servicio_plani;
  servicios.mail = qel::mail::servicio_mail;
  servicios.conecta = qel::db::conecta_bd;
  qel::frame::registra_servicios(servicios);
  qel::pdfbatch::registra_mantenimiento(qel::maintenance::tareas_mantenimiento);
  return qel::frame::arranque(argc, argv);
}
