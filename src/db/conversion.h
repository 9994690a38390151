// Conversion of column data to character text, for the backends whose
// library does not convert by itself (the embedded engine).
#ifndef QEL_DB_CONVERSION_H_
#define QEL_DB_CONVERSION_H_

#include "db/backend.h"

namespace qel::db::conversion {

// dbconvert to a character type: writes the text of `src` (type `srctype`,
// `srclen` bytes) into `dest` and returns its length, unterminated. When
// the text needs more than `destlen` bytes, `dest` is left untouched, the
// overflow error goes to the error handler (on behalf of `c`, which may be
// null) and the result is -1. A null or empty source gives 0.
int Convierte(backend::Conexion* c, int srctype, const unsigned char* src, int srclen, int desttype,
              unsigned char* dest, int destlen);

}  // namespace qel::db::conversion

#endif  // QEL_DB_CONVERSION_H_
