"""Several mail services on one database: the real qelpdftk in QELMAIL mode
under faketime, each service with a temporary directory of its own, and a
stand-in mailer that records which service called it for whom.

1. Three services started together on several campaigns and single mails:
   every recipient is mailed exactly once, every queue closes, every run
   record closes, and no claim or record of messages in flight is left.
2. A service killed while its mailer runs, beside a second service that
   waits for it (as if on another machine, so that only the claim's term
   tells it dead): the first one's claim stays alive through a mailer run
   longer than MAILPLAZO (it renews it while it waits), so the second
   sends nothing of that campaign meanwhile; once the first is dead the
   second takes the campaign over after MAILPLAZO, records the message in
   flight as of unknown fate and sends the rest, each once.

usage: varios_servicios.py <qelpdftk> <source dir>

QEL_DB_DIR and QEL_SERVIDOR, when set, name the directory of the database
file and the server that serves it: the run over FreeTDS, with part 2
alone (two services).
"""
import collections
import os
import signal
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from escenario import (Escenario, comprueba, lineas_partidas, pid_servicio,  # noqa: E402
                       termina)

binario, fuente = (os.path.abspath(a) for a in sys.argv[1:3])
POR_TDS = bool(os.environ.get("QEL_SERVIDOR"))

MAILER = r'''#!/bin/sh
para=""
prev=""
for a in "$@"; do
  [ "$prev" = "-to" ] && para=$a
  prev=$a
done
echo "llamada $PPID $para" >> "$REGISTRO_MAILER"
[ "$para" = "${LENTO_A-}" ] && sleep "$LENTO_S"
if [ "$para" = "${MATAR_A-}" ]; then
  kill -KILL "$PPID"
  sleep 0.5
fi
printf 'envio a %s\n' "$para" > "$TEMP/envio.txt"
printf '250 Ok\n' > "$TEMP/resul.txt"
echo "entregado $PPID $para" >> "$REGISTRO_MAILER"
'''

PLAZO = 4  # MAILPLAZO of part 2, seconds

esc = Escenario("varios_servicios_", fuente)
raiz = esc.raiz
registro = esc.instala_mailer(MAILER)
bd = esc.ruta_bd("qelmail")


def sql(texto, parametros=()):
    return esc.sql("qelmail", texto, parametros)


def registro_mailer():
    return lineas_partidas(registro)


def contactos(campana, n):
    return ["e%d_%d@example.com" % (campana, i) for i in range(1, n + 1)]


def campana(db, identi, n):
    """Campaign `identi` to a list of its own of `n` contacts."""
    lista = "L%d" % identi
    db.execute("insert into xm_envios (identi, web, empresa, nombre, mail_de, estado, lista, "
               "asunto1, adjunto1, adjunto2, adjunto3, cuerpo, fecha, hora) values (?, 'W1', "
               "'E1', ?, 'remite@example.com', 'Pendiente', ?, 'Hola #NOMBRE#', '@NINGUNO', "
               "'@NINGUNO', '@NINGUNO', 'C1', '2026/03/10', '09:00:00')",
               (identi, "Campana %d" % identi, lista))
    db.execute("insert into xm_listas (web, empresa, lista, estado) values ('W1', 'E1', ?, 'S')",
               (lista,))
    for i, correo in enumerate(contactos(identi, n), 1):
        idcontacto = identi * 1000 + i
        db.execute("insert into xm_listas_rela (web, empresa, lista, orden, idcontacto) "
                   "values ('W1', 'E1', ?, ?, ?)", (lista, i, idcontacto))
        db.execute("insert into xm_contactos (identi, web, empresa, nombre, email, idioma) "
                   "values (?, 'W1', 'E1', ?, ?, 1)", (idcontacto, "Nombre %d" % i, correo))


