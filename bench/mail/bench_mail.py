"""Benchmarks of the mail mode, run by hand:

    /usr/bin/python3 bench/mail/bench_mail.py build/qelpdftk build/dizuvorodar [contacts=2000] [part...]

(parts: 1, 1b, 2, 3; all when none is named)

1. A campaign of N contacts on the embedded engine to a local SMTP server:
   messages per second, and the service's time against a plain loop that
   runs the mailer N times on the same messages in the same run.
1b. The same campaign with the record of messages in flight (xq_envio_curso)
   and without it (a view of that name keeps the service from making the
   table, so it runs without), in interleaved rounds timed from the first
   message to the last: the median of the rounds' throughput ratios.
2. Building the distinct-contact list from 150,000 relations with 100,001
   distinct contacts (one over the limit, so the campaign ends right after
   the list): its time, against reading the same rows with sqlite3.
3. Peak memory (VmHWM) of the service process itself while it writes a
   100 MB attachment and while it personalises a 50 MB body of one line,
   the mailer in file: mode, against a campaign of one small message.

Each service run starts under faketime a second before its window closes:
one pass, a 3-second pause, a second pass that ends the process after 1
second. The same run with an empty queue is the baseline that is
subtracted, so the figures are the campaign's own.
"""
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

from aiosmtpd.controller import Controller

# faketime through the wrapper that clears a killed one's leftovers.
FAKETIME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                        "fixtures", "faketime")

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(HERE, "..", "..", "schema", "sqlite.sql")
binario, mailer = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
N = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
PARTES = set(sys.argv[4:]) or {"1", "1b", "2", "3"}
RONDAS = 9  # of part 1b


class Contador:
    def __init__(self):
        self.n = 0
        self.primero = self.ultimo = 0.0

    async def handle_DATA(self, server, session, envelope):
        self.n += 1
        self.ultimo = time.monotonic()
        if self.n == 1:
            self.primero = self.ultimo
        return "250 OK"

    def ritmo(self):
        """Messages per second from the first message to the last: the
        sending alone, without the service's start and pauses."""
        return (self.n - 1) / (self.ultimo - self.primero)


