// One message's SMTP transaction as a libcurl handle: set up for the
// server of the settings, watched on its way (the server's replies, the
// step they answer, the QUIT), and judged at its end. A one-shot run
// performs it alone; a session hands several to one multi handle, whose
// connections outlive them.
#ifndef QEL_MAILER_ENVIO_SMTP_H_
#define QEL_MAILER_ENVIO_SMTP_H_

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ajustes.h"
#include "mensaje.h"
#include "transporte.h"

namespace qel::mailer {

// Collects the server's replies as libcurl reads them, so that the last
// complete reply (possibly several lines: "250-..." then "250 ...") can go
// into the result file, with the step it answered.
struct Respuestas {
  std::string ultima;
  std::string en_curso;
  // The command the next reply answers ("MAIL", "RCPT"...): empty for the
  // greeting, "fin" once the message's data went out.
  std::string orden;
  int completas = 0;       // replies read whole, this transaction
  bool despedida = false;  // QUIT went out: its "221" is no answer to the message
  // A command or data went out and its reply has not come: when QUIT
  // follows, the server has gone silent (a time-out) or we gave up.
  bool debe_respuesta = false;
  // The sockets libcurl opened for this transaction; once connected, one.
  // A session puts there the socket of the connection it was given.
  std::vector<int> sockets;
  int espera_despedida_ms = 0;
  // Called once, before the first line that goes to or comes from the
  // server: the connection is settled by then.
  std::function<void(CURL*)> al_conectar;
  bool conectado = false;

  // QUIT just went out. Its reply is a courtesy: a server that has gone
  // silent is not waited for again, one that answered everything gets a
  // short while; then the connection is cut, and libcurl stops waiting.
  void despide();
  void enviado(std::string_view l);
  void linea(std::string_view l);
};

class EnvioSmtp {
 public:
  // `a`, `sobre` and `mensaje` must outlive it.
  EnvioSmtp(const Ajustes& a, const Sobre& sobre, FlujoMensaje& mensaje);
  EnvioSmtp(const EnvioSmtp&) = delete;
  EnvioSmtp& operator=(const EnvioSmtp&) = delete;

  // Empty when the handle is ready; otherwise why it is not (75).
  const std::string& fallo() const { return fallo_; }
  CURL* curl() const { return curl_.get(); }
  Respuestas& respuestas() { return respuestas_; }
  // True once any of the message has been handed to libcurl: from then on
  // it cannot be offered again.
  bool empezado() const { return dados_ > 0; }

  // What the transaction came to, libcurl having ended it with `rc`.
  ResultadoEnvio resultado(CURLcode rc);
  // Forgets what the last try saw, so that the same handle can take the
  // message again, on a connection of its own.
  void otra_vez();

 private:
  static size_t lee(char* buf, size_t tam, size_t n, void* usuario);

  FlujoMensaje& mensaje_;
  std::string fallo_;
  struct BorraCurl {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
  };
  struct BorraLista {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  std::unique_ptr<CURL, BorraCurl> curl_;
  std::unique_ptr<curl_slist, BorraLista> rcpt_;
  std::string url_;
  std::string from_;
  Respuestas respuestas_;
  char detalle_[CURL_ERROR_SIZE] = {};
  std::uintmax_t dados_ = 0;
};

}  // namespace qel::mailer

#endif  // QEL_MAILER_ENVIO_SMTP_H_
