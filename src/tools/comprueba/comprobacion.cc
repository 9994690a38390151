/*
 * Runs the service's pre-start check and prints one OK or FALLO line per check, returning 0 when
 * none failed and 1 otherwise. Comprobacion drives it: it applies the command parameters,
 * optionally reads the unit settings file into the environment, loads the environment file through
 * the service's own code while Vigia intercepts it, and then checks directories, the database, the
 * SMTP server and the unit's write paths. The order matters: each later step reads the environment
 * that unidad and entorno filled, and sandbox uses the directories that the escribible calls
 * collected. g_avisos holds the database handlers' notes only while base_de_datos runs.
 */
#include "tools/comprueba/comprobacion.h"

#include <algorithm>
#include <array>
#include <climits>

#include "ajustes.h"
#include "db/conexion.h"
#include "db/consulta.h"
#include "db/dblib.h"
#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/settings.h"
#include "frame/texto.h"
#include "platform/env.h"
#include "tools/comprueba/ajustes_unidad.h"
#include "tools/comprueba/sonda_smtp.h"

namespace qel::comprueba {
namespace {

using frame::strprintf;
using platform::JoinPath;

// Exposed through tablas_esperadas for the schema test. base_de_datos compares these names
// case-insensitively, lowercasing both sides.
constexpr std::array<std::string_view, 27> kTablas = {
    "XW_COLA",       "XW_PLANI",       "xm_envios",      "xm_logmail",   "xm_definecampos",
    "xm_listas",     "xm_listas_rela", "xm_contactos",   "xw_registro_web", "xw_logmto",
    "xw_listados",   "xw_indices",     "xw_imagen",      "xw_imagent",   "xw_documentos",
    "xw_logimpre",   "xw_logmail",     "xw_logcabe",     "xw_loglista",  "xm_mail",
    "xm_maillog",    "xm_cuerpo",      "xm_adjunto",     "xm_logmaildeta", "xm_maildeta",
    "xq_envio_curso", "xq_reclamo",
};

// The table every mode writes (the maintenance log): where the check tries
// a write that changes nothing.
constexpr char kTablaEscritura[] = "xw_logmto";
// "where 1 = 0" matches no row, so the statement tests the permission to update without changing
// any data.
constexpr char kEscrituraVacia[] = "update xw_logmto set accion = accion where 1 = 0";
// Lists the user tables ('U') from sysobjects; the "(nolock)" hint keeps the listing from waiting
// on locks.
constexpr char kListaTablas[] = "select name from sysobjects (nolock) where type = 'U'";

// What the service's login uses.
constexpr char kAplicacion[] = "QELDIS";
// Used when USERBD is empty.
constexpr char kUsuarioDefecto[] = "sa";
// Seconds the database has to accept the log-in and to answer, unless
// BDLOGINSEG says otherwise: the service's log-in default. The check asks
// nothing that takes longer.
constexpr long kSegundosBdDefecto = 30;
// Server messages of this severity or less only inform.
constexpr int kSeveridadInformativa = 10;
// Database messages kept for one reason.
constexpr size_t kMaxAvisosBd = 4;

// Both labels are six characters wide, so the check names line up in the output.
constexpr char kEtiquetaOk[] = "OK    ";
constexpr char kEtiquetaFallo[] = "FALLO ";

// Counts the checks and prints their lines.
class Informe {
 public:
  void ok(const std::string& que) {
    ++total_;
    dice(kEtiquetaOk + que);
  }
  void fallo(const std::string& que, const std::string& motivo) {
    ++total_;
    ++fallos_;
    dice(kEtiquetaFallo + que + ": " + motivo);
  }
  // One check: OK when `motivos` is empty, else FALLO with them all.
  void resultado(const std::string& que, const std::vector<std::string>& motivos) {
    if (motivos.empty()) {
      ok(que);
      return;
    }
    std::string todos;
    for (const std::string& m : motivos) todos += (todos.empty() ? "" : "; ") + m;
    fallo(que, todos);
  }
  // Writes through platform::env(), so any call made while a Vigia is installed would land in its
  // dicho instead of the output.
  static void dice(const std::string& texto) { platform::env().Out(texto + "\n"); }

