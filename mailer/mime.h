// Encodings of a MIME message (RFC 2045, 2047, 2231) and the helpers that
// keep every line within the SMTP limit.
#ifndef QEL_MAILER_MIME_H_
#define QEL_MAILER_MIME_H_

#include <cstddef>
#include <cstdint>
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

// The same, appended to `out`. Data cut into pieces of a multiple of
// kBytesLineaBase64 bytes (the last piece excepted) encodes piece by piece
// exactly as it does whole.
void agrega_base64(std::string_view data, std::string* out);
inline constexpr size_t kBytesLineaBase64 = 57;

// Size of base64() of `bytes` bytes.
std::uintmax_t largo_base64(std::uintmax_t bytes);

// Quoted-printable of a text whose lines end in LF or CRLF: lines of at
// most 76 characters ended by CRLF (long lines get soft breaks), '=',
// control characters, bytes above 0x7F and blanks before a line end
// encoded. The result ends in CRLF.
std::string quoted_printable(std::string_view texto);

// The same, a piece at a time, so that the encoding of a long text need
// not be held whole. `texto` must outlive it.
class CodificadorQp {
 public:
  explicit CodificadorQp(std::string_view texto) : texto_(texto) {}
  // Appends to `out` the encoding of about `cuanto` more bytes of the text
  // (more when its lines are short). False once the encoding is complete.
  bool siguiente(size_t cuanto, std::string* out);

 private:
  std::string_view texto_;
  size_t inicio_ = 0;   // start of the current line
  size_t pos_ = 0;      // next byte of it to encode
  size_t fin_ = kNada;  // end of its content (before CR LF); kNada before it is looked for
  size_t sigue_ = 0;    // start of the next line; kNada after the last
  size_t columna_ = 0;
  bool hecho_ = false;
  static constexpr size_t kNada = static_cast<size_t>(-1);
};

// Size of quoted_printable(texto), found without holding it.
std::uintmax_t largo_quoted_printable(std::string_view texto);

// True when `s` can stand in a header as it is: printable ASCII and blanks,
// and no "=?" that a reader would take for an encoded word.
bool ascii_simple(std::string_view s);

// A whole unstructured header ("Subject: ...") ended by CRLF. Text that is
// not plain ASCII becomes UTF-8 "B" encoded words, never splitting a
// character; the lines are folded so none exceeds 78 characters.
// Control characters in `valor` (a line break, a tab) become blanks, so
// the value cannot add header lines.
std::string cabecera_texto(std::string_view nombre, std::string_view valor);

// Longest address `cabeceras_baja` takes: on a line of its own between
// its angle brackets, after the folding blank.
inline constexpr size_t kMaxUrlCabecera = kLineaMaxima - 3;

// "List-Unsubscribe: <url>" (RFC 2369) ended by CRLF, folded before the
// '<' when the line would pass 78 characters; for an https: address also
// "List-Unsubscribe-Post: List-Unsubscribe=One-Click" (RFC 8058), which
// asks for the unsubscription by a POST with no one at the keyboard.
// `url` is printable ASCII without blanks or angle brackets and at most
// kMaxUrlCabecera long.
std::string cabeceras_baja(std::string_view url);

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
