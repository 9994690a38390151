#include "pdfbatch/servicio_pdftk.h"

#include <string_view>
#include <vector>

#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/lanza.h"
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

// The window test made between passes. Ends the process outside the window.
void vigila_ventana() {
  frame::ServiceSettings& s = frame::settings();
  s.hora = hora_actual();
  traza("hini: %d hfin: %d hora: %d\n", s.hini, s.hfin, s.hora);
  if (s.hora == s.hfin) {
    mantenimiento();
    s.hora = hora_actual();
  }
  if (!frame::dentro_ventana(s.hini, s.hfin, s.hora)) {
    platform::env().SleepMs(kPausaFinVentana);
    termina(1);
  }
}

// Runs N.bat for the marker N.bat.ya, then removes the marker and the
// files beginning with its name (`conocidos`, the marker included) one by
// one, by their literal names.
void ejecuta_trabajo(const std::string& marcador, const std::string& www_root,
                     const std::vector<std::string>& conocidos) {
  std::string trabajo = marcador;
  if (trabajo.size() >= 3) trabajo.resize(trabajo.size() - 3);
  std::string dir = directorio_trabajos(www_root);
  std::string comando = JoinPath(dir, trabajo);
  consola("inicio ejecuta: %s\n", comando.c_str());
  frame::lanza_system(comando, "1");
  consola("final ejecuta: %s\n", comando.c_str());
  // del <dir>/N.bat.ya* 2> nul: a marker that cannot go is run again next pass.
  platform::Env& e = platform::env();
  for (const auto& n : conocidos) (void)e.DeleteFile(JoinPath(dir, n));
  traza("ejecutado.\n");
}

// Names of `todos` that begin with `marcador`: what "del N.bat.ya*" removes.
std::vector<std::string> acompanantes(const std::vector<std::string>& todos,
                                      const std::string& marcador) {
  std::vector<std::string> out;
  for (const auto& n : todos) {
    if (n.compare(0, marcador.size(), marcador) == 0) out.push_back(n);
  }
  return out;
}

// One scan of the job directory; true when at least one job was run.
bool revisa_trabajos(const std::string& www_root) {
  platform::Env& e = platform::env();
  std::string dir = directorio_trabajos(www_root);
  traza("Revisa: %s\n", JoinPath(dir, kPatronListos).c_str());
  // One listing serves the whole pass: the markers, and for each the other
  // files its wildcard delete takes. Listing the directory again for every
  // job made a long queue drain noticeably slower than a shell loop.
  std::vector<std::string> todos = e.ListMatching(dir, kPatronListosAmplio);
  std::vector<std::string> nombres;
  for (const auto& n : todos) {
    if (n.ends_with(kFinMarcador)) nombres.push_back(n);
  }
  bool alguno = false;
  for (size_t i = 0; i < nombres.size(); ++i) {
    const std::string& nombre = nombres[i];
    if (nombre[0] == '.') continue;
    // A directory named like a marker cannot be deleted by the job runner
    // and would be "run" again on every pass without a pause.
    if (e.IsDirectory(JoinPath(dir, nombre))) continue;
    consola(i == 0 ? "Encuentra1: %s\n" : "Encuentra2: %s\n", nombre.c_str());
    ejecuta_trabajo(nombre, www_root, acompanantes(todos, nombre));
    alguno = true;
  }
  return alguno;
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
  long pausa = pausa_ociosa(frame::lee_entorno("TPDFTK"));
  std::string www_root = frame::lee_www_root();

  // Failures (the directory exists, the web root is missing) are not ours
  // to report: the scan then simply finds nothing.
  (void)e.MakeDir(JoinPath(www_root, "tmp"));
  (void)e.MakeDir(directorio_trabajos(www_root));
  (void)e.ChangeDir(directorio_trabajos(www_root));

  for (;;) {
    if (!s.shini.empty() && !s.shfin.empty() && s.mtobd) vigila_ventana();
    if (!revisa_trabajos(www_root)) e.SleepMs(pausa);
  }
}

}  // namespace qel::pdfbatch
