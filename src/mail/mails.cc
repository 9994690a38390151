#include "mail/mails.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "db/conexion.h"
#include "db/consulta.h"
#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/registro.h"
#include "frame/texto.h"
#include "mail/campos.h"
#include "mail/despacho.h"
#include "mail/envio.h"
#include "mail/envio_curso.h"
#include "mail/extraccion.h"
#include "mail/reclamos.h"
#include "mail/sentencias.h"
#include "platform/env.h"

namespace qel::mail {
namespace {

using frame::strprintf;
using frame::traza;

// Columns of the queue's query, in its order.
enum Columna : size_t {
  kIdenti,
  kWeb,
  kMailDe,
  kMailPara,
  kMailCco,
  kAsunto,
  kCuerpo,
  kAdjunto1,
  kEstado = kAdjunto1 + kMaxAdjuntos,
  kCampos,
  kValores,
  kUltimaColumna = kValores,
};

constexpr char kSeparador = '~';

struct Mail {
  std::string identi, web, mail_de, mail_para, mail_cco, asunto, cuerpo, campos, valores;
  Adjuntos adjuntos;
  AdjuntosEscritos escritos{};
  std::string fecha;
  std::string firma;  // what tells it from another mail under its key
};

const char* c_str(const std::string& s) { return s.c_str(); }
std::string q(const std::string& s) { return db::dobla_comillas(s); }

Mail lee_mail() {
  Mail m;
  m.identi = columna(kIdenti);
  m.web = columna(kWeb);
  m.mail_de = columna(kMailDe);
  m.mail_para = columna(kMailPara);
  m.mail_cco = columna(kMailCco);
  m.asunto = columna(kAsunto);
  m.cuerpo = columna(kCuerpo);
  for (int j = 0; j < kMaxAdjuntos; ++j) m.adjuntos[j] = columna(kAdjunto1 + static_cast<size_t>(j));
  m.campos = columna(kCampos);
  m.valores = columna(kValores);
  m.firma = firma_de({m.web, m.mail_de, m.mail_para, m.mail_cco, m.asunto, m.cuerpo});
  return m;
}

bool fila_con_nul() {
  for (size_t i = 0; i <= kUltimaColumna && i < static_cast<size_t>(db::num_columnas); ++i) {
    if (db::tiene_nulo(columna(i))) return true;
  }
  return false;
}

// The field table from the mail's names and values: every "~" of `campos`
// starts one more name, and each name takes the next value of `valores`
// (empty once they run out).
void carga_campos(const Mail& m) {
  size_t pos_campo = 0, pos_valor = 0;
  bool quedan_valores = true;
  int n = 0;
  for (bool mas = true; mas; ++n) {
    size_t fin = m.campos.find(kSeparador, pos_campo);
    mas = fin != std::string::npos;
    std::string nombre = m.campos.substr(pos_campo, mas ? fin - pos_campo : std::string::npos);
    pos_campo = fin + 1;
    std::string valor;
    if (quedan_valores) {
      size_t fin_valor = m.valores.find(kSeparador, pos_valor);
      valor = m.valores.substr(pos_valor, fin_valor == std::string::npos ? std::string::npos
                                                                         : fin_valor - pos_valor);
      quedan_valores = fin_valor != std::string::npos;
      pos_valor = fin_valor + 1;
    }
    if (n >= kMaxCampos) {
      // The table holds no more: the rest of the names stay as they stand.
      frame::graba_log(strprintf("Mail %s: mas de %d campos, [%s] y los siguientes no se "
                                 "sustituyen",
                                 c_str(m.identi), kMaxCampos, c_str(nombre)));
      break;
    }
    frame::consola("Valores %d [%s] - [%s]\n", n, c_str(nombre), c_str(valor));
    campos_adicionales[static_cast<size_t>(n)] = {std::move(nombre), std::move(valor)};
  }
  ultimo_campo = n - 1;
}

// The body record of the mail: its key, or empty (with the reason written
// into the mail's xm_maillog row) when it is missing or has no first text.
std::string busca_cuerpo(const Mail& m) {
  ejecuta(strprintf("select identi, web, nombre, descripcion, SIZE1 from xm_cuerpo (nolock) "
                    "where web = '%s' and nombre = '%s'",
                    c_str(q(m.web)), c_str(q(m.cuerpo))));
  bool hay = lee_fila();
  if (hay) carga_fila();
  db::dbcancel(db::dbproc2);
  if (!hay || !db::literal_numerico(columna(0))) {
    ejecuta(strprintf("update xm_maillog set situacion='Cuerpo asociado %s no existe', "
                      "estado='ERROR' where identi = %s",
                      c_str(q(m.cuerpo)), c_str(m.identi)));
    return {};
  }
  std::string id_cuerpo = columna(0);
  if (frame::valor_decimal(columna(4)) == 0) {
    ejecuta(strprintf("update xm_maillog set situacion='Cuerpo asociado %s con texto "
                      "CASTELLANO no definido', estado = 'ERROR' where identi = %s",
                      c_str(q(m.cuerpo)), c_str(m.identi)));
    return {};
  }
  return id_cuerpo;
}

void cierra(const Mail& m, bool ok, const std::string& hora_fin,
            const std::function<void()>& antes = {}) {
  cierra_en_curso(kCursoMail, m.identi,
                  strprintf("update xm_mail set estado='%s', fecha = '%s', hora='%s' where "
                            "identi = %s",
                            ok ? "Ok" : "ERROR", c_str(q(m.fecha)), c_str(q(hora_fin)),
                            c_str(m.identi)),
                  antes);
}

// A mail that an earlier run handed to the mailer but did not close is
// never sent again: it is closed as that run would have closed it, or
// 'ERROR' with a detail row saying so when its fate is unknown.
void reanuda_mail(const Mail& m, const Tratado& t) {
  std::string hora = frame::texto_hora(platform::env().Now());
  std::string aviso =
      strprintf(t.desconocido ? "Mail %s interrumpido con estado desconocido: no se envia de "
                                "nuevo"
                              : "Mail %s ya enviado por una ejecucion interrumpida: no se envia "
                                "de nuevo",
                c_str(m.identi));
  frame::consola("%s\n", aviso.c_str());
  frame::graba_log(aviso);
  if (!t.desconocido) return cierra(m, t.fallo == 0, hora);
  cierra(m, false, hora, [&] {
    inserta_detalle_interrumpido(m.mail_para, DetalleMail{m.identi, m.web, m.fecha, 1});
  });
}

void envia_mail(Mail& m, Despacho* despacho) {
  frame::consola("------------------------------\n");
  for (char& c : m.asunto) {
    c = static_cast<char>(frame::tabla_char_oem[static_cast<unsigned char>(c)]);
  }
  carga_campos(m);
  sustituye_asunto(m.asunto, ultimo_campo, Etiqueta::kMail);

  std::string id_cuerpo = busca_cuerpo(m);
  // Its body and attachments go to a directory of the mail's own.
  if (despacho && !despacho->espera_hueco()) return;
  // Once the body is known to be missing, that stays the recorded reason.
  RegistroFallo fallo = RegistroFallo::Maillog(m.identi);
  fichero_cuerpo = ruta_cuerpo(1);
  const Adjuntos nombres = m.adjuntos;  // cargar_tmp turns them into paths
  std::string fallo_adjunto;
  if (id_cuerpo.empty()) {
    fallo = RegistroFallo{};
    // No body file of an earlier run may go out as this mail's.
    platform::env().DeleteFile(fichero_cuerpo);
  } else {
    cargar_tmp(m.web, std::nullopt, id_cuerpo, fallo, m.adjuntos, &m.escritos, &fallo_adjunto);
    traza("Tras cargar_tmp adjuntos (%s|%s|%s)\n", c_str(m.adjuntos[0]), c_str(m.adjuntos[1]),
          c_str(m.adjuntos[2]));
  }
  // A notice without the document it announces is worse than none: a mail
  // with an attachment that was not written for it does not go out, and
  // its detail row says which.
  for (int j = 0; j < kMaxAdjuntos; ++j) {
    const std::string& a = nombres[j];
    if (a.empty() || a == kSinAdjunto || m.escritos[j]) continue;
    std::string motivo =
        fallo_adjunto.empty() ? "Error. Adjunto " + a + " no cargado" : fallo_adjunto;
    frame::consola("Mail %s no enviado: %s\n", c_str(m.identi), c_str(motivo));
    cierra(m, false, frame::texto_hora(platform::env().Now()), [&] {
      inserta_detalle_rechazado(m.mail_para, DetalleMail{m.identi, m.web, m.fecha, 1, m.firma},
                                motivo);
    });
    return limpia_temporales(m.adjuntos, m.escritos, Variante::kMail);
  }
  int fallo_cuerpo = sustituye_campos(fichero_cuerpo, fallo, ultimo_campo);

  Mensaje mensaje;
  mensaje.remitente = m.mail_de;
  mensaje.destino = m.mail_para;
  mensaje.asunto = m.asunto;
  mensaje.cuerpo = fichero_cuerpo;
  mensaje.adjuntos = m.adjuntos;
  mensaje.escritos = m.escritos;
  mensaje.cco = m.mail_cco;
  std::string hora_fin;
  bool ok = fallo_cuerpo == 0;
  if (despacho) {
    // Closed when its outcome comes back, with the files written for it.
    despacho->envia(mensaje, DetalleMail{m.identi, m.web, m.fecha, ok ? 0 : 1, m.firma},
                    [m, ok](const std::string&, const std::string& fin, bool rechazado) {
                      cierra(m, ok && !rechazado, fin);
                      limpia_temporales(m.adjuntos, m.escritos, Variante::kMail);
                    });
    return;
  }
  bool rechazado = false;
  std::string estado = envia_mensaje(
      mensaje, DetalleMail{m.identi, m.web, m.fecha, ok ? 0 : 1, m.firma}, &hora_fin, &rechazado);
  // A mail that could not even be handed to the mailer did not go out; one
  // that another service took over is its to close.
  if (!estado.empty()) cierra(m, ok && !rechazado, hora_fin);
  limpia_temporales(m.adjuntos, m.escritos, Variante::kMail);
}

}  // namespace

void procesa_mails() {
  std::unordered_map<long, CursoMail> en_curso = lee_curso_mails();
  db::dbcancel(db::dbproc);
  db::sentencia =
      "select identi, web, mail_de, mail_para, mail_cco, asunto, cuerpo, adjunto1, adjunto2, "
      "adjunto3, estado, campos, valores from xm_mail (nolock) where estado = 'Pendiente' "
      "order by estado, identi";
  int rc = db::ejecuta_sentencia(db::dbproc, /*cancela_antes=*/false);
  traza("Ejecuta: rc=%d [%s]\n", rc, db::sentencia.c_str());
  if (rc != db::kSucceed) return;
  std::unique_ptr<Despacho> despacho;
  if (int conexiones = conexiones_mail(); conexiones > 0) {
    despacho = std::make_unique<Despacho>(conexiones, Variante::kMail);
  }
  db::recorre_filas(db::dbproc, [&en_curso, &despacho] {
    const std::string& identi = columna(kIdenti);
    if (!db::literal_numerico(identi)) {
      // Its closing update cannot be written: it is left alone.
      avisa_una_vez("xm_mail " + identi,
                    "Mail con identi no numerico [" + identi + "]: no se trata");
      return;
    }
    bool con_nul = fila_con_nul();
    Mail m = lee_mail();
    m.fecha = frame::texto_fecha_bd(platform::env().Now());
    // Another service's mail is left to it; one closed since the queue was
    // read is not sent again.
    if (!toma_pendiente(kCursoMail, m.identi, "xm_mail")) return;
    auto tratado = en_curso.find(frame::valor_decimal(m.identi));
    if (tratado != en_curso.end()) {
      const std::string& firma = tratado->second.firma;
      if (firma.empty() || firma == m.firma) return reanuda_mail(m, tratado->second.tratado);
      // The application gave the key of a mail an earlier run left to a new
      // one: that one is sent like any other.
      std::string aviso = "Mail " + m.identi + ": lo que dejo una ejecucion interrumpida era de "
                          "otro mail con el mismo identi, se envia";
      frame::consola("%s\n", aviso.c_str());
      frame::graba_log(aviso);
      descarta_curso_mail(m.identi);
    }
    if (con_nul) {
      // Such a value cannot go into a statement whole: nothing is sent.
      frame::consola("------------------------------\n");
      frame::graba_log("Mail " + m.identi + ": un valor contiene un caracter nulo");
      return cierra(m, false, frame::texto_hora(platform::env().Now()));
    }
    envia_mail(m, despacho.get());
  });
  if (despacho) despacho->termina();
}

}  // namespace qel::mail
