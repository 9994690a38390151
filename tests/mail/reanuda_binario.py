"""The mail mode killed half-way and started again: the real qelpdftk in
QELMAIL mode under faketime, a stand-in mailer that records every call, and
SIGKILL at the points where a run can end, each reached deterministically:

- the stand-in mailer kills the service at a given recipient, while it runs
  (then delivers and ends) or once it has delivered (the service never
  writes that message's detail row);
- a trigger of the test's holds the service inside one statement (it
  counts a cross join that never ends), so that nothing after it can be
  written; the service is killed once it has got that far (what it
  committed, or what the mailer says): before the first message, between
  messages, before a campaign's closing update, between a single mail's
  detail row and its closing.

A message's outcome is committed with its detail row as soon as its mailer
has ended, so a run killed while a mailer runs, or after it and before that
commit, leaves the message's fate unknown: it is recorded so, and not sent
again.

After each kill the service starts again once the interrupted mailer has
ended. Nobody gets a second message from the service, every recipient gets
one, those whose fate was unknown are recorded, the queues end closed, and a
campaign closed and queued again is sent whole. The table of messages in
flight is there from the schema; over FreeTDS it is missing at the first
start and made then.

Then the application's keys: a campaign killed half-way is deleted and a new
one inserted gets its identi (the engine reuses the highest key deleted);
the next start sends the new one whole. Last, a table of messages in flight
as an earlier version made it (no signature column) is completed at start.

usage: reanuda_binario.py <qelpdftk> <source dir>

QEL_DB_DIR and QEL_SERVIDOR, when set, name the directory of the database
file and the server that serves it: the run over FreeTDS, shorter (the
mailer's kills only: a trigger would hold the server), with the table made
at the first start, and ending with a start where it cannot be made.
"""
import collections
import glob
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from escenario import (Escenario, comprueba, lineas_partidas, pid_servicio,  # noqa: E402
                       termina)

binario, fuente = (os.path.abspath(a) for a in sys.argv[1:3])
POR_TDS = bool(os.environ.get("QEL_SERVIDOR"))

MAILER = r'''#!/usr/bin/python3
import os, signal, sys, time
args = sys.argv[1:]
para = args[args.index("-to") + 1]
def anota(texto):
    with open(os.environ["REGISTRO_MAILER"], "a") as f:
        f.write(texto + " " + para + "\n")
anota("llamada")
matar = os.environ.get("MATAR_A") == para
if matar and os.environ.get("MATAR_MODO") == "durante":
    os.kill(os.getppid(), signal.SIGKILL)
    time.sleep(0.5)
anota("entregado")
for nombre, texto in (("envio.txt", "envio a " + para + "\n"), ("resul.txt", "250 Ok\n")):
    with open(os.path.join(os.environ["TEMP"], nombre), "w") as f:
        f.write(texto)
if matar and os.environ.get("MATAR_MODO") == "tras":
    os.kill(os.getppid(), signal.SIGKILL)
anota("fin")
'''

CONTACTOS = ["c%d@example.com" % i for i in range(1, 7)]
MAILS = ["m%d@example.com" % i for i in range(1, 4)]

esc = Escenario("reanuda_binario_", fuente)
raiz = esc.raiz
registro = esc.instala_mailer(MAILER)


def sql(texto, parametros=()):
    return esc.sql("qelmail", texto, parametros)


def registro_mailer():
    return lineas_partidas(registro)


