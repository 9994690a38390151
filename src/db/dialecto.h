// The server's dialect as the service sends it, brought to what the
// embedded engine understands.
#ifndef QEL_DB_DIALECTO_H_
#define QEL_DB_DIALECTO_H_

#include <string>
#include <string_view>
#include <vector>

namespace qel::db::dialecto {

// The batch without its "(nolock)" table hints (and a "with" before one).
// Text inside quotes, brackets and comments is left alone.
std::string quita_nolock(std::string_view lote);

// The batch with the server's binary literals (0x00ff) written as the
// engine's (X'00ff').
std::string binarios_como_blob(std::string_view lote);

// The batch with the server's key of the row inserted last in the session
// (SCOPE_IDENTITY(), @@IDENTITY) written as the engine's last_insert_rowid().
std::string identidad_como_rowid(std::string_view lote);

// The statements of a batch, split at the semicolons that stand outside
// quotes, brackets and comments; blank statements are left out.
std::vector<std::string> parte_lote(std::string_view lote);

// The first word of a statement, lower-cased ("select", "use", "sp_dboption").
std::string primera_palabra(std::string_view sentencia);
// The statement after its first word, without surrounding blanks.
std::string resto(std::string_view sentencia);

// A name as the statement wrote it, without brackets or double quotes.
std::string nombre_limpio(std::string_view nombre);

// A query "select <first item> ..." with its first item replaced by
// `sustituto`; empty when the query has not that simple shape (DISTINCT or
// TOP, a compound query, an item named by its position). `calificador`
// receives the "alias." in front of the item, if any.
std::string sustituye_primera_columna(std::string_view consulta, std::string_view sustituto,
                                      std::string* calificador);

}  // namespace qel::db::dialecto

#endif  // QEL_DB_DIALECTO_H_
