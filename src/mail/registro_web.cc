#include "mail/registro_web.h"

#include <optional>
#include <string>

#include "db/conexion.h"
#include "db/consulta.h"
#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/registro.h"
#include "frame/settings.h"
#include "frame/texto.h"
#include "mail/direccion.h"
#include "mail/envio.h"
#include "mail/reclamos.h"
#include "mail/sentencias.h"
#include "platform/env.h"

namespace qel::mail {
namespace {

using frame::strprintf;
using frame::traza;

// Positions of "select * from xw_registro_web".
constexpr size_t kRegIdenti = 0;
constexpr size_t kRegIdWeb = 1;
constexpr size_t kRegEmail = 2;
constexpr size_t kRegSolicitud = 3;
// The request's date and time within its text.
constexpr size_t kLargoFecha = 10;
constexpr size_t kInicioHora = 11;

const char* c_str(const std::string& s) { return s.c_str(); }
std::string q(const std::string& s) { return db::dobla_comillas(s); }

// A request whose values cannot go where they are needed is left alone.
void avisa(const std::string& identi, const std::string& motivo) {
  avisa_una_vez("xw_registro_web " + identi,
                "xw_registro_web [" + identi + "]: " + motivo + ", no se trata");
}

// A query of the registrations on dbproc, traced.
int consulta(const char* sql) {
  db::dbcancel(db::dbproc);
  db::sentencia = sql;
  int rc = db::ejecuta_sentencia(db::dbproc, /*cancela_antes=*/false);
  traza("Ejecuta: rc=%d [%s]\n", rc, db::sentencia.c_str());
  return rc;
}

// Whether the request's values can go where they are needed: its key into
// a statement (when `con_clave`), and the value at `posicion` into a
// statement or the environment.
bool fila_tratable(bool con_clave, size_t posicion) {
  const std::string& identi = columna(kRegIdenti);
  if (con_clave && !db::literal_numerico(identi)) {
    avisa(identi, "identi no numerico");
    return false;
  }
  if (db::tiene_nulo(columna(posicion))) {
    avisa(identi, "un valor contiene un caracter nulo");
    return false;
  }
  return true;
}

// Today in the order of the service's dates, as the application writes the
// request's date.
std::string hoy(const platform::LocalTime& t) {
  if (frame::settings().formato_fecha == frame::kFormatoFechaDefecto) {
    return frame::texto_fecha_bd(t);
  }
  return strprintf("%02d/%02d/20%02d", t.day, t.month, t.year % 100);
}

// A request of an earlier day that was never confirmed: the requester is
// told by mail and the request goes.
void anula_pendiente() {
  std::string identi = columna(kRegIdenti);
  std::string idweb = columna(kRegIdWeb);
  std::string email = columna(kRegEmail);
  std::string solicitud = columna(kRegSolicitud);
  platform::LocalTime t = platform::env().Now();
  std::string fecha_hoy = hoy(t);
  std::string ahora = frame::subcadena(frame::texto_hora(t), 0, 5);
  std::string fecha = frame::subcadena(solicitud, 0, kLargoFecha);
  std::string hora = frame::subcadena(solicitud, kInicioHora, std::string::npos);
  frame::consola("[%s] [%s] Fecha=[%s][%s]  hora=[%s] [%s]  mail=[%s]\n", c_str(idweb),
                 c_str(email), c_str(fecha), c_str(fecha_hoy), c_str(hora), c_str(ahora),
                 c_str(email));
  if (fecha == fecha_hoy) return;
  // The notice goes to the requester alone: a value that is not one
  // address gets none, its row closed 'ERROR' at once with a detail row
  // that says why.
  std::optional<std::string> motivo = motivo_direccion_no_valida(email);
  std::string fecha_bd = frame::texto_fecha_bd(t);
  std::string hora_bd = frame::texto_hora(t);
  std::string aviso = strprintf(
      "insert into xm_mail (web, fecha_alta, hora_alta, mail_de, mail_para, mail_cco, asunto, "
      "cuerpo, adjunto1, adjunto2, adjunto3, campos, valores, estado, fecha, hora) values "
      "('QELNOVA', '%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s', "
      "'%s', '%s', '%s')",
      c_str(q(fecha_hoy)), c_str(q(ahora)), c_str(q(frame::lee_entorno("MAILAVISOS"))),
      c_str(q(email)), "", "Anulacion generacion de web automatica - DOZOVI", "Microsoft", "",
      "", "", "", "", motivo ? "ERROR" : "Pendiente", motivo ? c_str(q(fecha_bd)) : "",
      motivo ? c_str(q(hora_bd)) : "");
  // The notice and the removal stand or fall together: a run that ends
  // between them would leave the request to be cancelled, and noticed,
  // again.
  ejecuta("begin transaction");
  if (!motivo) {
    ejecuta(aviso);
  } else {
    std::string clave = inserta_con_clave(aviso);
    inserta_detalle_rechazado(email, DetalleMail{clave, "QELNOVA", fecha_bd}, *motivo);
    std::string texto = strprintf("xw_registro_web [%s]: %s, aviso no enviado", c_str(identi),
                                  c_str(*motivo));
    frame::consola("%s\n", texto.c_str());
    frame::graba_log(texto);
  }
  ejecuta(strprintf("delete from xw_registro_web where identi = %s", c_str(identi)));
  if (db::dbcount(db::dbproc2) == 0) {
    // Another mail service cancelled it first and queued its notice.
    ejecuta("rollback transaction");
    return;
  }
  ejecuta("commit transaction");
}

void pon_variable(const std::string& asignacion) {
  platform::env().PutVar(asignacion);
  traza("putenv: %s\n", asignacion.c_str());
}

// An activated request: the application's site generator runs for it, from
// the basico directory, where the application installs it beside the
// interpreter (the service's own current directory moves at 13:40).
void genera_web(const std::string& idweb) {
  const frame::ServiceSettings& s = frame::settings();
  platform::Env& env = platform::env();
  std::string basico = platform::JoinPath(s.base, "basico");
  pon_variable("PHPRC=" + basico);
  pon_variable("ID_WEB=" + idweb);
  pon_variable(strprintf("PID=%u", s.pid));
  std::string temp = s.stemp;
  if (temp.empty() || temp[0] != '/') temp = platform::JoinPath(env.CurrentDir(), temp);
  std::string salida = platform::JoinPath(temp, strprintf("ejecuta_web_%u.txt", s.pid));
  std::string linea = "cd " + frame::comillas_shell(basico) + " && " +
                      frame::comillas_shell(platform::JoinPath(basico, "php")) +
                      " ejecuta_web.php > " + frame::comillas_shell(salida);
  traza("ejecuta: %s\n", linea.c_str());
  env.RunShell(linea);
}

}  // namespace

int comprueba_registro_web() {
  traza("revisa qelmail ...\n\n");
  int existe = 0;
  db::dbcancel(db::dbproc);
  db::sentencia =
      "select name from sysobjects  (nolock) where name = 'xw_registro_web' and type = 'U'";
  int rc = db::ejecuta_sentencia(db::dbproc, /*cancela_antes=*/false);
  db::ResultColumns[0].texto.clear();
  traza("rc=%d  sql=[%s]\n", rc, db::sentencia.c_str());
  if (rc == db::kSucceed) {
    int fila = db::dbnextrow(db::dbproc);
    db::ultima_columna = -1;
    if (fila != db::kFail && fila != db::kNoMoreRows) db::carga_columnas(db::dbproc);
    traza("tras fetch rc=%d NO_MORE_ROWS=%d sql=[%s]\n", fila, db::kNoMoreRows,
          db::sentencia.c_str());
    traza("[0]=%s\n", db::ResultColumns[0].texto.c_str());
    if (fila == db::kNoMoreRows) {
      traza("No existe...\n");
    } else {
      existe = 1;
      traza("Existe...\n");
    }
  }
  traza("Determina si existe xw_registro_web. existe=%d\n", existe);
  return existe;
}

void revisa_registro_web() {
  if (consulta("select * from xw_registro_web (nolock) where estado = 'Pendiente' order by "
               "estado, fsolicitud, identi") == db::kSucceed) {
    db::recorre_filas(db::dbproc, [] {
      if (fila_tratable(true, kRegEmail)) anula_pendiente();
    });
  }
  if (consulta("select * from xw_registro_web (nolock) where estado = 'Activada' order by "
               "estado, fsolicitud, identi") == db::kSucceed) {
    db::recorre_filas(db::dbproc, [] {
      if (!fila_tratable(false, kRegIdWeb)) return;
      std::string identi = columna(kRegIdenti);
      std::string idweb = columna(kRegIdWeb);
      // Two mail services never generate one site at once.
      bool reclamable = db::literal_numerico(identi);
      Reclamos& r = reclamos();
      if (reclamable && r.reclama(kReclamoWeb, identi) == Reclamos::Resultado::kAjeno) return;
      genera_web(idweb);
      if (reclamable) {
        ejecuta(r.sql_suelta(kReclamoWeb, identi));
        r.olvida(kReclamoWeb, identi);
      }
    });
  }
}

}  // namespace qel::mail
