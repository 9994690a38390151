/*
 * Builds a message's wire form and hands it out a piece at a time. The constructor writes the
 * headers and MIME boundaries into a list of pieces: literal text, quoted-printable runs over the
 * body texts, and attachment indices. It also adds up their exact size. lee pulls from salida_,
 * and rellena refills salida_ from the current piece; for an attachment it calls bloque_base64,
 * which reads one block, encodes it and checks the announced size. salida_ views either a literal
 * piece's string or pendiente_, so pendiente_ is only cleared after everything in salida_ has been
 * given. Two standalone helpers format the Date and Message-ID values.
 */
#include "mensaje.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "html_texto.h"
#include "mime.h"

namespace qel::mailer {
namespace {

// A mailbox with no display name is the bare address. Otherwise the name comes first, possibly as
// encoded words that already carry their own CRLF folds, followed by the address in angle
// brackets.
std::string buzon_cabecera(const Buzon& b) {
  if (b.nombre.empty()) return b.direccion;
  return nombre_para_cabecera(b.nombre) + " <" + b.direccion + ">";
}

// "To: a, b, c" folded after a comma whenever the next mailbox would pass
// the recommended line length.
std::string cabecera_buzones(const char* nombre, const std::vector<Buzon>& buzones) {
  std::string out = std::string(nombre) + ":";
  size_t columna = out.size();
  for (size_t k = 0; k < buzones.size(); ++k) {
    std::string b = buzon_cabecera(buzones[k]);
    if (k > 0) {
      out += ',';
      ++columna;
    }
    // A mailbox spans several lines when its name became encoded words; only its first line
    // decides whether to fold before it.
    size_t primera = b.find("\r\n");
    size_t ancho = primera == std::string::npos ? b.size() : primera;
    // The first mailbox never folds, so it stays on the header name's line. Example: at column 70,
    // a 10-character mailbox gives 70 + 1 + 10 = 81 > 78, so a CRLF goes first and the blank below
    // becomes the folding whitespace.
    if (k > 0 && columna + 1 + ancho > kLineaRecomendada) {
      out += "\r\n";
      columna = 0;
    }
    out += ' ';
    out += b;
    size_t ultima = b.rfind("\r\n");
    // The new column is the length of the mailbox's last line, counted from the blank after its
    // last CRLF; for a one-line mailbox it is the old column plus the blank and the mailbox.
    columna = ultima == std::string::npos ? columna + 1 + b.size() : b.size() - ultima - 2;
  }
  out += kCrlf;
  return out;
}

std::string cabecera_texto_parte(const char* subtipo) {
  return std::string("Content-Type: text/") + subtipo +
         "; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
}

std::string cabecera_adjunto(const Adjunto& a) {
  std::string out = "Content-Type: " + tipo_por_extension(a.nombre);
  out += parametro_fichero("name", a.nombre);
  out += "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment";
  out += parametro_fichero("filename", a.nombre);
  out += "\r\n\r\n";
  return out;
}

// Bytes of an attachment read at a time: whole base64 lines.
constexpr size_t kBloqueAdjunto = kBytesLineaBase64 * 1024;
// Bytes of a text encoded at a time.
constexpr size_t kBloqueTexto = 1 << 16;

}  // namespace

// Lays out the whole message as pieces and sums its size along the way. Each body alternative
// becomes a quoted-printable piece viewing plano_ or m.html. Each attachment becomes a base64
// piece holding only its index. plano_ is a member, and the class cannot be copied, so that view
// stays valid.
FlujoMensaje::FlujoMensaje(const Mensaje& m) : m_(m), plano_(texto_de_html(m.html)) {
  const std::string frontera_alt = "=_alt_" + m.semilla;
  const std::string frontera_mix = "=_mix_" + m.semilla;
  std::string cabeceras = "Date: " + m.fecha + "\r\n";
  cabeceras += cabecera_buzones("From", {m.de});
  cabeceras += cabecera_buzones("To", m.para);
  cabeceras += cabecera_texto("Subject", m.asunto);
  cabeceras += "Message-ID: " + m.message_id + "\r\n";
  if (!m.baja.empty()) cabeceras += cabeceras_baja(m.baja);
  cabeceras += "MIME-Version: 1.0\r\n";
  cabeceras += "X-Mailer: dizuvorodar\r\n";
  // With attachments, multipart/mixed is the top-level type and the alternative part becomes its
  // first part; without them, the alternative part's header is the message's own.
  if (!m.adjuntos.empty()) {
    cabeceras += "Content-Type: multipart/mixed;\r\n boundary=\"" + frontera_mix + "\"\r\n\r\n";
    cabeceras += "This is a multi-part message in MIME format.\r\n";
    cabeceras += "--" + frontera_mix + "\r\n";
  }
  texto(cabeceras);
  texto("Content-Type: multipart/alternative;\r\n boundary=\"" + frontera_alt + "\"\r\n\r\n");
  // Plain text goes first and HTML last, the last alternative being the preferred one.
  for (auto [subtipo, contenido] : {std::pair<const char*, std::string_view>{"plain", plano_},
                                    {"html", m.html}}) {
    texto("--" + frontera_alt + "\r\n" + cabecera_texto_parte(subtipo));
    tramos_.push_back({Tramo::Tipo::kQp, {}, contenido});
    // The size comes from a dry run of the same encoder, so it matches what rellena later sends.
    tamano_ += largo_quoted_printable(contenido);
    // The line end before a boundary belongs to the boundary: the text's
    // own last line end needs one more.
    if (!contenido.empty() && contenido.back() == '\n') texto(kCrlf);
  }
  texto("--" + frontera_alt + "--\r\n");
  for (size_t k = 0; k < m.adjuntos.size(); ++k) {
    texto("--" + frontera_mix + "\r\n" + cabecera_adjunto(m.adjuntos[k]));
    // The bytes are read only when rellena reaches this piece; the size counted here is the
    // announced one, which bloque_base64 enforces.
    tramos_.push_back({Tramo::Tipo::kBase64, {}, {}, k});
    tamano_ += largo_base64(m.adjuntos[k].bytes);
  }
  if (!m.adjuntos.empty()) texto("--" + frontera_mix + "--\r\n");
}

void FlujoMensaje::texto(std::string_view t) {
  // Literal text joins the last piece when that is literal too, so literal pieces never stand next
  // to each other.
  if (tramos_.empty() || tramos_.back().tipo != Tramo::Tipo::kTexto) {
    tramos_.push_back({Tramo::Tipo::kTexto, {}, {}});
  }
  tramos_.back().texto += t;
  tamano_ += t.size();
}

size_t FlujoMensaje::lee(char* buf, size_t max) {
  size_t dado = 0;
  // One call can take bytes from several pieces; it stops at `max`, at the end, or once error_ is
  // set.
  while (dado < max && error_.empty()) {
    if (dado_ == salida_.size() && !rellena()) break;
    size_t n = std::min(max - dado, salida_.size() - dado_);
    std::memcpy(buf + dado, salida_.data() + dado_, n);
    dado_ += n;
    dado += n;
  }
  // After a failure nothing from this call counts, so the caller gets 0 and must consult error().
  return error_.empty() ? dado : 0;
}

// The next piece into salida_; false at the end of the message or on a
// failure.
bool FlujoMensaje::rellena() {
  // salida_ may view pendiente_; lee calls here only once salida_ is fully given, so clearing it
  // is harmless.
  pendiente_.clear();
  salida_ = {};
  dado_ = 0;
  // An encoding step can yield nothing: the final quoted-printable call after a text's last line
  // end, or an empty attachment. The loop then moves on instead of signalling the end.
  while (salida_.empty()) {
    if (tramo_ == tramos_.size()) return false;
    Tramo& t = tramos_[tramo_];
    switch (t.tipo) {
      case Tramo::Tipo::kTexto:
        salida_ = t.texto;
        ++tramo_;
        break;
      case Tramo::Tipo::kQp:
        // The encoder is made when its piece is first reached and dropped once it reports
        // completion; the output of its last call still goes out below.
        if (!qp_) qp_.emplace(t.origen);
        if (!qp_->siguiente(kBloqueTexto, &pendiente_)) {
          qp_.reset();
          ++tramo_;
        }
        salida_ = pendiente_;
        break;
      case Tramo::Tipo::kBase64:
        if (!bloque_base64(m_.adjuntos[t.adjunto])) return false;
        salida_ = pendiente_;
        break;
    }
  }
  return true;
}

// Reads and encodes the next block of attachment `a`, moving on to the
// next piece after its last. Exactly the announced size must come: it is
// in the record already, and the server may have been told it.
bool FlujoMensaje::bloque_base64(const Adjunto& a) {
  bloque_.resize(kBloqueAdjunto);
  // Reads at most one block of whole base64 lines (57 × 1024 = 58368 bytes), so block-by-block
  // encoding equals encoding the whole file. The last block takes what remains of the announced
  // size.
  size_t quiero = static_cast<size_t>(std::min<std::uintmax_t>(kBloqueAdjunto, a.bytes - leidos_));
  size_t tengo = 0;
  while (tengo < quiero) {
    size_t n = 0;
    if (auto s = a.lee(bloque_.data() + tengo, quiero - tengo, &n); !s) {
      error_ = "no se puede leer el adjunto " + a.nombre + ": " + s.error;
      return false;
    }
    // A read of 0 bytes means the file ended early; the shortfall is caught below.
    if (n == 0) break;
    tengo += n;
  }
  leidos_ += tengo;
  bool cambiado = tengo < quiero;
  // After exactly the announced size, one more byte is tried; getting it means the file grew.
  // Example: with 40000 announced and 100000 present, the only block asks for 40000, gets them,
  // and the probe finds more.
  if (!cambiado && leidos_ == a.bytes) {
    char mas;
    size_t n = 0;
    cambiado = a.lee(&mas, 1, &n) && n > 0;
  }
  if (cambiado) {
    error_ = "el adjunto " + a.nombre + " cambió de tamaño mientras se enviaba";
    return false;
  }
  agrega_base64(std::string_view(bloque_.data(), tengo), &pendiente_);
  // After the attachment's last block, the count restarts for the next attachment and the stream
  // moves on.
  if (leidos_ == a.bytes) {
    leidos_ = 0;
    ++tramo_;
  }
  return true;
}

std::string compone_mensaje(const Mensaje& m) {
  FlujoMensaje f(m);
  std::string out;
  // The announced size reserves the output once. The loop ends at the first 0 from lee, whether
  // that is the end or a failure.
  out.reserve(static_cast<size_t>(f.tamano()));
  char buf[1 << 14];
  while (size_t n = f.lee(buf, sizeof buf)) out.append(buf, n);
  return out;
}

std::string fecha_rfc5322(const platform::ZonedTime& t) {
  static const char* const kDias[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMeses[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const platform::LocalTime& l = t.local;
  // Day of the week by Zeller's congruence, so no clock call is needed.
  int y = l.year, mo = l.month;
  if (mo < 3) {
    mo += 12;
    --y;
  }
  // Zeller's congruence counts January and February as months 13 and 14 of the previous year.
  // Example: 12 Dec 2026 gives (12 + 33 + 2026 + 506 − 20 + 5) % 7 = 2562 % 7 = 0, Saturday.
  int h = (l.day + 13 * (mo + 1) / 5 + y + y / 4 - y / 100 + y / 400) % 7;  // 0 = Saturday
  // Shifts to 0 = Sunday for kDias: Saturday's 0 becomes 6, "Sat".
  int dia = (h + 6) % 7;
  // The sign is printed on its own and the absolute minutes split into hours and minutes: −330
  // gives "-0530".
  int off = std::abs(t.utc_offset_minutes);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", kDias[dia], l.day,
                kMeses[(l.month - 1) % 12], l.year, l.hour, l.minute, l.second,
                t.utc_offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
  return buf;
}

std::string nuevo_message_id(const platform::ZonedTime& t, unsigned pid, const std::string& azar,
                             const std::string& host) {
  const platform::LocalTime& l = t.local;
  char buf[64];
  std::snprintf(buf, sizeof buf, "<%04d%02d%02d%02d%02d%02d.%u.", l.year, l.month, l.day, l.hour,
                l.minute, l.second, pid);
  std::string dominio;
  for (char c : host) {
    // A host name that is not a plain domain would spoil the identifier.
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') dominio += c;
  }
  // A host with no usable character, such as "<>\r\n", falls back to localhost so the identifier
  // still has a domain.
  if (dominio.empty()) dominio = "localhost";
  return buf + azar + "@" + dominio + ">";
}

}  // namespace qel::mailer
