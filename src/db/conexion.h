// The login and the three connections of the process.
#ifndef QEL_DB_CONEXION_H_
#define QEL_DB_CONEXION_H_

#include <string>

#include "db/dblib.h"

namespace qel::db {

// The one-byte key of the scrambled passwords (PASSWDE); the password tool
// uses the same.
extern const unsigned char kClaveCifrado;

extern LoginRec* login;
extern DbProcess* dbproc;   // every top-level statement
extern DbProcess* dbproc2;  // statements while dbproc rows are pending; maintenance log
extern DbProcess* dbproc3;  // opened and configured; carries nothing

// Opens and configures the three connections from SERVIDOR, NOMBREBD,
// USERBD and PASSWDE/PASSWD. Returns only when all three are open; any
// failure ends the process with status 1.
void conecta_bd();
void configura_conexion(DbProcess* h);
// Unscrambles a PASSWDE value.
std::string descifra_clave(const std::string& cifrada);
// Scrambles a password into a PASSWDE value (the inverse of descifra_clave).
std::string cifra_clave(const std::string& clave);

}  // namespace qel::db

#endif  // QEL_DB_CONEXION_H_
