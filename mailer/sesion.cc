#include "sesion.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>

#include "ajustes.h"
#include "ejecucion.h"
#include "envio_smtp.h"
#include "peticion.h"
#include "platform/env.h"
#include "platform/mailer_os.h"
#include "salida.h"

namespace qel::mailer {
namespace {

using platform::env;

// Bytes of standard input read at a time.
constexpr size_t kBloqueEntrada = 64 * 1024;
// Longest wait for the connections or the input; either wakes it sooner.
constexpr int kEsperaMs = 1000;
// Seconds the closing of the connections left open at the end waits for
// each server's reply to QUIT, as a one-shot run does.
constexpr long kEsperaDespedidaFinal = 5;
constexpr int kEntradaEstandar = 0;

// The three-digit code that opens a reply; 0 when there is none.
int codigo_de(const std::string& respuesta) {
  int codigo = 0;
  if (respuesta.size() < 3) return 0;
  auto [fin, ec] = std::from_chars(respuesta.data(), respuesta.data() + 3, codigo);
  return ec == std::errc() && fin == respuesta.data() + 3 ? codigo : 0;
}

class Sesion;

// A message under way.
struct EnCurso {
  Sesion* sesion = nullptr;
  std::string id;
  std::unique_ptr<Ejecucion> ejecucion;
  std::unique_ptr<EnvioSmtp> envio;  // after ejecucion: it reads its message
  std::vector<int> sockets_nuevos;   // opened for this message
  int conexion = 0;                  // its number, once settled
  bool reutilizada = false;          // kept from an earlier message
  bool repetido = false;             // sent again on a new connection
};

class Sesion {
 public:
  explicit Sesion(int maximo) : maximo_(static_cast<size_t>(maximo)) {}
  ~Sesion();
  int ejecuta();

 private:
  struct Conexion {
    int numero = 0;
    long mensajes = 0;
    int socket = -1;  // -1 when not known for certain
  };

  void admite(Peticion p);
  void en_marcha(std::unique_ptr<EnCurso> t);
  void recoge();
  void acaba(EnCurso* t, CURLcode rc);
  void responde(const std::string& id, int salida, int conexion, int respuesta);
  void al_conectar(EnCurso* t, CURL* c);
  void cierra_todo();

  static int socket_abierto(void* usuario, curl_socket_t fd, curlsocktype);
  static int cierra_socket(void* usuario, curl_socket_t fd);

