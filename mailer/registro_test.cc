/*
 * Checks the exact text of both files: one line per item, CR and LF flattened inside a value, one
 * "Servidor:" line per reply line, the session's connection and unsubscribe lines, and byte
 * escaping of anything that is not UTF-8 text.
 */
#include "registro.h"

#include <gtest/gtest.h>

#include "salida.h"

namespace qel::mailer {
namespace {

TEST(Registro, EnvioUnaLineaPorDato) {
  Envio e;
  e.fecha = "2026/12/12 13:45:02";
  e.remitente = "r@x.es";
  e.destinatarios = {"a@y.es", "oculto@z.es"};
  // The CRLF and the header-like text must stay inside the Asunto line and not become a line of
  // their own.
  e.asunto = "Línea\r\nBcc: x";
  // The second attachment has no size, so it must be reported as unreadable.
  e.adjuntos = {{"a.pdf", 1234}, {"b.doc", std::nullopt}};
  e.bytes_mensaje = 2048;
  e.message_id = "<1@x.es>";
  EXPECT_EQ(texto_envio(e),
            "Fecha: 2026/12/12 13:45:02\n"
            "Remitente: r@x.es\n"
            "Destinatarios: a@y.es, oculto@z.es\n"
            "Asunto: Línea  Bcc: x\n"
            "Adjunto: a.pdf (1234 bytes)\n"
            "Adjunto: b.doc (ilegible)\n"
            "Mensaje: 2048 bytes\n"
            "Message-ID: <1@x.es>\n");
}

TEST(Registro, ResultadoConRespuestaDeVariasLineas) {
  // With no guardado and the default connection of 0, neither of those lines may appear.
  EXPECT_EQ(texto_resultado(kSalidaNoDisponible, "550-5.1.1 No existe\n550 5.1.1 Compruebe", "RCPT failed: 550"),
            "Resultado: rechazo permanente (69)\n"
            "Error: RCPT failed: 550\n"
            "Servidor: 550-5.1.1 No existe\n"
            "Servidor: 550 5.1.1 Compruebe\n");
  EXPECT_EQ(texto_resultado(kSalidaAceptado, "250 OK", ""), "Resultado: aceptado (0)\nServidor: 250 OK\n");
}

TEST(Registro, ConexionDeLaSesionYDireccionDeBaja) {
  EXPECT_EQ(texto_resultado(kSalidaTemporal, "421 cerrando", "el servidor rechazó", "", 3),
            "Resultado: error temporal (75)\n"
            "Error: el servidor rechazó\n"
            "Servidor: 421 cerrando\n"
            "Conexion: 3\n");
  Envio e;
  e.message_id = "<1@x.es>";
  e.baja = "https://x.es/b?c=1";
  // The unsubscribe line comes last, after Message-ID.
  EXPECT_TRUE(texto_envio(e).ends_with("Message-ID: <1@x.es>\nBaja: https://x.es/b?c=1\n"));
}

TEST(Registro, SoloTextoUtf8) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL. The tab and the valid two-byte sequence pass through, and every
  // other byte is escaped on its own.
  EXPECT_EQ(texto_resultado(kSalidaNoDisponible, "550 caf\xC3\xA9\t\xFF\x00\x1B[31m\xC0\xAF\x7F"s, ""),
            "Resultado: rechazo permanente (69)\n"
            "Servidor: 550 caf\xC3\xA9\t\\xFF\\x00\\x1B[31m\\xC0\\xAF\\x7F\n");
  Envio e;
  // A single high byte in a file name cannot stand as UTF-8, so it is escaped.
  e.adjuntos = {{"caf\xE9.pdf", 1}};
  EXPECT_NE(texto_envio(e).find("Adjunto: caf\\xE9.pdf (1 bytes)\n"), std::string::npos);
}

}  // namespace
}  // namespace qel::mailer
