#include "db/conexion.h"

#include <climits>

#include "db/consulta.h"
#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/settings.h"
#include "frame/texto.h"
#include "platform/env.h"

namespace qel::db {

// A digit itself: a byte that is not a digit never scrambles into one
// unless it is a control character other than tab, line feed or carriage
// return, and no byte scrambles into a terminator.
const unsigned char kClaveCifrado = '7';

LoginRec* login = nullptr;
DbProcess* dbproc = nullptr;
DbProcess* dbproc2 = nullptr;
DbProcess* dbproc3 = nullptr;

namespace {

using frame::consola;
using frame::settings;

constexpr size_t kMaxClaveCifrada = 511;
constexpr char kAplicacion[] = "QELDIS";
constexpr char kUsuarioDefecto[] = "sa";
// Seconds a FreeTDS server has to accept the log-in (BDLOGINSEG) and to
// answer a statement (BDQUERYSEG: long enough for the end-hour purges).
constexpr long kSegundosLoginDefecto = 30;
constexpr long kSegundosConsultaDefecto = 1800;

bool traza_login() { return settings().nivel_traza >= 1; }

// A time-out setting in seconds; the default when it is not a positive
// number (0 would mean waiting for ever, which is what it is there to stop).
int segundos(const char* variable, long defecto) {
  long n = frame::valor_decimal(frame::lee_entorno(variable));
  return static_cast<int>(n > 0 && n <= INT_MAX ? n : defecto);
}

int digito_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

bool es_digito(unsigned char c) { return c >= '0' && c <= '9'; }

DbProcess* abre(const std::string& servidor) {
  DbProcess* h = dbopen(login, servidor.c_str());
  if (!h) {
    consola("Error apertura Base de datos (%s).", servidor.c_str());
    platform::env().Exit(1);
  }
  return h;
}

// Only the one statement may meet a missing stored procedure.
class ToleraProcedimientoAusente {
 public:
  ToleraProcedimientoAusente() { tolera_procedimiento_ausente = true; }
  ~ToleraProcedimientoAusente() { tolera_procedimiento_ausente = false; }
  ToleraProcedimientoAusente(const ToleraProcedimientoAusente&) = delete;
  ToleraProcedimientoAusente& operator=(const ToleraProcedimientoAusente&) = delete;
};

}  // namespace

std::string descifra_clave(const std::string& cifrada) {
  std::string trabajo = cifrada.substr(0, kMaxClaveCifrada);
  std::string clave;
  for (size_t i = 0; i < trabajo.size(); i += 2) {
    // With an odd length the last pair's second digit is the terminator.
    char segundo = i + 1 < trabajo.size() ? trabajo[i + 1] : '\0';
    auto byte =
        static_cast<unsigned char>((digito_hex(trabajo[i]) * 16 + digito_hex(segundo)) & 0xff);
    if (!es_digito(byte)) byte ^= kClaveCifrado;
    clave.push_back(static_cast<char>(byte));
  }
  return clave;
}

std::string cifra_clave(const std::string& clave) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string cifrada;
  for (char ch : clave) {
    auto byte = static_cast<unsigned char>(ch);
    if (!es_digito(byte)) byte ^= kClaveCifrado;
    cifrada.push_back(kHex[byte >> 4]);
    cifrada.push_back(kHex[byte & 0xf]);
  }
  return cifrada;
}

void configura_conexion(DbProcess* h) {
  const std::string nombrebd = [] {
    std::string n = frame::lee_entorno("NOMBREBD");
    frame::quita_blancos(n);
    return n;
  }();
  dbsetopt(h, kDbTextSize, "2147483647");
  dbsetopt(h, kDbTextLimit, "2147483647");
  dbcancel(h);

  sentencia = frame::strprintf("use %s", nombrebd.c_str());
  int rc = ejecuta_sentencia(h, false);
  consola("Ejecuta: rc=%d [%s]\n", rc, sentencia.c_str());
  dbcancel(h);

  sentencia = settings().formato_fecha == frame::kFormatoFechaDefecto ? "set dateformat ymd"
                                                                      : "set dateformat dmy";
  rc = ejecuta_sentencia(h, false);
  frame::traza("Ejecuta: rc=%d [%s]\n", rc, sentencia.c_str());
  dbcancel(h);
}

void conecta_bd() {
  settings().sesion_abierta = true;
  dberrhandle(err_handler);
  dbmsghandle(msg_handler);

  std::string servidor = frame::lee_entorno("SERVIDOR");
  std::string nombrebd = frame::lee_entorno("NOMBREBD");
  frame::quita_blancos(servidor);
  frame::quita_blancos(nombrebd);
  if (servidor.empty() || nombrebd.empty()) {
    consola("Conexion DBLIB a SQL-SERVER.\nInformar correctamente SERVIDOR, NOMBREBD.\n");
    platform::env().Exit(1);
  }
  if (traza_login()) {
    consola("Inicio dblogin B.D. Servidor=(%s)  Nombrebd=(%s)\n", servidor.c_str(),
            nombrebd.c_str());
  }

  login = dblogin();
  if (!login) {
    consola("Apertura Base de datos incorrecta. Chequearla. (dbopen).");
    platform::env().Exit(1);
  }
  std::string usuario = frame::lee_entorno("USERBD");
  if (usuario.empty()) usuario = kUsuarioDefecto;
  dbsetlname(login, usuario.c_str(), kDbSetUser);
  if (traza_login()) consola("-U %s\n", usuario.c_str());
  dbsetlname(login, kAplicacion, kDbSetApp);

  std::string clave = frame::lee_entorno("PASSWDE");
  if (!clave.empty()) {
    clave = descifra_clave(clave);
  } else {
    clave = frame::lee_entorno("PASSWD");
  }
  dbsetlname(login, clave.c_str(), kDbSetPwd);
  if (traza_login()) consola("-P %s\n", clave.empty() ? "" : frame::kMascaraClave);
  // The Microsoft client's DBVER60 step: FreeTDS is asked for TDS 7.4.
  dbsetlversion(login, kDbVersion74);
  dbsetlogintime(segundos("BDLOGINSEG", kSegundosLoginDefecto));
  dbsettime(segundos("BDQUERYSEG", kSegundosConsultaDefecto));

  if (traza_login()) {
    consola("-S %s\n", servidor.c_str());
    consola("Inicio dbopen\n");
  }
  dbproc = abre(servidor);
  if (traza_login()) consola("Tras dbopen\n");
  configura_conexion(dbproc);
  dbproc2 = abre(servidor);
  configura_conexion(dbproc2);
  dbproc3 = abre(servidor);
  configura_conexion(dbproc3);

  sentencia = frame::strprintf("sp_dboption '%s', 'select into/bulkcopy', 'true'",
                               dobla_comillas(nombrebd).c_str());
  int rc;
  {
    ToleraProcedimientoAusente tolera;
    rc = ejecuta_sentencia(dbproc, false);
  }
  consola("Ejecuta: rc=%d [%s]\n", rc, sentencia.c_str());
  dbcancel(dbproc);
}

}  // namespace qel::db
