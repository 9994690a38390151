#include "scheduler/plani.h"

#include <array>
#include <set>
#include <string>

#include "db/conexion.h"
#include "db/consulta.h"
#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/lanza.h"
#include "frame/registro.h"
#include "frame/settings.h"
#include "frame/texto.h"
#include "platform/env.h"
#include "scheduler/comando_plan.h"

namespace qel::scheduler {
namespace {

inline constexpr char kFphpDefecto[] = "zedozaveruzizu/php";
inline constexpr long kPausaPasadaMs = 3000;
inline constexpr long kPausaFinMs = 1000;

// Positions in "select * from XW_COLA".
inline constexpr size_t kColaIdenti = 0;
inline constexpr size_t kColaWeb = 1;
inline constexpr size_t kColaNombre = 3;
// Positions in "select * from XW_PLANI".
inline constexpr size_t kPlanIdenti = 0;
inline constexpr size_t kPlanWeb = 1;
inline constexpr size_t kPlanEmpresa = 2;
inline constexpr size_t kPlanNombre = 5;
inline constexpr size_t kPlanDescripcion = 6;
inline constexpr size_t kPlanPrograma = 7;
inline constexpr size_t kPlanCola = 8;

struct Cola {
  std::string web;
  std::string nombre;
};

// What stays the same for every pass of the run.
struct Planificador {
  EntornoPhp php;
  int pasada = 0;
  std::string fecha;  // pass date, 20yy/mm/dd
  std::array<Cola, kMaxColas> colas;
  int icolas = -1;    // index of the last queue of this pass
  // The plans run (or marked) in one minute of one date, by IDENTI. The
  // marking keeps a plan from being selected again, but only when the
  // update finds its row and the row stays so: this holds it whatever the
  // update changed.
  std::string minuto_hechos;  // "date minute"
  std::set<std::string> hechos;
};

const std::string& columna(size_t i) { return db::ResultColumns[i].texto; }

int minuto_del_dia() {
  platform::LocalTime t = platform::env().Now();
  return t.hour * 60 + t.minute;
}

// A plan or queue left aside: on the console and in the service log.
void informa(const std::string& texto) {
  frame::traza("%s\n", texto.c_str());
  frame::graba_log(texto);
}

void lee_colas(Planificador& p) {
  p.icolas = -1;
  db::sentencia = "select * from XW_COLA (nolock) where ACTIVO='S' order by PRIORIDAD";
  int rc = db::ejecuta_sentencia(db::dbproc);
  frame::traza("Ejecuta: rc=%d [%s]\n", rc, db::sentencia.c_str());
  if (rc == db::kSucceed) {
    int filas = 0;
    db::recorre_filas(db::dbproc, [&] {
      // Its plan query would end at the NUL byte and select another
      // queue's plans.
      if (db::tiene_nulo(columna(kColaWeb)) || db::tiene_nulo(columna(kColaNombre))) {
        informa(frame::strprintf("Cola %s no servida: contiene un caracter nulo",
                                 columna(kColaIdenti).c_str()));
        return;
      }
      if (filas < kMaxColas) {
        Cola& c = p.colas[static_cast<size_t>(filas)];
        c.web = columna(kColaWeb);
        c.nombre = columna(kColaNombre);
        p.icolas = filas;
      }
      ++filas;
    });
  }
  frame::traza("Colas activas (%d) ------------------------\n", p.icolas);
  for (int ii = 0; ii <= p.icolas; ++ii) {
    frame::traza("\t[%s]\n", p.colas[static_cast<size_t>(ii)].nombre.c_str());
  }
}

// Marks the plan as run in minute `minuto` of the pass date.
// REQUIRES: db::literal_numerico(identi).
void marca_plan(Planificador& p, const std::string& identi, int minuto) {
  p.hechos.insert(identi);
  // The plan rows are still pending on dbproc.
  db::sentencia = frame::strprintf("update XW_PLANI set UFECHA='%s', UHORA='%d' where IDENTI=%s",
                                   db::dobla_comillas(p.fecha).c_str(), minuto, identi.c_str());
  frame::traza("sql [%s]\n", db::sentencia.c_str());
  db::ejecuta_sentencia(db::dbproc2);
  frame::traza("ejecutado sql [%s]\n", db::sentencia.c_str());
  // -1, not known (a server that does not count), says nothing.
  if (db::dbcount(db::dbproc2) == 0) {
    informa(frame::strprintf("Plan %s: la marca de ejecucion no cambio ninguna fila; no se "
                             "repite en este minuto",
                             identi.c_str()));
  }
}

// Runs the plan row loaded in ResultColumns, found for queue `cola` in
// minute `minuto`.
void ejecuta_plan(Planificador& p, const Cola& cola, int minuto) {
  // The update below reuses the row table, so the row is copied out first.
  std::string identi = columna(kPlanIdenti);
  DatosPlan plan{columna(kPlanWeb),         columna(kPlanEmpresa), columna(kPlanNombre),
                 columna(kPlanDescripcion), columna(kPlanCola),    columna(kPlanPrograma)};
  // The key goes unquoted into the update that marks the plan. Run without
  // that mark, the plan would run again on every pass of its minute.
  if (!db::literal_numerico(identi)) {
    informa(frame::strprintf("Plan [%s] no ejecutado: IDENTI no valido [%s]", plan.nombre.c_str(),
                             identi.c_str()));
    return;
  }
  if (p.hechos.count(identi) != 0) {
    frame::traza("Plan %s ya ejecutado en el minuto %d\n", identi.c_str(), minuto);
    return;
  }
  std::string qelini = frame::lee_entorno("QELINI");
  std::string qelperfil = frame::lee_entorno("QELPERFIL");

  // Such a plan would never reach the runner as stored, however often it
  // ran: it is marked, so that it is not taken again on every pass.
  std::string motivo = valor_no_transmisible(variables_plan(plan, qelini, qelperfil));
  if (!motivo.empty()) {
    informa(frame::strprintf("Plan %s no ejecutado: %s", identi.c_str(), motivo.c_str()));
    marca_plan(p, identi, minuto);
    return;
  }

  platform::Env& env = platform::env();
  std::string ruta = ruta_comando(p.php.www_root, cola.nombre, frame::settings().pid, p.pasada);
  frame::traza("Graba [%s]\n", ruta.c_str());
  std::string texto = texto_comando(plan, p.php, qelini, qelperfil, ruta, env.CurrentDir());
  // The web application writes in that directory too: the file is created
  // afresh, never through a name planted there. Left untouched, the row is
  // found again by a later pass of this minute.
  if (!env.CreateExclusive(ruta, texto)) return;
  frame::traza("ejecuta [%s]\n", ruta.c_str());
  frame::lanza_system(ruta, "1",
                      frame::strprintf("Plan %s [%s] (%s)", identi.c_str(), plan.nombre.c_str(),
                                       ruta.c_str()));
  frame::traza("finalizado [%s]\n", ruta.c_str());
  marca_plan(p, identi, minuto);
}

void sirve_cola(Planificador& p, int ii) {
  const Cola& cola = p.colas[static_cast<size_t>(ii)];
  int minuto = minuto_del_dia();
  std::string este_minuto = p.fecha + " " + std::to_string(minuto);
  if (este_minuto != p.minuto_hechos) {
    p.minuto_hechos = este_minuto;
    p.hechos.clear();
  }
  db::sentencia = frame::strprintf(
      "select * from XW_PLANI (nolock) where web='%s' and COLA='%s' and hora='%d' and "
      "UFECHA!='%s' and UHORA!='%d'",
      db::dobla_comillas(cola.web).c_str(), db::dobla_comillas(cola.nombre).c_str(), minuto,
      db::dobla_comillas(p.fecha).c_str(), minuto);
  int rc = db::ejecuta_sentencia(db::dbproc, /*cancela_antes=*/false);
  frame::traza("Ejecuta: rc=%d [%s]\n", rc, db::sentencia.c_str());
  frame::traza("ii=%d  icolas=%d\n", ii, p.icolas);
  if (rc != db::kSucceed) return;
  db::recorre_filas(db::dbproc, [&] {
    frame::traza("Trata registro \n");
    ejecuta_plan(p, cola, minuto);
  });
}

}  // namespace

void servicio_plani() {
  frame::ServiceSettings& s = frame::settings();
  platform::Env& env = platform::env();
  s.nivel_traza = 2;

  Planificador p;
  p.php.www_root = frame::lee_www_root();
  p.php.phprc = frame::lee_entorno("PHPRC");
  p.php.fphp = frame::lee_entorno("FPHP");
  if (p.php.fphp.empty()) p.php.fphp = kFphpDefecto;

  for (;;) {
    ++p.pasada;
    platform::LocalTime ahora = env.Now();
    p.fecha = frame::texto_fecha_bd(ahora);
    s.hora = frame::hora_hhmm(ahora);
    if (!frame::dentro_ventana(s.hini, s.hfin, s.hora)) {
      env.SleepMs(kPausaFinMs);
      env.Exit(1);
    }
    lee_colas(p);
    for (int ii = 0; ii <= p.icolas; ++ii) sirve_cola(p, ii);
    env.SleepMs(kPausaPasadaMs);
  }
}

}  // namespace qel::scheduler