  size_t maximo_;
  std::optional<Ajustes> ajustes_;
  std::string error_ajustes_;
  LectorPeticiones lector_;
  CURLM* multi_ = nullptr;
  std::map<CURL*, std::unique_ptr<EnCurso>> en_curso_;
  // The connections open, by their local port: the one thing libcurl says
  // of the connection a transfer was given, whether new or kept.
  std::map<long, Conexion> conexiones_;
  std::set<int> sockets_;  // every socket libcurl has open
  int numeradas_ = 0;
};

Sesion::~Sesion() {
  if (multi_) cierra_todo();
}

int Sesion::socket_abierto(void* usuario, curl_socket_t fd, curlsocktype) {
  auto* t = static_cast<EnCurso*>(usuario);
  t->sockets_nuevos.push_back(fd);
  t->sesion->sockets_.insert(fd);
  return CURL_SOCKOPT_OK;
}

// libcurl keeps this callback's data with the connection, which may
// outlive the message that opened it: it is the session's.
int Sesion::cierra_socket(void* usuario, curl_socket_t fd) {
  auto* s = static_cast<Sesion*>(usuario);
  s->sockets_.erase(fd);
  std::erase_if(s->conexiones_, [fd](const auto& par) { return par.second.socket == fd; });
  platform::CloseSocket(fd);
  return 0;
}

void Sesion::al_conectar(EnCurso* t, CURL* c) {
  long puerto = 0;
  curl_easy_getinfo(c, CURLINFO_LOCAL_PORT, &puerto);
  int socket = -1;
  for (int fd : t->sockets_nuevos) {
    if (sockets_.count(fd)) socket = socket < 0 ? fd : -2;  // two open: not known which
  }
  auto it = conexiones_.find(puerto);
  if (!t->sockets_nuevos.empty() || it == conexiones_.end()) {
    Conexion nueva;
    nueva.numero = ++numeradas_;
    nueva.socket = std::max(socket, -1);
    it = conexiones_.insert_or_assign(puerto, nueva).first;
  } else {
    t->reutilizada = true;
  }
  Conexion& cx = it->second;
  t->conexion = cx.numero;
  ++cx.mensajes;
  if (cx.socket >= 0) t->envio->respuestas().sockets = {cx.socket};
  // Its last message: the connection closes at the message's end, with
  // QUIT, while this message's callbacks still watch it.
  if (cx.mensajes >= ajustes_->max_mensajes) curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
}

void Sesion::responde(const std::string& id, int salida, int conexion, int respuesta) {
  env().Out(linea_resultado(id, salida, conexion, respuesta));
}

void Sesion::admite(Peticion p) {
  auto t = std::make_unique<EnCurso>();
  t->sesion = this;
  t->id = p.id;
  t->ejecucion = std::make_unique<Ejecucion>(std::move(p.args), p.directorio, ajustes_,
                                             error_ajustes_);
  Ejecucion& e = *t->ejecucion;
  try {
    if (auto salida = e.prepara()) return responde(t->id, *salida, 0, 0);
    if (e.a_fichero()) return responde(t->id, e.termina(e.guarda()), 0, 0);
    t->envio = std::make_unique<EnvioSmtp>(e.ajustes(), e.sobre(), e.mensaje());
  } catch (const std::bad_alloc&) {
    return responde(t->id, e.sin_memoria(), 0, 0);
  }
  if (!t->envio->fallo().empty()) {
    return responde(t->id, e.termina(t->envio->resultado(CURLE_OK)), 0, 0);
  }
  en_marcha(std::move(t));
}

void Sesion::en_marcha(std::unique_ptr<EnCurso> t) {
  CURL* c = t->envio->curl();
  EnCurso* p = t.get();
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, socket_abierto);
  curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, p);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, cierra_socket);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
  t->envio->respuestas().al_conectar = [this, p](CURL* h) { al_conectar(p, h); };
  CURLMcode rc = curl_multi_add_handle(multi_, c);
  if (rc != CURLM_OK) {
    ResultadoEnvio r;
    r.salida = kSalidaTemporal;
    r.error = std::string("no se pudo iniciar el envío: ") + curl_multi_strerror(rc);
    return responde(t->id, t->ejecucion->termina(r), 0, 0);
  }
  en_curso_.emplace(c, std::move(t));
}

void Sesion::acaba(EnCurso* t, CURLcode rc) {
  CURL* c = t->envio->curl();
  curl_multi_remove_handle(multi_, c);
  Respuestas& resp = t->envio->respuestas();
  // A connection kept from an earlier message that the server has closed
  // (or closes at once with 421) took nothing of this one: it goes again,
  // on a connection of its own.
  bool cerrada = resp.completas == 0 || (resp.completas == 1 && resp.ultima.starts_with("421"));
  if (rc != CURLE_OK && t->reutilizada && !t->repetido && !t->envio->empezado() && cerrada) {
    t->repetido = true;
    t->reutilizada = false;
    t->conexion = 0;
    t->sockets_nuevos.clear();
    t->envio->otra_vez();
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    if (curl_multi_add_handle(multi_, c) == CURLM_OK) return;
  }
  ResultadoEnvio r = t->envio->resultado(rc);
  int salida = t->ejecucion->termina(r, t->conexion);
  responde(t->id, salida, t->conexion, codigo_de(r.respuesta));
  en_curso_.erase(c);
}

void Sesion::recoge() {
  int quedan = 0;
  while (CURLMsg* m = curl_multi_info_read(multi_, &quedan)) {
    if (m->msg != CURLMSG_DONE) continue;
    auto it = en_curso_.find(m->easy_handle);
    if (it != en_curso_.end()) acaba(it->second.get(), m->data.result);
  }
}

