// Settings of the embedded engine that tests change.
#ifndef QEL_DB_SQLITE_BACKEND_H_
#define QEL_DB_SQLITE_BACKEND_H_

namespace qel::db::sqlite {

// Whether the engine answers sp_dboption (true by default). SQL Server 2012
// and later no longer have it and answer message 2812; switching it off
// lets a test see the service through that.
void pon_sp_dboption(bool disponible);

// How long a statement waits for another connection's lock before it fails
// with message 1222.
inline constexpr int kEsperaBloqueoMs = 30000;

}  // namespace qel::db::sqlite

#endif  // QEL_DB_SQLITE_BACKEND_H_