  // Gives the process exit status. For example, 7 checks with 2 failures print "2 de 7
  // comprobaciones con FALLO" and return 1.
  int fin() const {
    if (fallos_ == 0) {
      dice(strprintf("todo correcto: %d comprobaciones", total_));
      return 0;
    }
    dice(strprintf("%d de %d comprobaciones con FALLO", fallos_, total_));
    return 1;
  }

 private:
  int total_ = 0;
  int fallos_ = 0;
};

// A relative path is joined to the current directory; an empty path, an absolute one, or any path
// when the current directory is unknown comes back unchanged.
std::string absoluta(const std::string& ruta) {
  if (ruta.empty() || ruta[0] == '/') return ruta;
  std::string aqui = platform::env().CurrentDir();
  return aqui.empty() ? ruta : JoinPath(aqui, ruta);
}

// Keeps a lone "/": "/srv/qel//" becomes "/srv/qel", while "/" stays "/".
std::string sin_barra_final(std::string ruta) {
  while (ruta.size() > 1 && ruta.back() == '/') ruta.pop_back();
  return ruta;
}

std::string mayusculas(std::string t) {
  frame::mayusculas(t);
  return t;
}

std::string minusculas(std::string t) {
  frame::minusculas(t);
  return t;
}

// The parameters as the service reads them (the same keywords, their
// values keeping the case typed).
struct Parametros {
  std::string base;
  std::string sentorno = "entorno.ini";
  std::string nombrebd;
  bool plani = false;
  bool mail = false;
  bool pdftk = false;
  std::vector<std::string> incorrectos;

  // Keywords are matched as prefixes of the uppercased word, but their values are taken from the
  // original word to keep their case. For example, "entoMiFichero.ini" sets sentorno to
  // "MiFichero.ini". A word that matches no keyword is recorded as incorrect.
  void aplica(const std::string& parametro) {
    std::string p = mayusculas(parametro);
    auto es = [&](std::string_view clave) { return p.compare(0, clave.size(), clave) == 0; };
    auto resto = [&](std::string_view clave) { return parametro.substr(clave.size()); };
    if (es("BASE")) {
      base = sin_barra_final(absoluta(resto("BASE")));
    } else if (es("ENTO")) {
      sentorno = resto("ENTO");
    } else if (es("QELPLANI")) {
      plani = true;
    } else if (es("QELMAIL")) {
      mail = true;
    } else if (es("HINI") || es("HFIN") || es("NOMTO")) {
      // The window and the maintenance change nothing the check looks at.
    } else if (es("NOMBREBD")) {
      nombrebd = resto("NOMBREBD");
    } else if (es("PDFTK")) {
      pdftk = true;
    } else {
      incorrectos.push_back(parametro);
    }
  }

  // The mode the service would run, in the order it chooses.
  std::string modo() const {
    // QELPLANI wins over QELMAIL, which wins over PDFTK; with none of them set, the mode is empty.
    if (plani) return "QELPLANI";
    if (mail) return "QELMAIL";
    if (pdftk) return "PDFTK";
    return {};
  }
};

// Watches the service's own loading of the environment file: what it puts
// into the environment, what it says, and how reading the file went.
class Vigia : public platform::EnvWrapper {
 public:
  // Output the service writes is kept in dicho and not passed on; assignments and file reads are
  // recorded and then forwarded to the wrapped environment. lectura stays empty if the service
  // never reads the file.
  explicit Vigia(platform::Env* real) : EnvWrapper(real) {}

  void Out(std::string_view t) override { dicho.append(t); }
  bool PutVar(std::string_view asignacion) override {
    asignado.emplace_back(asignacion);
    return target()->PutVar(asignacion);
  }
  platform::LinesOutcome ReadLines(const std::string& ruta, size_t max,
                                   const platform::LineSink& sink, std::string* why) override {
    lectura = target()->ReadLines(ruta, max, sink, why);
    return *lectura;
  }

