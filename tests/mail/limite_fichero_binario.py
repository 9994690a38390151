"""The mail mode under a file-size limit (RLIMIT_FSIZE): the real qelpdftk in
QELMAIL mode under faketime, a first campaign whose attachment is larger
than the limit, a second one without attachments, and a stand-in mailer.

Writing the attachment fails; the service goes on: the first campaign is
closed 'ERROR' with the reason in its run record, the second is sent, and
the run ends with its window. The mailer starts with the default handling
of SIGXFSZ, as any child of the service.

The database file must hold the attachment, and so is larger than the
limit: it is laid out so that the run writes only below it (the pages of a
dropped table lie before the attachment's, free for what the run adds).

usage: limite_fichero_binario.py <qelpdftk> <source dir>
"""
import os
import resource
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from escenario import Escenario, comprueba, consola_de, termina  # noqa: E402

binario, fuente = (os.path.abspath(a) for a in sys.argv[1:3])

# A shell script: the signals it finds ignored are those it was started
# with (python ignores SIGXFSZ itself).
MAILER = r'''#!/bin/sh
prev=
for a in "$@"; do
  [ "$prev" = "-to" ] && para=$a
  prev=$a
done
ignoradas=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)
echo "$para $ignoradas" >> "$REGISTRO_MAILER"
echo "250 Ok" > "$TEMP/envio.txt"
echo "250 Ok" > "$TEMP/resul.txt"
'''

RELLENO = 1 << 20
ADJUNTO = 3 << 20
SIGXFSZ = 25

esc = Escenario("limite_fichero_binario_", fuente)
mailer = os.path.join(esc.basico, "dizuvorodar")
with open(mailer, "w") as f:
    f.write(MAILER)
os.chmod(mailer, 0o755)
registro = os.path.join(esc.raiz, "mailer.log")
bd = esc.ruta_bd("qelmail")

with esc:
    with esc.base_de_datos("qelmail") as db:
        for identi, lista, adjunto in ((1, "L1", "folleto"), (2, "L2", "@NINGUNO")):
            db.execute("insert into xm_envios (identi, web, empresa, nombre, mail_de, estado, "
                       "lista, asunto1, adjunto1, adjunto2, adjunto3, cuerpo) values (?, 'W1', "
                       "'E1', ?, 'remite@example.com', 'Pendiente', ?, 'Hola', ?, '@NINGUNO', "
                       "'@NINGUNO', 'C1')", (identi, "Campana %d" % identi, lista, adjunto))
            db.execute("insert into xm_listas (web, empresa, lista, estado) values "
                       "('W1', 'E1', ?, 'S')", (lista,))
        for i in (1, 2):
            db.execute("insert into xm_listas_rela (web, empresa, lista, orden, idcontacto) "
                       "values ('W1', 'E1', 'L2', ?, ?)", (i, i))
            db.execute("insert into xm_listas_rela (web, empresa, lista, orden, idcontacto) "
                       "values ('W1', 'E1', 'L1', ?, ?)", (i, i))
            db.execute("insert into xm_contactos (identi, web, empresa, nombre, email, idioma) "
                       "values (?, 'W1', 'E1', 'N', ?, 1)", (i, "c%d@example.com" % i))
        db.execute("insert into xm_cuerpo (web, empresa, nombre, TEXTO1, TEXTO1_SIZE) "
                   "values ('W1', 'E1', 'C1', '<p>Hola</p>', 11)")
        db.execute("create table relleno (b blob)")
        db.execute("insert into relleno values (zeroblob(?))", (RELLENO,))
    limite = os.path.getsize(bd) + (256 << 10)
    with sqlite3.connect(bd) as db:
        db.execute("insert into xm_adjunto (web, empresa, nombre, descripcion, IMAGEN_TIPO, "
                   "IMAGEN_SIZE, IMAGEN) values ('W1', 'E1', 'folleto', 'd', 'pdf', ?, "
                   "zeroblob(?))", (ADJUNTO, ADJUNTO))
    with sqlite3.connect(bd) as db:
        db.execute("drop table relleno")
    comprueba(ADJUNTO > limite, "the attachment fits within the limit")

    def limita():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limite, resource.RLIM_INFINITY))

    env = esc.entorno(quita=("TMP",), TEST="2", REGISTRO_MAILER=registro)
    proc = subprocess.run(esc.orden(binario, "2026-03-10 09:10:58", "0800", "0910", "qelmail",
                                    "QELMAIL"),
                          env=env, cwd=esc.raiz, capture_output=True, text=True, timeout=120,
                          preexec_fn=limita)
    comprueba(proc.returncode == 1 and "Senal" not in proc.stdout,
              "the service did not end with its window: status %d" % proc.returncode)
    with sqlite3.connect(bd) as db:
        estados = db.execute("select identi, estado from xm_envios order by identi").fetchall()
        registros = db.execute("select nombre, situacion, nenvios from xm_logmail "
                               "order by identi").fetchall()
    comprueba(estados == [(1, "ERROR"), (2, "Ok")], "xm_envios %r" % estados)
    adjunto = os.path.join(esc.temp, "folleto.pdf")
    comprueba(registros == [("Campana 1", "Error. Imposible abrir: " + adjunto, 0),
                            ("Campana 2", "Ok", 2)], "run records %r" % registros)
    try:
        with open(registro) as f:
            llamadas = [linea.split() for linea in f]
    except FileNotFoundError:
        llamadas = []
    comprueba([para for para, _ in llamadas] == ["c1@example.com", "c2@example.com"],
              "mailer calls %r" % llamadas)
    for para, ignoradas in llamadas:
        comprueba(not int(ignoradas, 16) >> (SIGXFSZ - 1) & 1,
                  "the mailer started with SIGXFSZ ignored (%s)" % ignoradas)

    termina(consola_de(proc)[-6000:])
