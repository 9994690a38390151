// Encodings of a MIME message (RFC 2045, 2047, 2231) and the helpers that
// keep every line within the SMTP limit.
#ifndef QEL_MAILER_MIME_H_
#define QEL_MAILER_MIME_H_

#include <string>
#include <string_view>

namespace qel::mailer {

inline constexpr char kCrlf[] = "\r\n";
// Line length a header or encoded body line is folded to (RFC 5322 2.1.1);
// the hard SMTP limit is 998 characters plus CRLF.
inline constexpr size_t kLineaRecomendada = 78;
inline constexpr size_t kLineaMaxima = 998;
// Longest encoded word (RFC 2047 2).
inline constexpr size_t kMaxPalabraCodificada = 75;

// Base64 of `data` in lines of 76 characters, each ended by CRLF.
std::string base64(std::string_view data);

// Quoted-printable of a text whose lines end in LF or CRLF: lines of at
// most 76 characters ended by CRLF (long lines get soft breaks), '=',
// control characters, bytes above 0x7F and blanks before a line end
// encoded. The result ends in CRLF.
std::string quoted_printable(std::string_view texto);

// True when `s` can stand in a header as it is: printable ASCII and blanks,
// and no "=?" that a reader would take for an encoded word.
bool ascii_simple(std::string_view s);

// A whole unstructured header ("Subject: ...") ended by CRLF. Text that is
// not plain ASCII becomes UTF-8 "B" encoded words, never splitting a
// character; the lines are folded so none exceeds 78 characters.
// Control characters in `valor` (a line break, a tab) become blanks, so
// the value cannot add header lines.
std::string cabecera_texto(std::string_view nombre, std::string_view valor);

// A display name ready for an address header: as is when it is a plain
// atom sequence, quoted when it has specials, encoded words when not ASCII.
std::string nombre_para_cabecera(std::string_view nombre);

// Parameter "name=value" for Content-Type or Content-Disposition. ASCII
// file names are quoted; others use RFC 2231 (charset, percent encoding,
// continuations), with each piece preceded by ";" CRLF and a blank.
std::string parametro_fichero(std::string_view parametro, std::string_view valor);

// The media type for a file name, from its extension (case ignored);
// application/octet-stream when unknown.
std::string tipo_por_extension(std::string_view fichero);

// True when `s` is well-formed UTF-8.
bool utf8_valido(std::string_view s);

// Length (1 to 4) of the well-formed UTF-8 character at s[i], or 0 when
// the bytes there are not one.
size_t caracter_utf8(std::string_view s, size_t i);

}  // namespace qel::mailer

#endif  // QEL_MAILER_MIME_H_