def prepara_base():
    with esc.base_de_datos("qelmail") as db:
        if POR_TDS:
            # A database of before the record of messages in flight.
            db.execute("drop table xq_envio_curso")
        db.execute("create table espera (i integer)")
        db.executemany("insert into espera values (?)", [(i,) for i in range(1000)])
        db.execute("insert into xm_envios (identi, web, empresa, nombre, mail_de, estado, lista, "
                   "asunto1, adjunto1, adjunto2, adjunto3, cuerpo) values (1, 'W1', 'E1', "
                   "'Otoño', 'remite@example.com', 'Pendiente', 'L1', 'Hola #NOMBRE#', "
                   "'@NINGUNO', '@NINGUNO', '@NINGUNO', 'C1')")
        db.execute("insert into xm_listas (web, empresa, lista, estado) values "
                   "('W1', 'E1', 'L1', 'S')")
        for i, correo in enumerate(CONTACTOS, 1):
            db.execute("insert into xm_listas_rela (web, empresa, lista, orden, idcontacto) "
                       "values ('W1', 'E1', 'L1', ?, ?)", (i, i))
            db.execute("insert into xm_contactos (identi, web, empresa, nombre, email, idioma) "
                       "values (?, 'W1', 'E1', ?, ?, 1)", (i, "Nombre %d" % i, correo))
        db.execute("insert into xm_cuerpo (web, empresa, nombre, TEXTO1, TEXTO1_SIZE) "
                   "values ('W1', 'E1', 'C1', '<p>Hola #NOMBRE#</p>', 20)")
        for i, correo in enumerate(MAILS, 1):
            db.execute("insert into xm_mail (identi, web, mail_para, asunto, cuerpo, adjunto1, "
                       "adjunto2, adjunto3, campos, valores, estado) values (?, 'W1', ?, 'Aviso', "
                       "'C1', '@NINGUNO', '@NINGUNO', '@NINGUNO', 'NOMBRE', 'Ana', 'Pendiente')",
                       (i, correo))
            db.execute("insert into xm_maillog (identi, situacion, estado) values (?, '', '')",
                       (i,))


def mata_cuando(p, condicion):
    """Kills the service once `condicion()` holds; the trigger in place keeps
    it from writing anything past the point under test meanwhile."""
    pid = pid_servicio(p)
    while p.poll() is None:
        if condicion():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait(timeout=30)
            return True
        time.sleep(0.005)
    return False


def hay_filas(consulta):
    return lambda: sql(consulta)[0][0] > 0


def resultado_anotado(tipo, idconta, idenvio=None):
    """The outcome of a message is on record: its mailer has ended and the
    service has committed what it did."""
    consulta = ("select count(*) from xq_envio_curso where tipo = '%s' and idconta = %d "
                "and estado <> 'Enviando'" % (tipo, idconta))
    if idenvio is not None:
        consulta += " and idenvio = %d" % idenvio
    return hay_filas(consulta)


corridas = []


def servicio(entorno=None, condicion=None, espera_a=None, retencion=None):
    """One start of the service; returns (status, console). Each start has
    its own minute, so that run records never share their time."""
    k = len(corridas) + 1
    env = esc.entorno(quita=("TMP", "MATAR_A", "MATAR_MODO"), TEST="2", WWW_ROOT=raiz,
                      REGISTRO_MAILER=registro, **(entorno or {}))
    if retencion:
        sql("create trigger retencion %s begin select count(*) from espera a, espera b, "
            "espera c, espera d, espera e; end" % retencion)
    with open(os.path.join(raiz, "consola_%d.txt" % k), "w+") as salida:
        p = subprocess.Popen(
            esc.orden(binario, "2026-03-10 09:%02d:58" % (10 + k), "0800", "09%02d" % (10 + k),
                      "qelmail", "QELMAIL"),
            env=env, cwd=raiz, stdout=salida, stderr=subprocess.STDOUT)
        if condicion:
            comprueba(mata_cuando(p, condicion), "run %d ended before %s" % (k, condicion))
        estado = p.wait(timeout=120)
        salida.seek(0)
        consola = salida.read()
    if retencion:
        sql("drop trigger retencion")
    if espera_a:
        # The interrupted mailer ends on its own; then the service may start.
        limite = time.monotonic() + 30
        while ("fin", espera_a) not in registro_mailer() and time.monotonic() < limite:
            time.sleep(0.02)
    corridas.append(consola)
    return estado, consola


def cuenta(que):
    return collections.Counter(d for q, d in registro_mailer() if q == que)


def mata_el_mailer(destino, modo):
    return dict(entorno={"MATAR_A": destino, "MATAR_MODO": modo}, espera_a=destino)


def mata_con(retencion, condicion):
    return dict(retencion=retencion, condicion=condicion)


