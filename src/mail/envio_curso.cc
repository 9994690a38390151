#include "mail/envio_curso.h"

#include "db/conexion.h"
#include "db/consulta.h"
#include "frame/consola.h"
#include "frame/registro.h"
#include "frame/texto.h"
#include "mail/sentencias.h"

namespace qel::mail {
namespace {

using frame::strprintf;

// One text for both engines: the embedded one takes the server's types.
constexpr char kCreaTabla[] =
    "create table xq_envio_curso (tipo char(1) not null, idenvio numeric(18,0) not null, "
    "idconta numeric(18,0) not null, idlogmail numeric(18,0) null, estado varchar(10) not "
    "null, fallo int not null, primary key (tipo, idenvio, idconta))";
constexpr char kBuscaTabla[] =
    "select name from sysobjects (nolock) where name = 'xq_envio_curso' and type = 'U'";
constexpr char kEnviando[] = "Enviando";

// Positions of the bookkeeping queries.
constexpr size_t kColTipo = 0;
constexpr size_t kColIdconta = 1;
constexpr size_t kColIdlogmail = 2;
constexpr size_t kColEstado = 3;
constexpr size_t kColFallo = 4;
constexpr size_t kColIdenvio = 1;

bool g_activo = false;
// A transaction of ours is open on dbproc2: outcomes written and not yet
// committed.
bool g_pendiente = false;

bool existe_tabla() {
  db::dbcancel(db::dbproc);
  db::sentencia = kBuscaTabla;
  int rc = db::ejecuta_sentencia(db::dbproc, /*cancela_antes=*/false);
  frame::traza("Ejecuta: rc=%d [%s]\n", rc, db::sentencia.c_str());
  if (rc != db::kSucceed) return false;
  int fila = db::dbnextrow(db::dbproc);
  db::dbcancel(db::dbproc);
  return fila != db::kFail && fila != db::kNoMoreRows;
}

std::string numero_o_null(const std::string& clave) {
  return db::literal_numerico(clave) ? clave : "NULL";
}

void inserta(char tipo, const std::string& idenvio, long idconta, const std::string& idlogmail,
             int fallo) {
  ejecuta(strprintf("insert into xq_envio_curso (tipo, idenvio, idconta, idlogmail, estado, "
                    "fallo) values ('%c', %s, %ld, %s, '%s', %d)",
                    tipo, idenvio.c_str(), idconta, numero_o_null(idlogmail).c_str(), kEnviando,
                    fallo));
}

// Statements that stand or fall together: a run that ends inside leaves
// none of them, the server (or the engine's journal) takes them back.
void abre() {
  if (g_pendiente) return;
  ejecuta("begin transaction");
  g_pendiente = true;
}

void confirma() {
  if (!g_pendiente) return;
  ejecuta("commit transaction");
  g_pendiente = false;
}

void en_transaccion(const std::function<void()>& cuerpo) {
  abre();
  cuerpo();
  confirma();
}

bool registrado(const EnCurso& e) {
  return g_activo && e.tipo != 0 && db::literal_numerico(e.idenvio);
}

Tratado lee_tratado() {
  Tratado t;
  t.desconocido = columna(kColEstado) == kEnviando;
  t.fallo = frame::valor_decimal(columna(kColFallo)) != 0 ? 1 : 0;
  t.idlogmail = columna(kColIdlogmail);
  return t;
}

}  // namespace

bool prepara_envio_curso() {
  g_activo = existe_tabla();
  if (g_activo) return true;
  {
    // A refusal (no permission, a name already taken) is no reason to stop
    // sending mail.
    db::ToleraMensajes tolera;
    db::dbcancel(db::dbproc);
    db::sentencia = kCreaTabla;
    int rc = db::ejecuta_sentencia(db::dbproc, /*cancela_antes=*/false);
    frame::traza("Ejecuta: rc=%d [%s]\n", rc, db::sentencia.c_str());
    db::dbcancel(db::dbproc);
  }
  g_activo = existe_tabla();
  if (g_activo) {
    frame::consola("Creada la tabla %s\n", kTablaCurso);
  } else {
    std::string aviso = strprintf("No se puede crear la tabla %s: los envios interrumpidos no "
                                  "se reanudaran",
                                  kTablaCurso);
    frame::consola("%s\n", aviso.c_str());
    frame::graba_log(aviso);
  }
  return g_activo;
}

bool envio_curso_activo() { return g_activo; }

// Nothing of ours is left uncommitted while a mailer runs.
void anota_envio(const EnCurso& e) {
  if (registrado(e)) inserta(e.tipo, e.idenvio, e.idconta, e.idlogmail, e.fallo);
  confirma();
}

void anota_resultado(const EnCurso& e, const std::string& estado,
                     const std::function<void()>& detalle) {
  if (!registrado(e)) return detalle();
  abre();
  detalle();
  ejecuta(strprintf("update xq_envio_curso set estado = '%s' where tipo = '%c' and idenvio = %s "
                    "and idconta = %ld",
                    db::dobla_comillas(estado).c_str(), e.tipo, e.idenvio.c_str(), e.idconta));
  // At once, with its detail row: a run that ends from here on leaves the
  // message known as sent, never as of unknown fate.
  confirma();
}

void anota_sin_envio(const EnCurso& e, const std::function<void()>& detalle) {
  if (!registrado(e)) return detalle();
  abre();
  inserta(e.tipo, e.idenvio, e.idconta, e.idlogmail, e.fallo);
  anota_resultado(e, "ERROR", detalle);
}

void cierra_en_curso(char tipo, const std::string& idenvio, const std::string& sql,
                     const std::function<void()>& antes) {
  if (!g_activo || !db::literal_numerico(idenvio)) {
    if (antes) antes();
    ejecuta(sql);
    return confirma();
  }
  const char* tipos = tipo == kCursoCampana ? "'E', 'C'" : "'M'";
  en_transaccion([&] {
    if (antes) antes();
    ejecuta(sql);
    ejecuta(strprintf("delete from xq_envio_curso where tipo in (%s) and idenvio = %s", tipos,
                      idenvio.c_str()));
  });
}

CursoCampana lee_curso_campana(const std::string& identi) {
  CursoCampana c;
  if (!g_activo || !db::literal_numerico(identi)) return c;
  if (ejecuta(strprintf("select tipo, idconta, idlogmail, estado, fallo from xq_envio_curso "
                        "where tipo in ('E', 'C') and idenvio = %s",
                        identi.c_str())) != db::kSucceed) {
    return c;
  }
  db::recorre_filas(db::dbproc2, [&] {
    c.hay = true;
    if (columna(kColTipo) == std::string(1, kCursoCampana)) {
      c.idlogmail_anterior = columna(kColIdlogmail);
      return;
    }
    Tratado t = lee_tratado();
    ++c.nenvios;
    if (!t.desconocido && columna(kColEstado) == "OK") {
      ++c.nok;
    } else {
      ++c.nbad;
    }
    c.contactos[frame::valor_decimal(columna(kColIdconta))] = std::move(t);
  });
  return c;
}

void abre_curso_campana(const std::string& identi, const std::string& idlogmail,
                        const CursoCampana& anterior) {
  if (!g_activo || !db::literal_numerico(identi)) return;
  if (!anterior.hay) return inserta(kCursoCampana, identi, 0, idlogmail, 0);
  en_transaccion([&] {
    const std::string& previo = anterior.idlogmail_anterior;
    if (db::literal_numerico(previo) && db::literal_numerico(idlogmail) && previo != idlogmail) {
      ejecuta(strprintf("update xm_logmail set situacion='Interrumpido; continua en %s' where "
                        "identi = %s",
                        idlogmail.c_str(), previo.c_str()));
    }
    ejecuta(strprintf("delete from xq_envio_curso where tipo = 'E' and idenvio = %s",
                      identi.c_str()));
    inserta(kCursoCampana, identi, 0, idlogmail, 0);
  });
}

std::unordered_map<long, Tratado> lee_curso_mails() {
  std::unordered_map<long, Tratado> mails;
  if (!g_activo) return mails;
  if (ejecuta("select tipo, idenvio, idlogmail, estado, fallo from xq_envio_curso where tipo = "
              "'M'") != db::kSucceed) {
    return mails;
  }
  db::recorre_filas(db::dbproc2, [&] {
    mails[frame::valor_decimal(columna(kColIdenvio))] = lee_tratado();
  });
  return mails;
}

}  // namespace qel::mail
