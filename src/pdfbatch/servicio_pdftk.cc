#include "pdfbatch/servicio_pdftk.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/lanza.h"
#include "frame/registro.h"
#include "frame/settings.h"
#include "frame/texto.h"
#include "platform/env.h"

namespace qel::pdfbatch {

using frame::consola;
using frame::termina;
using frame::traza;
using platform::JoinPath;

namespace {

void (*g_mantenimiento)() = nullptr;

constexpr const char kPatronListos[] = "*.bat.ya";
// Markers and whatever else their wildcard delete would take.
constexpr const char kPatronListosAmplio[] = "*.bat.ya*";
constexpr std::string_view kFinMarcador = ".bat.ya";

std::string directorio_trabajos(const std::string& www_root) {
  return JoinPath(JoinPath(www_root, "tmp"), "pdftk");
}

void mantenimiento() {
  if (g_mantenimiento) {
    g_mantenimiento();
  } else {
    platform::env().SleepMs(kPausaMantenimiento);
  }
}

int hora_actual() { return frame::hora_hhmm(platform::env().Now()); }

// What the loop keeps between passes.
struct Bucle {
  std::string www_root;
  std::string dir;  // the job directory
  // Where jobs run: the job directory, or where the maintenance left the
  // process. `actual` is that directory as the system names it once
  // entered, empty until then.
  std::string destino;
  std::string actual;
  // Set before a scan, so that what arrives during the scan or a job is
  // seen; empty where the directory cannot be watched.
  std::unique_ptr<platform::DirWatch> vigia;
  // Markers whose job ran but which could not be deleted: not run again
  // while they stay, lest the job run over and over without a pause.
  std::set<std::string> atascados;
  long pausa = kPausaDefecto;  // the longest idle wait
  bool sin_vigia_dicho = false;  // the fallback to plain pauses was logged
};

// The window test made between passes. Ends the process outside the window.
void vigila_ventana(Bucle& b) {
  frame::ServiceSettings& s = frame::settings();
  s.hora = hora_actual();
  traza("hini: %d hfin: %d hora: %d\n", s.hini, s.hfin, s.hora);
  if (s.hora == s.hfin) {
    mantenimiento();
    s.hora = hora_actual();
    // The clean-up changes directory: jobs now run where it left us.
    std::string aqui = platform::env().CurrentDir();
    if (!aqui.empty()) b.destino = b.actual = aqui;
  }
  if (!frame::dentro_ventana(s.hini, s.hfin, s.hora)) {
    platform::env().SleepMs(kPausaFinVentana);
    termina(1);
  }
}

// The job directory is recreated when it has gone, and the directory jobs
// run in entered again when it was removed or replaced under the process:
// jobs would otherwise run in a directory that no longer exists.
void asegura_directorios(Bucle& b) {
  platform::Env& e = platform::env();
  bool creado = false;
  if (!e.IsDirectory(b.dir)) {
    (void)e.MakeDir(JoinPath(b.www_root, "tmp"));
    creado = static_cast<bool>(e.MakeDir(b.dir));
    if (creado) {
      frame::graba_log(
          frame::strprintf("Directorio de trabajos %s no existe: creado de nuevo", b.dir.c_str()));
    }
  }
  if (e.CurrentDir() == b.actual) return;
  if (!e.ChangeDir(b.destino)) return;
  b.actual = e.CurrentDir();
  if (!creado) frame::graba_log("Vuelve a entrar en " + b.destino);
}

// Runs N.bat for the marker N.bat.ya and waits for it.
void ejecuta_trabajo(const Bucle& b, const std::string& marcador) {
  std::string comando = JoinPath(b.dir, marcador.substr(0, marcador.size() - 3));
  consola("inicio ejecuta: %s\n", comando.c_str());
  frame::lanza_system(comando, "1");
  consola("final ejecuta: %s\n", comando.c_str());
}

// Names of `todos` (sorted) that begin with `marcador`, each once: what
// "del N.bat.ya*" removes, read literally. They sit together from the
// marker's own place on; a scan of the whole listing for every job would
// cost a long queue a quadratic number of comparisons.
std::vector<std::string> acompanantes(const std::vector<std::string>& todos,
                                      const std::string& marcador) {
  std::vector<std::string> out;
  for (auto it = std::lower_bound(todos.begin(), todos.end(), marcador);
       it != todos.end() && it->starts_with(marcador); ++it) {
    if (out.empty() || out.back() != *it) out.push_back(*it);
  }
  return out;
}

// Brings `todos` (the pass's listing) up to date after a job: the names the
// watch saw arrive, or, without a complete account from it, a new listing
// when the directory changed during the job (`sello`: its modification
// time before the job). Listing the directory after every job would make
// a long queue drain far slower than a shell loop.
void actualiza_listado(Bucle& b, std::vector<std::string>& todos, std::int64_t sello) {
  platform::Env& e = platform::env();
  if (b.vigia) {
    platform::DirEvents ev = b.vigia->Wait(0, kFinMarcador);
    if (!ev.names.empty()) {
      todos.insert(todos.end(), ev.names.begin(), ev.names.end());
      std::sort(todos.begin(), todos.end());
    }
    if (ev.gone) b.vigia.reset();
    if (!ev.gone && !ev.lost) return;
  } else if (sello != 0 && e.ModificationTimeNs(b.dir) == sello) {
    return;
  }
  todos = e.ListMatching(b.dir, kPatronListosAmplio);
  std::sort(todos.begin(), todos.end());
}

// One scan of the job directory; true when at least one job was run.
bool revisa_trabajos(Bucle& b) {
  platform::Env& e = platform::env();
  traza("Revisa: %s\n", JoinPath(b.dir, kPatronListos).c_str());
  // Whatever arrived before this listing is in it.
  if (b.vigia && b.vigia->Wait(0, kFinMarcador).gone) b.vigia.reset();
  // One listing serves the whole pass: the markers, and for each the other
  // files its wildcard delete takes; the watch adds what jobs leave.
  // Listing the directory again for every job made a long queue drain
  // noticeably slower than a shell loop.
  std::vector<std::string> todos = e.ListMatching(b.dir, kPatronListosAmplio);
  std::vector<std::string> nombres;
  for (const auto& n : todos) {
    if (n.ends_with(kFinMarcador)) nombres.push_back(n);
  }
  // Jobs keep the order of the listing; the names are looked up sorted.
  std::sort(todos.begin(), todos.end());
  // A stuck marker that has gone is forgotten: the same name again is a new job.
  std::erase_if(b.atascados, [&](const std::string& n) {
    return std::find(nombres.begin(), nombres.end(), n) == nombres.end();
  });
  bool alguno = false;
  for (size_t i = 0; i < nombres.size(); ++i) {
    const std::string& nombre = nombres[i];
    if (nombre[0] == '.' || b.atascados.contains(nombre)) continue;
    std::string ruta = JoinPath(b.dir, nombre);
    // Gone since the listing: an earlier job or the application took the
    // job back. A directory named like a marker cannot be deleted and
    // would be "run" again on every pass without a pause.
    if (!e.Exists(ruta) || e.IsDirectory(ruta)) continue;
    consola(i == 0 ? "Encuentra1: %s\n" : "Encuentra2: %s\n", nombre.c_str());
    std::int64_t sello = b.vigia ? 0 : e.ModificationTimeNs(b.dir);
    ejecuta_trabajo(b, nombre);
    // del <dir>/N.bat.ya* 2> nul, files that came while the job ran included.
    actualiza_listado(b, todos, sello);
    for (const auto& n : acompanantes(todos, nombre)) {
      if (e.DeleteFile(JoinPath(b.dir, n)) != 0 && n == nombre) {
        b.atascados.insert(nombre);
        frame::graba_log(frame::strprintf(
            "No se puede borrar %s: su trabajo no se ejecuta de nuevo mientras exista",
            ruta.c_str()));
      }
    }
    traza("ejecutado.\n");
    alguno = true;
  }
  return alguno;
}

// Sets the watch on the job directory; where it cannot be set, the idle
// wait is a plain pause, which the service log says once until a watch
// is set again.
void vigila_directorio(Bucle& b) {
  platform::Status st = platform::env().WatchDir(b.dir, &b.vigia);
  if (st) {
    b.sin_vigia_dicho = false;
  } else if (!b.sin_vigia_dicho) {
    b.sin_vigia_dicho = true;
    frame::graba_log(frame::strprintf("Sin vigilancia de %s (%s): revisa cada %ld ms",
                                      b.dir.c_str(), st.error.c_str(), b.pausa));
  }
}

// The idle wait: ends as soon as a marker arrives, and at the latest after
// the idle pause, so the window test keeps its rhythm.
void espera(Bucle& b) {
  if (!b.vigia) {
    platform::env().SleepMs(b.pausa);
  } else if (b.vigia->Wait(b.pausa, kFinMarcador).gone) {
    b.vigia.reset();
  }
}

}  // namespace

void registra_mantenimiento(void (*tareas)()) { g_mantenimiento = tareas; }

long pausa_ociosa(const std::string& tpdftk) {
  long ms = frame::valor_decimal(tpdftk);
  // Zero, empty, letters and (our choice) negative values all give the default.
  return ms > 0 ? ms : kPausaDefecto;
}

void servicio_pdftk() {
  platform::Env& e = platform::env();
  const frame::ServiceSettings& s = frame::settings();
  Bucle b;
  b.pausa = pausa_ociosa(frame::lee_entorno("TPDFTK"));
  b.www_root = frame::lee_www_root();
  b.dir = directorio_trabajos(b.www_root);

  // Failures (the directory exists, the web root is missing) are not ours
  // to report: the scan then simply finds nothing.
  (void)e.MakeDir(JoinPath(b.www_root, "tmp"));
  (void)e.MakeDir(b.dir);
  b.destino = b.dir;
  if (e.ChangeDir(b.dir)) b.actual = e.CurrentDir();

  for (;;) {
    if (!s.shini.empty() && !s.shfin.empty() && s.mtobd) vigila_ventana(b);
    asegura_directorios(b);
    if (!b.vigia) vigila_directorio(b);
    if (!revisa_trabajos(b)) espera(b);
  }
}

}  // namespace qel::pdfbatch