def puerto_libre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def hijos(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


def vmhwm(pid, nombre):
    try:
        with open("/proc/%d/comm" % pid) as f:
            if f.read().strip() != nombre:
                return 0
        with open("/proc/%d/status" % pid) as f:
            for linea in f:
                if linea.startswith("VmHWM:"):
                    return int(linea.split()[1])
    except OSError:
        pass
    return 0


class Entorno:
    def __init__(self, raiz):
        self.raiz = raiz
        self.base = os.path.join(raiz, "base")
        os.makedirs(os.path.join(self.base, "basico"))
        os.makedirs(os.path.join(self.base, "qeldis", "log"))
        shutil.copy(mailer, os.path.join(self.base, "basico", "dizuvorodar"))
        self.temp = os.path.join(raiz, "temp")
        os.makedirs(self.temp)
        self.datos = os.path.join(raiz, "datos")
        os.makedirs(self.datos)
        self.db = os.path.join(self.datos, "qelmail.db")
        with sqlite3.connect(self.db) as db, open(SCHEMA) as f:
            db.executescript(f.read())

    def vacia(self):
        with sqlite3.connect(self.db) as db:
            for t in ("xm_envios", "xm_listas", "xm_listas_rela", "xm_contactos", "xm_cuerpo",
                      "xm_adjunto", "xm_logmail", "xm_logmaildeta"):
                db.execute("delete from " + t)

    def campana(self, contactos, cuerpo="<p>Hola #NOMBRE#</p>\n", adjunto=None, rela=None):
        with sqlite3.connect(self.db) as db:
            db.execute("insert into xm_envios (web, empresa, nombre, mail_de, estado, lista, "
                       "asunto1, adjunto1, adjunto2, adjunto3, cuerpo) values ('W1', 'E1', 'B', "
                       "'remite@example.com', 'Pendiente', 'L1', 'Hola #NOMBRE#', ?, "
                       "'@NINGUNO', '@NINGUNO', 'C1')", ("folleto" if adjunto else "@NINGUNO",))
            db.execute("insert into xm_listas (web, empresa, lista, estado) values "
                       "('W1', 'E1', 'L1', 'S')")
            rela = rela if rela is not None else list(range(1, contactos + 1))
            db.executemany("insert into xm_listas_rela (web, empresa, lista, orden, idcontacto) "
                           "values ('W1', 'E1', 'L1', ?, ?)", list(enumerate(rela)))
            db.executemany("insert into xm_contactos (identi, web, empresa, nombre, email, "
                           "idioma) values (?, 'W1', 'E1', ?, ?, 1)",
                           [(i, "Nombre %d" % i, "c%d@example.com" % i)
                            for i in range(1, contactos + 1)])
            db.execute("insert into xm_cuerpo (web, empresa, nombre, TEXTO1, TEXTO1_SIZE) "
                       "values ('W1', 'E1', 'C1', ?, ?)", (cuerpo, len(cuerpo)))
            if adjunto:
                db.execute("insert into xm_adjunto (web, empresa, nombre, IMAGEN_TIPO, "
                           "IMAGEN_SIZE, IMAGEN) values ('W1', 'E1', 'folleto', 'pdf', ?, ?)",
                           (len(adjunto), adjunto))

    def servicio(self, smtp):
        """Runs the service once; returns (seconds, VmHWM in kB)."""
        env = dict(os.environ, TZ="UTC", SERVIDOR="sqlite:" + self.datos, TEMP=self.temp,
                   WWW_ROOT=self.raiz, PATH="/usr/bin:/bin", **smtp)
        env.pop("TEST", None)
        env.pop("TMP", None)
        inicio = time.monotonic()
        p = subprocess.Popen([FAKETIME, "-f", "@2026-03-10 10:00:59", binario,
                              "BASE" + self.base, "HINI0800", "HFIN1000", "NOMBREBDqelmail",
                              "QELMAIL"], env=env, cwd=self.raiz, stdout=subprocess.DEVNULL)
        hwm = 0
        while p.poll() is None:
            # The service itself: faketime may run it as its child, and the
            # mailer is the service's child, whose memory is not counted.
            for pid in [p.pid] + hijos(p.pid):
                hwm = max(hwm, vmhwm(pid, "qelpdftk"))
            time.sleep(0.02)
        return time.monotonic() - inicio, hwm


def campana_smtp(raiz):
    e = Entorno(raiz)
    contador = Contador()
    puerto = puerto_libre()
    ctl = Controller(contador, hostname="127.0.0.1", port=puerto)
    ctl.start()
    smtp = dict(SMTP_SERVIDOR="127.0.0.1", SMTP_PUERTO=str(puerto), SMTP_TLS="no")
    try:
        vacio, _ = e.servicio(smtp)
        e.campana(N, adjunto=b"%PDF" + os.urandom(20000))
        total, _ = e.servicio(smtp)
        servicio = total - vacio
        enviados = contador.n
        # The plain loop: the mailer run N times on the same messages.
        cuerpo = os.path.join(e.temp, "cuerpo_1_0.htm")
        adj = os.path.join(e.temp, "folleto.pdf")
        with sqlite3.connect(e.db) as db:
            datos = db.execute("select IMAGEN from xm_adjunto").fetchone()[0]
        with open(adj, "wb") as f:
            f.write(datos)
        env = dict(os.environ, TEMP=e.temp, PATH="/usr/bin:/bin", **smtp)
        env.pop("TMP", None)
        # A shell script: one body written and one mailer run per message.
        guion = os.path.join(e.raiz, "bucle.sh")
        with open(guion, "w") as f:
            for i in range(1, N + 1):
                f.write("printf '<p>Hola Nombre %d</p>\\n' > '%s'\n" % (i, cuerpo))
                f.write("'%s' -from remite@example.com -to c%d@example.com -subject 'Hola Nombre "
                        "%d' -descri '%s' -attach '%s' || exit 1\n" % (mailer, i, i, cuerpo, adj))
        contador.n = 0
        inicio = time.monotonic()
        subprocess.run(["/bin/sh", guion], env=env, check=True)
        bucle = time.monotonic() - inicio
    finally:
        ctl.stop()
    print("1. campaign of %d contacts: %d messages, %.1f messages/s; service %.2f s, plain "
          "mailer loop %.2f s (%d messages): ratio %.3f"
          % (N, enviados, enviados / servicio, servicio, bucle, contador.n, servicio / bucle))


def registro_en_curso(raiz):
    contador = Contador()
    puerto = puerto_libre()
    ctl = Controller(contador, hostname="127.0.0.1", port=puerto)
    ctl.start()
    smtp = dict(SMTP_SERVIDOR="127.0.0.1", SMTP_PUERTO=str(puerto), SMTP_TLS="no")
    adjunto = b"%PDF" + os.urandom(20000)
    ritmos = {"con": [], "sin": []}
    try:
        for ronda in range(RONDAS):
            # Each round changes the order, so that a drift of the machine
            # weighs on both alike.
            for caso in (("con", "sin") if ronda % 2 == 0 else ("sin", "con")):
                e = Entorno(os.path.join(raiz, "%s%d" % (caso, ronda)))
                if caso == "sin":
                    with sqlite3.connect(e.db) as db:
                        db.execute("drop table xq_envio_curso")
                        db.execute("create view xq_envio_curso as select 1 as x")
                e.campana(N, adjunto=adjunto)
                contador.n = 0
                e.servicio(smtp)
                if contador.n != N:
                    sys.exit("1b: %d messages of %d" % (contador.n, N))
                ritmos[caso].append(contador.ritmo())
                shutil.rmtree(e.raiz, ignore_errors=True)
    finally:
        ctl.stop()
    # Rounds next to each other met the same machine: the median of their
    # ratios stands against the load of the rest of the machine; the best
    # round of each is shown beside it.
    ratios = sorted(c / s for c, s in zip(ritmos["con"], ritmos["sin"]))
    con, sin = max(ritmos["con"]), max(ritmos["sin"])
    print("1b. campaign of %d contacts, %d rounds: throughput with the record of messages in "
          "flight against without it, median of the rounds' ratios %.3f; best rounds %.1f and "
          "%.1f messages/s, ratio %.3f (messages/s with: %s; without: %s)"
          % (N, RONDAS, ratios[len(ratios) // 2], con, sin, con / sin,
             " ".join("%.1f" % r for r in ritmos["con"]),
             " ".join("%.1f" % r for r in ritmos["sin"])))


def lista_contactos(raiz):
    e = Entorno(raiz)
    smtp = dict(SMTP_SERVIDOR="file:" + raiz)
    vacio, _ = e.servicio(smtp)
    distintos = 100001
    rela = [(i * 7919) % distintos + 1 for i in range(distintos)]
    rela += rela[:49999]
    e.campana(0, rela=rela)
    total, _ = e.servicio(smtp)
    with sqlite3.connect(e.db) as db:
        estado = db.execute("select situacion from xm_logmail").fetchone()[0]
        inicio = time.monotonic()
        filas = db.execute("select * from xm_listas_rela where web = 'W1' and empresa = 'E1' "
                           "and lista = 'L1' order by web, lista, orden").fetchall()
        lectura = time.monotonic() - inicio
    print("2. contact list of %d relations (%d distinct): %.3f s (%s); reading the rows with "
          "sqlite3 %.3f s: ratio %.2f"
          % (len(filas), distintos, total - vacio, estado, lectura, (total - vacio) / lectura))


def memoria(raiz):
    buzon = os.path.join(raiz, "buzon")
    smtp = dict(SMTP_SERVIDOR="file:" + buzon)
    os.makedirs(buzon)
    casos = [("one small message (baseline)", dict()),
             ("100 MB attachment", dict(adjunto=os.urandom(100 * 1024 * 1024))),
             ("50 MB body of one line", dict(cuerpo="#NOMBRE# <img src=\"../a.png\"> " +
                                             "x" * (50 * 1024 * 1024)))]
    base = None
    for i, (nombre, kw) in enumerate(casos):
        e = Entorno(os.path.join(raiz, "m%d" % i))
        e.campana(1, **kw)
        _, hwm = e.servicio(dict(smtp, SMTP_WEB="www.example.com"))
        base = base or hwm
        print("3. peak memory of the service, %s: %.1f MB (ratio %.2f)"
              % (nombre, hwm / 1024.0, hwm / base))


def main():
    raiz = tempfile.mkdtemp(prefix="bench_mail_")
    try:
        for parte, funcion in (("1", campana_smtp), ("1b", registro_en_curso),
                               ("2", lista_contactos), ("3", memoria)):
            if parte in PARTES:
                funcion(os.path.join(raiz, "parte" + parte))
    finally:
        shutil.rmtree(raiz, ignore_errors=True)


if __name__ == "__main__":
    main()
