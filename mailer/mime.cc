/*
 * Encodes message parts and builds header lines that stay within the line limits. Base64 comes in
 * two forms: lined, for bodies, and unlined, for encoded words. agrega_base64 and largo_base64
 * share the same line arithmetic. CodificadorQp encodes quoted-printable incrementally, keeping
 * its place in the text between calls, and largo_quoted_printable runs that same encoder only to
 * measure it. The header builders first turn control characters into blanks. They then use plain
 * or quoted text when it fits, and encoded words or RFC 2231 parameters otherwise. Media types by
 * extension and UTF-8 validation complete the set.
 */
#include "mime.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

namespace qel::mailer {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789ABCDEF";
// Encoded body lines: 76 characters (RFC 2045 6.7, 6.8).
constexpr size_t kLineaCodificada = 76;
constexpr char kPrefijoPalabra[] = "=?UTF-8?B?";
// Every encoded word spends 12 characters on its frame.
constexpr size_t kMarcoPalabra = sizeof kPrefijoPalabra - 1 + 2;  // prefix and "?="

// Padded base64 without line breaks, the form encoded words need.
std::string base64_crudo(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(data[k]); };
  for (; i + 3 <= data.size(); i += 3) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  if (size_t resto = data.size() - i; resto > 0) {
    unsigned v = byte(i) << 16;
    if (resto == 2) v |= byte(i + 1) << 8;
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += resto == 2 ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Length in bytes of the UTF-8 character starting at s[i]; 1 for a byte
// that does not start a well-formed sequence, so bad input still advances.
size_t largo_caracter(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Only the lead byte's shape counts here (110xxxxx, 1110xxxx, 11110xxx); overlong forms pass and
  // caracter_utf8 rejects them.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// Encoded words for `texto`, the first at most `primer_hueco` characters
// long, the others at most kMaxPalabraCodificada; joined by CRLF blank.
std::string palabras_codificadas(std::string_view texto, size_t primer_hueco) {
  std::string out;
  size_t hueco = primer_hueco;
  size_t i = 0;
  do {
    // Bytes that fit: every 3 bytes take 4 base64 characters.
    size_t max_bytes = (hueco > kMarcoPalabra ? (hueco - kMarcoPalabra) / 4 : 1) * 3;
    // Four bytes hold any character, so each word advances and the loop ends; do-while makes an
    // empty text one empty word.
    if (max_bytes < 4) max_bytes = 4;  // room for one whole character at least
    size_t fin = i;
    while (fin < texto.size()) {
      size_t n = largo_caracter(texto, fin);
      // Stops before a character that would pass the limit, so no character is split across words.
      if (fin + n - i > max_bytes) break;
      fin += n;
    }
    if (!out.empty()) out += "\r\n ";
    out += kPrefijoPalabra;
    out += base64_crudo(texto.substr(i, fin - i));
    out += "?=";
    i = fin;
    hueco = kMaxPalabraCodificada;
  } while (i < texto.size());
  return out;
}

bool es_atext(unsigned char c) {
  // Zero is excluded because strchr would match the string's terminator.
  return std::isalnum(c) || (c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

std::string sin_controles(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    // Tab, CR and LF become blanks too, so a value cannot begin a new header line.
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

}  // namespace

void agrega_base64(std::string_view data, std::string* out) {
  const size_t lineas = data.size() / kBytesLineaBase64;
  const size_t resto = data.size() % kBytesLineaBase64;
  size_t p = out->size();
  // The output is sized exactly by largo_base64 and then filled through the raw pointer.
  out->resize(p + static_cast<size_t>(largo_base64(data.size())));
  char* o = out->data();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(data[k]); };
  size_t i = 0;
  auto cuatro = [&](unsigned v) {
    o[p++] = kBase64[(v >> 18) & 63];
    o[p++] = kBase64[(v >> 12) & 63];
    o[p++] = kBase64[(v >> 6) & 63];
    o[p++] = kBase64[v & 63];
  };
  // Each full line is 57 bytes, giving 76 characters and CRLF.
  for (size_t l = 0; l < lineas; ++l) {
    for (size_t fin = i + kBytesLineaBase64; i < fin; i += 3) {
      cuatro((byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2));
    }
    o[p++] = '\r';
    o[p++] = '\n';
  }
  // Data of whole lines ends in CRLF with no padding, which is why pieces of multiples of 57 bytes
  // join into the whole encoding.
  if (resto == 0) return;
  for (; i + 3 <= data.size(); i += 3) cuatro((byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2));
  // One or two bytes left: a zero-padded group is written, then one or two final characters are
  // overwritten with '='.
  if (size_t cola = data.size() - i; cola > 0) {
    unsigned v = byte(i) << 16;
    if (cola == 2) v |= byte(i + 1) << 8;
    cuatro(v);
    o[p - 1] = '=';
    if (cola == 1) o[p - 2] = '=';
  }
  o[p++] = '\r';
  o[p++] = '\n';
}

std::string base64(std::string_view data) {
  std::string out;
  agrega_base64(data, &out);
  return out;
}

std::uintmax_t largo_base64(std::uintmax_t bytes) {
  std::uintmax_t lineas = bytes / kBytesLineaBase64, resto = bytes % kBytesLineaBase64;
  // Example: 58 bytes make one full line (78) and one byte left (4 characters and CRLF), 84 in
  // all; 4 bytes give 0 + 8 + 2 = 10.
  return lineas * (kLineaCodificada + 2) + (resto == 0 ? 0 : (resto + 2) / 3 * 4 + 2);
}

bool CodificadorQp::siguiente(size_t cuanto, std::string* out) {
  size_t hecho_ahora = 0;
  // `cuanto` counts input bytes and line ends, not output, which can be three times longer plus
  // soft breaks.
  while (!hecho_ && hecho_ahora < cuanto) {
    if (fin_ == kNada) {  // a line begins at inicio_
      size_t nl = texto_.find('\n', inicio_);
      bool ultima = nl == std::string_view::npos;
      size_t fin = ultima ? texto_.size() : nl;
      // A CR before the LF, or at the very end of the text, belongs to the line end, not the
      // content.
      if (fin > inicio_ && texto_[fin - 1] == '\r') --fin;
      // An empty last line after a final LF is no line, so the output ends with the real last
      // line's CRLF. Empty text, with inicio_ at 0, still yields one CRLF.
      if (ultima && fin == inicio_ && inicio_ > 0) {  // the text ended with its line end
        hecho_ = true;
        break;
      }
      fin_ = fin;
      sigue_ = ultima ? kNada : nl + 1;
      pos_ = inicio_;
      columna_ = 0;
    }
    // The byte limit may stop mid-line; pos_ and columna_ keep the place, so the output does not
    // depend on how calls cut it.
    size_t hasta = std::min(fin_, pos_ + (cuanto - hecho_ahora));
    for (; pos_ < hasta; ++pos_) {
      unsigned char c = static_cast<unsigned char>(texto_[pos_]);
      bool al_final = pos_ + 1 == fin_;
      // A blank is literal unless it is the last of its line; there it becomes =20 or =09 so it is
      // not lost as trailing whitespace.
      bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !al_final);
      size_t largo = literal ? 1 : 3;
      // The last piece of a line needs no room for the soft break's '='.
      size_t limite = al_final ? kLineaCodificada : kLineaCodificada - 1;
      if (columna_ + largo > limite) {
        out->append("=\r\n");
        columna_ = 0;
      }
      if (literal) {
        out->push_back(static_cast<char>(c));
      } else {
        const char pieza[3] = {'=', kHex[c >> 4], kHex[c & 15]};
        out->append(pieza, 3);
      }
      columna_ += largo;
      ++hecho_ahora;
    }
    if (pos_ == fin_) {
      out->append(kCrlf);
      ++hecho_ahora;  // so that a run of empty lines is cut into pieces too
      if (sigue_ == kNada) {
        hecho_ = true;
      } else {
        inicio_ = sigue_;
        fin_ = kNada;
      }
    }
  }
  return !hecho_;
}

std::string quoted_printable(std::string_view texto) {
  std::string out;
  out.reserve(texto.size() + texto.size() / 8);
  CodificadorQp qp(texto);
  // Half of size_t's range takes the whole text in one call while pos_ plus the remaining limit
  // cannot wrap.
  while (qp.siguiente(static_cast<size_t>(-1) / 2, &out)) {
  }
  return out;
}

std::uintmax_t largo_quoted_printable(std::string_view texto) {
  std::uintmax_t total = 0;
  std::string trozo;
  CodificadorQp qp(texto);
  bool sigue = true;
  while (sigue) {
    trozo.clear();
    // The same encoder in 64 KiB steps, each piece measured and dropped; the cut does not change
    // the output, so the total equals quoted_printable's size.
    sigue = qp.siguiente(1 << 16, &trozo);
    total += trozo.size();
  }
  return total;
}

bool ascii_simple(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  // Tab falls below 0x20, so it does not count as plain here.
  return s.find("=?") == std::string_view::npos;
}

std::string cabecera_texto(std::string_view nombre, std::string_view valor) {
  std::string limpio = sin_controles(valor);
  std::string out(nombre);
  out += ':';
  // Plain ASCII folds at its blanks, if no word is too long for a line.
  if (ascii_simple(limpio)) {
    std::vector<std::string_view> palabras;
    std::string_view resto = limpio;
    bool cabe = true;
    while (true) {
      size_t esp = resto.find(' ');
      // Splits at each single blank; a run of blanks yields empty words, which keep their blanks
      // in the output.
      palabras.push_back(resto.substr(0, esp));
      // Each word must fit within 998 characters on a folded line of its own, or the whole value
      // is encoded.
      if (palabras.back().size() + 1 > kLineaMaxima - nombre.size() - 2) cabe = false;
      if (esp == std::string_view::npos) break;
      resto.remove_prefix(esp + 1);
    }
    if (cabe) {
      size_t columna = out.size();
      for (size_t k = 0; k < palabras.size(); ++k) {
        std::string_view p = palabras[k];
        // Folds before a word that would pass 78. It never folds before an empty word, nor while
        // only the header name is on the line, so the first word stays with the name.
        if (columna + 1 + p.size() > kLineaRecomendada && !p.empty() && columna > nombre.size() + 1) {
          out += "\r\n";
          columna = 0;
        }
        out += ' ';
        out += p;
        columna += 1 + p.size();
      }
      out += kCrlf;
      return out;
    }
  }
  out += ' ';
  // The first word gets what remains of a 78-character line after the name, colon and blank:
  // "Subject: " leaves 69.
  out += palabras_codificadas(limpio, kLineaRecomendada - out.size());
  out += kCrlf;
  return out;
}

std::string cabeceras_baja(std::string_view url) {
  constexpr std::string_view kNombre = "List-Unsubscribe:";
  std::string out(kNombre);
  // The line "List-Unsubscribe: <url>" passes 78 for a url of 59 characters or more, and then
  // folds before the '<'.
  out += kNombre.size() + 2 + url.size() + 1 > kLineaRecomendada ? "\r\n <" : " <";
  out += url;
  out += ">\r\n";
  // Only the first six characters are compared, lowercased, so "HTTPS:" counts.
  std::string esquema(url.substr(0, 6));
  for (char& c : esquema) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (esquema == "https:") out += "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n";
  return out;
}

std::string nombre_para_cabecera(std::string_view nombre) {
  std::string limpio = sin_controles(nombre);
  // Names that are not plain ASCII, or that contain "=?", become encoded words whose first one is
  // at most 69 characters.
  if (!ascii_simple(limpio)) return palabras_codificadas(limpio, kMaxPalabraCodificada - 6);
  bool atomos = true;
  for (unsigned char c : limpio) {
    // Only atext characters and blanks leave the name unquoted; "A. B" has a '.' and is quoted.
    if (c != ' ' && !es_atext(c)) atomos = false;
  }
  std::string out = limpio;
  if (!atomos) {
    out = "\"";
    for (char c : limpio) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  // A name too long for a line of its own cannot be folded as it stands
  // (a quoted string has no place to break): encoded words fold anywhere.
  if (out.size() + 1 > kLineaRecomendada) {
    return palabras_codificadas(limpio, kMaxPalabraCodificada - 6);
  }
  return out;
}

std::string parametro_fichero(std::string_view parametro, std::string_view valor) {
  std::string limpio = sin_controles(valor);
  bool ascii = true;
  for (unsigned char c : limpio) {
    // Controls are blanks by now, so only bytes above 0x7E force the RFC 2231 form.
    if (c > 0x7E) ascii = false;
  }
  std::string out;
  if (ascii) {
    out = ";\r\n ";
    out += parametro;
    out += "=\"";
    for (char c : limpio) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
    // The quoted form is one line: it goes only while that line is legal.
    if (out.size() - 3 <= kLineaMaxima) return out;
    out.clear();
  }
  // RFC 2231: percent-encode, then cut into continuations that each fit on
  // a line without splitting a %XX triple.
  std::vector<std::string> trozos(1, "utf-8''");
  constexpr size_t kTrozo = 60;
  for (unsigned char c : limpio) {
    std::string t;
    // Attribute characters stand as they are; anything else, blanks and the bytes of multibyte
    // characters included, becomes %XX.
    if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c)) {
      t = static_cast<char>(c);
    } else {
      t = {'%', kHex[c >> 4], kHex[c & 15]};
    }
    // A new section starts when the next character or triple would pass 60, so a triple is never
    // split; the "utf-8''" prefix counts in the first section.
    if (trozos.back().size() + t.size() > kTrozo) trozos.emplace_back();
    trozos.back() += t;
  }
  for (size_t k = 0; k < trozos.size(); ++k) {
    out += ";\r\n ";
    out += parametro;
    // Sections are numbered (name*0*, name*1*, ...) only when there are several; a single one is
    // name*=.
    if (trozos.size() > 1) out += '*' + std::to_string(k);
    out += "*=";
    out += trozos[k];
  }
  return out;
}

std::string tipo_por_extension(std::string_view fichero) {
  static constexpr std::pair<const char*, const char*> kTipos[] = {
      {"pdf", "application/pdf"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"odp", "application/vnd.oasis.opendocument.presentation"},
      {"rtf", "application/rtf"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"xml", "application/xml"},
      {"json", "application/json"},
      {"ics", "text/calendar"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"svg", "image/svg+xml"},
      {"webp", "image/webp"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"},
      {"7z", "application/x-7z-compressed"},
      {"rar", "application/vnd.rar"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"mp4", "video/mp4"},
  };
  size_t barra = fichero.find_last_of('/');
  // Only the last path component counts, so a dot in a directory name is no extension.
  if (barra != std::string_view::npos) fichero.remove_prefix(barra + 1);
  size_t punto = fichero.rfind('.');
  // No dot, or a dot only at the start as in ".pdf", means no extension.
  if (punto == std::string_view::npos || punto == 0) return "application/octet-stream";
  std::string ext(fichero.substr(punto + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, tipo] : kTipos) {
    if (ext == e) return tipo;
  }
  return "application/octet-stream";
}

size_t caracter_utf8(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n = largo_caracter(s, i);
  // A non-ASCII lead byte of bad shape, or a sequence cut short.
  if (n == 1) return 0;
  // Overlong forms and surrogates are not UTF-8.
  unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
  // C0 and C1 could only encode values below 0x80.
  if (n == 2 && c < 0xC2) return 0;
  // E0 with a second byte below A0 is overlong; ED with A0 or above encodes a surrogate.
  if (n == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) return 0;
  // F0 below 90 is overlong; F4 from 90 up, or a lead above F4, passes U+10FFFF.
  if (n == 4 && ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90) || c > 0xF4)) return 0;
  return n;
}

bool utf8_valido(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = caracter_utf8(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace qel::mailer