def mails(db, desde, n):
    correos = []
    for i in range(desde, desde + n):
        correo = "m%d@example.com" % i
        db.execute("insert into xm_mail (identi, web, mail_para, asunto, cuerpo, adjunto1, "
                   "adjunto2, adjunto3, campos, valores, estado) values (?, 'W1', ?, 'Aviso', "
                   "'C1', '@NINGUNO', '@NINGUNO', '@NINGUNO', 'NOMBRE', 'Ana', 'Pendiente')",
                   (i, correo))
        db.execute("insert into xm_maillog (identi, situacion, estado) values (?, '', '')", (i,))
        correos.append(correo)
    return correos


def cuenta(que):
    return collections.Counter(r[2] for r in registro_mailer() if r[0] == que)


class Servicio:
    """One service in the background, with its own temporary directory."""

    def __init__(self, nombre, otra_maquina=False, **entorno):
        temp = os.path.join(raiz, "temp_" + nombre)
        os.makedirs(temp)
        env = esc.entorno(quita=("TMP",), TEST="2", WWW_ROOT=raiz, TEMP=temp,
                          REGISTRO_MAILER=registro, **entorno)
        self.nombre = nombre
        self.salida = open(os.path.join(raiz, "consola_%s.txt" % nombre), "w+")
        orden = esc.orden(binario, "2026-03-10 10:00:00", "0800", "1200", "qelmail", "QELMAIL")
        if otra_maquina:
            # A host name of its own: its claims are those of another
            # machine, which only their term tells dead.
            orden = ["unshare", "--uts", "/usr/bin/python3", "-c",
                     "import os, socket, sys; socket.sethostname('otra-maquina'); "
                     "os.execv(sys.argv[1], sys.argv[1:])"] + orden
        self.p = subprocess.Popen(orden, env=env, cwd=raiz, stdout=self.salida,
                                  stderr=subprocess.STDOUT)
        self.pid = pid_servicio(self.p)

    def para(self):
        """Asks the service to stop and waits for it; returns its status."""
        if self.p.poll() is None and self.pid:
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        return self.p.wait(timeout=120)

    def consola(self):
        self.salida.seek(0)
        return self.salida.read()


def espera(condicion, limite=180):
    fin = time.monotonic() + limite
    while time.monotonic() < fin:
        if condicion():
            return True
        time.sleep(0.05)
    return False


def pendientes():
    return (sql("select count(*) from xm_envios where estado = 'Pendiente'")[0][0] +
            sql("select count(*) from xm_mail where estado = 'Pendiente'")[0][0])


servicios = []


def informe():
    return "".join("--- console of %s (last 4000 characters) ---\n%s\n"
                   % (s.nombre, s.consola()[-4000:]) for s in servicios)


def comprueba_cierre(esperado, campanas, n_mails):
    comprueba(cuenta("llamada") == esperado,
              "mailer calls differ: extra %r, missing %r"
              % (cuenta("llamada") - esperado, esperado - cuenta("llamada")))
    comprueba(sql("select count(*) from xm_envios where estado <> 'Ok'") == [(0,)],
              "xm_envios %r" % sql("select identi, estado from xm_envios"))
    comprueba(sql("select count(*) from xm_mail where estado <> 'Ok'") == [(0,)],
              "xm_mail %r" % sql("select identi, estado from xm_mail where estado <> 'Ok'"))
    en_proceso = sql("select identi, nombre from xm_logmail where situacion = 'En prorceso'")
    comprueba(en_proceso == [], "run records left 'En prorceso': %r" % en_proceso)
    comprueba(sql("select count(*) from xq_reclamo") == [(0,)],
              "claims left %r" % sql("select * from xq_reclamo"))
    comprueba(sql("select count(*) from xq_envio_curso") == [(0,)],
              "records of messages in flight left %r" % sql("select * from xq_envio_curso"))
    comprueba(sql("select count(*) from xm_logmaildeta") == [(sum(campanas.values()),)],
              "detail rows %r" % sql("select count(*) from xm_logmaildeta"))
    comprueba(sql("select count(*) from xm_maildeta") == [(n_mails,)],
              "single-mail detail rows %r" % sql("select count(*) from xm_maildeta"))


