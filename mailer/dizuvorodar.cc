#include "dizuvorodar.h"

#include <cstdio>
#include <new>

#include "ajustes.h"
#include "mensaje.h"
#include "mime.h"
#include "opciones.h"
#include "platform/env.h"
#include "platform/mailer_os.h"
#include "qel_version.h"
#include "registro.h"
#include "salida.h"
#include "transporte.h"

namespace qel::mailer {
namespace {

using platform::env;

// The service hands over UTF-8, but a body stored long ago may be in the
// Windows code page; such text is converted rather than sent mislabelled.
std::string como_utf8(std::string s) {
  if (utf8_valido(s)) return s;
  std::string out;
  if (env().ConvertCodePage("WINDOWS-1252", "UTF-8", s, &out) && utf8_valido(out)) return out;
  return s;
}

// The whole of a regular file (the body). What the web application left
// may be anything: a FIFO or a device would hang the mailer or feed it
// for ever.
platform::Status lee_fichero(const std::string& ruta, std::string* datos) {
  platform::RegularFile f;
  if (auto s = f.Open(ruta); !s) return s;
  datos->clear();
  datos->reserve(f.size());
  char buf[1 << 16];
  size_t n;
  do {
    if (auto s = f.Read(buf, sizeof buf, &n); !s) return s;
    datos->append(buf, n);
  } while (n > 0);
  return platform::Status::Ok();
}

std::string nombre_de_fichero(const std::string& ruta) {
  size_t barra = ruta.find_last_of('/');
  return barra == std::string::npos ? ruta : ruta.substr(barra + 1);
}

std::string fecha_registro(const platform::LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

std::string sello(const platform::LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

class Ejecucion {
 public:
  explicit Ejecucion(const std::vector<std::string>& args)
      : args_(args), ahora_(platform::NowZoned()), temp_(directorio_temporal()) {
    envio_.fecha = fecha_registro(ahora_.local);
  }

  int ejecuta();
  int sin_memoria() { return termina(kSalidaTemporal, "sin memoria para componer el mensaje"); }

 private:
  // Reports the failure on the console and in both files.
  int termina(int salida, const std::string& error, const std::string& respuesta = {},
              const std::string& guardado = {}) {
    if (salida != kSalidaAceptado) {
      bool dicha = respuesta.empty() || error.find(respuesta) != std::string::npos;
      env().Err("dizuvorodar: " + error + (dicha ? "" : " [" + respuesta + "]") + "\n");
      if (salida == kSalidaUso) env().Err(texto_uso());
    }
    std::string fallo;
    if (!escribe_registro(temp_, texto_envio(envio_),
                          texto_resultado(salida, respuesta, error, guardado), &fallo)) {
      env().Err("dizuvorodar: " + fallo + "\n");
    }
    return salida;
  }

  // The record of a run under way. It goes down before anything that can
  // fail or take long (reading the inputs, the hand-over), so that a run
  // killed on the way leaves "sin terminar" rather than the files of an
  // earlier message; and nothing goes out that could not be recorded.
  bool registra_sin_terminar() {
    std::string error;
    if (escribe_registro(temp_, texto_envio(envio_), "Resultado: sin terminar\n", &error)) {
      return true;
    }
    env().Err("dizuvorodar: " + error + "\n");
    return false;
  }

  const std::vector<std::string>& args_;
  platform::ZonedTime ahora_;
  std::string temp_;
  Envio envio_;
};

int Ejecucion::ejecuta() {
  std::string error;
  auto opciones = analiza_opciones(args_, &error);
  if (!opciones) return termina(kSalidaUso, error);
  const Opciones& o = *opciones;
  for (const std::string& aviso : o.avisos) env().Err("dizuvorodar: " + aviso + "\n");

  Mensaje m;
  m.para = o.to;
  m.asunto = como_utf8(o.subject);
  envio_.asunto = m.asunto;
  Sobre sobre;
  for (const Buzon& b : o.to) sobre.destinatarios.push_back(b.direccion);
  for (const Buzon& b : o.cco) sobre.destinatarios.push_back(b.direccion);
  envio_.destinatarios = sobre.destinatarios;
  for (const std::string& a : o.attach) envio_.adjuntos.push_back({nombre_de_fichero(a), {}});
  if (o.from) envio_.remitente = o.from->direccion;

  if (!temp_.empty() && !env().IsDirectory(temp_)) {
    return termina(kSalidaConfiguracion, "el directorio temporal no existe: " + temp_);
  }
  if (!registra_sin_terminar()) return kSalidaConfiguracion;
  auto ajustes = lee_ajustes(lector_del_entorno(), &error);
  if (!ajustes) return termina(kSalidaConfiguracion, error);
  if (o.from) {
    m.de = *o.from;
  } else if (!ajustes->remitente.empty()) {
    auto b = analiza_buzones(ajustes->remitente, &error);
    if (!b || b->size() != 1) {
      return termina(kSalidaConfiguracion, "SMTP_REMITENTE no válido: " + ajustes->remitente);
    }
    m.de = (*b)[0];
  } else {
    return termina(kSalidaUso, "falta el remitente: ni -from ni SMTP_REMITENTE");
  }
  sobre.remitente = m.de.direccion;
  envio_.remitente = m.de.direccion;

  std::string html;
  if (auto s = lee_fichero(o.descri, &html); !s) {
    return termina(kSalidaSinEntrada, "no se puede leer el cuerpo " + o.descri + ": " + s.error);
  }
  m.html = como_utf8(std::move(html));
  // The attachments stay open and are read as the message goes out.
  std::vector<platform::RegularFile> ficheros(o.attach.size());
  for (size_t k = 0; k < o.attach.size(); ++k) {
    platform::RegularFile& f = ficheros[k];
    if (auto s = f.Open(o.attach[k]); !s) {
      return termina(kSalidaSinEntrada, "no se puede leer el adjunto " + o.attach[k] + ": " + s.error);
    }
    envio_.adjuntos[k].bytes = f.size();
    m.adjuntos.push_back({nombre_de_fichero(o.attach[k]), f.size(),
                          [&f](char* buf, size_t max, size_t* leidos) {
                            return f.Read(buf, max, leidos);
                          }});
  }

  std::string azar = platform::RandomHex(8);
  m.fecha = fecha_rfc5322(ahora_);
  m.message_id = nuevo_message_id(ahora_, env().ProcessId(), azar, platform::HostName());
  m.semilla = azar + platform::RandomHex(8);
  FlujoMensaje mensaje(m);
  envio_.bytes_mensaje = mensaje.tamano();
  envio_.message_id = m.message_id;
  if (!registra_sin_terminar()) return kSalidaConfiguracion;

  ResultadoEnvio r = ajustes->a_fichero
                         ? guarda_eml(*ajustes, sello(ahora_.local) + "_" +
                                                    std::to_string(env().ProcessId()) + "_" + azar,
                                      mensaje)
                         : envia_smtp(*ajustes, sobre, mensaje);
  return termina(r.salida, r.error, r.respuesta, r.guardado);
}

}  // namespace

int ejecuta_dizuvorodar(const std::vector<std::string>& args) {
  // Asked by someone at a terminal: no message, so no record either (the
  // files would land wherever TEMP points, or in the current directory).
  // The first argument of a message is always an option name, never a
  // value, so a subject "--help" is still sent.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    env().Out(std::string(texto_uso()) + "       dizuvorodar --help | --version\n");
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    env().Out("dizuvorodar (qelpdftk) " QEL_VERSION "\n");
    return 0;
  }
  Ejecucion e(args);
  try {
    return e.ejecuta();
  } catch (const std::bad_alloc&) {
    // A body too large for the memory the mailer is allowed: reported like
    // any failure, rather than an abort that leaves no result.
    return e.sin_memoria();
  }
}

}  // namespace qel::mailer
