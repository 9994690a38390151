#include <string>

#include "db/consulta.h"
#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/texto.h"
#include "maintenance/corte.h"
#include "maintenance/mantenimiento.h"
#include "maintenance/sentencia_mto.h"
#include "platform/env.h"

namespace qel::maintenance {
namespace {

// One dated purge: count, announce, delete. Each format takes the quoted
// cut-off once.
struct Purga {
  const char* cuenta;
  const char* accion;
  const char* resultado;  // the cut-off, then the count
  const char* borra;
  const char* error;
};

constexpr Purga kPurgaImpre{
    "select count(*) as conta from xw_logimpre where fecha_alta <= '%s'", "Borrado xw_logimpre",
    "Fecha <= %s. Entradas log impre borradas %ld.",
    "delete from xw_logimpre where fecha_alta <= '%s'", "Error SQL-Server (35)\n"};
constexpr Purga kPurgaMail{
    "select count(*) as conta from xw_logmail where fecha_alta <= '%s'", "Borrado xw_logmail",
    "Fecha <= %s. Entradas log mail borradas %ld.",
    "delete from xw_logmail where fecha_alta <= '%s'", "Error SQL-Server (36)\n"};
constexpr Purga kPurgaMto{
    "select count(*) as conta from xw_logmto where fecha <= '%s'", "Borrado xw_logmto",
    "Fecha <= %s. Entradas log mto borradas %ld.", "delete from xw_logmto where fecha <= '%s'",
    "Error SQL-Server (37)\n"};
constexpr Purga kPurgaCabe{
    "select count(*) as conta from xw_logcabe where fecha <= '%s'", "Borrado xw_logcabe",
    "Fecha <= %s. Entradas log_cabe borradas %ld.", "delete from xw_logcabe where fecha <= '%s'",
    "Error SQL-Server (38)\n"};

inline constexpr long kDelMtoDefecto = 30;
inline constexpr long kDelImpreDefecto = 10;
inline constexpr long kDelCabeDefecto = 30;
inline constexpr long kDelMailDefecto = 20;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void purga(const Purga& p, const std::string& corte) {
  std::string corte_sql = db::dobla_comillas(corte);
  long conta = cuenta_filas(frame::strprintf(p.cuenta, corte_sql.c_str()));
  std::string texto = frame::strprintf(p.resultado, corte.c_str(), conta);
  registra_mto(p.accion, texto);
  frame::traza("%s", texto.c_str());
  cambia_filas(frame::strprintf(p.borra, corte_sql.c_str()), p.error);
}
#pragma GCC diagnostic pop

}  // namespace

void borrar_logs() {
  long delmto = dias_retencion("DELMTO", kDelMtoDefecto);
  long delimpre = dias_retencion("DELIMPRE", kDelImpreDefecto);
  long delcabe = dias_retencion("DELCABE", kDelCabeDefecto);
  long delmail = dias_retencion("DELMAIL", kDelMailDefecto);
  platform::LocalTime hoy = platform::env().Now();

  if (delimpre > 0) {
    std::string corte = fecha_corte_dias(hoy, delimpre);
    frame::traza("Borrado xw_logimpre: Fecha actual [%s]  dias [%ld]  Fecha calculo <= [%s]\n",
                 frame::texto_fecha_mdy(hoy).c_str(), delimpre, corte.c_str());
    purga(kPurgaImpre, corte);
  }
  if (delmail > 0) purga(kPurgaMail, fecha_corte_dias(hoy, delmail));
  if (delmto > 0) purga(kPurgaMto, fecha_corte_dias(hoy, delmto));
  // Unlike the others, the header purge has no off switch: DELCABE of 0
  // or less clears every header up to today's.
  purga(kPurgaCabe, fecha_corte_dias(hoy, delcabe));

  // A header still in progress at the end hour was left by a run that never
  // finished it; its lines go with it in the next statement.
  cambia_filas("delete from xw_logcabe where estado = 'En proceso'", "Error SQL-Server (39)\n");
  cambia_filas("delete from xw_loglista where identicabe not in (select identi from xw_logcabe)",
               "Error SQL-Server (38)\n");
}

}  // namespace qel::maintenance
