/*
 * Builds the text of envio.txt and resul.txt as one "Label: value" line per item, passing the
 * free-form values through una_linea so each stays on its line and is UTF-8 text. escribe_registro
 * then writes both files into the message's directory.
 */
#include "registro.h"

#include "mime.h"
#include "platform/env.h"
#include "salida.h"

namespace qel::mailer {
namespace {

// One item per line: a value's own line breaks would split it. The files
// are stored as text: what is not UTF-8 text (a server's stray bytes,
// control characters, a Latin-1 file name) is written as \xNN.
std::string una_linea(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // A zero length from caracter_utf8 is treated as a byte that does not start a valid character
  // there.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = caracter_utf8(s, i);
    // CR and LF each become one space, so "\r\n" becomes two spaces, as the registro test expects.
    if (c == '\n' || c == '\r') {
      out += ' ';
    } else if (n == 0 || (c < 0x20 && c != '\t') || c == 0x7F) {
      out += "\\x";
      // Uppercase hex, high nibble first: 0x1B becomes the four characters "\x1B".
      out += kHex[c >> 4];
      out += kHex[c & 15];
      n = 1;
    } else {
      // A valid multi-byte character is copied whole.
      out.append(s, i, n);
    }
    i += n;
  }
  return out;
}

// Any status not listed reads "error"; texto_resultado still prints the number beside it.
const char* nombre_salida(int salida) {
  switch (salida) {
    case kSalidaAceptado: return "aceptado";
    case kSalidaUso: return "error de uso";
    case kSalidaSinEntrada: return "no se puede leer el cuerpo o un adjunto";
    case kSalidaNoDisponible: return "rechazo permanente";
    case kSalidaTemporal: return "error temporal";
    case kSalidaConfiguracion: return "error de configuración";
    default: return "error";
  }
}

}  // namespace

std::string texto_envio(const Envio& e) {
  std::string t = "Fecha: " + e.fecha + "\n";
  t += "Remitente: " + una_linea(e.remitente) + "\n";
  t += "Destinatarios: ";
  for (size_t k = 0; k < e.destinatarios.size(); ++k) {
    if (k > 0) t += ", ";
    t += una_linea(e.destinatarios[k]);
  }
  t += "\nAsunto: " + una_linea(e.asunto) + "\n";
  for (const Envio::Adjunto& a : e.adjuntos) {
    t += "Adjunto: " + una_linea(a.nombre);
    // An attachment whose size is unknown is marked as unreadable instead of given a size.
    t += a.bytes ? " (" + std::to_string(*a.bytes) + " bytes)\n" : " (ilegible)\n";
  }
  // Optional items leave no line at all when unknown or empty.
  if (e.bytes_mensaje) t += "Mensaje: " + std::to_string(*e.bytes_mensaje) + " bytes\n";
  if (!e.message_id.empty()) t += "Message-ID: " + e.message_id + "\n";
  if (!e.baja.empty()) t += "Baja: " + una_linea(e.baja) + "\n";
  return t;
}

std::string texto_resultado(int salida, const std::string& respuesta, const std::string& error,
                            const std::string& guardado, int conexion) {
  std::string t = "Resultado: " + std::string(nombre_salida(salida)) + " (" +
                  std::to_string(salida) + ")\n";
  if (!error.empty()) t += "Error: " + una_linea(error) + "\n";
  if (!guardado.empty()) t += "Guardado en: " + una_linea(guardado) + "\n";
  // A multi-line reply keeps its lines, each marked as the server's.
  size_t inicio = 0;
  while (inicio < respuesta.size()) {
    size_t fin = respuesta.find('\n', inicio);
    if (fin == std::string::npos) fin = respuesta.size();
    t += "Servidor: " + una_linea(respuesta.substr(inicio, fin - inicio)) + "\n";
    inicio = fin + 1;
  }
  // A connection of 0, meaning none or not a session, writes no line.
  if (conexion > 0) t += "Conexion: " + std::to_string(conexion) + "\n";
  return t;
}

std::string directorio_temporal() {
  auto& e = platform::env();
  // A TEMP that is set but empty falls through to TMP; if TMP is unset, the result is empty.
  if (auto t = e.GetVar("TEMP"); t && !t->empty()) return *t;
  return e.GetVar("TMP").value_or("");
}

bool escribe_registro(const std::string& dir, const std::string& envio, const std::string& resul,
                      std::string* error) {
  // envio.txt is written first. A failure stops before resul.txt, and a failure on resul.txt
  // leaves envio.txt already written.
  for (const auto& [nombre, texto] : {std::pair{kFicheroEnvio, &envio}, {kFicheroResultado, &resul}}) {
    std::string ruta = platform::JoinPath(dir, nombre);
    if (platform::Status s = platform::env().WriteFile(ruta, *texto); !s) {
      *error = "no se pudo escribir " + ruta + ": " + s.error;
      return false;
    }
  }
  return true;
}

}  // namespace qel::mailer
