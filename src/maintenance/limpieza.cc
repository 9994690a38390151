#include "maintenance/limpieza.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/registro.h"
#include "frame/settings.h"
#include "maintenance/mantenimiento.h"
#include "platform/env.h"

namespace qel::maintenance {
namespace {

// "del DIR/*.* /s /q [/A:H]" done in-process: files of DIR and of its
// subdirectories go, the directories stay.
void borra_arbol(const std::string& dir, platform::Hidden cuales, const std::string& orden,
                 const std::function<bool(const std::string&, const std::string&)>& guarda = {}) {
  int rc = platform::env().DeleteTree(dir, cuales, guarda);
  if (rc != 0) {
    // Missing directory, refused path or a file that would not go: the
    // administrator sees it, and the clean-up goes on.
    frame::consola("Error borrado (%d) [%s]\n", rc, orden.c_str());
    frame::graba_log(frame::strprintf("Error borrado (%d) [%s]", rc, orden.c_str()));
  }
}

std::string orden_del(const std::string& dir, const char* opciones) {
  return "del " + platform::JoinPath(dir, "*.*") + opciones;
}

// A command file and its marker, both present, are a job the PDF service
// has not run yet. Asked file by file, so that a job completed while the
// clean-up runs is judged as it stands then.
bool trabajo_pdf_pendiente(const std::string& dir_pdftk, const std::string& nombre) {
  constexpr std::string_view kMarca = ".ya";
  constexpr std::string_view kBat = ".bat";
  platform::Env& env = platform::env();
  std::string_view n = nombre;
  if (n.ends_with(kMarca) && n.substr(0, n.size() - kMarca.size()).ends_with(kBat)) {
    return env.Exists(platform::JoinPath(dir_pdftk, n.substr(0, n.size() - kMarca.size())));
  }
  return n.ends_with(kBat) && env.Exists(platform::JoinPath(dir_pdftk, nombre + ".ya"));
}

}  // namespace

void borrar_tmp(TrabajosPdf trabajos) {
  frame::graba_log("Inicio borrar_tmp --------------------------------------------");
  registra_mto("Borrado tmp", "Iniciado el borrado tmp/temp");
  frame::traza("Limpia directiorio tmp\n");

  std::string www_root = frame::lee_www_root();
  std::string dir_tmp = platform::JoinPath(www_root, "tmp");
  platform::Status cambio = platform::env().ChangeDir(dir_tmp);
  int rc = cambio ? 0 : -1;
  frame::graba_log("ejecuta: chdir " + dir_tmp);
  frame::traza("Cambio directorio (%d) [%s]\n", rc, dir_tmp.c_str());
  if (rc == 0) {
    // Hidden files of the web temporary directory belong to the web
    // application and stay.
    std::string orden = orden_del(dir_tmp, " /s /q");
    frame::traza("Hace el borrado [%s]\n", orden.c_str());
    std::string dir_pdftk = platform::JoinPath(dir_tmp, "pdftk");
    auto guarda = [&](const std::string& subdir, const std::string& nombre) {
      return subdir == "pdftk" && trabajo_pdf_pendiente(dir_pdftk, nombre);
    };
    if (trabajos == TrabajosPdf::kConserva) {
      borra_arbol(dir_tmp, platform::Hidden::kSkip, orden, guarda);
    } else {
      borra_arbol(dir_tmp, platform::Hidden::kSkip, orden);
    }
    frame::graba_log("ejecuta: " + orden);
  } else {
    frame::graba_log(
        frame::strprintf("No se puede usar el directorio %s: %s", dir_tmp.c_str(),
                         cambio.error.c_str()));
  }

  const std::string& stemp = frame::settings().stemp;
  frame::graba_log("stemp: " + stemp);
  if (!stemp.empty()) {
    for (auto [opciones, cuales] : {std::pair{" /s /q", platform::Hidden::kSkip},
                                    std::pair{" /s /q /A:H", platform::Hidden::kOnly}}) {
      std::string orden = orden_del(stemp, opciones);
      frame::graba_log("ejecuta: " + orden);
      frame::traza("Hace el borrado [%s]\n", orden.c_str());
      borra_arbol(stemp, cuales, orden);
    }
  }
  frame::graba_log("Sale de borrar_tmp");
}

void copia_seguridad() {
  std::string orden = frame::lee_entorno("CMDCOPIA");
  if (orden.empty()) return;
  registra_mto("Copia seguridad", "Inicio copia");
  int estado = platform::env().RunShell(orden);
  registra_mto("Copia seguridad", "Final copia");
  if (estado != 0) {
    // "Final copia" only says the command ended; a failed backup must not
    // pass unnoticed.
    frame::consola("Copia seguridad: CMDCOPIA termina con estado %d\n", estado);
    frame::graba_log(frame::strprintf("Copia seguridad: CMDCOPIA termina con estado %d", estado));
  }
}

}  // namespace qel::maintenance
