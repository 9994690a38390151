"""The mail mode stopped (SIGTERM, SIGINT) half-way and started again: the
real qelpdftk in QELMAIL mode under faketime, and a stand-in mailer that
records every call and, at a given recipient, signals the service while it
runs, then delivers and ends as usual.

A stop lets the running mailer finish and its message be recorded; the
service then ends before it records the next one as being sent, so nothing
is left of unknown fate. Each stop of the table ends a run with status 1
and the stop's console line, with no message recorded as in flight and none
started after the one that was running; after the last start every
recipient has been mailed exactly once, every detail row says OK, and the
queues are closed.

usage: detiene_binario.py <qelpdftk> <source dir>
"""
import collections
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from escenario import Escenario, comprueba, lineas_partidas, termina  # noqa: E402

binario, fuente = (os.path.abspath(a) for a in sys.argv[1:3])

MAILER = r'''#!/usr/bin/python3
import os, signal, sys
args = sys.argv[1:]
para = args[args.index("-to") + 1]
def anota(texto):
    with open(os.environ["REGISTRO_MAILER"], "a") as f:
        f.write(texto + " " + para + "\n")
anota("llamada")
if os.environ.get("PARAR_A") == para:
    os.kill(os.getppid(), getattr(signal, os.environ["PARAR_CON"]))
for nombre, texto in (("envio.txt", "envio a " + para + "\n"), ("resul.txt", "250 Ok\n")):
    with open(os.path.join(os.environ["TEMP"], nombre), "w") as f:
        f.write(texto)
anota("fin")
'''

CONTACTOS = ["c%d@example.com" % i for i in range(1, 7)]
MAILS = ["m%d@example.com" % i for i in range(1, 4)]

# Who the mailer is running for when the stop comes, and with what. The
# runs follow each other on one database.
PARADAS = [
    ("c2@example.com", "SIGTERM"),  # inside the campaign
    ("c4@example.com", "SIGINT"),   # inside the resumed campaign
    ("c6@example.com", "SIGTERM"),  # its last message: it closes, the mails wait
    ("m1@example.com", "SIGINT"),   # the single-mail queue
    ("m3@example.com", "SIGTERM"),  # its last mail: the pause after the pass ends the run
]

esc = Escenario("detiene_binario_", fuente)
raiz = esc.raiz
registro = esc.instala_mailer(MAILER)


def sql(texto, parametros=()):
    return esc.sql("qelmail", texto, parametros)


def registro_mailer():
    return lineas_partidas(registro)


def prepara_base():
    with esc.base_de_datos("qelmail") as db:
        db.execute("insert into xm_envios (identi, web, empresa, nombre, mail_de, estado, lista, "
                   "asunto1, adjunto1, adjunto2, adjunto3, cuerpo) values (1, 'W1', 'E1', "
                   "'Otono', 'remite@example.com', 'Pendiente', 'L1', 'Hola #NOMBRE#', "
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


corridas = []


def servicio(parada=None):
    """One start of the service, to its end; returns (status, console).
    Each start has its own minute, and its window closes at the next."""
    k = len(corridas) + 1
    extra = {"PARAR_A": parada[0], "PARAR_CON": parada[1]} if parada else {}
    env = esc.entorno(quita=("TMP", "PARAR_A", "PARAR_CON"), TEST="2", WWW_ROOT=raiz,
                      REGISTRO_MAILER=registro, **extra)
    p = subprocess.run(esc.orden(binario, "2026-03-10 09:%02d:58" % (10 + k), "0800",
                                 "09%02d" % (10 + k), "qelmail", "QELMAIL"),
                       env=env, cwd=raiz, capture_output=True, text=True, timeout=120)
    corridas.append(p.stdout + p.stderr)
    return p.returncode, p.stdout


def cuenta(que):
    return collections.Counter(d for q, d in registro_mailer() if q == que)


with esc:
    prepara_base()
    for destino, senal in PARADAS:
        antes = len(registro_mailer())
        estado, consola = servicio((destino, senal))
        numero = int(getattr(signal, senal))
        caso = "stop %s at %s" % (senal, destino)
        comprueba(estado == 1, "%s: status %d" % (caso, estado))
        comprueba(consola.endswith("Senal %d recibida: fin del servicio.\n" % numero),
                  "%s: console ends %r" % (caso, consola[-200:]))
        # The running mailer ended, and was the last one started.
        comprueba(registro_mailer()[antes:][-2:] == [("llamada", destino), ("fin", destino)],
                  "%s: mailer calls of the run %r" % (caso, registro_mailer()[antes:]))
        comprueba(sql("select count(*) from xq_envio_curso where tipo <> 'E' and "
                      "estado = 'Enviando'") == [(0,)],
                  "%s: a message left in flight %r" % (caso, sql("select * from xq_envio_curso")))
    estado, consola = servicio()
    comprueba(estado == 1 and "Senal" not in consola, "the last run did not end with its window")

    una_vez = collections.Counter(CONTACTOS + MAILS)
    comprueba(cuenta("llamada") == una_vez, "mailer calls %r" % cuenta("llamada"))
    comprueba(cuenta("fin") == una_vez, "mailer ends %r" % cuenta("fin"))
    comprueba(sql("select estado from xm_envios") == [("Ok",)],
              "xm_envios %r" % sql("select estado from xm_envios"))
    comprueba(sql("select estado from xm_mail order by identi") == [("Ok",)] * len(MAILS),
              "xm_mail %r" % sql("select estado from xm_mail order by identi"))
    detalle = sql("select email, estado, resul from xm_logmaildeta order by idconta")
    comprueba(detalle == [(c, "OK", "250 Ok\n") for c in CONTACTOS], "detail rows %r" % detalle)
    detalle = sql("select email, estado, resul from xm_maildeta order by identimail")
    comprueba(detalle == [(m, "OK", "250 Ok\n") for m in MAILS], "mail detail rows %r" % detalle)
    ultimo = sql("select situacion, nenvios, nok, nbad from xm_logmail order by identi desc "
                 "limit 1")
    comprueba(ultimo == [("Ok", 6, 6, 0)], "last run record %r" % ultimo)
    comprueba(sql("select count(*) from xq_envio_curso") == [(0,)], "bookkeeping left")

    termina("".join("--- console of run %d (last 3000 characters) ---\n%s\n" % (k, c[-3000:])
                    for k, c in enumerate(corridas, 1)) +
            "--- mailer ---\n" + "".join(" ".join(r) + "\n" for r in registro_mailer()))
