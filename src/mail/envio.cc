#include "mail/envio.h"

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "db/conexion.h"
#include "db/consulta.h"
#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/settings.h"
#include "frame/texto.h"
#include "mail/envio_curso.h"
#include "mail/lineas.h"
#include "platform/env.h"

namespace qel::mail {
namespace {

using frame::strprintf;
using frame::traza;

constexpr char kEnvio[] = "envio.txt";
constexpr char kResul[] = "resul.txt";
// The detail tables' email column (varchar(255) on the server): a longer
// value would end the process there.
constexpr size_t kMaxEmailDetalle = 255;

// The mailer's result file as it goes between quotes into the detail row,
// or nullopt when it is missing.
std::optional<std::string> lee_resultado(const std::string& ruta) {
  std::unique_ptr<platform::SequentialFile> f;
  if (!platform::env().NewSequentialFile(ruta, &f)) return std::nullopt;
  LectorLineas lector(std::move(f));
  std::string texto, pieza;
  size_t leidos = 0;
  while (leidos < kMaxFicheroResultado && lector.siguiente(kMaxLineaResultado, &pieza)) {
    leidos += pieza.size();
    for (char& c : pieza) c = static_cast<char>(frame::tabla_oem_char[static_cast<unsigned char>(c)]);
    std::erase(pieza, '\0');
    texto += db::dobla_comillas(pieza);
  }
  return texto;
}

// The tail of a detail insert, from the text of envio to the end.
std::string cola_detalle(const std::string& envio, const std::string& resul) {
  return envio + "', '" + resul + "')";
}

// The contents of both result files of the message's directory (envio
// first); a missing file is announced and named in its place, and makes
// the attempt a failure.
std::array<std::string, 2> lee_resultados(std::string& estado) {
  std::array<std::string, 2> textos;
  int n = 0;
  for (const char* nombre : {kEnvio, kResul}) {
    std::string ruta = platform::JoinPath(directorio_mensaje(), nombre);
    std::optional<std::string> texto = lee_resultado(ruta);
    if (!texto) {
      frame::consola("Imposible abrir: %s\n", ruta.c_str());
      estado = "ERROR";
      texto = db::dobla_comillas("Imposible abrir: " + ruta);
    }
    textos[n++] = std::move(*texto);
  }
  return textos;
}

// What each argument of the mailer is, for a reason that names it.
std::string que_argumento(const std::vector<std::string>& argv, size_t i) {
  static const std::pair<const char*, const char*> kOpciones[] = {
      {"-from", "El remitente"},        {"-to", "La direccion de destino"},
      {"-subject", "El asunto"},        {"-descri", "La ruta del cuerpo"},
      {"-attach", "La ruta de un adjunto"}, {"-cco", "La copia oculta"}};
  if (i == 0) return "La ruta del mailer";
  for (const auto& [opcion, nombre] : kOpciones) {
    if (argv[i - 1] == opcion) return nombre;
  }
  return "La opcion " + argv[i];
}

void inserta_detalle(const std::string& cabeza, const std::string& resultados) {
  db::sentencia = cabeza + resultados;
  int rc = db::ejecuta_sentencia(db::dbproc2, /*cancela_antes=*/false);
  traza("Ejecuta: rc=%d [%s]\n", rc, db::sentencia.c_str());
}

std::string q(const std::string& valor) { return db::dobla_comillas(valor); }

// The head of a detail insert, up to the quote that opens envio.
std::string cabeza_detalle(const DetalleCampana& d, const std::string& destino,
                           const std::string& hora, const std::string& estado) {
  std::string idlogmail = db::literal_numerico(d.id_logmail) ? d.id_logmail : "NULL";
  return strprintf("insert into xm_logmaildeta (web, empresa, idlogmail, idconta, email, fecha, "
                   "hora, estado, envio, resul) values ('%s', '%s', %s, %ld, '%s', '%s', '%s', "
                   "'%s', '",
                   q(d.web).c_str(), q(d.empresa).c_str(), idlogmail.c_str(), d.idconta,
                   q(destino).c_str(), q(d.fecha).c_str(), hora.c_str(), estado.c_str());
}

std::string cabeza_detalle(const DetalleMail& d, const std::string& destino,
                           const std::string& hora, const std::string& estado) {
  std::string identi = db::literal_numerico(d.identi) ? d.identi : "NULL";
  return strprintf("insert into xm_maildeta (identimail, web, email, fecha, hora, estado, envio, "
                   "resul) values (%s, '%s', '%s', '%s', '%s', '%s', '",
                   identi.c_str(), q(d.web).c_str(), q(destino).c_str(), q(d.fecha).c_str(),
                   hora.c_str(), estado.c_str());
}

EnCurso en_curso(const DetalleCampana& d) {
  if (d.campana.empty()) return {};
  return {kCursoContacto, d.campana, d.id_logmail, d.idconta, d.fallo};
}

EnCurso en_curso(const DetalleMail& d) {
  return {kCursoMail, d.identi, "", 0, d.fallo, d.firma};
}

std::string cabeza(const Detalle& d, const std::string& destino, const std::string& hora,
                   const std::string& estado) {
  return std::visit([&](const auto& x) { return cabeza_detalle(x, destino, hora, estado); }, d);
}

EnCurso en_curso(const Detalle& d) {
  return std::visit([](const auto& x) { return en_curso(x); }, d);
}

// What the detail row's resul says after more than one attempt.
std::string con_intentos(std::string resul, int intentos, const std::string& nota) {
  if (intentos <= 1 && nota.empty()) return resul;
  if (!resul.empty() && resul.back() != '\n') resul += "\n";
  if (intentos > 1) resul += strprintf("Intentos: %d\n", intentos);
  if (!nota.empty()) resul += db::dobla_comillas(nota) + "\n";
  return resul;
}

std::string envia(const Mensaje& m, const Detalle& d, Variante v, std::string* hora_fin,
                  bool* rechazado) {
  // Once the message is recorded as being sent it goes out whatever comes:
  // a stop asked for until then ends the service here, with the message
  // left as it was, for the next run to send.
  platform::env().StopIfAsked();
  bool sin_mailer = false;
  LineaMailer linea = linea_mailer(m, v);
  if (std::optional<std::string> estado = antes_del_mailer(m, d, v, linea, hora_fin, &sin_mailer)) {
    if (rechazado) *rechazado = true;
    return *estado;
  }
  int rc = ejecuta_mailer(linea.argv);
  std::string estado = tras_el_mailer(m, d, linea, rc, 1, "", hora_fin);
  if (rechazado) *rechazado = false;
  return estado;
}

template <typename D>
void sin_envio(const std::string& destino, const D& d, const std::string& texto) {
  inserta_detalle(
      cabeza_detalle(d, destino, frame::texto_hora(platform::env().Now()), "ERROR"),
      cola_detalle("", db::dobla_comillas(texto)));
}

}  // namespace

LineaMailer linea_mailer(const Mensaje& m, Variante v) {
  LineaMailer l;
  std::string programa = platform::JoinPath(frame::settings().base, "basico/dizuvorodar");
  l.argv.push_back(programa);
  std::string opcion_from;
  if (!m.remitente.empty()) {
    opcion_from = "-from " + m.remitente;
    l.argv.insert(l.argv.end(), {"-from", m.remitente});
  }
  l.argv.insert(l.argv.end(), {"-to", m.destino, "-subject", m.asunto, "-descri", m.cuerpo});
  std::string opciones_adjunto;
  for (int j = 0; j < kMaxAdjuntos; ++j) {
    const std::string& a = m.adjuntos[j];
    if (a == kSinAdjunto) continue;
    // Only a file written for this mail goes out: a raw name from the
    // database must never reach the mailer as a path. A campaign's empty
    // column still gives its empty option, which the mailer leaves out.
    bool adjunta = m.escritos[j] || (v == Variante::kCampana && a.empty());
    if (!adjunta) continue;
    opciones_adjunto += " -attach \"" + a + "\" ";
    l.argv.insert(l.argv.end(), {"-attach", a});
  }
  l.texto = programa + " " + opcion_from + " -to " + m.destino + " -subject \"" + m.asunto +
            "\" -descri \"" + m.cuerpo + "\" " + opciones_adjunto;
  if (v == Variante::kMail && !m.cco.empty()) {
    l.texto += " -cco " + m.cco;
    l.argv.insert(l.argv.end(), {"-cco", m.cco});
  }
  if (v == Variante::kCampana && !m.baja.empty()) {
    l.texto += " -baja \"" + m.baja + "\"";
    l.argv.insert(l.argv.end(), {"-baja", m.baja});
  }
  return l;
}

std::vector<platform::EnvOverride> entorno_mailer() {
  platform::Env& env = platform::env();
  std::string temp = frame::settings().stemp;
  if (temp.empty() || temp[0] != '/') temp = platform::JoinPath(env.CurrentDir(), temp);
  return {{"TEMP", temp}, {"TMP", std::nullopt}};
}

std::optional<std::string> antes_del_mailer(const Mensaje& m, const Detalle& d, Variante v,
                                            const LineaMailer& linea, std::string* hora_fin,
                                            bool* sin_mailer) {
  platform::Env& env = platform::env();
  EnCurso curso = en_curso(d);
  *sin_mailer = true;
  if (std::optional<std::string> motivo = motivo_sin_mailer(linea.argv)) {
    std::string hora = frame::texto_hora(env.Now());
    frame::consola("%s\n", motivo->c_str());
    frame::consola("Estado: %s\n", "ERROR");
    // A single mail that did not go out closes 'ERROR', after a kill too.
    if (v == Variante::kMail) curso.fallo = 1;
    std::string texto = db::dobla_comillas(*motivo);
    if (!anota_sin_envio(curso, [&] {
          inserta_detalle(cabeza(d, m.destino, hora, "ERROR"), cola_detalle(texto, texto));
        })) {
      return std::string();
    }
    if (hora_fin) *hora_fin = hora;
    return std::string("ERROR");
  }
  // A record left by an earlier message must never pass for this one's.
  for (const char* nombre : {kEnvio, kResul}) {
    env.DeleteFile(platform::JoinPath(directorio_mensaje(), nombre));
  }
  if (!anota_envio(curso)) return std::string();
  *sin_mailer = false;
  return std::nullopt;
}

std::string tras_el_mailer(const Mensaje& m, const Detalle& d, const LineaMailer& linea, int rc,
                           int intentos, const std::string& nota, std::string* hora_fin) {
  std::string estado = rc == 0 ? "OK" : "ERROR";
  std::string hora = frame::texto_hora(platform::env().Now());
  std::array<std::string, 2> textos = lee_resultados(estado);
  // Only now is the outcome known: a result file missing makes it ERROR.
  frame::consola("Estado: %s\n", estado.c_str());
  traza("Ejecuta: rc=%d [%s]\n", rc, linea.texto.c_str());
  anota_resultado(en_curso(d), estado, [&] {
    inserta_detalle(cabeza(d, m.destino, hora, estado),
                    cola_detalle(textos[0], con_intentos(textos[1], intentos, nota)));
  });
  if (hora_fin) *hora_fin = hora;
  return estado;
}

void aplaza_envio(const Detalle& d) { anota_aplazado(en_curso(d)); }

bool vuelve_a_anotar(const Detalle& d) { return anota_envio(en_curso(d)); }

int ejecuta_mailer(const std::vector<std::string>& argv) {
  return platform::env().RunArgv(argv, entorno_mailer());
}

std::optional<std::string> motivo_sin_mailer(const std::vector<std::string>& argv) {
  // The system would refuse the start, and the message would fail with no
  // more than a missing result file to tell why.
  for (size_t i = 0; i < argv.size(); ++i) {
    if (argv[i].size() + 1 <= platform::kMaxArgStrlen) continue;
    return strprintf("%s ocupa %zu bytes y un argumento del mailer admite %zu como mucho: el "
                     "mensaje no se envia",
                     que_argumento(argv, i).c_str(), argv[i].size(),
                     platform::kMaxArgStrlen - 1);
  }
  if (!platform::env().ArgvFits(argv, entorno_mailer())) {
    return std::string("Los argumentos del mailer con su entorno superan lo que el sistema "
                       "admite: el mensaje no se envia");
  }
  return std::nullopt;
}

std::string envia_mensaje(const Mensaje& m, const DetalleCampana& d, std::string* hora_fin,
                          bool* rechazado) {
  return envia(m, Detalle(d), Variante::kCampana, hora_fin, rechazado);
}

std::string envia_mensaje(const Mensaje& m, const DetalleMail& d, std::string* hora_fin,
                          bool* rechazado) {
  return envia(m, Detalle(d), Variante::kMail, hora_fin, rechazado);
}

void inserta_detalle_interrumpido(const std::string& destino, const DetalleCampana& d) {
  sin_envio(destino, d, kInterrumpido);
}

void inserta_detalle_interrumpido(const std::string& destino, const DetalleMail& d) {
  sin_envio(destino, d, kInterrumpido);
}

void inserta_detalle_rechazado(const std::string& destino, const DetalleCampana& d,
                               const std::string& motivo) {
  sin_envio(destino.substr(0, kMaxEmailDetalle), d, motivo);
}

void inserta_detalle_rechazado(const std::string& destino, const DetalleMail& d,
                               const std::string& motivo) {
  sin_envio(destino.substr(0, kMaxEmailDetalle), d, motivo);
}

void limpia_temporales(const Adjuntos& adjuntos, const AdjuntosEscritos& escritos, Variante v) {
  platform::Env& env = platform::env();
  const char* silencio = v == Variante::kMail ? " 2> NUL" : "";
  for (int j = 0; j < kMaxAdjuntos; ++j) {
    if (!escritos[j]) continue;
    int rc = env.DeleteFile(adjuntos[j]);
    traza("Ejecuta: rc=%d [del %s%s]\n", rc, adjuntos[j].c_str(), silencio);
  }
  for (const char* patron : {"cuerpo_*.htm", "mail_*.*"}) {
    std::string ruta = platform::JoinPath(directorio_mensaje(), patron);
    int rc = env.DeleteMatching(ruta);
    traza("Ejecuta: rc=%d [del %s%s]\n", rc, ruta.c_str(), silencio);
  }
}

}  // namespace qel::mail