  std::string dicho;
  std::vector<std::string> asignado;
  std::optional<platform::LinesOutcome> lectura;
};

// Installs a Vigia as the process environment for its lifetime and restores the previous one on
// destruction; when the previous one was PosixEnv(), it passes nullptr instead of that pointer.
class Vigilado {
 public:
  explicit Vigilado(Vigia* v) : antes_(&platform::env()) { platform::SetEnvForTesting(v); }
  ~Vigilado() { platform::SetEnvForTesting(antes_ == platform::PosixEnv() ? nullptr : antes_); }
  Vigilado(const Vigilado&) = delete;
  Vigilado& operator=(const Vigilado&) = delete;

 private:
  platform::Env* antes_;
};

// Why the service's user cannot create a file in `dir`; nothing when it
// can. A file of our own is made there and removed at once.
std::optional<std::string> no_escribible(const std::string& dir) {
  platform::Env& e = platform::env();
  if (!e.Exists(dir)) return "no existe";
  if (!e.IsDirectory(dir)) return "no es un directorio";
  // The process id in the name keeps concurrent checks apart, and the exclusive create fails
  // rather than reuse an existing file.
  std::string prueba = JoinPath(dir, strprintf(".qelcomprueba_%u", e.ProcessId()));
  platform::Status st = e.CreateExclusive(prueba, "");
  if (!st) return "no se puede escribir (" + st.error + ")";
  (void)e.DeleteFile(prueba);
  return std::nullopt;
}

// `ruta` is `raiz` or lies below it.
bool bajo(const std::string& ruta, std::string raiz) {
  raiz = sin_barra_final(raiz);
  if (raiz == "/") return true;
  return ruta == raiz || ruta.starts_with(raiz + "/");
}

class Comprobacion {
 public:
  // The command's parameters are applied first; the unit's PARAMETROS, applied later in unidad,
  // can overwrite BASE, ENTO and NOMBREBD, while mode flags only accumulate.
  explicit Comprobacion(const Peticion& p) : peticion_(p) {
    for (const std::string& w : p.parametros) par_.aplica(w);
  }

  // A missing BASE stops the run after the parameter checks. The environment steps come before
  // directorios and base_de_datos because both read what was loaded.
  int ejecuta() {
    if (!peticion_.conf.empty()) unidad();
    if (!par_.incorrectos.empty()) {
      std::vector<std::string> motivos;
      for (const std::string& w : par_.incorrectos) {
        motivos.push_back("parametro incorrecto (" + w + "): el servicio no arranca");
      }
      informe_.resultado("parametros", motivos);
    }
    if (par_.base.empty()) {
      informe_.fallo("parametros", "falta BASE");
      return informe_.fin();
    }
    modo_ = par_.modo();
    // The service takes its temporary directory before it reads the file.
    temp_ = absoluta(frame::lee_entorno("TEMP"));
    if (temp_.empty()) temp_ = absoluta(frame::lee_entorno("TMP"));
    entorno();
    directorios();
    base_de_datos();
    if (modo_ == "QELMAIL") smtp();
    if (!escritura_unidad_.empty()) sandbox();
    return informe_.fin();
  }

