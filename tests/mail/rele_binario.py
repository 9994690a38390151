"""Campaigns through a distant relay with kept connections: the real qelpdftk
in QELMAIL mode under faketime, the real mailer dizuvorodar in sessions, and
the tests' relay (tests/fixtures/rele_smtp.py: STARTTLS and AUTH required,
its own CA, a network that delays every packet).

a. MAILCONEX=1: one connection carries the whole campaign, and the detail
   rows say what they say with one mailer process per message (MAILCONEX=0).
b. A connection renewed after SMTP_MAXMSG messages, or closed by the relay
   between two messages: nobody is lost or mailed twice.
c. MAILCONEX=4: several connections at once, never more than four.
d. Every third message refused (451) with MAILREINT=2: the refused ones go
   out at their second attempt, each contact has one detail row, and the
   retried ones say "Intentos: 2".
e. A relay that takes two connections (the rest get 421) with MAILCONEX=4:
   the service limits its connections, says so, and everyone gets the
   message once.
f. Every message refused and the window closing before the last attempt:
   the rows are 'ERROR' with their attempts.
g. The service killed with four messages in flight, then started again:
   every contact received once, the campaign closed.

Each run but f's is stopped (SIGTERM) once its campaign is closed, rather
than waiting for its window to end.

usage: rele_binario.py <qelpdftk> <dizuvorodar> <source dir>
"""
import collections
import contextlib
import datetime
import glob
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from escenario import Escenario, comprueba, pid_servicio, termina  # noqa: E402
from rele_smtp import Rele  # noqa: E402

binario, mailer, fuente = (os.path.abspath(a) for a in sys.argv[1:4])

# The mailer inherits the service's faked clock, and the relay's
# certificate is valid from the moment it is made for two days: the clock
# is set to tomorrow, inside them. It runs ten times as fast as the real
# one, so that the minutes between attempts pass in seconds.
DIA = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=1)).strftime(
    "%Y-%m-%d")
RAPIDO = " x10"

diagnosticos = []  # what each run printed, for the report of a failure


def prepara(esc, n):
    """Campaign 1, to contacts 1..n (c<k>@example.com) in that order, and
    the real mailer where the service runs it."""
    shutil.copy(mailer, os.path.join(esc.basico, "dizuvorodar"))
    with esc.base_de_datos("qelmail") as db:
        db.execute("insert into xm_envios (identi, web, empresa, nombre, mail_de, estado, lista, "
                   "asunto1, adjunto1, adjunto2, adjunto3, cuerpo) values (1, 'W1', 'E1', "
                   "'Rele', 'remite@example.com', 'Pendiente', 'L1', 'Hola #NOMBRE#', "
                   "'@NINGUNO', '@NINGUNO', '@NINGUNO', 'C1')")
        db.execute("insert into xm_listas (web, empresa, lista, estado) values "
                   "('W1', 'E1', 'L1', 'S')")
        for k in range(1, n + 1):
            db.execute("insert into xm_listas_rela (web, empresa, lista, orden, idcontacto) "
                       "values ('W1', 'E1', 'L1', ?, ?)", (k, k))
            db.execute("insert into xm_contactos (identi, web, empresa, nombre, email, idioma) "
                       "values (?, 'W1', 'E1', ?, ?, 1)", (k, "Nombre %d" % k, correo(k)))
        db.execute("insert into xm_cuerpo (web, empresa, nombre, TEXTO1, TEXTO1_SIZE) "
                   "values ('W1', 'E1', 'C1', '<p>Hola #NOMBRE#</p>', 20)")


def correo(k):
    return "c%d@example.com" % k


def entorno(esc, rele, **ajustes):
    # A generous SMTP_TIMEOUT: the mailer's clock runs fast too.
    return esc.entorno(
        quita=("TEST", "TMP", "SMTP_PUERTO", "SMTP_MAXMSG", "SMTP_REMITENTE", "MAILCONEX",
               "MAILRITMO", "MAILREINT"),
        SMTP_SERVIDOR="127.0.0.1:%d" % rele.puerto, SMTP_CA=rele.ca, SMTP_TLS="starttls",
        SMTP_USUARIO=rele.usuario, SMTP_CLAVE=rele.clave, SMTP_TIMEOUT="600", **ajustes)


