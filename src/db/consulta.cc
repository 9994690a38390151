#include "db/consulta.h"

#include <climits>

#include "frame/consola.h"
#include "frame/settings.h"
#include "frame/texto.h"
#include "platform/env.h"

namespace qel::db {

std::string sentencia;
std::array<ColumnaResultado, kMaxColumnas> ResultColumns;
int ultima_columna = -1;
int num_columnas = 0;
int clave_duplicada = 0;
bool tolera_procedimiento_ausente = false;

namespace {

using frame::consola;
using frame::strprintf;

constexpr size_t kMaxInforme = 999;
constexpr long kMsgSinTransaccion1 = 3902;
constexpr long kMsgSinTransaccion2 = 3903;

// FreeTDS's general error carries no message number: the message handler
// keeps the last one for the error handler.
long g_ultimo_mensaje = 0;
int g_tolera_mensajes = 0;  // ToleraMensajes alive

void escribe_fichero_error(const std::string& informe) {
  const frame::ServiceSettings& s = frame::settings();
  std::string ruta = platform::JoinPath(s.stemp, strprintf("error_%u.txt", s.pid));
  std::string contenido =
      strprintf("Error SQLSERVER\n\n%s\n\n", informe.c_str()) + sentencia + "\n";
  // A file that cannot be written is skipped; the report and the end follow.
  (void)platform::env().WriteFile(ruta, contenido);
}

void informa_en_consola(const std::string& informe) {
  consola("Error SQLSERVER\n\n%s\n\n", informe.c_str());
  consola("%s\n", sentencia.c_str());
}

}  // namespace

int carga_columnas(DbProcess* h) {
  const int n = dbnumcols(h);
  num_columnas = n;
  if (ultima_columna + n >= kMaxColumnas) {
    consola("Superado numero maximo MDEF SQL-SERVER.");
    platform::env().Exit(1);
  }
  for (int c = 1; c <= n; ++c) {
    ColumnaResultado& slot = ResultColumns[static_cast<size_t>(++ultima_columna)];
    slot.texto.clear();
    slot.tipo = dbcoltype(h, c);
    slot.dato = dbdata(h, c);
    slot.longitud = dbdatlen(h, c);
    // NULL and empty values have no text; the libraries would pad instead.
    if (!slot.dato || slot.longitud <= 0) continue;
    // Binary data needs two characters a byte; anything else is given ten
    // characters beyond its length, and a text that needs more is dropped.
    long hueco = slot.tipo == kSqlBinary ? 2L * slot.longitud : slot.longitud + 10L;
    if (hueco > INT_MAX) hueco = INT_MAX;
    slot.texto.resize(static_cast<size_t>(hueco));
    int r = dbconvert(h, slot.tipo, slot.dato, slot.longitud, kSqlChar,
                      reinterpret_cast<unsigned char*>(slot.texto.data()), static_cast<int>(hueco));
    slot.texto.resize(r > 0 ? static_cast<size_t>(r) : 0);
  }
  return n;
}

int msg_handler(DbProcess*, long msgno, int msgstate, int severity, const char* msgtext,
                const char*, const char*, int) {
  g_ultimo_mensaje = msgno;
  if (msgno == kMsgDbChanged) return 0;
  frame::traza("msg_hander. error: %ld \n", msgno);
  // A duplicate is a duplicate whether an index or a constraint refuses it;
  // tolerating only the index's number would end the service on servers
  // whose tables declare their keys as constraints.
  if (msgno == kMsgDuplicateKey || msgno == kMsgDuplicateConstraint) {
    clave_duplicada = 1;
    return 0;
  }
  if (msgno == kMsgSinTransaccion1 || msgno == kMsgSinTransaccion2) return 0;
  if (severity == 0) return 0;
  if (msgno == kMsgUnknownProcedure && tolera_procedimiento_ausente) return 0;
  if (g_tolera_mensajes > 0) return 0;
  std::string informe = strprintf("Mensaje No.: %ld, Estado Msg.: %d, Severidad Msg.: %d\n", msgno,
                                  msgstate, severity);
  if (msgtext) informe += msgtext;
  if (severity < 0) return 0;
  escribe_fichero_error(informe);
  informa_en_consola(informe);
  platform::env().Exit(1);
  return 0;  // not reached
}

int err_handler(DbProcess*, int severity, int dberr, int oserr, const char* dberrstr,
                const char* oserrstr) {
  frame::traza("err_hander. error: %d \n", dberr);
  if (dberr == kSybEsmsg) {
    if (clave_duplicada == 1) return kIntCancel;
    if (tolera_procedimiento_ausente && g_ultimo_mensaje == kMsgUnknownProcedure) {
      return kIntCancel;
    }
    if (g_tolera_mensajes > 0) return kIntCancel;
  }
  if (dberr == kSybEcofl) return kIntCancel;
  std::string informe =
      strprintf("DB-LIBRARY error:\n\t(%d) %s\n", dberr, dberrstr ? dberrstr : "");
  if (oserr != kDbNoErr) {
    informe += strprintf("Operating-system error:\n\t%s\n", oserrstr ? oserrstr : "");
  }
  if (informe.size() > kMaxInforme) informe.resize(kMaxInforme);
  consola("err_handler: %s", informe.c_str());
  if (severity > 0) {
    escribe_fichero_error(informe);
    informa_en_consola(informe);
  }
  platform::env().Exit(1);
  return kIntCancel;  // not reached
}

ToleraMensajes::ToleraMensajes() { ++g_tolera_mensajes; }
ToleraMensajes::~ToleraMensajes() { --g_tolera_mensajes; }

int ejecuta_sentencia(DbProcess* h, bool cancela_antes) {
  if (cancela_antes) dbcancel(h);
  dbcmd(h, sentencia.c_str());
  dbsqlexec(h);
  return dbresults(h);
}

long lee_valor_unico(DbProcess* h) {
  dbnextrow(h);
  ultima_columna = -1;
  carga_columnas(h);
  frame::quita_blancos(ResultColumns[0].texto);
  return frame::valor_decimal(ResultColumns[0].texto);
}

std::string dobla_comillas(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

bool tiene_nulo(std::string_view value) { return value.find('\0') != std::string_view::npos; }

bool literal_numerico(std::string_view identi) {
  auto digitos = [&identi](size_t& i) {
    size_t desde = i;
    while (i < identi.size() && identi[i] >= '0' && identi[i] <= '9') ++i;
    return i - desde;
  };
  size_t i = 0;
  if (i < identi.size() && (identi[i] == '+' || identi[i] == '-')) ++i;
  size_t mantisa = digitos(i);
  if (i < identi.size() && identi[i] == '.') {
    ++i;
    mantisa += digitos(i);
  }
  if (mantisa == 0) return false;
  if (i < identi.size() && (identi[i] == 'e' || identi[i] == 'E')) {
    ++i;
    if (i < identi.size() && (identi[i] == '+' || identi[i] == '-')) ++i;
    if (digitos(i) == 0) return false;
  }
  return i == identi.size();
}

}  // namespace qel::db
