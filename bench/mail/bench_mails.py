"""Benchmark of the single-mail queue, run by hand:

    /usr/bin/python3 bench/mail/bench_mails.py build/qelpdftk build/dizuvorodar [mails=1000]

A queue of N single mails (a personalised subject and body, a blind copy
and a 20 KB attachment each) on the embedded engine to a local SMTP server:
messages per second, and the service's time against a plain loop that runs
the mailer N times on the same messages in the same run. The service runs
as in bench_mail.py (one pass, then the window closes), and the same run
with an empty queue is subtracted.
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

from aiosmtpd.controller import Controller

# The campaign benchmark's set-up, shared: a base directory with the mailer,
# the database, and the service run under faketime.
from bench_mail import Contador, Entorno, puerto_libre  # noqa: E402

mailer = os.path.abspath(sys.argv[2])
N = int(sys.argv[3]) if len(sys.argv) > 3 else 1000


def encola(e, adjunto):
    with sqlite3.connect(e.db) as db:
        db.execute("insert into xm_cuerpo (web, empresa, nombre, TEXTO1, TEXTO1_SIZE) values "
                   "('W1', '', 'C1', '<p>Hola #NOMBRE#</p>\n', 21)")
        db.execute("insert into xm_adjunto (web, empresa, nombre, IMAGEN_TIPO, IMAGEN_SIZE, "
                   "IMAGEN) values ('W1', 'E1', 'folleto', 'pdf', ?, ?)", (len(adjunto), adjunto))
        db.executemany("insert into xm_mail (identi, web, mail_de, mail_para, mail_cco, asunto, "
                       "cuerpo, adjunto1, adjunto2, adjunto3, campos, valores, estado) values "
                       "(?, 'W1', 'remite@example.com', ?, 'copia@example.com', 'Hola #NOMBRE#', "
                       "'C1', 'folleto', '', '', 'NOMBRE', ?, 'Pendiente')",
                       [(i, "c%d@example.com" % i, "Nombre %d" % i) for i in range(1, N + 1)])
        db.executemany("insert into xm_maillog (identi, situacion, estado) values (?, '', '')",
                       [(i,) for i in range(1, N + 1)])


def main():
    raiz = tempfile.mkdtemp(prefix="bench_mails_")
    try:
        e = Entorno(raiz)
        contador = Contador()
        puerto = puerto_libre()
        ctl = Controller(contador, hostname="127.0.0.1", port=puerto)
        ctl.start()
        smtp = dict(SMTP_SERVIDOR="127.0.0.1", SMTP_PUERTO=str(puerto), SMTP_TLS="no")
        try:
            vacio, _ = e.servicio(smtp)
            adjunto = b"%PDF" + os.urandom(20000)
            encola(e, adjunto)
            total, _ = e.servicio(smtp)
            servicio = total - vacio
            enviados = contador.n
            with sqlite3.connect(e.db) as db:
                ok = db.execute("select count(*) from xm_mail where estado = 'Ok'").fetchone()[0]
            # The plain loop: one body written and one mailer run per message.
            cuerpo = os.path.join(e.temp, "cuerpo_1_0.htm")
            adj = os.path.join(e.temp, "folleto.pdf")
            with open(adj, "wb") as f:
                f.write(adjunto)
            guion = os.path.join(raiz, "bucle.sh")
            with open(guion, "w") as f:
                for i in range(1, N + 1):
                    f.write("printf '<p>Hola Nombre %d</p>\\n' > '%s'\n" % (i, cuerpo))
                    f.write("'%s' -from remite@example.com -to c%d@example.com -subject 'Hola "
                            "Nombre %d' -descri '%s' -attach '%s' -cco copia@example.com "
                            "|| exit 1\n" % (mailer, i, i, cuerpo, adj))
            env = dict(os.environ, TEMP=e.temp, PATH="/usr/bin:/bin", **smtp)
            env.pop("TMP", None)
            contador.n = 0
            inicio = time.monotonic()
            subprocess.run(["/bin/sh", guion], env=env, check=True)
            bucle = time.monotonic() - inicio
        finally:
            ctl.stop()
        print("single mails: %d queued, %d closed 'Ok', %d messages, %.1f messages/s; service "
              "%.2f s, plain mailer loop %.2f s (%d messages): ratio %.3f"
              % (N, ok, enviados, enviados / servicio, servicio, bucle, contador.n,
                 servicio / bucle))
    finally:
        shutil.rmtree(raiz, ignore_errors=True)


if __name__ == "__main__":
    main()
