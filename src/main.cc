#include "db/conexion.h"
#include "frame/arranque.h"
#include "pdfbatch/servicio_pdftk.h"

int main(int argc, char** argv) {
  qel::frame::Servicios servicios;
  servicios.pdftk = qel::pdfbatch::servicio_pdftk;
  servicios.conecta = qel::db::conecta_bd;
  qel::frame::registra_servicios(servicios);
  return qel::frame::arranque(argc, argv);
}
