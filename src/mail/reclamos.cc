#include "mail/reclamos.h"

#include <algorithm>
#include <vector>

#include "db/conexion.h"
#include "db/consulta.h"
#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/registro.h"
#include "frame/settings.h"
#include "frame/texto.h"
#include "mail/sentencias.h"
#include "platform/env.h"
#include "platform/mailer_os.h"

namespace qel::mail {
namespace {

using frame::strprintf;

// One text for both engines: the embedded one takes the server's types.
constexpr char kCreaTabla[] =
    "create table xq_reclamo (tipo char(1) not null, idenvio numeric(18,0) not null, "
    "titular varchar(200) not null, latido numeric(18,0) not null, primary key (tipo, "
    "idenvio))";
// Longest holder name the table keeps.
constexpr size_t kMaxTitular = 200;

bool g_activo = false;

long ahora() { return frame::segundo_absoluto(platform::env().Now()); }

std::string q(const std::string& s) { return db::dobla_comillas(s); }

}  // namespace

bool prepara_reclamos() {
  // Another service may be creating it at the same moment, or the login
  // may not be allowed to: neither is a reason to stop.
  g_activo = asegura_tabla(kTablaReclamos, kCreaTabla);
  if (!g_activo) {
    std::string aviso = strprintf("No se puede crear la tabla %s: un solo servicio de correo "
                                  "debe usar esta base de datos",
                                  kTablaReclamos);
    frame::consola("%s\n", aviso.c_str());
    frame::graba_log(aviso);
  }
  return g_activo;
}

bool reclamos_activos() { return g_activo; }

long plazo_reclamo() {
  std::string valor = frame::lee_entorno("MAILPLAZO");
  if (!db::literal_numerico(valor)) return kPlazoReclamoDefecto;
  long plazo = frame::valor_decimal(valor);
  return plazo > 0 ? plazo : kPlazoReclamoDefecto;
}

std::string titular_propio() {
  const frame::ServiceSettings& s = frame::settings();
  // The run's id holds its start and the process id; the host tells apart
  // services of several machines.
  std::string t = platform::HostName() + " " + s.RunId;
  if (t.size() > kMaxTitular) t.erase(0, t.size() - kMaxTitular);
  return t;
}

Reclamos::Reclamos(std::string titular, long plazo_s, std::string host)
    : titular_(std::move(titular)), host_(std::move(host)), plazo_(std::max(1L, plazo_s)) {}

bool Reclamos::lee(const Clave& k, std::string* titular, std::string* latido) {
  ejecuta(strprintf("select titular, latido from xq_reclamo where tipo = '%c' and idenvio = %s",
                    k.first, k.second.c_str()));
  bool hay = lee_fila();
  if (hay) {
    carga_fila();
    *titular = columna(0);
    *latido = columna(1);
  }
  db::dbcancel(db::dbproc2);
  return hay;
}

bool Reclamos::muerto_aqui(const std::string& titular) const {
  // "<host> 20yymmdd_hhmmss_<pid>", as titular_propio writes it.
  size_t blanco = titular.rfind(' ');
  size_t raya = titular.rfind('_');
  if (blanco == std::string::npos || raya == std::string::npos || raya < blanco) return false;
  if (titular.compare(0, blanco, host_) != 0 || blanco != host_.size()) return false;
  std::string pid = titular.substr(raya + 1);
  if (!db::literal_numerico(pid) || pid.size() > 10) return false;
  return !platform::ProcessExists(static_cast<std::uint32_t>(std::stoul(pid)));
}

bool Reclamos::quieto_todo_el_plazo(const Clave& k, const std::string& titular,
                                    const std::string& latido) {
  long t = ahora();
  auto it = observados_.find(k);
  if (it == observados_.end() || it->second.titular != titular || it->second.latido != latido) {
    observados_[k] = Observado{titular, latido, t, 0};
    return false;
  }
  Observado& o = it->second;
  // Our own clock may jump (a change of time, a long pause of ours): one
  // look never counts for more than a renewal interval, so a jump cannot
  // declare a live holder dead.
  o.quieto += std::clamp(t - o.visto, 0L, std::max(1L, plazo_ / kRenovacionesPorPlazo));
  o.visto = t;
  return o.quieto >= plazo_;
}

bool Reclamos::es_nuestro(const Clave& k) {
  std::string titular, latido;
  return lee(k, &titular, &latido) && titular == titular_;
}

Reclamos::Resultado Reclamos::reclama(char tipo, const std::string& idenvio) {
  if (!g_activo || !db::literal_numerico(idenvio)) return Resultado::kPropio;
  Clave k{tipo, idenvio};
  std::string titular, latido;
  if (!lee(k, &titular, &latido)) {
    {
      // Two services may insert at once: the key lets one through and the
      // other's duplicate is no failure, it only lost.
      db::ToleraMensajes tolera;
      ejecuta(strprintf("insert into xq_reclamo (tipo, idenvio, titular, latido) values ('%c', "
                        "%s, '%s', 0)",
                        tipo, idenvio.c_str(), q(titular_).c_str()));
      db::dbcancel(db::dbproc2);
    }
    if (es_nuestro(k)) {
      observados_.erase(k);
      propios_[k] = Propio{ahora()};
      return Resultado::kPropio;
    }
    return Resultado::kAjeno;
  }
  if (titular == titular_) {
    propios_[k] = Propio{ahora()};
    return Resultado::kPropio;
  }
  // A holder of this machine whose process is gone is dead now: a service
  // killed and started again goes on with its work at once.
  bool muerto = muerto_aqui(titular);
  if (!muerto && !quieto_todo_el_plazo(k, titular, latido)) return Resultado::kAjeno;
  ejecuta(strprintf("update xq_reclamo set titular = '%s', latido = 0 where tipo = '%c' and "
                    "idenvio = %s and titular = '%s' and latido = %s",
                    q(titular_).c_str(), tipo, idenvio.c_str(), q(titular).c_str(),
                    db::literal_numerico(latido) ? latido.c_str() : "NULL"));
  observados_.erase(k);
  if (!es_nuestro(k)) return Resultado::kAjeno;
  propios_[k] = Propio{ahora()};
  std::string aviso =
      muerto
          ? strprintf("Reclamo %c %s de [%s], proceso terminado: lo toma [%s]", tipo,
                      idenvio.c_str(), titular.c_str(), titular_.c_str())
          : strprintf("Reclamo %c %s de [%s] sin renovar en %ld s: lo toma [%s]", tipo,
                      idenvio.c_str(), titular.c_str(), plazo_, titular_.c_str());
  frame::consola("%s\n", aviso.c_str());
  frame::graba_log(aviso);
  return Resultado::kTomado;
}

bool Reclamos::renueva(char tipo, const std::string& idenvio, bool forzar) {
  if (!g_activo || !db::literal_numerico(idenvio)) return true;
  Clave k{tipo, idenvio};
  auto it = propios_.find(k);
  if (it == propios_.end()) return false;
  long t = ahora();
  // Renewed well within each third of the term, whatever the granularity
  // of the calls.
  long intervalo = std::max(1L, plazo_ / (kRenovacionesPorPlazo + 1));
  if (!forzar && t - it->second.renovado < intervalo && t >= it->second.renovado) return true;
  ejecuta(strprintf("update xq_reclamo set latido = latido + 1 where tipo = '%c' and idenvio = "
                    "%s and titular = '%s'",
                    tipo, idenvio.c_str(), q(titular_).c_str()));
  if (!es_nuestro(k)) {
    propios_.erase(it);
    std::string aviso = strprintf("Reclamo %c %s tomado por otro servicio: se deja de enviar",
                                  tipo, idenvio.c_str());
    frame::consola("%s\n", aviso.c_str());
    frame::graba_log(aviso);
    return false;
  }
  it->second.renovado = t;
  return true;
}

std::string Reclamos::sql_suelta(char tipo, const std::string& idenvio) const {
  return strprintf("delete from xq_reclamo where tipo = '%c' and idenvio = %s and titular = '%s'",
                   tipo, idenvio.c_str(), q(titular_).c_str());
}

void Reclamos::olvida(char tipo, const std::string& idenvio) {
  propios_.erase(Clave{tipo, idenvio});
}

std::string Reclamos::condicion_titular(char tipo, const std::string& idenvio) const {
  return strprintf("exists (select 1 from xq_reclamo where tipo = '%c' and idenvio = %s and "
                   "titular = '%s')",
                   tipo, idenvio.c_str(), q(titular_).c_str());
}

void Reclamos::renueva_todos() {
  std::vector<Clave> claves;
  for (const auto& [k, p] : propios_) claves.push_back(k);
  for (const Clave& k : claves) renueva(k.first, k.second);
}

bool toma_pendiente(char tipo, const std::string& identi, const char* tabla) {
  Reclamos& r = reclamos();
  if (r.reclama(tipo, identi) == Reclamos::Resultado::kAjeno) return false;
  if (!g_activo || !db::literal_numerico(identi)) return true;
  ejecuta(strprintf("select estado from %s (nolock) where identi = %s and estado = 'Pendiente'",
                    tabla, identi.c_str()));
  bool pendiente = lee_fila();
  db::dbcancel(db::dbproc2);
  if (pendiente) return true;
  ejecuta(r.sql_suelta(tipo, identi));
  r.olvida(tipo, identi);
  return false;
}

void quita_reclamos_cerrados(bool con_registro_web) {
  if (!g_activo) return;
  // A site without one of the queues still sends from the other.
  al_inicio_tolerado("delete from xq_reclamo where tipo = 'E' and idenvio not in (select identi "
                     "from xm_envios where estado = 'Pendiente')");
  al_inicio_tolerado("delete from xq_reclamo where tipo = 'M' and idenvio not in (select identi "
                     "from xm_mail where estado = 'Pendiente')");
  if (con_registro_web) {
    al_inicio_tolerado("delete from xq_reclamo where tipo = 'W' and idenvio not in (select "
                       "identi from xw_registro_web where estado = 'Activada')");
  }
}

Reclamos& reclamos() {
  static auto* r = new Reclamos(titular_propio(), plazo_reclamo(), platform::HostName());
  return *r;
}

}  // namespace qel::mail
