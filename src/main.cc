#include "frame/arranque.h"
#include "pdfbatch/servicio_pdftk.h"

int main(int argc, char** argv) {
  qel::frame::Servicios servicios;
  servicios.pdftk = qel::pdfbatch::servicio_pdftk;
  qel::frame::registra_servicios(servicios);
  return qel::frame::arranque(argc, argv);
}
