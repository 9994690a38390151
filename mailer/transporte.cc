/*
 * Runs one-shot delivery. envia_smtp drives a single blocking SMTP transfer through EnvioSmtp, and
 * guarda_eml copies the composed message into a .eml file for file: mode. clasifica_fallo turns a
 * libcurl result and the server's reply code into an exit status.
 */
#include "transporte.h"

#include <curl/curl.h>

#include <algorithm>
#include <vector>

#include "envio_smtp.h"
#include "platform/env.h"
#include "platform/mailer_os.h"
#include "salida.h"

namespace qel::mailer {
namespace {

// Adds each socket libcurl opens for this transfer to its Respuestas.
int socket_abierto(void* usuario, curl_socket_t fd, curlsocktype) {
  static_cast<Respuestas*>(usuario)->sockets.push_back(fd);
  return CURL_SOCKOPT_OK;
}

int cierra_socket(void* usuario, curl_socket_t fd) {
  auto& sockets = static_cast<Respuestas*>(usuario)->sockets;
  // Every entry for the descriptor is dropped before it is closed.
  sockets.erase(std::remove(sockets.begin(), sockets.end(), fd), sockets.end());
  platform::CloseSocket(fd);
  return 0;
}

}  // namespace

// The reply code wins over the libcurl code. For example, CURLE_LOGIN_DENIED with a 421 reply
// gives 75, and any 5xx gives 69. Only without a 4xx or 5xx reply does the libcurl code decide.
int clasifica_fallo(int curl_code, long respuesta) {
  if (curl_code == CURLE_OK) return kSalidaAceptado;
  if (respuesta >= 500 && respuesta < 600) return kSalidaNoDisponible;
  if (respuesta >= 400 && respuesta < 500) return kSalidaTemporal;
  switch (curl_code) {
    case CURLE_LOGIN_DENIED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_AUTH_ERROR:
      return kSalidaNoDisponible;
    default:
      // Refused or lost connections, time-outs, unknown hosts (the name
      // service may be down): worth another try later.
      return kSalidaTemporal;
  }
}

ResultadoEnvio envia_smtp(const Ajustes& a, const Sobre& sobre, FlujoMensaje& mensaje) {
  EnvioSmtp envio(a, sobre, mensaje);
  // Setup failed before any transfer, so the result is taken with CURLE_OK and nothing is sent.
  if (!envio.fallo().empty()) return envio.resultado(CURLE_OK);
  CURL* c = envio.curl();
  // The connection ends within the transfer, so that QUIT goes out while
  // this handle's callbacks still watch it (a cached connection is closed
  // later by a handle of libcurl's own, with the full time-out).
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  // The callback data is this call's Respuestas, which lives only as long as envio; because reuse
  // is forbidden, the socket is closed within curl_easy_perform.
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, socket_abierto);
  curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &envio.respuestas());
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, cierra_socket);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &envio.respuestas());
  return envio.resultado(curl_easy_perform(c));
}

ResultadoEnvio guarda_eml(const Ajustes& a, const std::string& nombre, FlujoMensaje& mensaje) {
  ResultadoEnvio r;
  std::string ruta = platform::JoinPath(a.directorio, nombre + ".eml");
  platform::NewFile f;
  platform::Status s = f.Create(ruta);
  if (!s) {
    r.salida = kSalidaTemporal;
    r.error = "no se pudo crear " + ruta + ": " + s.error;
    return r;
  }
  // Reads in 64 KiB blocks until lee returns 0, which ends both a complete read and a failed one;
  // mensaje.error() tells them apart below.
  std::vector<char> buf(1 << 16);
  while (size_t n = mensaje.lee(buf.data(), buf.size())) {
    if (s = f.Write(std::string_view(buf.data(), n)); !s) break;
  }
  // Close is only tried when every write succeeded.
  if (s) s = f.Close();
  // On any failure the partial file is deleted. An error reading the message gives 66 with its
  // text; otherwise a write or close error gives 75.
  if (!s || !mensaje.error().empty()) {
    f.Close();
    platform::env().DeleteFile(ruta);
    r.salida = mensaje.error().empty() ? kSalidaTemporal : kSalidaSinEntrada;
    r.error = mensaje.error().empty() ? "no se pudo escribir " + ruta + ": " + s.error : mensaje.error();
    return r;
  }
  // On success the path is reported as guardado, which resul.txt shows as "Guardado en".
  r.salida = kSalidaAceptado;
  r.guardado = ruta;
  return r;
}

}  // namespace qel::mailer
