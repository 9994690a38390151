#include "mail/campanas.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/conexion.h"
#include "db/consulta.h"
#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/registro.h"
#include "frame/settings.h"
#include "frame/texto.h"
#include "mail/baja.h"
#include "mail/campos.h"
#include "mail/despacho.h"
#include "mail/direccion.h"
#include "mail/envio.h"
#include "mail/envio_curso.h"
#include "mail/extraccion.h"
#include "mail/reclamos.h"
#include "mail/sentencias.h"
#include "platform/env.h"

namespace qel::mail {
namespace {

using frame::strprintf;
using frame::traza;

// Positions of "select * from xm_envios".
constexpr size_t kEnvIdenti = 0;
constexpr size_t kEnvWeb = 1;
constexpr size_t kEnvEmpresa = 2;
constexpr size_t kEnvNombre = 3;
constexpr size_t kEnvMailDe = 6;
constexpr size_t kEnvLista = 8;
constexpr size_t kEnvAsunto1 = 9;
constexpr size_t kEnvAdjunto1 = 17;
constexpr size_t kEnvCuerpo = 20;
constexpr size_t kEnvFecha = 21;
constexpr size_t kEnvHora = 22;
constexpr size_t kEnvUltima = 22;
// Positions of the other rows read with "select *".
constexpr size_t kDefineNombre = 3;
constexpr size_t kListaEstado = 5;
constexpr size_t kRelaContacto = 5;
constexpr size_t kContactoEmail = 7;
constexpr size_t kContactoIdioma = 12;
constexpr size_t kContactoTrazado = 20;

struct Campana {
  std::string identi, web, empresa, nombre, mail_de, lista, cuerpo;
  std::array<std::string, kIdiomas + 1> asuntos;  // 1 to 8
  Adjuntos adjuntos;
  AdjuntosEscritos escritos{};
  std::string fecha, hora_inicio, id_logmail, id_cuerpo;
  std::string firma;  // what tells it from another campaign under its key
  int nenvios = 0, nok = 0, nbad = 0;
  long inicio = 0;  // the second it started, on a scale of its own
  long contadores_escritos = 0;  // the second the counters were last written
  // Set once the application has taken it out of 'Pendiente' (cancelled,
  // paused, deleted): what it found, for the run record.
  std::optional<std::string> cancelada;
  // Set once another service has taken the campaign over: this one stops
  // sending it and leaves its closing to the other.
  bool ajena = false;
  std::vector<long> contactos;
  CursoCampana curso;  // what earlier runs that did not close it left
  BajaCampana baja;
};

// Campaigns whose key cannot be written into a statement: reported once
// in the run, then left alone.
std::set<std::string>& claves_avisadas() {
  static auto* claves = new std::set<std::string>;
  return *claves;
}

void traduce(std::string& texto, const std::array<unsigned char, 256>& tabla) {
  for (char& c : texto) c = static_cast<char>(tabla[static_cast<unsigned char>(c)]);
}

const char* c_str(const std::string& s) { return s.c_str(); }
std::string q(const std::string& s) { return db::dobla_comillas(s); }

void situacion(const Campana& c, const std::string& texto) {
  registra_fallo(RegistroFallo::Logmail(c.id_logmail), texto);
}

void escribe_contadores(const Campana& c) {
  if (!db::literal_numerico(c.id_logmail)) return;
  ejecuta(strprintf("update xm_logmail set nenvios=%d, nok=%d, nbad=%d where identi = %s",
                    c.nenvios, c.nok, c.nbad, c_str(c.id_logmail)));
}

// The application cancels or pauses a campaign by changing its estado;
// a campaign it deleted is cancelled too. The database compares the state
// as the queue's query does.
void mira_estado(Campana& c) {
  ejecuta(strprintf("select estado from xm_envios (nolock) where identi = %s and estado = "
                    "'Pendiente'",
                    c_str(c.identi)));
  bool pendiente = lee_fila();
  db::dbcancel(db::dbproc2);
  if (pendiente) return;
  ejecuta(strprintf("select estado from xm_envios (nolock) where identi = %s", c_str(c.identi)));
  if (lee_fila()) {
    carga_fila();
    std::string estado = columna(0);
    std::erase(estado, '\0');
    c.cancelada = "estado " + estado;
  } else {
    c.cancelada = "campana eliminada";
  }
  db::dbcancel(db::dbproc2);
  std::string aviso = strprintf("Campana %s cancelada por la aplicacion (%s): no se envia al "
                                "resto de contactos",
                                c_str(c.identi), c_str(*c.cancelada));
  frame::consola("%s\n", aviso.c_str());
  frame::graba_log(aviso);
}

// Those who watch a long campaign see its counters move, without a
// statement per message; the campaign's state is looked at with them.
void sigue_contadores(Campana& c) {
  long ahora = frame::segundo_absoluto(platform::env().Now());
  if (ahora == c.contadores_escritos) return;
  c.contadores_escritos = ahora;
  escribe_contadores(c);
  mira_estado(c);
  if (!reclamos().renueva(kCursoCampana, c.identi)) c.ajena = true;
}

// The xm_envios row loaded in ResultColumns.
Campana lee_campana() {
  Campana c;
  c.identi = columna(kEnvIdenti);
  c.web = columna(kEnvWeb);
  c.empresa = columna(kEnvEmpresa);
  c.nombre = columna(kEnvNombre);
  c.mail_de = columna(kEnvMailDe);
  c.lista = columna(kEnvLista);
  for (int i = 1; i <= kIdiomas; ++i) {
    c.asuntos[i] = columna(kEnvAsunto1 + static_cast<size_t>(i) - 1);
    traduce(c.asuntos[i], frame::tabla_char_oem);
  }
  for (int j = 0; j < kMaxAdjuntos; ++j) c.adjuntos[j] = columna(kEnvAdjunto1 + static_cast<size_t>(j));
  c.cuerpo = columna(kEnvCuerpo);
  c.firma = firma_de({c.web, c.empresa, c.nombre, c.lista, columna(kEnvFecha),
                      columna(kEnvHora)});
  return c;
}

bool fila_con_nul(size_t hasta) {
  for (size_t i = 0; i <= hasta && i < static_cast<size_t>(db::num_columnas); ++i) {
    if (db::tiene_nulo(columna(i))) return true;
  }
  return false;
}

// hh:mm:ss from the start to `fin`, both date and time: the hours count
// on past a day.
std::string tiempo_desde(const Campana& c, const platform::LocalTime& fin) {
  long f3 = frame::segundo_absoluto(fin) - c.inicio;
  if (f3 < 0) f3 = 0;  // a clock set back
  traza("f3=%ld\n", f3);
  long hh = f3 / 3600;
  long resto = f3 - hh * 3600;
  traza("hh=%ld f3=%ld\n", hh, resto);
  long mm = resto / 60;
  long ss = resto - mm * 60;
  traza("mm=%ld f3=%ld\n", mm, ss);
  return strprintf("%.2ld:%.2ld:%.2ld", hh, mm, ss);
}

enum class Final { kOk, kError, kCancelada };

void cierra(Campana& c, Final final) {
  platform::LocalTime ahora = platform::env().Now();
  std::string hora_fin = frame::texto_hora(ahora);
  // The run record is closed with the campaign, in its transaction: a run
  // that ends in between leaves neither closed, and the next one, taking
  // the campaign up, never rewrites a closed record.
  std::function<void()> registro;
  if (final == Final::kOk) {
    std::string tiempo = tiempo_desde(c, ahora);
    if (db::literal_numerico(c.id_logmail)) {
      registro = [&c, tiempo] {
        ejecuta(strprintf("update xm_logmail set situacion='Ok', nenvios=%d, nok=%d, nbad=%d, "
                          "tiempo='%s' where identi = %s",
                          c.nenvios, c.nok, c.nbad, c_str(tiempo), c_str(c.id_logmail)));
      };
    }
  } else if (final == Final::kCancelada) {
    std::string tiempo = tiempo_desde(c, ahora);
    std::string situacion = "Cancelada por la aplicacion (" + c.cancelada.value_or("") + ")";
    if (db::literal_numerico(c.id_logmail)) {
      registro = [&c, tiempo, situacion] {
        ejecuta(strprintf("update xm_logmail set situacion='%s', nenvios=%d, nok=%d, nbad=%d, "
                          "tiempo='%s' where identi = %s",
                          c_str(q(situacion)), c.nenvios, c.nok, c.nbad, c_str(tiempo),
                          c_str(c.id_logmail)));
      };
    }
  } else if (c.nenvios > 0) {
    // The record keeps its error text, with the counts of what did go out.
    registro = [&c] { escribe_contadores(c); };
  }
  // Only a campaign still pending: the application's own state (a
  // cancellation, a pause) stays as it wrote it.
  cierra_en_curso(kCursoCampana, c.identi,
                  strprintf("update xm_envios set estado='%s', fecha = '%s', hora='%s' where "
                            "identi = %s and estado = 'Pendiente'",
                            final == Final::kOk ? "Ok" : "ERROR", c_str(q(c.fecha)),
                            c_str(hora_fin), c_str(c.identi)),
                  registro);
  limpia_temporales(c.adjuntos, c.escritos, Variante::kCampana);
}

void cierra(Campana& c, bool ok) { cierra(c, ok ? Final::kOk : Final::kError); }

// The run record: inserted, with the key the server gave it. Two campaigns
// of the same name may start in the same second; each works on its own.
void abre_registro(Campana& c) {
  c.id_logmail = inserta_con_clave(strprintf(
      "insert into xm_logmail (web, empresa, nombre, fecha, hora, tiempo, situacion, nenvios, "
      "nok, nbad) values ('%s', '%s', '%s', '%s', '%s', '00:00:00', 'En prorceso', 0, 0, 0)",
      c_str(q(c.web)), c_str(q(c.empresa)), c_str(q(c.nombre)), c_str(q(c.fecha)),
      c_str(q(c.hora_inicio))));
}

// The company's additional fields after the fixed ones. False when there
// are more than the table holds.
bool carga_campos(const Campana& c) {
  pon_campos_fijos();
  int rc = ejecuta(strprintf("select * from xm_definecampos (nolock) where web = '%s' and "
                             "empresa = '%s' order by web, orden",
                             c_str(q(c.web)), c_str(q(c.empresa))));
  bool superado = false;
  if (rc == db::kSucceed) db::recorre_filas(db::dbproc2, [&] {
    if (superado) return;
    if (ultimo_campo + 1 >= kMaxCampos) {
      superado = true;
      return;
    }
    ++ultimo_campo;
    campos_adicionales[static_cast<size_t>(ultimo_campo)].nombre = columna(kDefineNombre);
  });
  traza("Campos adicionales: \n");
  for (int k = 0; k <= ultimo_campo; ++k) {
    traza("%d [%s]\n", k, campos_adicionales[static_cast<size_t>(k)].nombre.c_str());
  }
  return !superado;
}

void comprueba_lista(const Campana& c) {
  ejecuta(strprintf("select * from xm_listas (nolock) where web = '%s' and empresa = '%s' and "
                    "lista = '%s'",
                    c_str(q(c.web)), c_str(q(c.empresa)), c_str(q(c.lista))));
  if (!lee_fila()) {
    situacion(c, "Error. Lista asociada " + c.lista + " no definida");
    return;
  }
  db::ultima_columna = -1;
  db::num_columnas = db::carga_columnas(db::dbproc2);
  // The state is compared as it comes, blanks and all.
  std::string estado = columna(kListaEstado);
  for (size_t i = 0; i < 5; ++i) frame::quita_blancos(db::ResultColumns[i].texto);
  if (estado != "S") {
    situacion(c, "Error. Lista asociada " + c.lista + " estado <> S");
    return;
  }
  traza("xm_lista: [%s|%s|%s|%s|%s]\n", c_str(columna(0)), c_str(columna(1)), c_str(columna(2)),
        c_str(columna(3)), c_str(columna(4)));
}

// The body record: false (with the reason recorded) when it is missing or
// has no Castilian text.
bool comprueba_cuerpo(Campana& c) {
  db::dbcancel(db::dbproc2);
  ejecuta(strprintf("select identi, web, nombre, descripcion, TEXTO1_SIZE from xm_cuerpo "
                    "(nolock) where web = '%s' and empresa = '%s' and nombre = '%s'",
                    c_str(q(c.web)), c_str(q(c.empresa)), c_str(q(c.cuerpo))));
  bool hay = lee_fila();
  if (hay) carga_fila();
  db::dbcancel(db::dbproc2);
  if (!hay || !db::literal_numerico(columna(0))) {
    situacion(c, "Error. Cuerpo asociado " + c.cuerpo + " no existe");
    return false;
  }
  c.id_cuerpo = columna(0);
  if (frame::valor_decimal(columna(4)) == 0) {
    situacion(c, "Error. Cuerpo asociado " + c.cuerpo + " con texto CASTELLANO no definido");
    return false;
  }
  return true;
}

// The distinct contacts of the list, in the order first met. False when
// there are more than a campaign may reach.
bool reune_contactos(Campana& c) {
  int rc = ejecuta(strprintf("select * from xm_listas_rela (nolock) where web = '%s' and "
                             "empresa = '%s' and lista = '%s' order by web, lista, orden",
                             c_str(q(c.web)), c_str(q(c.empresa)), c_str(q(c.lista))));
  std::unordered_set<long> vistos;
  bool superado = false;
  if (rc == db::kSucceed) db::recorre_filas(db::dbproc2, [&] {
    if (superado) return;
    long incorpora = frame::valor_decimal(columna(kRelaContacto));
    if (!vistos.insert(incorpora).second) return;
    if (c.contactos.size() >= kMaxContactos) {
      superado = true;
      return;
    }
    c.contactos.push_back(incorpora);
    traza("xm_lista_rela: incorpora=%ld [%s|%s|%s|%s|%s|%s]\n", incorpora, c_str(columna(0)),
          c_str(columna(1)), c_str(columna(2)), c_str(columna(3)), c_str(columna(4)),
          c_str(columna(5)));
  });
  if (superado) situacion(c, "Error. Superado maximo envio contactos");
  return !superado;
}

// One message for contact `id`, handed to `despacho` when given (its
// outcome is counted when it comes back). Returns the contact's failure
// flag: 1 when it got no message or its body could not be personalised.
int envia_contacto(Campana& c, long id, Despacho* despacho) {
  const frame::ServiceSettings& s = frame::settings();
  traza("envia contactos (%ld)\n", id);
  ejecuta(strprintf("select * from xm_contactos (nolock) where identi = %ld", id));
  if (!lee_fila()) {
    db::dbcancel(db::dbproc2);
    situacion(c, "Error. Cuerpo asociado " + c.cuerpo + " no existe");
    return 1;
  }
  carga_fila();
  std::vector<std::string> valores;
  for (int p = 0; p <= kUltimaPosicionContacto && p < db::num_columnas; ++p) {
    valores.push_back(columna(static_cast<size_t>(p)));
    traduce(valores.back(), frame::tabla_char_oem);
  }
  db::dbcancel(db::dbproc2);
  valores.resize(kUltimaPosicionContacto + 1);
  for (const std::string& v : valores) {
    if (db::tiene_nulo(v)) {
      frame::graba_log(strprintf("Campana %s: contacto %ld con un caracter nulo, sin mensaje",
                                 c_str(c.identi), id));
      return 1;
    }
  }
  for (int k = 0; k <= ultimo_campo; ++k) {
    int p = posicion_contacto(k);
    campos_adicionales[static_cast<size_t>(k)].valor =
        p <= kUltimaPosicionContacto ? valores[static_cast<size_t>(p)] : std::string();
  }
  traza("xm_contactos: [%s|%s|%s|%s|%s|%s|%s|%s]\n", c_str(valores[0]), c_str(valores[1]),
        c_str(valores[2]), c_str(valores[3]), c_str(valores[4]), c_str(valores[5]),
        c_str(valores[6]), c_str(valores[7]));
  for (size_t p = 0; p <= kContactoTrazado; ++p) traza("[%zu] [%s]\n", p, c_str(valores[p]));

  Mensaje m;
  m.destino = valores[kContactoEmail];
  frame::minusculas(m.destino);
  if (std::optional<std::string> motivo = motivo_direccion_no_valida(m.destino)) {
    // Counted as a message that failed; recorded as treated, so that a
    // resumed run does not take it again.
    ++c.nenvios;
    ++c.nbad;
    DetalleCampana d{c.web, c.empresa, c.id_logmail, id, c.fecha, c.identi, 1};
    if (!anota_sin_envio(EnCurso{kCursoContacto, c.identi, c.id_logmail, id, 1},
                         [&] { inserta_detalle_rechazado(m.destino, d, *motivo); })) {
      --c.nenvios;
      --c.nbad;
      c.ajena = true;
      return 0;
    }
    sigue_contadores(c);
    return 1;
  }
  m.remitente = c.mail_de;
  long idioma = frame::valor_decimal(valores[kContactoIdioma]);
  if (idioma < 1 || idioma > kIdiomas) idioma = 1;
  m.asunto = c.asuntos[static_cast<size_t>(idioma)];
  if (m.asunto.empty()) m.asunto = c.asuntos[1];
  sustituye_asunto(m.asunto, ultimo_campo);
  // The personalised body goes to the directory of the message's own.
  if (despacho && !despacho->espera_hueco()) {
    // Stopped for the campaign's sake (cancelled, taken over) or for want
    // of a directory: either way the rest is not sent now.
    if (!c.cancelada) c.ajena = true;
    return 0;
  }
  fichero_cuerpo = platform::JoinPath(
      s.stemp, strprintf("cuerpo_%u_%ld.htm", s.pid, idioma));
  int fallo = sustituye_campos(fichero_cuerpo, RegistroFallo::Logmail(c.id_logmail), ultimo_campo);
  m.cuerpo = fichero_cuerpo;
  m.adjuntos = c.adjuntos;
  m.escritos = c.escritos;
  m.baja = c.baja.direccion(ultimo_campo, id);

  ++c.nenvios;
  if (despacho) {
    bool llevado = despacho->envia(
        m, DetalleCampana{c.web, c.empresa, c.id_logmail, id, c.fecha, c.identi, fallo},
        [&c](const std::string& estado, const std::string&, bool) {
          if (estado == "OK") {
            ++c.nok;
          } else {
            ++c.nbad;
          }
          sigue_contadores(c);
        });
    if (!llevado) {
      --c.nenvios;
      c.ajena = true;
      return 0;
    }
    return fallo;
  }
  std::string estado = envia_mensaje(
      m, DetalleCampana{c.web, c.empresa, c.id_logmail, id, c.fecha, c.identi, fallo});
  if (estado.empty()) {
    --c.nenvios;
    c.ajena = true;
    return 0;
  }
  if (estado == "OK") {
    ++c.nok;
  } else {
    ++c.nbad;
  }
  sigue_contadores(c);
  return fallo;
}

// The contact's address, as its message would have gone; empty when the
// contact is gone.
std::string direccion_contacto(long id) {
  ejecuta(strprintf("select * from xm_contactos (nolock) where identi = %ld", id));
  std::string direccion;
  if (lee_fila()) {
    carga_fila();
    if (db::num_columnas > static_cast<int>(kContactoEmail)) direccion = columna(kContactoEmail);
  }
  db::dbcancel(db::dbproc2);
  traduce(direccion, frame::tabla_char_oem);
  frame::minusculas(direccion);
  return direccion;
}

// A campaign that an earlier run left 'Pendiente' goes on where that run
// stopped: the messages it sent count, and one whose outcome it did not
// commit (its mailer may well have sent it) is recorded as unknown and
// never sent again.
void reanuda(Campana& c) {
  c.curso = lee_curso_campana(c.identi, c.firma);
  if (c.curso.hay) {
    c.nenvios = c.curso.nenvios;
    c.nok = c.curso.nok;
    c.nbad = c.curso.nbad;
    for (auto& [id, t] : c.curso.contactos) {
      if (!t.desconocido) continue;
      EnCurso e{kCursoContacto, c.identi, t.idlogmail, id, t.fallo};
      DetalleCampana d{c.web, c.empresa, t.idlogmail, id, c.fecha, c.identi, t.fallo};
      std::string direccion = direccion_contacto(id);
      anota_resultado(e, "ERROR", [&] { inserta_detalle_interrumpido(direccion, d); });
      t.desconocido = false;
    }
    std::string aviso = strprintf("Campana %s interrumpida (registro %s): continua en el "
                                  "registro %s",
                                  c_str(c.identi), c_str(c.curso.idlogmail_anterior),
                                  c_str(c.id_logmail));
    frame::consola("%s\n", aviso.c_str());
    frame::graba_log(aviso);
  }
  abre_curso_campana(c.identi, c.id_logmail, c.firma, c.curso);
}

void envia_campana(Campana& c) {
  platform::Env& env = platform::env();
  traza("Trata: [%s|%s|%s|%s|%s|%s]\n", c_str(c.identi), c_str(c.web), c_str(c.nombre),
        c_str(fichero_cuerpo), c_str(c.lista), c_str(c.cuerpo));
  platform::LocalTime inicio = env.Now();
  c.fecha = frame::texto_fecha_bd(inicio);
  c.hora_inicio = frame::texto_hora(inicio);
  c.inicio = frame::segundo_absoluto(inicio);
  c.contadores_escritos = c.inicio;
  c.baja = BajaCampana::del_entorno(c.identi);

  abre_registro(c);
  bool campos_ok = true;
  if (!c.id_logmail.empty()) {
    traza("xw_logmail. Identi=[%s]\n", c_str(c.id_logmail));
    campos_ok = carga_campos(c);
  }
  reanuda(c);
  if (!campos_ok) {
    frame::consola("Superado numero maximo de inombre (%d)\n", kMaxCampos);
    situacion(c, strprintf("Error. Superado numero maximo de inombre (%d)", kMaxCampos));
    return cierra(c, false);
  }
  comprueba_lista(c);
  if (!comprueba_cuerpo(c)) return cierra(c, false);
  int r = cargar_tmp(c.web, c.empresa, c.id_cuerpo, RegistroFallo::Logmail(c.id_logmail),
                     c.adjuntos, &c.escritos);
  traza("Tras cargar_tmp adjuntos (%s|%s|%s)\n", c_str(c.adjuntos[0]), c_str(c.adjuntos[1]),
        c_str(c.adjuntos[2]));
  if (r != 0) return cierra(c, false);
  if (!reune_contactos(c)) return cierra(c, false);

  if (c.curso.hay) {
    size_t saltados = 0;
    for (long id : c.contactos) saltados += c.curso.contactos.count(id);
    std::string aviso = strprintf("Campana %s reanudada: %zu contactos ya tratados no se envian "
                                  "de nuevo",
                                  c_str(c.identi), saltados);
    frame::consola("%s\n", aviso.c_str());
    frame::graba_log(aviso);
  }
  int fallo_contacto = 0;
  std::unique_ptr<Despacho> despacho;
  if (int conexiones = conexiones_mail(); conexiones > 0) {
    despacho = std::make_unique<Despacho>(conexiones, Variante::kCampana);
    despacho->pon_seguimiento([&c] {
      sigue_contadores(c);
      return !c.cancelada && !c.ajena;
    });
  }
  for (long id : c.contactos) {
    if (c.cancelada || c.ajena) break;
    auto tratado = c.curso.contactos.find(id);
    fallo_contacto = tratado != c.curso.contactos.end() ? tratado->second.fallo
                                                        : envia_contacto(c, id, despacho.get());
  }
  if (despacho) {
    despacho->termina();
    despacho.reset();
  }
  if (c.ajena) return limpia_temporales(c.adjuntos, c.escritos, Variante::kCampana);
  if (c.cancelada) return cierra(c, Final::kCancelada);
  cierra(c, fallo_contacto == 0);
}

}  // namespace

void procesa_envios() {
  db::dbcancel(db::dbproc);
  db::sentencia =
      "select * from xm_envios (nolock) where estado = 'Pendiente' order by estado, fecha, "
      "hora, identi";
  int rc = db::ejecuta_sentencia(db::dbproc, /*cancela_antes=*/false);
  traza("Ejecuta: rc=%d [%s]\n", rc, db::sentencia.c_str());
  if (rc != db::kSucceed) return;
  db::recorre_filas(db::dbproc, [] {
    const std::string& identi = columna(kEnvIdenti);
    if (!db::literal_numerico(identi)) {
      if (claves_avisadas().insert(identi).second) {
        std::string aviso = "Campana con identi no numerico [" + identi + "]: no se trata";
        frame::consola("%s\n", aviso.c_str());
        frame::graba_log(aviso);
      }
      return;
    }
    bool con_nul = fila_con_nul(kEnvUltima);
    Campana c = lee_campana();
    // Another service's campaign is left to it; one closed since the queue
    // was read is not sent again.
    if (!toma_pendiente(kCursoCampana, c.identi, "xm_envios")) return;
    if (con_nul) {
      // Nothing of it can go into a statement whole: the campaign is
      // closed without a run record.
      frame::graba_log("Campana " + c.identi + ": un valor contiene un caracter nulo");
      platform::LocalTime t = platform::env().Now();
      c.fecha = frame::texto_fecha_bd(t);
      return cierra(c, false);
    }
    envia_campana(c);
  });
}

}  // namespace qel::mail