class Resultado:
    """What one campaign left: at the relay, in the database, on the console."""

    def __init__(self, esc, rele, consola):
        self.consola = consola
        self.recibidos = collections.Counter(para[0] for _, _, para, _ in rele.mensajes)
        self.conexiones = rele.conexiones
        self.simultaneas = rele.simultaneas
        self.detalle = esc.sql("qelmail", "select idconta, email, estado, resul from "
                                          "xm_logmaildeta order by idconta, identi")
        self.campana = esc.sql("qelmail", "select estado from xm_envios")
        self.registro = esc.sql("qelmail", "select situacion, nenvios, nok, nbad from xm_logmail "
                                           "order by identi desc limit 1")
        self.en_curso = esc.sql("qelmail", "select count(*) from xq_envio_curso")[0][0]
        self.log = ""
        for fichero in glob.glob(os.path.join(esc.base, "qeldis", "log", "*")):
            with open(fichero, errors="replace") as f:
                self.log += f.read()


def espera(condicion, limite=120):
    fin = time.monotonic() + limite
    while time.monotonic() < fin:
        if condicion():
            return True
        time.sleep(0.01)
    return False


def cerrada(esc):
    return esc.sql("qelmail", "select estado from xm_envios") != [("Pendiente",)]


def arranca(esc, hora, hfin, env, k):
    """Starts the service at `hora` of the faked day, its window ending at
    `hfin`; gives the process (faketime), the service's process id and the
    file of its console."""
    salida = open(os.path.join(esc.raiz, "consola_%d.txt" % k), "w+")
    p = subprocess.Popen(esc.orden(binario, "%s %s%s" % (DIA, hora, RAPIDO), "0800", hfin,
                                   "qelmail", "QELMAIL"),
                         env=env, cwd=esc.raiz, stdout=salida, stderr=subprocess.STDOUT)
    return p, pid_servicio(p), salida


def para(p, pid, salida):
    """Stops the service (as systemd does) unless it has ended; gives its
    exit status and console."""
    if p.poll() is None and pid:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGTERM)
    estado = p.wait(timeout=300)
    salida.seek(0)
    consola = salida.read()
    salida.close()
    return estado, consola


def campana(caso, n, rele=None, hora="10:00:00", hfin="1000", **ajustes):
    """One run of the service on a campaign of n contacts through a relay
    made with `rele`, from `hora` with its window ending at `hfin`, until
    the campaign is closed."""
    with Escenario("rele_binario_", fuente) as esc, Rele(**(rele or {})) as r:
        prepara(esc, n)
        t0 = time.monotonic()
        p, pid, salida = arranca(esc, hora, hfin, entorno(esc, r, **ajustes), 1)
        espera(lambda: p.poll() is not None or cerrada(esc), 300)
        estado, consola = para(p, pid, salida)
        diagnosticos.append("=== %s (%.1f s)\n%s" % (caso, time.monotonic() - t0,
                                                     consola[-4000:]))
        comprueba(estado == 1, "%s: exit status %d" % (caso, estado))
        return Resultado(esc, r, consola)


def una_vez_cada_uno(caso, res, n):
    comprueba(res.recibidos == collections.Counter(correo(k) for k in range(1, n + 1)),
              "%s: received %r" % (caso, sorted(res.recibidos.items())))
    comprueba(sorted(set(i for i, _, _, _ in res.detalle)) == list(range(1, n + 1)) and
              len(res.detalle) == n, "%s: detail rows %r" % (caso, res.detalle))
    comprueba(res.campana == [("Ok",)], "%s: campaign %r" % (caso, res.campana))
    comprueba(res.en_curso == 0, "%s: records of messages in flight left" % caso)