with esc:
    with esc.base_de_datos("qelmail") as db:
        db.execute("insert into xm_cuerpo (web, empresa, nombre, TEXTO1, TEXTO1_SIZE) "
                   "values ('W1', 'E1', 'C1', '<p>Hola #NOMBRE#</p>', 20)")
        if not POR_TDS:
            campanas = {1: 40, 2: 40, 3: 40}
            for identi, n in campanas.items():
                campana(db, identi, n)
            sueltos = mails(db, 1, 20)

    if not POR_TDS:
        # 1. Three services started together.
        servicios += [Servicio("s%d" % k) for k in (1, 2, 3)]
        comprueba(espera(lambda: pendientes() == 0), "queues not closed in time")
        estados = [s.para() for s in servicios]
        comprueba(estados == [1, 1, 1], "statuses %r" % estados)
        esperado = collections.Counter(sueltos)
        for identi, n in campanas.items():
            esperado.update(contactos(identi, n))
        comprueba_cierre(esperado, campanas, len(sueltos))
        quienes = collections.Counter(r[1] for r in registro_mailer() if r[0] == "llamada")
        comprueba(len(quienes) >= 2, "one service did all the work: %r" % quienes)
        termina(informe())
        servicios.clear()
        os.remove(registro)
        sql("delete from xm_logmaildeta")
        sql("delete from xm_maildeta")
        sql("delete from xm_logmail")

    # 2. A service killed while another waits for its campaign.
    correos = contactos(4, 12)
    with sqlite3.connect(bd) as db:
        campana(db, 4, 12)
    lento, muerto = correos[4], correos[9]
    a = Servicio("a", otra_maquina=True, MAILPLAZO=str(PLAZO), LENTO_A=lento,
                 LENTO_S=str(3 * PLAZO), MATAR_A=muerto)
    servicios.append(a)
    comprueba(espera(lambda: sql("select count(*) from xq_reclamo") == [(1,)]),
              "first service never claimed the campaign")
    b = Servicio("b", MAILPLAZO=str(PLAZO))
    servicios.append(b)
    comprueba(espera(lambda: a.p.poll() is not None), "first service not killed")
    comprueba(espera(lambda: pendientes() == 0), "campaign not taken over in time")
    comprueba(b.para() == 1, "second service's status")
    # The dead one's mailer delivered after its service died.
    comprueba(espera(lambda: cuenta("entregado")[muerto] == 1), "killed mailer never ended")
    comprueba_cierre(collections.Counter(correos), {4: 12}, 0)
    enviadores = {r[2]: r[1] for r in registro_mailer() if r[0] == "llamada"}
    comprueba(all(enviadores[c] == str(a.pid) for c in correos[:10]) and
              all(enviadores[c] == str(b.pid) for c in correos[10:]),
              "who sent what: %r" % enviadores)
    detalle = dict((e, (s, r)) for e, s, r in
                   sql("select email, estado, resul from xm_logmaildeta"))
    comprueba(detalle.get(muerto) == ("ERROR", "Interrumpido: estado desconocido"),
              "detail of the message in flight: %r" % (detalle.get(muerto),))
    comprueba(all(detalle.get(c) == ("OK", "250 Ok\n") for c in correos if c != muerto),
              "detail rows %r" % detalle)
    registros = sql("select identi, situacion, nenvios, nok, nbad from xm_logmail "
                    "order by identi")
    comprueba(len(registros) == 2 and
              registros[0][1] == "Interrumpido; continua en %d" % registros[1][0] and
              registros[1][1:] == ("Ok", 12, 11, 1), "run records %r" % (registros,))
    comprueba("sin renovar en %d s: lo toma" % PLAZO in b.consola(), "no take-over line")
    termina(informe() + "--- mailer ---\n" +
            "".join(" ".join(r) + "\n" for r in registro_mailer()))
