/*
 * Carries one message from its command-line options to its record. The constructor reads the clock
 * once. prepara() fills three views of the message: m_ for composing, sobre_ for the SMTP
 * envelope, and envio_ for the record. It writes the "sin terminar" record before and after
 * reading the inputs, then builds flujo_. The caller then either calls guarda() or sends sobre()
 * and mensaje() itself, and closes with the public termina(). The opened attachments stay in
 * ficheros_, because the stream's read callbacks hold references to those files until the message
 * has gone out.
 */
#include "ejecucion.h"

#include <cstdio>
#include <utility>

#include "mime.h"
#include "opciones.h"
#include "platform/env.h"

namespace qel::mailer {
namespace {

using platform::env;

// The service hands over UTF-8, but a body stored long ago may be in the
// Windows code page; such text is converted rather than sent mislabelled.
std::string como_utf8(std::string s) {
  // Valid UTF-8 is returned untouched. Otherwise a conversion is tried, and its result is kept
  // only if it is valid UTF-8 as well; if not, the input bytes go on unchanged.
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
  // A failed Open's status is returned as it is, so its error text reaches the caller's message.
  if (auto s = f.Open(ruta); !s) return s;
  datos->clear();
  // The size only reserves room. Reading goes on until a Read yields zero bytes, so a file that
  // changes size meanwhile still gives whatever was read.
  datos->reserve(f.size());
  char buf[1 << 16];
  size_t n;
  do {
    // A failed Read returns its status, and datos keeps the part appended before it.
    if (auto s = f.Read(buf, sizeof buf, &n); !s) return s;
    datos->append(buf, n);
  } while (n > 0);
  return platform::Status::Ok();
}

// Returns what follows the last '/', or the whole path when there is none. "a/b/c.pdf" gives
// "c.pdf"; a path ending in '/' gives an empty name.
std::string nombre_de_fichero(const std::string& ruta) {
  size_t barra = ruta.find_last_of('/');
  return barra == std::string::npos ? ruta : ruta.substr(barra + 1);
}

std::string fecha_registro(const platform::LocalTime& t) {
  char buf[32];
  // Gives zero-padded fields as year/month/day hour:minute:second. snprintf truncates rather than
  // overruns should a field be wider than expected.
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

std::string sello(const platform::LocalTime& t) {
  char buf[32];
  // Gives the same fields run together, with '_' between date and time and no ':' or '/', so the
  // result can sit in a file name.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

}  // namespace

Ejecucion::Ejecucion(std::vector<std::string> args, std::string directorio,
                     const std::optional<Ajustes>& ajustes, std::string error_ajustes)
    : args_(std::move(args)),
      ahora_(platform::NowZoned()),
      temp_(std::move(directorio)),
      ajustes_(ajustes),
      error_ajustes_(std::move(error_ajustes)) {
  // The date is set before prepara() so that even a usage error's record carries it.
  envio_.fecha = fecha_registro(ahora_.local);
}

int Ejecucion::termina(int salida, const std::string& error, const std::string& respuesta,
                       const std::string& guardado, int conexion) {
  if (salida != kSalidaAceptado) {
    // The server's reply is added in brackets only when there is one and the error does not
    // already quote it, so it is never printed twice.
    bool dicha = respuesta.empty() || error.find(respuesta) != std::string::npos;
    env().Err("dizuvorodar: " + error + (dicha ? "" : " [" + respuesta + "]") + "\n");
    if (salida == kSalidaUso) env().Err(texto_uso());
  }
  std::string fallo;
  // The record is written for every status, success included. A failed write is only reported on
  // stderr; it does not change the returned status.
  if (!escribe_registro(temp_, texto_envio(envio_),
                        texto_resultado(salida, respuesta, error, guardado, conexion), &fallo)) {
    env().Err("dizuvorodar: " + fallo + "\n");
  }
  return salida;
}

bool Ejecucion::registra_sin_terminar() {
  std::string error;
  if (escribe_registro(temp_, texto_envio(envio_), "Resultado: sin terminar\n", &error)) {
    return true;
  }
  env().Err("dizuvorodar: " + error + "\n");
  return false;
}

std::optional<int> Ejecucion::prepara() {
  std::string error;
  // An option error ends the run before anything else is filled in, so its record holds little
  // more than the date.
  auto opciones = analiza_opciones(args_, &error);
  if (!opciones) return termina(kSalidaUso, error);
  const Opciones& o = *opciones;
  // Warnings are printed but do not stop the message.
  for (const std::string& aviso : o.avisos) env().Err("dizuvorodar: " + aviso + "\n");

  // The record's subject, recipients and attachment names are filled before any check that can
  // fail, so even a configuration error leaves them recorded.
  m_.para = o.to;
  m_.asunto = como_utf8(o.subject);
  m_.baja = o.baja;
  envio_.asunto = m_.asunto;
  envio_.baja = o.baja;
  for (const Buzon& b : o.to) sobre_.destinatarios.push_back(b.direccion);
  // Blind copies go only into the envelope and the record. m_.para takes just the To list, so they
  // never reach the headers.
  for (const Buzon& b : o.cco) sobre_.destinatarios.push_back(b.direccion);
  envio_.destinatarios = sobre_.destinatarios;
  // Attachment sizes stay zero in the record until the files are opened below.
  for (const std::string& a : o.attach) envio_.adjuntos.push_back({nombre_de_fichero(a), {}});
  if (o.from) envio_.remitente = o.from->direccion;

  // An empty directory means the current one and is not checked.
  if (!temp_.empty() && !env().IsDirectory(temp_)) {
    return termina(kSalidaConfiguracion, "el directorio temporal no existe: " + temp_);
  }
  if (!registra_sin_terminar()) return kSalidaConfiguracion;
  if (!ajustes_) return termina(kSalidaConfiguracion, error_ajustes_);
  // Precedence is -from first, then SMTP_REMITENTE, which must parse to exactly one mailbox; with
  // neither, the status is a usage error.
  if (o.from) {
    m_.de = *o.from;
  } else if (!ajustes_->remitente.empty()) {
    auto b = analiza_buzones(ajustes_->remitente, &error);
    if (!b || b->size() != 1) {
      return termina(kSalidaConfiguracion, "SMTP_REMITENTE no válido: " + ajustes_->remitente);
    }
    m_.de = (*b)[0];
  } else {
    return termina(kSalidaUso, "falta el remitente: ni -from ni SMTP_REMITENTE");
  }
  sobre_.remitente = m_.de.direccion;
  envio_.remitente = m_.de.direccion;

  std::string html;
  if (auto s = lee_fichero(o.descri, &html); !s) {
    return termina(kSalidaSinEntrada, "no se puede leer el cuerpo " + o.descri + ": " + s.error);
  }
  m_.html = como_utf8(std::move(html));
  // The vector is sized once, before any file is opened. The lambdas below capture references to
  // its elements, so it must not grow or reallocate afterwards.
  ficheros_ = std::vector<platform::RegularFile>(o.attach.size());
  for (size_t k = 0; k < o.attach.size(); ++k) {
    platform::RegularFile& f = ficheros_[k];
    if (auto s = f.Open(o.attach[k]); !s) {
      return termina(kSalidaSinEntrada, "no se puede leer el adjunto " + o.attach[k] + ": " + s.error);
    }
    // The record and the message take their sizes from the same f.size().
    envio_.adjuntos[k].bytes = f.size();
    m_.adjuntos.push_back({nombre_de_fichero(o.attach[k]), f.size(),
                           [&f](char* buf, size_t max, size_t* leidos) {
                             return f.Read(buf, max, leidos);
                           }});
  }

  // azar_ is shared by the Message-ID and the .eml name; the seed adds a further random part to
  // it.
  azar_ = platform::RandomHex(8);
  m_.fecha = fecha_rfc5322(ahora_);
  m_.message_id = nuevo_message_id(ahora_, env().ProcessId(), azar_, platform::HostName());
  m_.semilla = azar_ + platform::RandomHex(8);
  // The stream is built from the finished m_. Its total size is then known before sending, and the
  // record is rewritten with that size and the Message-ID.
  flujo_.emplace(m_);
  envio_.bytes_mensaje = flujo_->tamano();
  envio_.message_id = m_.message_id;
  if (!registra_sin_terminar()) return kSalidaConfiguracion;
  return std::nullopt;
}

ResultadoEnvio Ejecucion::guarda() {
  // The name joins stamp, process id and azar_, so two runs within the same second still get
  // different files.
  return guarda_eml(*ajustes_,
                    sello(ahora_.local) + "_" + std::to_string(env().ProcessId()) + "_" + azar_,
                    *flujo_);
}

}  // namespace qel::mailer
