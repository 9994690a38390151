#include "mensaje.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "html_texto.h"
#include "mime.h"

namespace qel::mailer {
namespace {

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
    size_t primera = b.find("\r\n");
    size_t ancho = primera == std::string::npos ? b.size() : primera;
    if (k > 0 && columna + 1 + ancho > kLineaRecomendada) {
      out += "\r\n";
      columna = 0;
    }
    out += ' ';
    out += b;
    size_t ultima = b.rfind("\r\n");
    columna = ultima == std::string::npos ? columna + 1 + b.size() : b.size() - ultima - 2;
  }
  out += kCrlf;
  return out;
}

std::string parte_texto(const char* subtipo, std::string_view contenido) {
  std::string out = "Content-Type: text/";
  out += subtipo;
  out += "; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
  out += quoted_printable(contenido);
  // The line end before a boundary belongs to the boundary: the text's own
  // last line end needs one more.
  if (!contenido.empty() && contenido.back() == '\n') out += kCrlf;
  return out;
}

std::string parte_adjunto(const Adjunto& a) {
  std::string out = "Content-Type: " + tipo_por_extension(a.nombre);
  out += parametro_fichero("name", a.nombre);
  out += "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment";
  out += parametro_fichero("filename", a.nombre);
  out += "\r\n\r\n";
  out += base64(a.datos);
  return out;
}

}  // namespace

std::string compone_mensaje(const Mensaje& m) {
  const std::string frontera_alt = "=_alt_" + m.semilla;
  const std::string frontera_mix = "=_mix_" + m.semilla;
  std::string alternativa;
  alternativa.reserve(m.html.size() * 2 + 512);
  alternativa += "Content-Type: multipart/alternative;\r\n boundary=\"" + frontera_alt + "\"\r\n\r\n";
  alternativa += "--" + frontera_alt + "\r\n";
  alternativa += parte_texto("plain", texto_de_html(m.html));
  alternativa += "--" + frontera_alt + "\r\n";
  alternativa += parte_texto("html", m.html);
  alternativa += "--" + frontera_alt + "--\r\n";

  std::string out;
  size_t tam = alternativa.size() + 1024;
  for (const Adjunto& a : m.adjuntos) tam += a.datos.size() * 4 / 3 + a.datos.size() / 38 + 512;
  out.reserve(tam);
  out += "Date: " + m.fecha + "\r\n";
  out += cabecera_buzones("From", {m.de});
  out += cabecera_buzones("To", m.para);
  out += cabecera_texto("Subject", m.asunto);
  out += "Message-ID: " + m.message_id + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "X-Mailer: dizuvorodar\r\n";
  if (m.adjuntos.empty()) {
    out += alternativa;
    return out;
  }
  out += "Content-Type: multipart/mixed;\r\n boundary=\"" + frontera_mix + "\"\r\n\r\n";
  out += "This is a multi-part message in MIME format.\r\n";
  out += "--" + frontera_mix + "\r\n";
  out += alternativa;
  for (const Adjunto& a : m.adjuntos) {
    out += "--" + frontera_mix + "\r\n";
    out += parte_adjunto(a);
  }
  out += "--" + frontera_mix + "--\r\n";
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
  int h = (l.day + 13 * (mo + 1) / 5 + y + y / 4 - y / 100 + y / 400) % 7;  // 0 = Saturday
  int dia = (h + 6) % 7;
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
  if (dominio.empty()) dominio = "localhost";
  return buf + azar + "@" + dominio + ">";
}

}  // namespace qel::mailer