def todos_ok(caso, res, n):
    una_vez_cada_uno(caso, res, n)
    comprueba(all(e == "OK" for _, _, e, _ in res.detalle), "%s: %r" % (caso, res.detalle))
    comprueba(res.registro == [("Ok", n, n, 0)], "%s: run record %r" % (caso, res.registro))


# a, b, c: everyone delivered at the first attempt.
casos = [
    # (case, contacts, relay, settings, what the connections must meet)
    ("a. MAILCONEX=1", 6, {"retardo": 0.01}, {"MAILCONEX": "1"},
     lambda r: r.conexiones == 1),
    ("b. SMTP_MAXMSG=2", 5, {"retardo": 0.01}, {"MAILCONEX": "1", "SMTP_MAXMSG": "2"},
     lambda r: r.conexiones == 3),
    ("b. cierra_tras=2", 5, {"retardo": 0.01, "cierra_tras": 2}, {"MAILCONEX": "1"},
     lambda r: r.conexiones == 3),
    ("c. MAILCONEX=4", 12, {"retardo": 0.05}, {"MAILCONEX": "4"},
     lambda r: 1 < r.simultaneas <= 4 and r.conexiones <= 4),
]
resultados = {}
for caso, n, rele, ajustes, conexiones in casos:
    res = campana(caso, n, rele, **ajustes)
    resultados[caso] = res
    todos_ok(caso, res, n)
    comprueba(conexiones(res), "%s: %d connections, %d at once"
              % (caso, res.conexiones, res.simultaneas))
    comprueba(res.consola.count("Estado: OK\n") == n, "%s: console lines" % caso)
    comprueba(all("\nConexion: " in resul for _, _, _, resul in resultados[caso].detalle),
              "%s: no connection in the stored result" % caso)

# a: the same campaign with one mailer process per message, for comparison.
uno = campana("a. MAILCONEX=0", 6, {"retardo": 0.01}, MAILCONEX="0")
todos_ok("a. MAILCONEX=0", uno, 6)
comprueba(uno.conexiones == 6, "MAILCONEX=0: %d connections" % uno.conexiones)
sesion = resultados["a. MAILCONEX=1"]
comprueba([d[:3] for d in sesion.detalle] == [d[:3] for d in uno.detalle],
          "MAILCONEX=1 rows %r, MAILCONEX=0 rows %r" % (sesion.detalle, uno.detalle))
comprueba(sesion.consola.count("Estado: OK\n") == uno.consola.count("Estado: OK\n"),
          "console lines differ")

# d: every third message refused; with one connection, contacts 3 and 6
# (the relay counts every message it is offered, a second attempt too).
res = campana("d. rechaza_cada=3", 6, {"retardo": 0.01, "rechaza_cada": 3}, hfin="1001",
              MAILCONEX="1", MAILREINT="2")
todos_ok("d", res, 6)
for idconta, _, _, resul in res.detalle:
    reintentado = idconta in (3, 6)
    comprueba(("Intentos: 2" in resul) == reintentado,
              "d: contact %d, resul %r" % (idconta, resul))

# e: the relay takes two connections at once; the others are refused with
# 421, and those messages are tried again.
res = campana("e. max_conexiones=2", 8, {"retardo": 0.05, "max_conexiones": 2}, hfin="1001",
              MAILCONEX="4")
todos_ok("e", res, 8)
comprueba("limita las conexiones" in res.consola, "e: no console line on the limit")
comprueba("limita las conexiones" in res.log, "e: no service log line on the limit")
comprueba(any("Intentos: 2" in resul for _, _, _, resul in res.detalle),
          "e: no message tried again: %r" % res.detalle)

# f: every message refused; the second attempts a minute after the first,
# before 11:01 (the service has the whole minute 10:59 to start in), and the
# window closes at 11:01 with the third ones, two minutes later, outstanding.
res = campana("f. ventana", 3, {"retardo": 0.01, "rechaza_cada": 1}, hora="10:59:00",
              hfin="1100", MAILCONEX="1", MAILREINT="3")
