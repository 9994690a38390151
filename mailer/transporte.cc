#include "transporte.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "platform/env.h"
#include "platform/mailer_os.h"
#include "salida.h"

namespace qel::mailer {
namespace {

struct Lectura {
  std::string_view datos;
  size_t pos = 0;
};

size_t lee_mensaje(char* buf, size_t tam, size_t n, void* usuario) {
  auto* l = static_cast<Lectura*>(usuario);
  size_t cuanto = std::min(tam * n, l->datos.size() - l->pos);
  std::memcpy(buf, l->datos.data() + l->pos, cuanto);
  l->pos += cuanto;
  return cuanto;
}

// Collects the server's replies as libcurl reads them, so that the last
// complete reply (possibly several lines: "250-..." then "250 ...") can go
// into the result file.
struct Respuestas {
  std::string ultima;
  std::string en_curso;
  bool despedida = false;  // QUIT went out: its "221" is no answer to the message

  void linea(std::string_view l) {
    if (despedida) return;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
    if (!en_curso.empty()) en_curso += '\n';
    en_curso.append(l);
    // "NNN " (or a bare "NNN") closes a reply; "NNN-" continues it.
    if (l.size() < 4 || l[3] != '-') {
      ultima = std::move(en_curso);
      en_curso.clear();
    }
  }
};

int depura(CURL*, curl_infotype tipo, char* datos, size_t n, void* usuario) {
  auto* r = static_cast<Respuestas*>(usuario);
  if (tipo == CURLINFO_HEADER_OUT && std::string_view(datos, n).starts_with("QUIT")) {
    r->despedida = true;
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

ResultadoEnvio envia_smtp(const Ajustes& a, const Sobre& sobre, std::string_view mensaje) {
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

  Lectura lectura{mensaje};
  Respuestas respuestas;
  char detalle[CURL_ERROR_SIZE] = {};
  std::string from = "<" + sobre.remitente + ">";

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, lee_mensaje);
  curl_easy_setopt(c, CURLOPT_READDATA, &lectura);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(mensaje.size()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detalle);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, depura);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &respuestas);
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
  return r;
}

ResultadoEnvio guarda_eml(const Ajustes& a, const std::string& nombre, std::string_view mensaje) {
  ResultadoEnvio r;
  std::string ruta = platform::JoinPath(a.directorio, nombre + ".eml");
  platform::Status s = platform::env().WriteFile(ruta, mensaje);
  if (!s) {
    r.salida = kSalidaTemporal;
    r.error = "no se pudo escribir " + ruta + ": " + s.error;
    return r;
  }
  r.salida = kSalidaAceptado;
  r.guardado = ruta;
  return r;
}

}  // namespace qel::mailer
