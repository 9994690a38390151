#include "transporte.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/env.h"
#include "platform/mailer_os.h"
#include "salida.h"

namespace qel::mailer {
namespace {

// Seconds the reply to QUIT is waited for at most.
constexpr long kEsperaDespedida = 5;

size_t lee_mensaje(char* buf, size_t tam, size_t n, void* usuario) {
  auto* m = static_cast<FlujoMensaje*>(usuario);
  size_t dado = m->lee(buf, tam * n);
  return dado == 0 && !m->error().empty() ? CURL_READFUNC_ABORT : dado;
}

// Collects the server's replies as libcurl reads them, so that the last
// complete reply (possibly several lines: "250-..." then "250 ...") can go
// into the result file, with the step it answered.
struct Respuestas {
  std::string ultima;
  std::string en_curso;
  // The command the next reply answers ("MAIL", "RCPT"...): empty for the
  // greeting, "fin" once the message's data went out.
  std::string orden;
  bool despedida = false;  // QUIT went out: its "221" is no answer to the message
  // A command or data went out and its reply has not come: when QUIT
  // follows, the server has gone silent (a time-out) or we gave up.
  bool debe_respuesta = false;
  // The sockets libcurl has open; once connected, one.
  std::vector<int> sockets;
  int espera_despedida_ms = 0;

  // QUIT just went out. Its reply is a courtesy: a server that has gone
  // silent is not waited for again, one that answered everything gets a
  // short while; then the connection is cut, and libcurl stops waiting.
  void despide() {
    if (sockets.size() != 1) return;
    if (debe_respuesta || !platform::WaitReadable(sockets[0], espera_despedida_ms)) {
      platform::ShutdownConnection(sockets[0]);
    }
  }

  void enviado(std::string_view l) {
    if (despedida) return;
    static constexpr std::string_view kOrdenes[] = {"EHLO", "HELO", "STARTTLS", "AUTH",
                                                    "MAIL", "RCPT", "DATA"};
    std::string verbo;
    for (char c : l.substr(0, l.find_first_of(" \r\n"))) {
      verbo += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (verbo == "QUIT") {
      despedida = true;
      despide();
      return;
    }
    debe_respuesta = true;
    if (std::find(std::begin(kOrdenes), std::end(kOrdenes), verbo) != std::end(kOrdenes)) {
      orden = verbo;  // anything else is the rest of an AUTH exchange
    }
  }

  void linea(std::string_view l) {
    if (despedida) return;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
    if (!en_curso.empty()) en_curso += '\n';
    en_curso.append(l);
    // "NNN " (or a bare "NNN") closes a reply; "NNN-" continues it.
    if (l.size() < 4 || l[3] != '-') {
      ultima = std::move(en_curso);
      en_curso.clear();
      debe_respuesta = false;
    }
  }
};

// What a refused step was, for the result file.
std::string paso_rechazado(const std::string& orden) {
  if (orden.empty()) return "la conexión";
  if (orden == "EHLO" || orden == "HELO") return "el saludo (" + orden + ")";
  if (orden == "AUTH") return "el acceso (AUTH)";
  if (orden == "MAIL") return "el remitente (MAIL FROM)";
  if (orden == "RCPT") return "un destinatario (RCPT TO)";
  if (orden == "DATA") return "el envío (DATA)";
  if (orden == "fin") return "el mensaje";
  return orden;
}

int depura(CURL*, curl_infotype tipo, char* datos, size_t n, void* usuario) {
  auto* r = static_cast<Respuestas*>(usuario);
  if (tipo == CURLINFO_HEADER_OUT) r->enviado(std::string_view(datos, n));
  if (tipo == CURLINFO_DATA_OUT && !r->despedida) {
    r->orden = "fin";
    r->debe_respuesta = true;
  }
  if (tipo != CURLINFO_HEADER_IN) return 0;
  std::string_view resto(datos, n);
  while (!resto.empty()) {
    size_t fin = resto.find('\n');
    size_t largo = fin == std::string_view::npos ? resto.size() : fin + 1;
    r->linea(resto.substr(0, largo));
    resto.remove_prefix(largo);
  }
  return 0;
}

int socket_abierto(void* usuario, curl_socket_t fd, curlsocktype) {
  static_cast<Respuestas*>(usuario)->sockets.push_back(fd);
  return CURL_SOCKOPT_OK;
}

int cierra_socket(void* usuario, curl_socket_t fd) {
  auto& sockets = static_cast<Respuestas*>(usuario)->sockets;
  sockets.erase(std::remove(sockets.begin(), sockets.end(), fd), sockets.end());
  platform::CloseSocket(fd);
  return 0;
}

struct BorraCurl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct BorraLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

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
  ResultadoEnvio r;
  static const bool iniciado = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURL, BorraCurl> curl(iniciado ? curl_easy_init() : nullptr);
  if (!curl) {
    r.salida = kSalidaTemporal;
    r.error = "no se pudo iniciar libcurl";
    return r;
  }
  CURL* c = curl.get();