comprueba(res.recibidos == collections.Counter(), "f: received %r" % res.recibidos)
comprueba([(i, e) for i, _, e, _ in res.detalle] == [(k, "ERROR") for k in (1, 2, 3)],
          "f: detail rows %r" % res.detalle)
for idconta, _, _, resul in res.detalle:
    comprueba("Intentos: " in resul and "451" in resul, "f: contact %d, resul %r"
              % (idconta, resul))
comprueba(res.registro[:1] and res.registro[0][1:] == (3, 0, 3), "f: run record %r" % res.registro)
comprueba(res.campana == [("Ok",)], "f: campaign %r" % res.campana)
comprueba(res.en_curso == 0, "f: records of messages in flight left")


# g: killed with four messages in flight.
def vivo(pid):
    """The process is there and not a zombie (an orphan's may never be
    reaped here)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


N_G = 8
with Escenario("rele_binario_", fuente) as esc, Rele(retardo=0.15) as r:
    prepara(esc, N_G)
    t0 = time.monotonic()
    env = entorno(esc, r, MAILCONEX="4")
    p, pid, salida = arranca(esc, "10:00:00", "1000", env, 1)
    en_vuelo = []

    def cuatro_en_vuelo():
        # A message is recorded in flight just before it is handed to its
        # session, which then connects: four connections say that the four
        # were handed over (a kill in between would leave one recorded
        # unknown that nobody received).
        en_vuelo[:] = [i for (i,) in esc.sql(
            "qelmail", "select idconta from xq_envio_curso where tipo = 'C' and idenvio = 1 "
                       "and estado = 'Enviando'")]
        return len(en_vuelo) == 4 and r.conexiones == 4

    comprueba(espera(cuatro_en_vuelo), "g: never four messages in flight")
    sesiones = []
    with contextlib.suppress(OSError):
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            sesiones = [int(h) for h in f.read().split()]
    with contextlib.suppress(ProcessLookupError, TypeError):
        os.kill(pid, signal.SIGKILL)
    p.wait(timeout=60)
    _, matado = para(p, pid, salida)
    # What the killed run had not committed the outcome of.
    sin_resultado = {i for (i,) in esc.sql(
        "qelmail", "select idconta from xq_envio_curso where tipo = 'C' and "
                   "estado = 'Enviando'")}
    # The sessions, whose input closed, finish their messages and end.
    comprueba(espera(lambda: not any(vivo(s) for s in sesiones)), "g: sessions still running")
    p, pid, salida = arranca(esc, "10:05:00", "1005", env, 2)
    espera(lambda: p.poll() is not None or cerrada(esc), 300)
    estado, consola = para(p, pid, salida)
    diagnosticos.append("=== g. killed\n%s\n=== g. started again (%.1f s in all)\n%s"
                        % (matado[-4000:], time.monotonic() - t0, consola[-4000:]))
    comprueba(estado == 1, "g: exit status %d" % estado)
    res = Resultado(esc, r, consola)
    una_vez_cada_uno("g", res, N_G)
    comprueba(sin_resultado and sin_resultado <= set(en_vuelo),
              "g: in flight %r, without outcome %r" % (en_vuelo, sin_resultado))
    for idconta, _, estado, resul in res.detalle:
        if idconta in sin_resultado:
            comprueba((estado, resul) == ("ERROR", "Interrumpido: estado desconocido"),
                      "g: contact %d in flight: %r" % (idconta, (estado, resul)))
        else:
            comprueba(estado == "OK", "g: contact %d: %r" % (idconta, (estado, resul)))
    desconocidos = len(sin_resultado)
    comprueba(res.registro == [("Ok", N_G, N_G - desconocidos, desconocidos)],
              "g: run record %r" % res.registro)

termina("\n".join(diagnosticos))
