/*
 * Reads the mailer's settings through a Lector and checks them in a fixed order, stopping at the
 * first problem with a message in `error`. Every value is trimmed before use except the password.
 * A file: server returns right after its directory is checked, so TLS, port, credentials, timeout,
 * certificates and message limit are neither read nor checked in that mode. In SMTP mode the TLS
 * mode is read first, because the default port depends on it; then the host with its optional
 * port, SMTP_PUERTO, the credentials, the timeout, the CA file and the messages per connection.
 * lector_del_entorno wraps the platform environment's GetVar.
 */
#include "ajustes.h"

#include <cctype>
#include <charconv>

#include "platform/env.h"

namespace qel::mailer {
namespace {

// Strips spaces, tabs, CR and LF at both ends; an all-blank value becomes empty, so "  " counts
// the same as unset.
std::string recorta(std::string s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// The unsigned char cast keeps bytes of 0x80 and above from reaching tolower as negative values.
std::string minusculas(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The whole string must parse: "25x" stops at 'x', so `fin` is short of the end and the result is
// nullopt, and "0" with a minimum of 1 is out of range. An empty string, blanks or a leading '+'
// also fail, as does a number too big for long.
std::optional<long> entero(const std::string& s, long minimo, long maximo) {
  long v = 0;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || fin != s.data() + s.size() || v < minimo || v > maximo) {
    return std::nullopt;
  }
  return v;
}

// A bracketed host needs at least one character inside, and only hex digits, ':' and '.' before
// the closing bracket: for "[::1]" the first other character is at index 4, which is size() - 1.
// Otherwise letters, digits, '-', '.', '_' and UTF-8 bytes pass, so "m.x.es/x" fails on '/'.
bool host_valido(const std::string& h) {
  if (h.empty()) return false;
  if (h.front() == '[') {
    return h.size() > 2 && h.back() == ']' &&
           h.find_first_not_of("0123456789abcdefABCDEF:.", 1) == h.size() - 1;
  }
  for (unsigned char c : h) {
    if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c >= 0x80)) return false;
  }
  return true;
}

}  // namespace

