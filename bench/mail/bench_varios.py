"""Several mail services on one database against one: the same campaigns
(three, of `contacts` each) on the embedded engine, sent by one service and
then by three started together, each with a stand-in mailer that takes
50 ms a message. Reports messages per second of each, timed from the first
mailer start to the last mailer end (the stand-in writes both down), and
their ratio.

usage: bench_varios.py <qelpdftk> [contacts=100] [services=3]
"""
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(HERE, "..", "..", "schema", "sqlite.sql")
# faketime through the wrapper that clears a killed one's leftovers.
FAKETIME = os.path.join(HERE, "..", "..", "tests", "fixtures", "faketime")

binario = os.path.abspath(sys.argv[1])
N = int(sys.argv[2]) if len(sys.argv) > 2 else 100
SERVICIOS = int(sys.argv[3]) if len(sys.argv) > 3 else 3
CAMPANAS = 3

# The real clock, not the service's fake one, times the messages.
MAILER = r'''#!/bin/sh
echo "inicio $(env -u LD_PRELOAD date +%s.%N)" >> "$REGISTRO_MAILER"
sleep 0.05
printf 'envio\n' > "$TEMP/envio.txt"
printf '250 Ok\n' > "$TEMP/resul.txt"
echo "fin $(env -u LD_PRELOAD date +%s.%N)" >> "$REGISTRO_MAILER"
'''


def prepara(raiz):
    base = os.path.join(raiz, "base")
    os.makedirs(os.path.join(base, "basico"))
    os.makedirs(os.path.join(base, "qeldis", "log"))
    os.makedirs(os.path.join(raiz, "datos"))
    mailer = os.path.join(base, "basico", "dizuvorodar")
    with open(mailer, "w") as f:
        f.write(MAILER)
    os.chmod(mailer, 0o755)
    db = sqlite3.connect(os.path.join(raiz, "datos", "qelmail.db"))
    with open(SCHEMA) as f:
        db.executescript(f.read())
    db.execute("insert into xm_cuerpo (web, empresa, nombre, TEXTO1, TEXTO1_SIZE) values "
               "('W1', 'E1', 'C1', '<p>Hola #NOMBRE#</p>', 20)")
    for c in range(1, CAMPANAS + 1):
        lista = "L%d" % c
        db.execute("insert into xm_envios (identi, web, empresa, nombre, mail_de, estado, lista, "
                   "asunto1, adjunto1, adjunto2, adjunto3, cuerpo, fecha, hora) values (?, 'W1', "
                   "'E1', ?, 'r@example.com', 'Pendiente', ?, 'Hola', '@NINGUNO', '@NINGUNO', "
                   "'@NINGUNO', 'C1', '2026/03/10', '09:00:00')", (c, "Campana %d" % c, lista))
        db.execute("insert into xm_listas (web, empresa, lista, estado) values "
                   "('W1', 'E1', ?, 'S')", (lista,))
        for i in range(1, N + 1):
            ident = c * 100000 + i
            db.execute("insert into xm_listas_rela (web, empresa, lista, orden, idcontacto) "
                       "values ('W1', 'E1', ?, ?, ?)", (lista, i, ident))
            db.execute("insert into xm_contactos (identi, web, empresa, nombre, email, idioma) "
                       "values (?, 'W1', 'E1', 'N', ?, 1)", (ident, "c%d@example.com" % ident))
    db.commit()
    db.close()
    return base


def pendientes(raiz):
    db = sqlite3.connect(os.path.join(raiz, "datos", "qelmail.db"), timeout=30)
    try:
        return db.execute("select count(*) from xm_envios where estado = 'Pendiente'").fetchone()[0]
    finally:
        db.close()


def ronda(servicios):
    raiz = tempfile.mkdtemp(prefix="bench_varios_")
    try:
        base = prepara(raiz)
        registro = os.path.join(raiz, "mailer.log")
        procesos = []
        for k in range(servicios):
            temp = os.path.join(raiz, "temp%d" % k)
            os.makedirs(temp)
            env = dict(os.environ, TZ="UTC", SERVIDOR="sqlite:" + os.path.join(raiz, "datos"),
                       WWW_ROOT=raiz, TEMP=temp, REGISTRO_MAILER=registro, PATH="/usr/bin:/bin",
                       ASAN_OPTIONS="verify_asan_link_order=0")
            env.pop("TMP", None)
            procesos.append(subprocess.Popen(
                [FAKETIME, "-f", "@2026-03-10 10:00:00", binario, "BASE" + base, "HINI0800",
                 "HFIN1200", "NOMBREBDqelmail", "QELMAIL"],
                env=env, cwd=raiz, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        limite = time.monotonic() + 3600
        while pendientes(raiz) and time.monotonic() < limite:
            time.sleep(0.2)
        for p in procesos:
            for h in open("/proc/%d/task/%d/children" % (p.pid, p.pid)).read().split():
                os.kill(int(h), signal.SIGTERM)
        for p in procesos:
            p.wait(timeout=120)
        inicios, fines = [], []
        with open(registro) as f:
            for linea in f:
                que, t = linea.split()
                (inicios if que == "inicio" else fines).append(float(t))
        return len(fines), max(fines) - min(inicios)
    finally:
        shutil.rmtree(raiz, ignore_errors=True)


uno = ronda(1)
varios = ronda(SERVICIOS)
for nombre, (n, t) in (("1 servicio", uno), ("%d servicios" % SERVICIOS, varios)):
    print("%-12s %5d mensajes en %7.2f s: %6.1f mensajes/s" % (nombre, n, t, n / t))
print("razon %d servicios / 1: %.2f" % (SERVICIOS, (varios[0] / varios[1]) / (uno[0] / uno[1])))