 private:
  // The unit's settings go into the environment, as systemd puts them;
  // its PARAMETROS follow the command's, as the wrapper passes them.
  void unidad() {
    const std::string& conf = peticion_.conf;
    std::string que = "ajustes de la unidad " + conf;
    // No text means the file could not be read; Exists tells an unreadable file from a missing
    // one.
    if (!peticion_.texto_conf) {
      informe_.fallo(que, platform::env().Exists(conf)
                              ? "no se pueden leer (systemd los lee como root: ejecute la "
                                "comprobacion como root)"
                              : "no existe (qelpdftk-base --unidad MODO:HINI-HFIN lo escribe)");
      return;
    }
    Informe::dice(que + ":");
    std::string base_unidad, modo_unidad, hini, hfin, temp, escritura;
    for (const Asignacion& a : lee_ajustes_unidad(*peticion_.texto_conf)) {
      Informe::dice("  " + muestra(a.nombre, a.valor));
      (void)platform::env().PutVar(a.nombre + "=" + a.valor);
      if (a.nombre == "BASE") base_unidad = a.valor;
      if (a.nombre == "MODO") modo_unidad = a.valor;
      if (a.nombre == "HINI") hini = a.valor;
      if (a.nombre == "HFIN") hfin = a.valor;
      if (a.nombre == "TEMP") temp = a.valor;
      if (a.nombre == "ESCRITURA") escritura = a.valor;
      if (a.nombre == "PARAMETROS") {
        // Split on blanks, as the wrapper's unquoted expansion does.
        size_t i = 0;
        // Splits on blanks and skips runs of them. For example, "QELMAIL  HINI0800" yields
        // "QELMAIL" and "HINI0800", and the last piece takes the rest of the string.
        while ((i = a.valor.find_first_not_of(" \t\n", i)) != std::string::npos) {
          size_t f = a.valor.find_first_of(" \t\n", i);
          par_.aplica(a.valor.substr(i, f == std::string::npos ? f : f - i));
          i = f;
        }
      }
    }

    // What makes the wrapper give up with status 78.
    std::vector<std::string> motivos;
    // par_.base is absolute and has no trailing slash, while the unit's BASE only loses trailing
    // slashes, so a relative BASE in the unit never matches.
    if (base_unidad.empty()) {
      motivos.push_back("falta BASE");
    } else if (sin_barra_final(base_unidad) != par_.base) {
      motivos.push_back("BASE es " + base_unidad + ", no " + par_.base);
    }
    std::string modo = par_.modo();
    // The unit's MODO is uppercased first, so "qelmail" matches; when no mode is set, both sides
    // are empty and match.
    if (mayusculas(modo_unidad) != modo) {
      motivos.push_back("MODO es '" + modo_unidad + "', no " + modo);
    }
    // Accepts exactly four digits forming a valid hour and minute: "0830" passes, while "2400" (24
    // > 23) and "830" (three characters) fail.
    auto hora_valida = [](const std::string& h) {
      return h.size() == 4 &&
             std::all_of(h.begin(), h.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
             frame::valor_decimal(h.substr(0, 2)) <= 23 && frame::valor_decimal(h.substr(2)) <= 59;
    };
    if (!hora_valida(hini) || !hora_valida(hfin)) {
      motivos.push_back("HINI y HFIN deben ser hhmm (HINI='" + hini + "' HFIN='" + hfin + "')");
    }
    informe_.resultado(que, motivos);

    // What the unit may write: BASE, TEMP and ESCRITURA.
    for (const std::string& r : {base_unidad, temp}) {
      if (!r.empty()) escritura_unidad_.push_back(r);
    }
    // Splits ESCRITURA on ':' and drops empty pieces: "/a::/b" gives "/a" and "/b", and an empty
    // ESCRITURA adds nothing. The "<=" lets the last piece be taken.
    size_t i = 0;
    while (i <= escritura.size()) {
      size_t f = escritura.find(':', i);
      if (f == std::string::npos) f = escritura.size();
      if (f > i) escritura_unidad_.push_back(escritura.substr(i, f - i));
      i = f + 1;
    }
  }

  // The environment file, loaded by the service's own code.
  void entorno() {
    // These settings tell cargar_entorno where the file is, and a zero trace level keeps it quiet;
    // ruta rebuilds the same path only for the report.
    frame::ServiceSettings& s = frame::settings();
    s.base = par_.base;
    s.sentorno = par_.sentorno;
    s.nivel_traza = 0;
    std::string ruta = JoinPath(JoinPath(par_.base, "basico"), par_.sentorno);
    Vigia vigia(&platform::env());
    {
      Vigilado vigilado(&vigia);
      frame::cargar_entorno();
    }
    // Start-up's steps after the file.
    std::string www = frame::lee_entorno("WWW_ROOT");
    // A relative WWW_ROOT is made absolute against the current directory, and a NOMBREBD parameter
    // then overrides the file's value.
    if (!www.empty() && www[0] != '/') (void)platform::env().PutVar("WWW_ROOT=" + absoluta(www));
    if (!par_.nombrebd.empty()) (void)platform::env().PutVar("NOMBREBD=" + par_.nombrebd);

    Informe::dice("ajustes de " + ruta + ":");
    for (const std::string& a : vigia.asignado) {
      size_t igual = a.find('=');
      Informe::dice("  " + muestra(a.substr(0, igual), a.substr(igual + 1)));
    }
    if (!par_.nombrebd.empty()) Informe::dice("  " + muestra("NOMBREBD", par_.nombrebd) + " (parametro)");

    std::vector<std::string> motivos;
    // If the service never read the file, this is treated as a failure to open it.
    switch (vigia.lectura.value_or(platform::LinesOutcome::kCannotOpen)) {
      case platform::LinesOutcome::kRead: {
        // Lines the service drops, in its own words.
        size_t i = 0;
        while (i < vigia.dicho.size()) {
          size_t f = vigia.dicho.find('\n', i);
          if (f == std::string::npos) f = vigia.dicho.size();
          if (f > i) motivos.push_back(vigia.dicho.substr(i, f - i));
          i = f + 1;
        }
        break;
      }
      case platform::LinesOutcome::kCannotOpen:
        motivos.push_back(platform::env().Exists(ruta) ? "no se puede leer como este usuario"
                                                       : "no existe");
        break;
      case platform::LinesOutcome::kNotRegular:
        motivos.push_back("no es un fichero regular");
        break;
      case platform::LinesOutcome::kFailed:
        motivos.push_back("error de lectura");
        break;
    }
    std::string que = "fichero de entorno " + ruta;
    // The count of values is shown only when there are no reasons.
    if (motivos.empty()) que += strprintf(": %zu valores", vigia.asignado.size());
    informe_.resultado(que, motivos);
  }

  // The directory is recorded even when it is not writable, so sandbox also reports it if the unit
  // cannot reach it.
  void escribible(const std::string& que, const std::string& dir) {
    std::optional<std::string> motivo = no_escribible(dir);
    if (motivo) {
      informe_.fallo(que, *motivo);
    } else {
      informe_.ok(que + ": se puede escribir");
    }
    escritos_.push_back(dir);
  }

  void directorios() {
    platform::Env& e = platform::env();
    const std::string& base = par_.base;
    if (!e.IsDirectory(base)) {
      informe_.fallo("base " + base, e.Exists(base) ? "no es un directorio" : "no existe");
    } else {
      std::string nolog = frame::lee_entorno("NOLOG");
      // A NOLOG value starting with '1' skips the log directory check.
      if (!nolog.empty() && nolog[0] == '1') {
        informe_.ok("base " + base + " (NOLOG: sin registro)");
      } else {
        escribible("base " + base + ", registro " + JoinPath(JoinPath(base, "qeldis"), "log"),
                   JoinPath(JoinPath(base, "qeldis"), "log"));
      }
    }

    // TEMP, or else TMP, is checked when set. Otherwise, for a known mode, the service uses
    // base/qeldis/tmp/<mode>, e.g. base/qeldis/tmp/qelmail for QELMAIL.
    if (!temp_.empty()) {
      escribible("TEMP " + temp_, temp_);
    } else if (!modo_.empty()) {
      // Start-up then makes the mode's own directory under the base.
      std::string tmp = JoinPath(JoinPath(base, "qeldis"), "tmp");
      std::string dir = JoinPath(tmp, minusculas(modo_));
      if (e.Exists(dir)) {
        escribible("TEMP " + dir + " (sin TEMP ni TMP)", dir);
      } else {
        // The mode's directory does not exist yet, so its parent must be writable for the service
        // to create it.
        std::optional<std::string> motivo = no_escribible(tmp);
        std::string que = "TEMP " + dir + " (sin TEMP ni TMP)";
        if (motivo) {
          informe_.fallo(que, "no existe, y " + tmp + " " + *motivo);
        } else {
          informe_.ok(que + ": no existe, el servicio la crea");
        }
        // Recorded for sandbox even though it was not created, since the service will write there.
        escritos_.push_back(dir);
      }
    } else {
      informe_.ok("TEMP: sin TEMP ni TMP, cada modo usa " + base + "/qeldis/tmp/<modo>");
    }

    std::string www = frame::lee_www_root();
    if (!e.IsDirectory(www)) {
      informe_.fallo("WWW_ROOT " + www, e.Exists(www) ? "no es un directorio" : "no existe");
    } else {
      // The web root itself may be the web server's alone: the service
      // writes in its tmp.
      escribible("WWW_ROOT " + www + ", su tmp", JoinPath(www, "tmp"));
      escribible("trabajos PDF " + JoinPath(JoinPath(www, "tmp"), "pdftk"),
                 JoinPath(JoinPath(www, "tmp"), "pdftk"));
    }

    // The mailer link matters only in QELMAIL mode.
    if (modo_ == "QELMAIL") {
      std::string mailer = JoinPath(JoinPath(base, "basico"), "dizuvorodar");
      if (e.Exists(mailer)) {
        informe_.ok("mailer " + mailer);
      } else {
        informe_.fallo("mailer " + mailer, "no existe (qelpdftk-base hace el enlace)");
      }
    }
  }

  // Under ProtectSystem=strict the unit writes only below BASE, TEMP and
  // ESCRITURA: a directory writable here is read-only there otherwise.
  void sandbox() {
    // Adds to the written directories the path after "sqlite:" in SERVIDOR. For example,
    // "sqlite:/var/db/qel.db" adds "/var/db/qel.db". Each path that no unit root covers is listed
    // once.
    std::vector<std::string> fuera;
    std::vector<std::string> dirs = escritos_;
    std::string servidor = frame::lee_entorno("SERVIDOR");
    frame::quita_blancos(servidor);
    if (servidor.starts_with("sqlite:")) dirs.push_back(servidor.substr(7));
    for (const std::string& d : dirs) {
      bool cubierto = std::any_of(escritura_unidad_.begin(), escritura_unidad_.end(),
                                  [&](const std::string& r) { return bajo(d, r); });
      if (!cubierto && std::find(fuera.begin(), fuera.end(), d) == fuera.end()) fuera.push_back(d);
    }
    std::string que = "rutas de escritura de la unidad (BASE, TEMP, ESCRITURA)";
    if (fuera.empty()) {
      informe_.ok(que);
      return;
    }
    std::string lista;
    for (const std::string& d : fuera) lista += (lista.empty() ? "" : ", ") + d;
    informe_.fallo(que, "no cubren " + lista + " (ESCRITURA de " + peticion_.conf +
                            ", y systemctl daemon-reload)");
  }

  void base_de_datos();
  void smtp();

  const Peticion& peticion_;
  Parametros par_;
  Informe informe_;
  std::string modo_;
  std::string temp_;
  std::vector<std::string> escritura_unidad_;
  std::vector<std::string> escritos_;
};

// ---- the database ----------------------------------------------------------

std::vector<std::string>* g_avisos = nullptr;

// Does nothing when no database check is running. It keeps at most kMaxAvisosBd notes and drops
// repeated ones.
void anota(const std::string& texto) {
  if (!g_avisos || g_avisos->size() >= kMaxAvisosBd) return;
  if (std::find(g_avisos->begin(), g_avisos->end(), texto) == g_avisos->end()) {
    g_avisos->push_back(texto);
  }
}

// The check's handlers note what the service's would end the process for.
int err_comprobacion(db::DbProcess*, int, int dberr, int oserr, const char* dberrstr,
                     const char* oserrstr) {
  // "General SQL Server error: Check messages": the messages say it.
  if (dberr != db::kSybEsmsg) {
    std::string t = strprintf("error %d: %s", dberr, dberrstr ? dberrstr : "");
    if (oserr != db::kDbNoErr && oserrstr && *oserrstr) t += strprintf(" (%s)", oserrstr);
    anota(t);
  }
  // Returning the cancel code makes the library fail the call instead of the process.
  return db::kIntCancel;
}

int msg_comprobacion(db::DbProcess*, long msgno, int, int severity, const char* msgtext,
                     const char*, const char*, int) {
  // Messages of severity 10 or less only inform and are ignored.
  if (severity > kSeveridadInformativa) {
    anota(strprintf("mensaje %ld: %s", msgno, msgtext ? msgtext : ""));
  }
  return 0;
}

std::string avisos_juntos(const std::vector<std::string>& avisos, const std::string& sin) {
  if (avisos.empty()) return sin;
  std::string t;
  for (const std::string& a : avisos) t += (t.empty() ? "" : "; ") + a;
  return t;
}

// dbcancel first discards any results left by the previous command; the return value is dbresults'
// status for the new one.
int ejecuta_sql(db::DbProcess* h, const std::string& sql) {
  db::dbcancel(h);
  db::dbcmd(h, sql.c_str());
  db::dbsqlexec(h);
  return db::dbresults(h);
}

void Comprobacion::base_de_datos() {
  std::string servidor = frame::lee_entorno("SERVIDOR");
  std::string nombrebd = frame::lee_entorno("NOMBREBD");
  frame::quita_blancos(servidor);
  frame::quita_blancos(nombrebd);
  if (servidor.empty() || nombrebd.empty()) {
    informe_.fallo("base de datos", "falta SERVIDOR o NOMBREBD");
    return;
  }
  std::string que = "base de datos " + nombrebd + " en " + servidor;

  std::vector<std::string> avisos;
  // g_avisos points at this local vector, so every return path must reset it to nullptr before the
  // vector goes away.
  g_avisos = &avisos;
  db::dberrhandle(err_comprobacion);
  db::dbmsghandle(msg_comprobacion);
  db::LoginRec* login = db::dblogin();
  if (!login) {
    informe_.fallo(que, "no se pudo preparar el acceso (dblogin)");
    g_avisos = nullptr;
    return;
  }
  // The service's log-in, step by step.
  std::string usuario = frame::lee_entorno("USERBD");
  if (usuario.empty()) usuario = kUsuarioDefecto;
  std::string clave = frame::lee_entorno("PASSWDE");
  // An encrypted PASSWDE is decrypted and wins; otherwise the plain PASSWD is used.
  clave = clave.empty() ? frame::lee_entorno("PASSWD") : db::descifra_clave(clave);
  db::dbsetlname(login, usuario.c_str(), db::kDbSetUser);
  db::dbsetlname(login, kAplicacion, db::kDbSetApp);
  db::dbsetlname(login, clave.c_str(), db::kDbSetPwd);
  db::dbsetlversion(login, db::kDbVersion74);
  long segundos = frame::valor_decimal(frame::lee_entorno("BDLOGINSEG"));
  // A value of zero or less, or one above INT_MAX, falls back to 30 seconds, which is used for
  // both the log-in and the queries.
  if (segundos <= 0 || segundos > INT_MAX) segundos = kSegundosBdDefecto;
  db::dbsetlogintime(static_cast<int>(segundos));
  db::dbsettime(static_cast<int>(segundos));

  db::DbProcess* h = db::dbopen(login, servidor.c_str());
  if (!h) {
    informe_.fallo(que, "no se puede conectar: " + avisos_juntos(avisos, "sin detalle"));
  } else if (ejecuta_sql(h, "use " + nombrebd) != db::kSucceed || !avisos.empty()) {
    informe_.fallo(que, avisos_juntos(avisos, "use " + nombrebd + " falla"));
  } else {
    informe_.ok(que + ": conectada como " + usuario);

    std::vector<std::string> halladas;
    if (ejecuta_sql(h, kListaTablas) == db::kSucceed) {
      // Names are lowercased for the case-insensitive comparison with kTablas.
      db::recorre_filas(h, [&] { halladas.push_back(minusculas(db::ResultColumns[0].texto)); });
    }
    db::dbcancel(h);
    std::vector<std::string> faltan;
    for (std::string_view t : kTablas) {
      if (std::find(halladas.begin(), halladas.end(), minusculas(std::string(t))) ==
          halladas.end()) {
        faltan.emplace_back(t);
      }
    }
    // Notes raised while listing the tables come before any report of missing ones.
    if (!avisos.empty()) {
      informe_.fallo("tablas", avisos_juntos(avisos, ""));
    } else if (!faltan.empty()) {
      std::string lista;
      for (const std::string& t : faltan) lista += (lista.empty() ? "" : ", ") + t;
      informe_.fallo("tablas", "faltan " + lista);
    } else {
      informe_.ok(strprintf("tablas: las %zu de la aplicacion y del servicio", kTablas.size()));
    }

    // The write test runs only when xw_logmto exists; clearing the notes first keeps earlier ones
    // from failing it.
    if (std::find(faltan.begin(), faltan.end(), kTablaEscritura) == faltan.end()) {
      avisos.clear();
      std::string que_escritura = std::string("escritura en la base de datos (") +
                                  kTablaEscritura + ")";
      if (ejecuta_sql(h, kEscrituraVacia) != db::kSucceed || !avisos.empty()) {
        informe_.fallo(que_escritura, avisos_juntos(avisos, "la escritura falla"));
      } else {
        informe_.ok(que_escritura);
      }
      db::dbcancel(h);
    }
  }
  // The connection and the login record are freed on every path past dblogin.
  if (h) db::dbclose(h);
  db::dbloginfree(login);
  g_avisos = nullptr;
}

// ---- the mailer's server -----------------------------------------------------

void Comprobacion::smtp() {
  std::string error;
  // Reads the SMTP settings from the environment using the mailer's own reader and reports its
  // error text when they do not parse.
  std::optional<mailer::Ajustes> a = mailer::lee_ajustes(mailer::lector_del_entorno(), &error);
  if (!a) {
    informe_.fallo("SMTP", error);
    return;
  }
  // With delivery to files, the only check is that the directory is writable.
  if (a->a_fichero) {
    escribible("SMTP_SERVIDOR file:" + a->directorio, a->directorio);
    return;
  }
  std::string que = "SMTP " + a->servidor + ":" + std::to_string(a->puerto);
  SondaSmtp s = sondea_smtp(*a);
  if (!s.ok) {
    informe_.fallo(que, s.error);
    return;
  }
  // The label comes from the configured TLS mode first, then from whether STARTTLS was used.
  std::string tls = a->tls == mailer::ModoTls::kSsl ? "TLS" : s.starttls ? "STARTTLS" : "sin TLS";
  // SMTP_TLS=no against a server that offers it: the password and the
  // messages would travel in clear, or the server may refuse them.
  if (tls == "sin TLS" && std::find(s.extensiones.begin(), s.extensiones.end(), "STARTTLS") !=
                              s.extensiones.end()) {
    tls += " (el servidor ofrece STARTTLS: SMTP_TLS=no lo deja sin usar)";
  }
  std::string auth = s.autenticacion.empty() ? "sin AUTH" : "AUTH " + s.autenticacion;
  std::string ofrece;
  for (const std::string& x : s.extensiones) ofrece += (ofrece.empty() ? "" : ", ") + x;
  informe_.ok(que + ": " + tls + ", " + auth + ", NOOP y QUIT; ofrece: " +
              (ofrece.empty() ? "nada (sin EHLO)" : ofrece));
}

}  // namespace

// Exposes the expected tables to the schema test.
std::span<const std::string_view> tablas_esperadas() { return kTablas; }

// The exit status of the check: 0 when every check passed, 1 when any failed.
int comprueba(const Peticion& p) { return Comprobacion(p).ejecuta(); }

}  // namespace qel::comprueba
