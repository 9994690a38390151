/*
 * Sets up, watches and judges one libcurl SMTP transaction. The constructor configures the easy
 * handle. During the transfer, libcurl pulls the message through lee() and reports each protocol
 * line to depura(), which feeds Respuestas::enviado() and linea(); those track the pending command
 * and the last complete reply. When QUIT goes out, despide() decides whether to wait for its
 * reply. resultado() then combines libcurl's code, that reply and any read error of the stream,
 * and otra_vez() clears what was watched so the handle can try again.
 */
#include "envio_smtp.h"

#include <algorithm>
#include <cctype>

#include "platform/mailer_os.h"
#include "salida.h"

namespace qel::mailer {
namespace {

// Seconds the reply to QUIT is waited for at most.
constexpr long kEsperaDespedida = 5;

// What a refused step was, for the result file.
std::string paso_rechazado(const std::string& orden) {
  // Names the step by the last command enviado() recorded. Empty means no command had gone out, so
  // the refusal came with the greeting; an unknown name is returned as it stands.
  if (orden.empty()) return "la conexión";
  if (orden == "EHLO" || orden == "HELO") return "el saludo (" + orden + ")";
  if (orden == "AUTH") return "el acceso (AUTH)";
  if (orden == "MAIL") return "el remitente (MAIL FROM)";
  if (orden == "RCPT") return "un destinatario (RCPT TO)";
  if (orden == "DATA") return "el envío (DATA)";
  if (orden == "fin") return "el mensaje";
  return orden;
}

// libcurl debug callback, which must return 0. The first header line in either direction fires
// al_conectar once, and conectado keeps it from firing again.
int depura(CURL* c, curl_infotype tipo, char* datos, size_t n, void* usuario) {
  auto* r = static_cast<Respuestas*>(usuario);
  if ((tipo == CURLINFO_HEADER_OUT || tipo == CURLINFO_HEADER_IN) && !r->conectado) {
    r->conectado = true;
    if (r->al_conectar) r->al_conectar(c);
  }
  if (tipo == CURLINFO_HEADER_OUT) r->enviado(std::string_view(datos, n));
  // Message data going out means the next reply answers the whole message, unless QUIT has already
  // gone.
  if (tipo == CURLINFO_DATA_OUT && !r->despedida) {
    r->orden = "fin";
    r->debe_respuesta = true;
  }
  // Only incoming header lines carry replies.
  if (tipo != CURLINFO_HEADER_IN) return 0;
  std::string_view resto(datos, n);
  while (!resto.empty()) {
    size_t fin = resto.find('\n');
    // A block may hold several lines, each taken with its '\n'. "250-a\r\n250 b\r\n" makes two
    // calls, and only the second raises completas.
    size_t largo = fin == std::string_view::npos ? resto.size() : fin + 1;
    int antes = r->completas;
    r->linea(resto.substr(0, largo));
    resto.remove_prefix(largo);
    // A refusal ends the connection with the message: whatever state the
    // server is left in, the next message starts afresh.
    if (r->completas != antes && (r->ultima.starts_with('4') || r->ultima.starts_with('5'))) {
      // completas changes only when linea() closed a reply, so continuation lines never trigger
      // this.
      curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    }
  }
  return 0;
}

}  // namespace

void Respuestas::despide() {
  // With no known socket, or with several, nothing is done and libcurl waits for the reply on its
  // own terms.
  if (sockets.size() != 1) return;
  // A reply still owed means the server is silent, so the connection is cut at once. Otherwise it
  // gets up to espera_despedida_ms to become readable before the cut.
  if (debe_respuesta || !platform::WaitReadable(sockets[0], espera_despedida_ms)) {
    platform::ShutdownConnection(sockets[0]);
  }
}

void Respuestas::enviado(std::string_view l) {
  // Nothing is tracked after QUIT, so its 221 never replaces the reply kept for the result.
  if (despedida) return;
  static constexpr std::string_view kOrdenes[] = {"EHLO", "HELO", "STARTTLS", "AUTH",
                                                  "MAIL", "RCPT", "DATA"};
  std::string verbo;
  // The verb is the first word in upper case: "mail FROM:<a>" gives "MAIL".
  for (char c : l.substr(0, l.find_first_of(" \r\n"))) {
    verbo += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (verbo == "QUIT") {
    despedida = true;
    despide();
    return;
  }
  // Every outgoing line, listed verb or not, owes a reply.
  debe_respuesta = true;
  if (std::find(std::begin(kOrdenes), std::end(kOrdenes), verbo) != std::end(kOrdenes)) {
    orden = verbo;  // anything else is the rest of an AUTH exchange
  }
}

void Respuestas::linea(std::string_view l) {
  if (despedida) return;
  while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
  // The lines of a multi-line reply are joined with '\n'.
  if (!en_curso.empty()) en_curso += '\n';
  en_curso.append(l);
  // "NNN " (or a bare "NNN") closes a reply; "NNN-" continues it.
  if (l.size() < 4 || l[3] != '-') {
    // ultima changes only when a reply closes, so it always holds the last whole reply.
    ultima = std::move(en_curso);
    en_curso.clear();
    debe_respuesta = false;
    ++completas;
  }
}

size_t EnvioSmtp::lee(char* buf, size_t tam, size_t n, void* usuario) {
  auto* e = static_cast<EnvioSmtp*>(usuario);
  // lee() hands over up to tam*n bytes and counts them in dados_ for empezado(). Zero bytes with a
  // stream error aborts the transfer; zero bytes without one ends the message.
  size_t dado = e->mensaje_.lee(buf, tam * n);
  e->dados_ += dado;
  return dado == 0 && !e->mensaje_.error().empty() ? CURL_READFUNC_ABORT : dado;
}

EnvioSmtp::EnvioSmtp(const Ajustes& a, const Sobre& sobre, FlujoMensaje& mensaje)
    : mensaje_(mensaje) {
  // A function-local static runs the global init once per process and keeps its result, so a
  // failed init makes every later handle fail as well.
  static const bool iniciado = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  curl_.reset(iniciado ? curl_easy_init() : nullptr);
  if (!curl_) {
    fallo_ = "no se pudo iniciar libcurl";
    return;
  }
  CURL* c = curl_.get();

  // The URL's path is the name we greet the server with (EHLO).
  url_ = a.tls == ModoTls::kSsl ? "smtps://" : "smtp://";
  url_ += a.servidor + ":" + std::to_string(a.puerto) + "/";
  for (char ch : platform::HostName()) {
    // Only letters, digits, '-' and '.' of the host name are kept, so "pc_1" greets as "pc1".
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.') url_ += ch;
  }

  for (const std::string& d : sobre.destinatarios) {
    // On a null return the old list stays owned by rcpt_. On success the new head includes the old
    // nodes, so the old pointer is released without freeing before rcpt_ takes the head.
    curl_slist* n = curl_slist_append(rcpt_.get(), ("<" + d + ">").c_str());
    if (!n) {
      fallo_ = "sin memoria";
      return;
    }
    rcpt_.release();
    rcpt_.reset(n);
  }
  // from_ and url_ are members because libcurl keeps their c_str() pointers.
  from_ = "<" + sobre.remitente + ">";

  curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from_.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt_.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, lee);
  curl_easy_setopt(c, CURLOPT_READDATA, this);
  // The size is announced up front from the stream.
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(mensaje.tamano()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detalle_);
  // Verbose mode is needed for libcurl to call the debug function at all.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, depura);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &respuestas_);
  // The QUIT wait is the smaller of the time-out and kEsperaDespedida, in milliseconds: a 30 s
  // time-out gives 5000, a 2 s one gives 2000.
  respuestas_.espera_despedida_ms = static_cast<int>(std::min(a.timeout_s, kEsperaDespedida)) * 1000;
  // A silent server is given up on after the time-out, whatever the phase:
  // connecting, waiting for a reply, or a stalled upload.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, a.timeout_s);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, a.timeout_s);
  // Less than 1 byte per second for timeout_s seconds ends the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, a.timeout_s);
  switch (a.tls) {
    case ModoTls::kSiSeOfrece:
      // TRY uses TLS when the server offers it and plain text otherwise; ALL makes TLS required.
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
  // Without a CA file, libcurl's default certificate store applies.
  if (!a.ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, a.ca.c_str());
  // Credentials are set only when there is a user name.
  if (!a.usuario.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, a.usuario.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, a.clave.c_str());
  }
}

void EnvioSmtp::otra_vez() {
  // A fresh Respuestas drops sockets, replies and the connected flag, keeping only the QUIT wait
  // and the connect hook.
  Respuestas r;
  r.espera_despedida_ms = respuestas_.espera_despedida_ms;
  r.al_conectar = std::move(respuestas_.al_conectar);
  respuestas_ = std::move(r);
  detalle_[0] = '\0';
}

ResultadoEnvio EnvioSmtp::resultado(CURLcode rc) {
  ResultadoEnvio r;
  // A setup failure takes precedence over anything the transfer produced.
  if (!fallo_.empty()) {
    r.salida = kSalidaTemporal;
    r.error = fallo_;
    return r;
  }
  long codigo = 0;
  curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &codigo);
  r.respuesta = respuestas_.ultima;
  r.salida = clasifica_fallo(rc, codigo);
  // The error text is libcurl's detailed message when it wrote one, else its generic text for rc.
  if (rc != CURLE_OK) r.error = detalle_[0] ? detalle_ : curl_easy_strerror(rc);
  // A read error of the message overrides the transfer's outcome.
  if (!mensaje_.error().empty()) {
    r.salida = kSalidaSinEntrada;
    r.error = mensaje_.error();
    return r;
  }
  // A refusal is told in the server's own words: libcurl's text ("Weird
  // server reply", "RCPT failed: 550") names neither the reason nor, at
  // times, the code.
  if (rc != CURLE_OK && (r.respuesta.starts_with('4') || r.respuesta.starts_with('5'))) {
    std::string texto = r.respuesta;
    std::replace(texto.begin(), texto.end(), '\n', ' ');
    // A refused recipient would read, for example, "el servidor rechazó un destinatario (RCPT TO):
    // 550 ..." with multi-line replies flattened to spaces.
    r.error = "el servidor rechazó " + paso_rechazado(respuestas_.orden) + ": " + texto;
  }
  return r;
}

}  // namespace qel::mailer
