#include "frame/arranque.h"

#include <string_view>
#include <vector>

#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/registro.h"
#include "frame/retencion.h"
#include "frame/settings.h"
#include "frame/texto.h"
#include "qel_version.h"

namespace qel::frame {

const char kBanner[] = "qelpdftk " QEL_VERSION " - servicio de la aplicacion web (c) qel";

namespace {

Servicios g_servicios;

constexpr const char* kUsoCompleto[] = {
    "qelpdftk. Adaptar seguridad pdf\n\n",
    "qelpdftk parametros. \n",
    "       BASEx:        Indicar la base de trabajo. Por defecto, p:\n",
    "       HINIhhmm      Hora inicio servicio.\n",
    "       HFINhhmm      Hora final servicio.\n",
    "       ENTOfichero   Fichero de entorno en BASE/basico. Por defecto, entorno.ini.\n",
    "       NOMBREBDx     Nombre de la base de datos. Sustituye al del entorno.\n",
    "       QELPLANI      Servicio. Planificacion de procesos.\n",
    "       QELMAIL       Servicio. Envio masivo mail.\n",
    "       PDFTK         Servicio. Ejecucion masiva pdftk.\n",
    "       NOMTO         Servicio. No hace mantenimiento.\n\n",
    "El mtobd se hace en hfin.\n",
    "qelpdftk --help: esta ayuda. qelpdftk --version: la version.\n",
};

constexpr const char* kUsoCorto[] = {
    "qelpdftk. Adaptar seguridad pdf\n\n",
    "qelpdftk obligatorios parametros. \n",
    "       BASEx:        Indicar la base de trabajo. Por defecto, p:\n",
    "       HINIhhmm      Hora inicio servicio.\n",
    "       HFINhhmm      Hora final servicio.\n\n",
};

template <size_t N>
void uso(const char* const (&lineas)[N]) {
  consola("%s\n\n", kBanner);
  for (const char* l : lineas) consola("%s", l);
}

template <size_t N>
[[noreturn]] void uso_y_fin(const char* const (&lineas)[N]) {
  uso(lineas);
  termina(1);
}

[[noreturn]] void no_disponible(const char* modo) {
  consola("%s: servicio no disponible en esta version del programa.\n", modo);
  termina(1);
}

// `ruta` taken from the directory the service was started in. Every loop
// changes directory (the clean-up into <web root>/tmp, the PDF loop into its
// job directory), so a relative path would name another place later on:
// TEMP=.. once emptied the whole web root.
std::string absoluta(const std::string& ruta) {
  if (ruta.empty() || ruta[0] == '/') return ruta;
  std::string aqui = platform::env().CurrentDir();
  return aqui.empty() ? ruta : platform::JoinPath(aqui, ruta);
}

// The variable `nombre`, when set to a relative path, becomes absolute for
// this process and for every child.
void variable_absoluta(const std::string& nombre) {
  std::string valor = lee_entorno(nombre);
  if (!valor.empty() && valor[0] != '/') pon_entorno(nombre + "=" + absoluta(valor));
}

// With neither TEMP nor TMP the service's own files (the database error
// file, the mail bodies) would go to the current directory, which lies in
// the web root once a loop runs. Each mode then gets a directory of its
// own under the base, for the service's user alone; its clean-up empties
// it.
void temporal_privado(std::string modo) {
  ServiceSettings& s = settings();
  if (!s.stemp.empty()) return;
  minusculas(modo);
  platform::Env& e = platform::env();
  std::string qeldis = platform::JoinPath(s.base, "qeldis");
  std::string tmp = platform::JoinPath(qeldis, "tmp");
  std::string dir = platform::JoinPath(tmp, modo);
  // Either may exist already; the last step tells whether all went well.
  (void)e.MakeDir(qeldis);
  (void)e.MakeDir(tmp);
  platform::Status st = e.MakePrivateDir(dir);
  if (!st) {
    consola("No se puede usar el directorio temporal %s: %s\n", dir.c_str(), st.error.c_str());
    termina(1);
  }
  s.stemp = dir;
}

// The PDF jobs and the plans are command files the web application
// wrote: run by root they may do anything on the machine.
void avisa_si_root() {
  if (platform::env().EffectiveUserId() != 0) return;
  avisa("Aviso: el servicio corre como root: los trabajos de la aplicacion web se ejecutan "
        "como root");
}

// What every mode does before its loop, in its own directories.
void prepara_modo(const char* modo, bool ejecuta_trabajos) {
  temporal_privado(modo);
  if (ejecuta_trabajos) avisa_si_root();
  purga_ficheros_viejos();
}

void pone_base(const std::string& valor) {
  ServiceSettings& s = settings();
  s.base = absoluta(valor);
  std::string path = lee_entorno("PATH");
  // PATH is read before anything is put, so a second BASE prepends again.
  const std::string asignaciones[] = {
      "BASE_QELDIS=" + s.base,
      "BASE=" + s.base,
      "PATH=" + platform::JoinPath(s.base, "basico") + ":" + path,
  };
  for (const auto& a : asignaciones) {
    pon_entorno(a);
    traza("Pone: %s\n", a.c_str());
  }
}

void pone_hora(std::string* destino, const std::string& valor, const char* error) {
  if (valor.size() != 4) {
    consola("%s", error);
    termina(1);
  }
  *destino = valor;
}

}  // namespace

void registra_servicios(const Servicios& s) { g_servicios = s; }

void procesa_parametro(const std::string& parametro) {
  ServiceSettings& s = settings();
  std::string p = parametro;
  mayusculas(p);
  auto es = [&](std::string_view clave) { return p.compare(0, clave.size(), clave) == 0; };
  // Values of BASE, ENTO and NOMBREBD keep the case typed: they name files
  // and a database, and Linux tells the cases apart.
  auto resto = [&](std::string_view clave) { return parametro.substr(clave.size()); };

  if (es("BASE")) {
    pone_base(resto("BASE"));
  } else if (es("ENTO")) {
    s.sentorno = resto("ENTO");
    consola("Detecta. sentorno=(%s)\n", s.sentorno.c_str());
  } else if (es("QELPLANI")) {
    s.modo_plani = true;
    consola("Detecta. IQELPLANI - Planificador de procesos.\n");
  } else if (es("QELMAIL")) {
    s.modo_mail = true;
    consola("Detecta. IQELMAIL - Envio masivo de mail.\n");
  } else if (es("HINI")) {
    pone_hora(&s.shini, p.substr(4), "Error. Formato HINIhhmm incorrecto.\n\n");
    consola("Detecta. shini=(%s)\n", s.shini.c_str());
  } else if (es("HFIN")) {
    pone_hora(&s.shfin, p.substr(4), "Error. Formato HFINhhmm incorrecto.\n\n");
    consola("Detecta. shfin=(%s)\n", s.shfin.c_str());
  } else if (es("NOMBREBD")) {
    s.nombrebd = resto("NOMBREBD");
    consola("Detecta. Nombrebd (%s)\n", s.nombrebd.c_str());
  } else if (es("NOMTO")) {
    s.mtobd = false;
    consola("Detecta. MTOBD - Mantenimiento bd no.\n");
  } else if (es("PDFTK")) {
    s.modo_pdftk = true;
    consola("Detecta. pdftk (Ejecucion masiva pdftk).\n");
  } else {
    consola("Parametro incorrecto. (%s) \n\n", p.c_str());
    termina(1);
  }
}

std::string forma_runid(const platform::LocalTime& t, std::uint32_t pid) {
  std::string f = texto_fecha_mdy(t);  // mm/dd/yy
  std::string h = texto_hora(t);       // hh:mm:ss
  return strprintf("20%c%c%c%c%c%c_%c%c%c%c%c%c_%u", f[6], f[7], f[0], f[1], f[3], f[4], h[0],
                   h[1], h[3], h[4], h[6], h[7], pid);
}

int arranque(int argc, char** argv) {
  platform::Env& e = platform::env();
  ServiceSettings& s = settings();
  s = ServiceSettings{};
  if (argc < 2) uso_y_fin(kUsoCompleto);
  // Asked for, not a mistake: status 0, and nothing else happens. No
  // parameter of the service begins with "--".
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      uso(kUsoCompleto);
      return 0;
    }
    if (a == "--version") {
      consola("%s\n", kBanner);
      return 0;
    }
  }

  s.pid = e.ProcessId();
  variable_absoluta("TEMP");
  variable_absoluta("TMP");
  s.stemp = lee_entorno("TEMP");
  if (s.stemp.empty()) s.stemp = lee_entorno("TMP");
  s.nivel_traza = static_cast<int>(valor_decimal(lee_entorno("TEST")));
  traza("Va a cargar_entorno\n");
  s.sentorno = "entorno.ini";

  for (int i = 1; i < argc; ++i) procesa_parametro(argv[i]);
  if (s.shini.empty() || s.shfin.empty() || s.base.empty()) uso_y_fin(kUsoCorto);

  traza("Entorno: (%s)\n", s.sentorno.c_str());
  cargar_entorno();
  variable_absoluta("WWW_ROOT");
  if (!s.nombrebd.empty()) pon_entorno("NOMBREBD=" + s.nombrebd);
  carga_tablas_oem();
  s.RunId = forma_runid(e.Now(), s.pid);
  s.hini = static_cast<int>(valor_decimal(s.shini));
  s.hfin = static_cast<int>(valor_decimal(s.shfin));

  std::string ffecha = lee_entorno("FFECHA");
  if (!ffecha.empty() && ffecha != s.formato_fecha) {
    s.formato_fecha = ffecha;
    consola("formato fecha: %s\n", s.formato_fecha.c_str());
  }

  const Servicios& sv = g_servicios;
  auto con_bd = [&](void (*bucle)(), const char* modo, bool ejecuta_trabajos) {
    if (!bucle || !sv.conecta) no_disponible(modo);
    prepara_modo(modo, ejecuta_trabajos);
    if (!s.sesion_abierta) sv.conecta();
    bucle();
    termina(1);
  };
  if (s.modo_plani) con_bd(sv.plani, "QELPLANI", true);
  if (s.modo_mail) con_bd(sv.mail, "QELMAIL", false);
  if (s.modo_pdftk) {
    if (!sv.pdftk) no_disponible("PDFTK");
    prepara_modo("PDFTK", true);
    sv.pdftk();
    termina(1);
  }
  // No mode: start-up was all there was to do. Like every other end the
  // program takes itself, it reports 1.
  return 1;
}

}  // namespace qel::frame