with esc:
    prepara_base()
    if POR_TDS:
        pasos = [mata_el_mailer("c3@example.com", "durante"),
                 mata_el_mailer("m2@example.com", "tras"),
                 {}]
    else:
        pasos = [
            # Before the first message.
            mata_con("before insert on xq_envio_curso when new.tipo = 'C'",
                     hay_filas("select count(*) from xq_envio_curso where tipo = 'E'")),
            # Between messages.
            mata_con("before insert on xq_envio_curso when new.idconta = 2",
                     resultado_anotado("C", 1)),
            mata_el_mailer("c3@example.com", "durante"),
            mata_el_mailer("c4@example.com", "tras"),
            # Before the closing update.
            mata_con("before update on xm_envios", resultado_anotado("C", 6)),
            # Between a single mail's detail row and its closing.
            mata_con("before update on xm_mail", resultado_anotado("M", 0, idenvio=1)),
            mata_el_mailer("m2@example.com", "durante"),
            {}]
    for i, paso in enumerate(pasos):
        estado, consola = servicio(**paso)
        if i == 0 and POR_TDS:
            comprueba("Creada la tabla xq_envio_curso\n" in consola, "table not made at start")
    comprueba(estado == 1, "the last run ended with status %d, expected 1" % estado)

    if POR_TDS:
        desconocidos, mails_desconocidos = ["c3@example.com"], [MAILS[1]]
    else:
        # Killed between messages or before the closing update, the message
        # before is known: its outcome was committed with its detail row.
        desconocidos = ["c3@example.com", "c4@example.com"]
        mails_desconocidos = [MAILS[1]]
    esperado = collections.Counter(CONTACTOS + MAILS)
    comprueba(cuenta("llamada") == esperado, "mailer calls %r" % cuenta("llamada"))
    comprueba(cuenta("entregado") == esperado, "deliveries %r" % cuenta("entregado"))
    comprueba(sql("select estado from xm_envios") == [("Ok",)], "xm_envios %r"
              % sql("select estado from xm_envios"))
    cierres = [(i, "ERROR" if m in mails_desconocidos else "Ok") for i, m in enumerate(MAILS, 1)]
    comprueba(sql("select identi, estado from xm_mail order by identi") == cierres,
              "xm_mail %r" % sql("select identi, estado from xm_mail order by identi"))
    detalle = sql("select email, estado, resul from xm_logmaildeta order by idconta")
    comprueba([d[0] for d in detalle] == CONTACTOS, "detail rows %r" % detalle)
    for correo, estado_detalle, resul in detalle:
        if correo in desconocidos:
            comprueba((estado_detalle, resul) == ("ERROR", "Interrumpido: estado desconocido"),
                      "detail of %s: %r" % (correo, (estado_detalle, resul)))
        else:
            comprueba((estado_detalle, resul) == ("OK", "250 Ok\n"),
                      "detail of %s: %r" % (correo, (estado_detalle, resul)))
    detalle_mails = sql("select email, estado, resul from xm_maildeta order by identimail")
    comprueba(detalle_mails ==
              [(m, "ERROR", "Interrumpido: estado desconocido") if m in mails_desconocidos
               else (m, "OK", "250 Ok\n") for m in MAILS], "xm_maildeta %r" % detalle_mails)
    registros = sql("select identi, situacion, nenvios, nok, nbad from xm_logmail "
                    "order by identi")
    n_registros = 2 if POR_TDS else 6
    comprueba(len(registros) == n_registros, "run records %r" % registros)
    for anterior, siguiente in zip(registros, registros[1:]):
        comprueba(anterior[1] == "Interrumpido; continua en %d" % siguiente[0],
                  "run record %r" % (anterior,))
    comprueba(registros[-1][1:] == ("Ok", 6, 6 - len(desconocidos), len(desconocidos)),
              "last run record %r" % (registros[-1],))
    comprueba(sql("select count(*) from xq_envio_curso") == [(0,)], "bookkeeping left")
    todo = "".join(corridas)
    comprueba("Campana 1 reanudada: %d contactos ya tratados no se envian de nuevo\n"
              % (3 if POR_TDS else 6) in todo, "no resume line")
    logs = ""
    for fichero in glob.glob(os.path.join(esc.base, "qeldis", "log", "*")):
        with open(fichero, errors="replace") as f:
            logs += f.read()
    comprueba("Campana 1 reanudada" in logs, "no resume line in the service log")
    for i, m in enumerate(MAILS, 1):
        if m in mails_desconocidos:
            comprueba("Mail %d interrumpido con estado desconocido: no se envia de nuevo" % i
                      in todo, "no line for mail %d" % i)

    # Closed, then queued again by the application: sent whole.
    sql("update xm_envios set estado = 'Pendiente'")
    estado, _ = servicio()
    comprueba(estado == 1, "re-queued run ended with status %d" % estado)
    comprueba(cuenta("llamada") == esperado + collections.Counter(CONTACTOS),
              "after queuing again: %r" % cuenta("llamada"))
    comprueba(sql("select situacion, nenvios, nok, nbad from xm_logmail order by identi desc "
                  "limit 1") == [("Ok", 6, 6, 0)], "re-queued run record")

    # Killed half-way, deleted by the application, and a new campaign with
    # the same list gets its key: what the killed run left is not the new
    # one's, which every contact gets.
    sql("update xm_envios set estado = 'Pendiente'")
    antes = cuenta("llamada")
    servicio(**mata_el_mailer("c3@example.com", "tras"))
    comprueba(cuenta("llamada") - antes == collections.Counter(CONTACTOS[:3]),
              "killed run: %r" % (cuenta("llamada") - antes))
    sql("delete from xm_envios")
    sql("insert into xm_envios (web, empresa, nombre, mail_de, estado, lista, asunto1, adjunto1, "
        "adjunto2, adjunto3, cuerpo, fecha, hora) values ('W1', 'E1', 'Invierno', "
        "'remite@example.com', 'Pendiente', 'L1', 'Hola #NOMBRE#', '@NINGUNO', '@NINGUNO', "
        "'@NINGUNO', 'C1', '2026/03/10', '09:30:00')")
    comprueba(sql("select identi from xm_envios") == [(1,)], "key not reused: %r"
              % sql("select identi from xm_envios"))
    antes = cuenta("llamada")
    estado, consola = servicio()
    comprueba(cuenta("llamada") - antes == collections.Counter(CONTACTOS),
              "new campaign under the old key: %r" % (cuenta("llamada") - antes))
    comprueba(sql("select nombre, situacion, nenvios, nok, nbad from xm_logmail order by "
                  "identi desc limit 1") == [("Invierno", "Ok", 6, 6, 0)],
              "new campaign's run record %r" % sql("select nombre, situacion, nenvios, nok, "
                                                   "nbad from xm_logmail order by identi"))
    comprueba("reanudada" not in consola, "the new campaign was taken for the old one")
    comprueba(sql("select estado from xm_envios") == [("Ok",)], "new campaign not closed")

    # A table of messages in flight as an earlier version made it.
    sql("drop table xq_envio_curso")
    sql("create table xq_envio_curso (tipo char(1) not null, idenvio numeric(18,0) not null, "
        "idconta numeric(18,0) not null, idlogmail numeric(18,0) null, estado varchar(10) not "
        "null, fallo int not null, primary key (tipo, idenvio, idconta))")
    sql("insert into xm_mail (identi, web, mail_para, asunto, cuerpo, adjunto1, adjunto2, "
        "adjunto3, campos, valores, estado) values (5, 'W1', 'm5@example.com', 'Aviso', 'C1', "
        "'@NINGUNO', '@NINGUNO', '@NINGUNO', '', '', 'Pendiente')")
    estado, consola = servicio()
    comprueba("Actualizada la tabla xq_envio_curso (columna firma)\n" in consola,
              "the earlier table not completed")
    comprueba(cuenta("entregado")["m5@example.com"] == 1, "mail 5 not sent")
    comprueba(sql("select estado from xm_mail where identi = 5") == [("Ok",)], "mail 5 not closed")
    comprueba("firma" in [c[1] for c in sql("pragma table_info(xq_envio_curso)")],
              "no signature column")

    if POR_TDS:
        # A database where the table cannot be made: mail goes out as before.
        sql("drop table xq_envio_curso")
        sql("create view xq_envio_curso as select 1 as x")
        sql("insert into xm_mail (identi, web, mail_para, asunto, cuerpo, adjunto1, adjunto2, "
            "adjunto3, campos, valores, estado) values (4, 'W1', 'm4@example.com', 'Aviso', "
            "'C1', '@NINGUNO', '@NINGUNO', '@NINGUNO', '', '', 'Pendiente')")
        estado, consola = servicio()
        comprueba(estado == 1, "run without the table ended with status %d" % estado)
        comprueba("No se puede crear la tabla xq_envio_curso: los envios interrumpidos no se "
                  "reanudaran\n" in consola, "no line for the refused table")
        comprueba(cuenta("entregado")["m4@example.com"] == 1, "mail 4 not sent")
        comprueba(sql("select estado from xm_mail where identi = 4") == [("Ok",)],
                  "mail 4 not closed")

    termina("".join("--- console of run %d (last 3000 characters) ---\n%s\n" % (k, c[-3000:])
                    for k, c in enumerate(corridas, 1)) +
            "--- mailer ---\n" + "".join(" ".join(r) + "\n" for r in registro_mailer()))
