/*
 * Holds the row loop that callers of consulta.h use. Every row is loaded afresh into slots 0
 * onward, so each call to `uso` sees only that row's columns.
 */
#ifndef QEL_DB_CONSULTA_INL_H_
#define QEL_DB_CONSULTA_INL_H_

#include "frame/texto.h"

namespace qel::db {

template <typename Uso>
void recorre_filas(DbProcess* h, Uso&& uso) {
  for (int r = dbnextrow(h); r != kNoMoreRows; r = dbnextrow(h)) {
    if (r == kFail) {
      dbcancel(h);
      return;
    }
    // Without this reset, carga_columnas would append each row after the last one and soon exceed
    // kMaxColumnas.
    ultima_columna = -1;
    num_columnas = carga_columnas(h);
    for (int i = 0; i < num_columnas && i < kMaxColumnas; ++i) {
      frame::quita_blancos(ResultColumns[static_cast<size_t>(i)].texto);
    }
    uso();
  }
}

}  // namespace qel::db

#endif  // QEL_DB_CONSULTA_INL_H_
