#include "tools/comprueba/sonda_smtp.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <string_view>

#include "platform/mailer_os.h"

namespace qel::comprueba {
namespace {

// What libcurl says and hears, read off its debug stream.
struct Sesion {
  std::string orden;          // the verb of the last command sent
  bool en_ehlo = false;       // the lines of an EHLO reply are coming
  bool saludo_ehlo = false;   // the first of them (the server's name) has not come yet
  std::vector<std::string> extensiones;
  std::string mecanismo;      // of the AUTH sent
  bool starttls = false;
  bool autenticado = false;
  std::string ultima;         // the last complete reply, lines joined by blanks
  std::string en_curso;

  void enviado(std::string_view l) {
    std::string verbo;
    for (char c : l.substr(0, l.find_first_of(" \r\n"))) {
      verbo += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The rest of an AUTH exchange (a base64 line) is no command.
    if (orden == "AUTH" && verbo != "AUTH" && verbo != "NOOP" && verbo != "QUIT") return;
    orden = verbo;
    if (verbo == "EHLO") {
      en_ehlo = true;
      saludo_ehlo = true;
      extensiones.clear();
    } else if (verbo == "AUTH") {
      std::string_view resto = l.substr(std::min(l.size(), verbo.size() + 1));
      mecanismo = std::string(resto.substr(0, resto.find_first_of(" \r\n")));
    }
  }

  void linea(std::string_view l) {
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
    if (!en_curso.empty()) en_curso += ' ';
    en_curso.append(l);
    const bool ultima_linea = l.size() < 4 || l[3] != '-';
    if (en_ehlo && l.starts_with("250")) {
      if (!saludo_ehlo && l.size() > 4) extensiones.emplace_back(l.substr(4));
      saludo_ehlo = false;
    }
    if (!ultima_linea) return;
    ultima = std::move(en_curso);
    en_curso.clear();
    en_ehlo = false;
    if (orden == "STARTTLS" && l.starts_with("220")) starttls = true;
    if (orden == "AUTH" && l.starts_with("235")) autenticado = true;
  }
};

int depura(CURL*, curl_infotype tipo, char* datos, size_t n, void* usuario) {
  auto* s = static_cast<Sesion*>(usuario);
  std::string_view resto(datos, n);
  if (tipo == CURLINFO_HEADER_OUT) {
    s->enviado(resto);
    return 0;
  }
  if (tipo != CURLINFO_HEADER_IN) return 0;
  while (!resto.empty()) {
    size_t fin = resto.find('\n');
    size_t largo = fin == std::string_view::npos ? resto.size() : fin + 1;
    s->linea(resto.substr(0, largo));
    resto.remove_prefix(largo);
  }
  return 0;
}

// The reply to NOOP comes as the transfer's data: nobody wants it.
size_t descarta(char*, size_t tam, size_t n, void*) { return tam * n; }

struct BorraCurl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

SondaSmtp sondea_smtp(const mailer::Ajustes& a) {
  SondaSmtp r;
  static const bool iniciado = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURL, BorraCurl> curl(iniciado ? curl_easy_init() : nullptr);
  if (!curl) {
    r.error = "no se pudo iniciar libcurl";
    return r;
  }
  CURL* c = curl.get();

  // The URL's path is the name we greet the server with, as the mailer does.
  std::string url = a.tls == mailer::ModoTls::kSsl ? "smtps://" : "smtp://";
  url += a.servidor + ":" + std::to_string(a.puerto) + "/";
  for (char ch : platform::HostName()) {
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.') url += ch;
  }

  Sesion sesion;
  char detalle[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Without recipients and without an upload libcurl sends this one command
  // after the log-in: no message is started.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "NOOP");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, descarta);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detalle);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, depura);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &sesion);
  // QUIT goes out within the transfer, while the callbacks still watch.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, a.timeout_s);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, a.timeout_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, a.timeout_s);
  switch (a.tls) {
    case mailer::ModoTls::kSiSeOfrece:
      curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
      break;
    case mailer::ModoTls::kNo:
      curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
      break;
    case mailer::ModoTls::kStartTls:
    case mailer::ModoTls::kSsl:
      curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
      break;
  }
  if (!a.usuario.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, a.usuario.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, a.clave.c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  r.extensiones = sesion.extensiones;
  r.starttls = sesion.starttls;
  if (sesion.autenticado) r.autenticacion = sesion.mecanismo;
  if (rc != CURLE_OK) {
    r.error = detalle[0] ? detalle : curl_easy_strerror(rc);
    // A refusal in the server's own words, with the step it refused.
    if (sesion.ultima.starts_with('4') || sesion.ultima.starts_with('5')) {
      r.error += " (" + (sesion.orden.empty() ? std::string("saludo") : sesion.orden) + ": " +
                 sesion.ultima + ")";
    }
    return r;
  }
  // libcurl goes on without logging in when the server offers no way to:
  // the mailer would then send without the account it was given.
  if (!a.usuario.empty() && !sesion.autenticado) {
    r.error = "el servidor no ofrece AUTH: SMTP_USUARIO no se usa";
    return r;
  }
  r.ok = true;
  return r;
}

}  // namespace qel::comprueba