std::optional<Ajustes> lee_ajustes(const Lector& lee, std::string* error) {
  // Unset and empty give the same "".
  auto valor = [&](std::string_view nombre) { return recorta(lee(nombre).value_or("")); };
  Ajustes a;
  // Read before the server check and not validated here.
  a.remitente = valor("SMTP_REMITENTE");

  std::string servidor = valor("SMTP_SERVIDOR");
  if (servidor.empty()) {
    *error = "falta SMTP_SERVIDOR (servidor SMTP, o file:<directorio>)";
    return std::nullopt;
  }
  // Case-insensitive, so "FILE:/tmp" is file mode too; substr is safe on a value shorter than 5.
  if (minusculas(servidor.substr(0, 5)) == "file:") {
    a.a_fichero = true;
    a.directorio = servidor.substr(5);
    if (a.directorio.empty()) {
      *error = "SMTP_SERVIDOR=file: sin directorio";
      return std::nullopt;
    }
    if (!platform::env().IsDirectory(a.directorio)) {
      *error = "SMTP_SERVIDOR: no existe el directorio " + a.directorio;
      return std::nullopt;
    }
    // File mode ends here with only remitente and directorio set.
    return a;
  }

  // Lowered first, so "STARTTLS" is accepted.
  std::string tls = minusculas(valor("SMTP_TLS"));
  if (tls.empty()) a.tls = ModoTls::kSiSeOfrece;
  else if (tls == "no") a.tls = ModoTls::kNo;
  else if (tls == "starttls") a.tls = ModoTls::kStartTls;
  else if (tls == "ssl") a.tls = ModoTls::kSsl;
  else {
    *error = "SMTP_TLS no válido: " + tls + " (no, starttls o ssl)";
    return std::nullopt;
  }

  // A port may come with the host; it must then agree with SMTP_PUERTO.
  std::optional<long> puerto_servidor;
  // The last colon marks a port, but for a bracketed host only when it follows ']': "[::1]:2525"
  // gives port 2525, while in "[::1]" the last colon follows ':' and there is no port.
  size_t dos_puntos = servidor.rfind(':');
  bool v6 = servidor.front() == '[';
  if (dos_puntos != std::string::npos && (!v6 || servidor[dos_puntos - 1] == ']')) {
    // An unbracketed host with more than one colon, such as "::1", is taken for a bare IPv6
    // address and refused.
    if (!v6 && servidor.find(':') != dos_puntos) {
      *error = "SMTP_SERVIDOR no válido (una dirección IPv6 va entre corchetes): " + servidor;
      return std::nullopt;
    }
    puerto_servidor = entero(servidor.substr(dos_puntos + 1), 1, 65535);
    if (!puerto_servidor) {
      *error = "puerto no válido en SMTP_SERVIDOR: " + servidor;
      return std::nullopt;
    }
    // Cuts ":port" off before the host check; "mail.x.es:" already failed above, since an empty
    // port does not parse.
    servidor.resize(dos_puntos);
  }
  if (!host_valido(servidor)) {
    *error = "SMTP_SERVIDOR no válido: " + servidor;
    return std::nullopt;
  }
  a.servidor = servidor;

  std::string puerto = valor("SMTP_PUERTO");
  // The default follows the TLS mode, so ssl without a port gives 465.
  a.puerto = a.tls == ModoTls::kSsl ? kPuertoSmtps : kPuertoSmtp;
  if (!puerto.empty()) {
    auto p = entero(puerto, 1, 65535);
    if (!p) {
      *error = "SMTP_PUERTO no válido: " + puerto;
      return std::nullopt;
    }
    // When both are given they must match: "m.x.es:25" with SMTP_PUERTO 587 fails.
    if (puerto_servidor && *puerto_servidor != *p) {
      *error = "SMTP_PUERTO (" + puerto + ") contradice el puerto de SMTP_SERVIDOR";
      return std::nullopt;
    }
    a.puerto = static_cast<int>(*p);
  } else if (puerto_servidor) {
    a.puerto = static_cast<int>(*puerto_servidor);
  }

  a.usuario = valor("SMTP_USUARIO");
  a.clave = lee("SMTP_CLAVE").value_or("");  // a password may have blanks at its ends
  // Comparing the two emptinesses refuses exactly one of the two being set.
  if (a.usuario.empty() != a.clave.empty()) {
    *error = a.usuario.empty() ? "SMTP_CLAVE sin SMTP_USUARIO" : "SMTP_USUARIO sin SMTP_CLAVE";
    return std::nullopt;
  }

  std::string timeout = valor("SMTP_TIMEOUT");
  if (!timeout.empty()) {
    auto t = entero(timeout, 1, kTimeoutMaximo);
    if (!t) {
      *error = "SMTP_TIMEOUT no válido (segundos, 1 a " + std::to_string(kTimeoutMaximo) +
               "): " + timeout;
      return std::nullopt;
    }
    a.timeout_s = *t;
  }

  a.ca = valor("SMTP_CA");
  // A directory such as "/tmp" exists but is refused as a certificate file.
  if (!a.ca.empty() && (!platform::env().Exists(a.ca) || platform::env().IsDirectory(a.ca))) {
    *error = "SMTP_CA: no existe el fichero " + a.ca;
    return std::nullopt;
  }

  std::string maximo = valor("SMTP_MAXMSG");
  if (!maximo.empty()) {
    auto m = entero(maximo, 1, kMaxMensajesMaximo);
    if (!m) {
      *error = "SMTP_MAXMSG no válido (mensajes por conexión, 1 a " +
               std::to_string(kMaxMensajesMaximo) + "): " + maximo;
      return std::nullopt;
    }
    a.max_mensajes = *m;
  }
  return a;
}

// The variable is looked up each time the returned Lector is called, not when it is built.
Lector lector_del_entorno() {
  return [](std::string_view nombre) { return platform::env().GetVar(nombre); };
}

}  // namespace qel::mailer
