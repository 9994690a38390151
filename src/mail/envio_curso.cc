#include "mail/envio_curso.h"

#include <cstdint>

#include "db/conexion.h"
#include "db/consulta.h"
#include "frame/consola.h"
#include "frame/registro.h"
#include "frame/texto.h"
#include "mail/reclamos.h"
#include "mail/sentencias.h"

namespace qel::mail {
namespace {

using frame::strprintf;

// One text for both engines: the embedded one takes the server's types.
constexpr char kCreaTabla[] =
    "create table xq_envio_curso (tipo char(1) not null, idenvio numeric(18,0) not null, "
    "idconta numeric(18,0) not null, idlogmail numeric(18,0) null, estado varchar(10) not "
    "null, fallo int not null, firma varchar(16) null, primary key (tipo, idenvio, idconta))";
// A table made by a version that kept no signature gets the column; its
// rows keep theirs empty. Both engines take the same text.
constexpr char kBuscaFirma[] = "select firma from xq_envio_curso where 1 = 0";
constexpr char kAnadeFirma[] = "alter table xq_envio_curso add firma varchar(16) null";
// The rows of campaigns and mails that are gone or no longer pending.
constexpr char kQuitaCampanas[] =
    "delete from xq_envio_curso where tipo in ('E', 'C') and not exists (select identi from "
    "xm_envios where xm_envios.identi = xq_envio_curso.idenvio and xm_envios.estado = "
    "'Pendiente')";
constexpr char kQuitaMails[] =
    "delete from xq_envio_curso where tipo = 'M' and not exists (select identi from xm_mail "
    "where xm_mail.identi = xq_envio_curso.idenvio and xm_mail.estado = 'Pendiente')";
constexpr char kEnviando[] = "Enviando";

// Positions of the bookkeeping queries.
constexpr size_t kColTipo = 0;
constexpr size_t kColIdconta = 1;
constexpr size_t kColIdlogmail = 2;
constexpr size_t kColEstado = 3;
constexpr size_t kColFallo = 4;
constexpr size_t kColFirma = 5;
constexpr size_t kColIdenvio = 1;

bool g_activo = false;
// A transaction of ours is open on dbproc2: outcomes written and not yet
// committed.
bool g_pendiente = false;

bool tiene_firma() { return al_inicio_tolerado(kBuscaFirma) == db::kSucceed; }

std::string numero_o_null(const std::string& clave) {
  return db::literal_numerico(clave) ? clave : "NULL";
}

std::string texto_o_null(const std::string& texto) {
  return texto.empty() ? "NULL" : "'" + db::dobla_comillas(texto) + "'";
}

// The claim under which a message of this kind is sent.
char tipo_reclamo(char tipo) { return tipo == kCursoMail ? kCursoMail : kCursoCampana; }

// False when the row was not written: a message's row is written only while
// this service holds the claim of its campaign or mail (and only once), so
// a service whose work another one took over never sends a message of it.
bool inserta(char tipo, const std::string& idenvio, long idconta, const std::string& idlogmail,
             int fallo, const char* estado, const std::string& firma) {
  std::string valores = strprintf("'%c', %s, %ld, %s, '%s', %d, %s", tipo, idenvio.c_str(),
                                  idconta, numero_o_null(idlogmail).c_str(), estado, fallo,
                                  texto_o_null(firma).c_str());
  const char* columnas =
      "insert into xq_envio_curso (tipo, idenvio, idconta, idlogmail, estado, fallo, firma) ";
  if (tipo == kCursoCampana || !reclamos_activos()) {
    ejecuta(strprintf("%svalues (%s)", columnas, valores.c_str()));
    return true;
  }
  {
    db::ToleraMensajes tolera;
    ejecuta(strprintf("%sselect %s where %s", columnas, valores.c_str(),
                      reclamos().condicion_titular(tipo_reclamo(tipo), idenvio).c_str()));
  }
  if (db::dbcount(db::dbproc2) == 1) return true;
  std::string aviso = strprintf("%s %s ya no es de este servicio: no se envia mas de ello",
                                tipo == kCursoMail ? "Mail" : "Campana", idenvio.c_str());
  frame::consola("%s\n", aviso.c_str());
  frame::graba_log(aviso);
  reclamos().olvida(tipo_reclamo(tipo), idenvio);
  return false;
}

void sin_registro_en_curso(const char* motivo) {
  std::string aviso = strprintf("No se puede %s la tabla %s: los envios interrumpidos no se "
                                "reanudaran",
                                motivo, kTablaCurso);
  frame::consola("%s\n", aviso.c_str());
  frame::graba_log(aviso);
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

void deshace() {
  if (!g_pendiente) return;
  ejecuta("rollback transaction");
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
  g_activo = asegura_tabla(kTablaCurso, kCreaTabla);
  if (!g_activo) {
    sin_registro_en_curso("crear");
    return false;
  }
  if (!tiene_firma()) {
    al_inicio_tolerado(kAnadeFirma);
    if (!tiene_firma()) {
      // Without signatures a new campaign under an old key could be taken
      // for the one an earlier run left, and lose its first recipients.
      g_activo = false;
      sin_registro_en_curso("actualizar");
      return false;
    }
    frame::consola("Actualizada la tabla %s (columna firma)\n", kTablaCurso);
  }
  return true;
}

void quita_envios_cerrados() {
  if (!g_activo) return;
  // A site without one of the queues still sends from the other.
  al_inicio_tolerado(kQuitaCampanas);
  al_inicio_tolerado(kQuitaMails);
}

std::string firma_de(std::initializer_list<std::string_view> valores) {
  // FNV-1a over each value preceded by its length, so that no two lists of
  // values give the same bytes.
  constexpr uint64_t kBase = 14695981039346656037ULL;
  constexpr uint64_t kPrimo = 1099511628211ULL;
  uint64_t h = kBase;
  auto mezcla = [&h](std::string_view bytes) {
    for (unsigned char c : bytes) {
      h ^= c;
      h *= kPrimo;
    }
  };
  for (std::string_view v : valores) {
    mezcla(std::to_string(v.size()) + ":");
    mezcla(v);
  }
  return strprintf("%016llx", static_cast<unsigned long long>(h));
}

bool envio_curso_activo() { return g_activo; }

// Nothing of ours is left uncommitted while a mailer runs.
bool anota_envio(const EnCurso& e) {
  bool anotado =
      !registrado(e) || inserta(e.tipo, e.idenvio, e.idconta, e.idlogmail, e.fallo, kEnviando,
                                e.firma);
  confirma();
  return anotado;
}

bool anota_sin_envio(const EnCurso& e, const std::function<void()>& detalle) {
  if (!registrado(e)) {
    detalle();
    return true;
  }
  abre();
  if (!inserta(e.tipo, e.idenvio, e.idconta, e.idlogmail, e.fallo, "ERROR", e.firma)) {
    deshace();
    return false;
  }
  detalle();
  confirma();
  return true;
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

void anota_aplazado(const EnCurso& e) {
  if (!registrado(e)) return;
  ejecuta(strprintf("delete from xq_envio_curso where tipo = '%c' and idenvio = %s and idconta = "
                    "%ld",
                    e.tipo, e.idenvio.c_str(), e.idconta));
  confirma();
}

bool cierra_en_curso(char tipo, const std::string& idenvio, const std::string& sql,
                     const std::function<void()>& antes) {
  bool numerica = db::literal_numerico(idenvio);
  abre();
  if (reclamos_activos() && numerica) {
    // Only the holder closes: a service whose work another one took over
    // leaves the closing to it. The claim goes with the closing.
    ejecuta(reclamos().sql_suelta(tipo, idenvio));
    bool nuestro = db::dbcount(db::dbproc2) == 1;
    reclamos().olvida(tipo, idenvio);
    if (!nuestro) {
      deshace();
      std::string aviso = strprintf("%s %s ya no es de este servicio: no lo cierra",
                                    tipo == kCursoMail ? "Mail" : "Campana", idenvio.c_str());
      frame::consola("%s\n", aviso.c_str());
      frame::graba_log(aviso);
      return false;
    }
  }
  if (antes) antes();
  ejecuta(sql);
  if (g_activo && numerica) {
    const char* tipos = tipo == kCursoCampana ? "'E', 'C'" : "'M'";
    ejecuta(strprintf("delete from xq_envio_curso where tipo in (%s) and idenvio = %s", tipos,
                      idenvio.c_str()));
  }
  confirma();
  return true;
}

CursoCampana lee_curso_campana(const std::string& identi, const std::string& firma) {
  CursoCampana c;
  if (!g_activo || !db::literal_numerico(identi)) return c;
  if (ejecuta(strprintf("select tipo, idconta, idlogmail, estado, fallo, firma from "
                        "xq_envio_curso where tipo in ('E', 'C') and idenvio = %s",
                        identi.c_str())) != db::kSucceed) {
    return c;
  }
  std::string firma_anterior;
  db::recorre_filas(db::dbproc2, [&] {
    c.hay = true;
    if (columna(kColTipo) == std::string(1, kCursoCampana)) {
      c.idlogmail_anterior = columna(kColIdlogmail);
      firma_anterior = columna(kColFirma);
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
  if (c.hay && !firma_anterior.empty() && firma_anterior != firma) {
    std::string aviso = strprintf("Campana %s: lo que dejo una ejecucion interrumpida era de otra "
                                  "campana con el mismo identi, se envia entera",
                                  identi.c_str());
    frame::consola("%s\n", aviso.c_str());
    frame::graba_log(aviso);
    ejecuta(strprintf("delete from xq_envio_curso where tipo in ('E', 'C') and idenvio = %s",
                      identi.c_str()));
    return CursoCampana{};
  }
  return c;
}

void abre_curso_campana(const std::string& identi, const std::string& idlogmail,
                        const std::string& firma, const CursoCampana& anterior) {
  if (!g_activo || !db::literal_numerico(identi)) return;
  if (!anterior.hay) {
    inserta(kCursoCampana, identi, 0, idlogmail, 0, kEnviando, firma);
    return;
  }
  en_transaccion([&] {
    const std::string& previo = anterior.idlogmail_anterior;
    if (db::literal_numerico(previo) && db::literal_numerico(idlogmail) && previo != idlogmail) {
      ejecuta(strprintf("update xm_logmail set situacion='Interrumpido; continua en %s' where "
                        "identi = %s",
                        idlogmail.c_str(), previo.c_str()));
    }
    ejecuta(strprintf("delete from xq_envio_curso where tipo = 'E' and idenvio = %s",
                      identi.c_str()));
    inserta(kCursoCampana, identi, 0, idlogmail, 0, kEnviando, firma);
  });
}

std::unordered_map<long, CursoMail> lee_curso_mails() {
  std::unordered_map<long, CursoMail> mails;
  if (!g_activo) return mails;
  if (ejecuta("select tipo, idenvio, idlogmail, estado, fallo, firma from xq_envio_curso where "
              "tipo = 'M'") != db::kSucceed) {
    return mails;
  }
  db::recorre_filas(db::dbproc2, [&] {
    mails[frame::valor_decimal(columna(kColIdenvio))] = {lee_tratado(), columna(kColFirma)};
  });
  return mails;
}

void descarta_curso_mail(const std::string& identi) {
  if (!g_activo || !db::literal_numerico(identi)) return;
  ejecuta(strprintf("delete from xq_envio_curso where tipo = 'M' and idenvio = %s",
                    identi.c_str()));
}

}  // namespace qel::mail