  // The URL's path is the name we greet the server with (EHLO).
  std::string url = a.tls == ModoTls::kSsl ? "smtps://" : "smtp://";
  url += a.servidor + ":" + std::to_string(a.puerto) + "/";
  for (char ch : platform::HostName()) {
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.') url += ch;
  }

  std::unique_ptr<curl_slist, BorraLista> rcpt;
  for (const std::string& d : sobre.destinatarios) {
    curl_slist* n = curl_slist_append(rcpt.get(), ("<" + d + ">").c_str());
    if (!n) {
      r.salida = kSalidaTemporal;
      r.error = "sin memoria";
      return r;
    }
    rcpt.release();
    rcpt.reset(n);
  }

  Respuestas respuestas;
  char detalle[CURL_ERROR_SIZE] = {};
  std::string from = "<" + sobre.remitente + ">";

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, lee_mensaje);
  curl_easy_setopt(c, CURLOPT_READDATA, &mensaje);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(mensaje.tamano()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detalle);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, depura);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &respuestas);
  // The connection ends within the transfer, so that QUIT goes out while
  // the callbacks above still watch it (a cached connection is closed
  // later by a handle of libcurl's own, with the full time-out).
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, socket_abierto);
  curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &respuestas);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, cierra_socket);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &respuestas);
  respuestas.espera_despedida_ms = static_cast<int>(std::min(a.timeout_s, kEsperaDespedida)) * 1000;
  // A silent server is given up on after the time-out, whatever the phase:
  // connecting, waiting for a reply, or a stalled upload.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, a.timeout_s);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, a.timeout_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, a.timeout_s);
  switch (a.tls) {
    case ModoTls::kSiSeOfrece:
      curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
      break;
    case ModoTls::kNo:
      curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
      break;
    case ModoTls::kStartTls:
    case ModoTls::kSsl:
      curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
      break;
  }
  if (!a.usuario.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, a.usuario.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, a.clave.c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  long codigo = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &codigo);
  r.respuesta = respuestas.ultima;
  r.salida = clasifica_fallo(rc, codigo);
  if (rc != CURLE_OK) r.error = detalle[0] ? detalle : curl_easy_strerror(rc);
  if (!mensaje.error().empty()) {
    r.salida = kSalidaSinEntrada;
    r.error = mensaje.error();
    return r;
  }
  // A refusal is told in the server's own words: libcurl's text ("Weird
  // server reply", "RCPT failed: 550") names neither the reason nor, at
  // times, the code.
  if (rc != CURLE_OK && (r.respuesta.starts_with('4') || r.respuesta.starts_with('5'))) {
    std::string texto = r.respuesta;
    std::replace(texto.begin(), texto.end(), '\n', ' ');
    r.error = "el servidor rechazó " + paso_rechazado(respuestas.orden) + ": " + texto;
  }
  return r;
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
  std::vector<char> buf(1 << 16);
  while (size_t n = mensaje.lee(buf.data(), buf.size())) {
    if (s = f.Write(std::string_view(buf.data(), n)); !s) break;
  }
  if (s) s = f.Close();
  if (!s || !mensaje.error().empty()) {
    f.Close();
    platform::env().DeleteFile(ruta);
    r.salida = mensaje.error().empty() ? kSalidaTemporal : kSalidaSinEntrada;
    r.error = mensaje.error().empty() ? "no se pudo escribir " + ruta + ": " + s.error : mensaje.error();
    return r;
  }
  r.salida = kSalidaAceptado;
  r.guardado = ruta;
  return r;
}

}  // namespace qel::mailer