// The connections still open close now, each with QUIT. libcurl closes
// them with a handle of its own, which takes its time-outs from the last
// handle added: one added for that, so that a server that does not answer
// QUIT is not waited for as long as one that does not answer a command.
void Sesion::cierra_todo() {
  if (ajustes_ && !ajustes_->a_fichero && !conexiones_.empty()) {
    if (CURL* c = curl_easy_init()) {
      curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                       std::min(ajustes_->timeout_s, kEsperaDespedidaFinal));
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
      if (curl_multi_add_handle(multi_, c) == CURLM_OK) curl_multi_remove_handle(multi_, c);
      curl_easy_cleanup(c);
    }
  }
  for (auto& [c, t] : en_curso_) curl_multi_remove_handle(multi_, c);
  en_curso_.clear();
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
}

int Sesion::ejecuta() {
  std::unique_ptr<platform::SequentialFile> entrada;
  if (auto s = env().NewSequentialFile("/dev/stdin", &entrada); !s) {
    env().Err("dizuvorodar: no se puede leer la entrada estándar: " + s.error + "\n");
    return kSalidaSinEntrada;
  }
  ajustes_ = lee_ajustes(lector_del_entorno(), &error_ajustes_);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK || !(multi_ = curl_multi_init())) {
    env().Err("dizuvorodar: no se pudo iniciar libcurl\n");
    return kSalidaTemporal;
  }
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(maximo_));
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(maximo_));

  bool fin_entrada = false;
  bool rota = false;  // no more requests will be taken
  int salida = kSalidaAceptado;
  std::string datos;
  while (true) {
    while (!rota && en_curso_.size() < maximo_) {
      Peticion p;
      std::string error;
      LectorPeticiones::Estado e = lector_.siguiente(&p, &error);
      if (e == LectorPeticiones::Estado::kPeticion) {
        admite(std::move(p));
        continue;
      }
      if (e == LectorPeticiones::Estado::kMalFormada) {
        env().Err("dizuvorodar: petición mal formada: " + error + "\n");
        rota = true;
        salida = kSalidaUso;
      } else if (fin_entrada && !lector_.vacio()) {
        env().Err("dizuvorodar: la entrada acaba a media petición\n");
        rota = true;
        salida = kSalidaUso;
      }
      break;
    }
    bool leer = !fin_entrada && !rota && en_curso_.size() < maximo_;
    if (!leer && en_curso_.empty()) break;
    size_t antes = en_curso_.size();
    int activos = 0;
    curl_multi_perform(multi_, &activos);
    recoge();
    if (en_curso_.size() < antes && !rota) continue;  // room for what has been read
    curl_waitfd espera{kEntradaEstandar, CURL_WAIT_POLLIN, 0};
    int listos = 0;
    curl_multi_poll(multi_, leer ? &espera : nullptr, leer ? 1 : 0, kEsperaMs, &listos);
    // The end of a pipe is a hang-up, which libcurl does not pass on as
    // input: the input is looked at after every wake.
    if (leer && platform::WaitReadable(kEntradaEstandar, 0)) {
      if (auto s = entrada->Read(kBloqueEntrada, &datos); !s) {
        env().Err("dizuvorodar: no se puede leer la entrada estándar: " + s.error + "\n");
        fin_entrada = true;
        rota = true;
        salida = kSalidaSinEntrada;
      } else if (datos.empty()) {
        fin_entrada = true;
      } else {
        lector_.agrega(datos);
      }
    }
  }
  cierra_todo();
  return salida;
}

}  // namespace

int ejecuta_sesion(const std::vector<std::string>& args) {
  int n = 0;
  if (args.size() == 2) {
    const std::string& v = args[1];
    auto [fin, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || fin != v.data() + v.size()) n = 0;
  }
  if (n < 1 || n > kMaxConexiones) {
    env().Err("dizuvorodar: -sesion necesita el número de conexiones, de 1 a " +
              std::to_string(kMaxConexiones) + "\nuso: dizuvorodar -sesion N < peticiones\n");
    return kSalidaUso;
  }
  Sesion s(n);
  return s.ejecuta();
}

}  // namespace qel::mailer
