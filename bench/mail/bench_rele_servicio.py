"""The mail service sending a campaign through a distant relay: messages per
second with MAILCONEX 0 (one mailer process per message), 1, 4 and 8 (that
many mailer sessions, each keeping its connection).

The relay is the tests' (tests/fixtures/rele_smtp.py): STARTTLS and AUTH
required, every packet held `retardo` seconds each way (0.02: a 40 ms round
trip). Each row gives messages per second, timed at the relay from the
first message accepted to the last (the service's start and its pauses
left out), the ratio to MAILCONEX 0, and the physical limit: a message on a
kept connection needs 4 round trips (MAIL, RCPT, DATA, the end of the
data), so N connections cannot pass N / (4 x round trip) messages a second;
the last column is the share of that limit reached.

MAILCONEX 0 pays a connection, a TLS handshake and a login per message
(about 0.6 s at 40 ms): it sends a smaller campaign (the second argument),
and the ratios of messages per second stay valid. Then the same without
latency, MAILCONEX 1 against 0; last, the service's own peak memory
(VmHWM of the qelpdftk process) with MAILCONEX 4 against MAILCONEX 0, and
the largest of its sessions'.

The service runs on the real clock (a faked one would slow the mailer's
every clock reading) with the window 0000-2359, and is stopped (SIGTERM)
once the campaign is closed. A run that meets 13:40 pauses a minute for the
day's clean-up: the messages per second are not affected.

usage: bench_rele_servicio.py <qelpdftk> <dizuvorodar> [contacts=2000] [contacts with
       MAILCONEX 0=200] [retardo=0.02]
"""
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "fixtures"))
from rele_smtp import Rele  # noqa: E402

SCHEMA = os.path.join(HERE, "..", "..", "schema", "sqlite.sql")
binario, mailer = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
N = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
N_UNO = int(sys.argv[4]) if len(sys.argv) > 4 else min(N, 200)
RETARDO = float(sys.argv[5]) if len(sys.argv) > 5 else 0.02
CONEXIONES = (0, 1, 4, 8)
CUERPO = "<html><body>\n" + "<p>Estimado #NOMBRE#, su pedido está en camino.</p>\n" * 100 + \
         "</body></html>\n"  # about 5 KB, as bench_rele's


def prepara(raiz, n):
    base = os.path.join(raiz, "base")
    os.makedirs(os.path.join(base, "basico"))
    os.makedirs(os.path.join(base, "qeldis", "log"))
    os.makedirs(os.path.join(raiz, "datos"))
    os.makedirs(os.path.join(raiz, "temp"))
    shutil.copy(mailer, os.path.join(base, "basico", "dizuvorodar"))
    db = sqlite3.connect(os.path.join(raiz, "datos", "qelmail.db"))
    with open(SCHEMA) as f:
        db.executescript(f.read())
    db.execute("insert into xm_envios (identi, web, empresa, nombre, mail_de, estado, lista, "
               "asunto1, adjunto1, adjunto2, adjunto3, cuerpo) values (1, 'W1', 'E1', "
               "'Boletin', 'boletin@example.com', 'Pendiente', 'L1', 'Hola #NOMBRE#', "
               "'@NINGUNO', '@NINGUNO', '@NINGUNO', 'C1')")
    db.execute("insert into xm_listas (web, empresa, lista, estado) values ('W1', 'E1', 'L1', 'S')")
    db.executemany("insert into xm_listas_rela (web, empresa, lista, orden, idcontacto) "
                   "values ('W1', 'E1', 'L1', ?, ?)", [(i, i) for i in range(1, n + 1)])
    db.executemany("insert into xm_contactos (identi, web, empresa, nombre, email, idioma) "
                   "values (?, 'W1', 'E1', ?, ?, 1)",
                   [(i, "Cliente %d" % i, "cliente%d@example.com" % i) for i in range(1, n + 1)])
    db.execute("insert into xm_cuerpo (web, empresa, nombre, TEXTO1, TEXTO1_SIZE) "
               "values ('W1', 'E1', 'C1', ?, ?)", (CUERPO, len(CUERPO)))
    db.commit()
    db.close()
    return base


def estado_campana(raiz):
    db = sqlite3.connect(os.path.join(raiz, "datos", "qelmail.db"), timeout=30)
    try:
        return db.execute("select estado from xm_envios").fetchone()[0]
    finally:
        db.close()


