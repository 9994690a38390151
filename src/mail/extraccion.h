// Body and attachment files for the mailer: the stored texts of a body
// record and its attachments written into the service's temporary
// directory, and a body personalised for one recipient.
#ifndef QEL_MAIL_EXTRACCION_H_
#define QEL_MAIL_EXTRACCION_H_

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "mail/sentencias.h"

namespace qel::mail {

inline constexpr int kMaxAdjuntos = 3;
// Languages of a body record (TEXTO1 to TEXTO8); 1 is the Castilian text.
inline constexpr int kIdiomas = 8;
// Pieces of a stored text or image read at a time.
inline constexpr int kTrozoTexto = 4000;
// Longest piece of a body line edited at a time.
inline constexpr size_t kMaxLineaCuerpo = 999;
// An attachment column that names no attachment.
inline constexpr char kSinAdjunto[] = "@NINGUNO";

using Adjuntos = std::array<std::string, kMaxAdjuntos>;
using AdjuntosEscritos = std::array<bool, kMaxAdjuntos>;

// The directory where the files of the message being prepared go (its
// personalised body, a single mail's body and attachments, the mailer's
// result files): the temporary directory, or, while several messages are
// in flight at once, the directory of the one being prepared or recorded.
const std::string& directorio_mensaje();
// Empty: the temporary directory again.
void pon_directorio_mensaje(std::string dir);

// <directorio_mensaje>/cuerpo_<pid>_<n>.htm
std::string ruta_cuerpo(int n);

// The file name an attachment gets in the temporary directory: "name.type"
// made safe (no '/', no control character, never hidden, "." or ".."),
// prefixed when it would be a file the service itself writes there for a
// message (envio.txt, resul.txt, cuerpo_<pid>_<n>.htm, error_<pid>.txt),
// and numbered ("name_2.type", "name_3.type"...) when it is one of
// `tomados`, the files already written for the same message.
std::string nombre_fichero_adjunto(const std::string& nombre, const std::string& tipo,
                                   const std::vector<std::string>& tomados = {});

// Writes the eight texts of body record `id_cuerpo` to cuerpo_<pid>_1.htm ..
// cuerpo_<pid>_8.htm (an empty text as a copy of the first), after deleting
// every cuerpo_*.htm of the temporary directory; then each attachment named
// in `adjuntos` (not empty, not "@NINGUNO"), found by web, company and name
// (by web and name when `empresa` is nullopt), whose buffer becomes the
// path of its file, a file of its own. `escritos` tells which buffers name
// a file written by this call. Returns 0 when everything was written, 1
// otherwise (the reason recorded where `fallo` says, except for a missing
// body record; when an attachment was the one that failed, the same text
// goes to `fallo_adjunto` if given).
int cargar_tmp(const std::string& web, const std::optional<std::string>& empresa,
               const std::string& id_cuerpo, const RegistroFallo& fallo, Adjuntos& adjuntos,
               AdjuntosEscritos* escritos, std::string* fallo_adjunto = nullptr);

// Personalises body file `fichero` into cuerpo_<pid>_0.htm: the first
// "#NAME#" of every field of entries 0..ultimo on each line becomes the
// value, and with SMTP_WEB set relative images become absolute. When
// something was replaced `fichero` becomes the personalised file. Returns 0,
// or 1 when a file could not be opened (recorded where `fallo` says).
int sustituye_campos(std::string& fichero, const RegistroFallo& fallo, int ultimo);

}  // namespace qel::mail

#endif  // QEL_MAIL_EXTRACCION_H_
