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

// When another connection of the process writes, a connection still
// reading a query's rows reads the rest at once, so that its snapshot no
// longer holds the write-ahead log. Up to this many bytes of them are held
// in memory; the rest wait in a temporary table of the connection.
inline constexpr long kMaxBytesAdelantados = 8L * 1024 * 1024;

// Past this size the write-ahead log is cut back whenever it starts over;
// it only grows beyond the automatic checkpoint's size while a reader of
// another process holds an old snapshot.
inline constexpr long kLimiteLog = 16L * 1024 * 1024;

}  // namespace qel::db::sqlite

#endif  // QEL_DB_SQLITE_BACKEND_H_