def vmhwm(pid):
    """Peak resident memory of process `pid` in kB (0: gone)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for linea in f:
                if linea.startswith("VmHWM:"):
                    return int(linea.split()[1])
    except OSError:
        pass
    return 0


def hijos(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(h) for h in f.read().split()]
    except OSError:
        return []


def campana(conexiones, n, retardo):
    """One campaign of n contacts through a relay `retardo` s away each way,
    with MAILCONEX=`conexiones`. Gives (messages per second, peak memory of
    the service in kB, largest peak of a session in kB)."""
    raiz = tempfile.mkdtemp(prefix="bench_rele_servicio_")
    try:
        base = prepara(raiz, n)
        with Rele(retardo=retardo, guarda=False) as rele:
            tiempos = {}

            def cronometra():
                # The relay tells every message it accepts: the first and the
                # last are timed as they come.
                if rele.espera(lambda r: r.aceptados >= 1, 3600):
                    tiempos["primero"] = time.monotonic()
                if rele.espera(lambda r: r.aceptados >= n, 3600):
                    tiempos["ultimo"] = time.monotonic()

            reloj = threading.Thread(target=cronometra, daemon=True)
            reloj.start()
            env = dict(os.environ, TZ="UTC", SERVIDOR="sqlite:" + os.path.join(raiz, "datos"),
                       WWW_ROOT=raiz, TEMP=os.path.join(raiz, "temp"), PATH="/usr/bin:/bin",
                       SMTP_SERVIDOR="127.0.0.1:%d" % rele.puerto, SMTP_CA=rele.ca,
                       SMTP_TLS="starttls", SMTP_USUARIO=rele.usuario, SMTP_CLAVE=rele.clave,
                       MAILCONEX=str(conexiones))
            for v in ("TEST", "TMP", "SMTP_PUERTO", "SMTP_MAXMSG", "MAILRITMO", "MAILREINT"):
                env.pop(v, None)
            p = subprocess.Popen([binario, "BASE" + base, "HINI0000", "HFIN2359",
                                  "NOMBREBDqelmail", "QELMAIL"], env=env, cwd=raiz,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            pico_sesion = 0
            while p.poll() is None and estado_campana(raiz) == "Pendiente":
                for h in hijos(p.pid):
                    pico_sesion = max(pico_sesion, vmhwm(h))
                time.sleep(0.2)
            # VmHWM is the process's peak so far: read once the campaign is
            # closed, it covers all of it.
            pico = vmhwm(p.pid)
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
            p.wait(timeout=300)
            reloj.join(60)
            aceptados = rele.aceptados
        if aceptados != n or "ultimo" not in tiempos:
            sys.exit("MAILCONEX %d: %d messages of %d reached the relay" % (conexiones, aceptados, n))
        ritmo = (n - 1) / (tiempos["ultimo"] - tiempos["primero"]) if n > 1 else 0.0
        return ritmo, pico, pico_sesion
    finally:
        shutil.rmtree(raiz, ignore_errors=True)


def main():
    rtt = 2 * RETARDO
    print("relay %.0f ms round trip (%.3f s each way), STARTTLS + AUTH, 5 KB bodies; campaign "
          "of %d contacts (%d with MAILCONEX 0)" % (rtt * 1000, RETARDO, N, N_UNO))
    filas = {}
    for c in CONEXIONES:
        filas[c] = campana(c, N_UNO if c == 0 else N, RETARDO)
    base = filas[0][0]
    print("%-10s %9s %8s %14s %12s %13s" % ("MAILCONEX", "contacts", "msg/s", "x MAILCONEX 0",
                                           "limit msg/s", "of the limit"))
    for c in CONEXIONES:
        ritmo = filas[c][0]
        limite = c / (4 * rtt) if c and rtt else None
        print("%-10d %9d %8.1f %14.1f %s" % (
            c, N_UNO if c == 0 else N, ritmo, ritmo / base,
            "%12.1f %13.2f" % (limite, ritmo / limite) if limite else ""))

    sin_uno, _, _ = campana(0, N_UNO, 0.0)
    sin_sesion, _, _ = campana(1, N, 0.0)
    print("no latency: MAILCONEX 1 %.1f msg/s (%d contacts), MAILCONEX 0 %.1f msg/s (%d "
          "contacts): ratio %.1f" % (sin_sesion, N, sin_uno, N_UNO, sin_sesion / sin_uno))

    _, pico0, _ = filas[0]
    _, pico4, sesion4 = filas[4]
    print("peak memory of the service (VmHWM): MAILCONEX 4 %.1f MB (%d contacts), MAILCONEX 0 "
          "%.1f MB (%d contacts), ratio %.2f; largest session with MAILCONEX 4 %.1f MB"
          % (pico4 / 1024.0, N, pico0 / 1024.0, N_UNO, pico4 / pico0 if pico0 else 0.0,
             sesion4 / 1024.0))


if __name__ == "__main__":
    main()
