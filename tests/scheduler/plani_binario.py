"""Runs qelpdftk QELPLANI once under faketime and checks what the plan runner saw.

usage: plani_binario.py <qelpdftk> <source dir>

QEL_DB_DIR and QEL_SERVIDOR, when set, name the directory of the database
file and the server that serves it (the same run over another backend).
"""
import json
import os
import re
import shutil
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from escenario import Escenario, comprueba, consola_de, termina  # noqa: E402

binario, fuente = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])


with Escenario("plani_binario_", fuente) as esc:
    raiz, www = esc.raiz, esc.www
    scripts = os.path.join(www, "zedozaveruzizu", "php")
    os.makedirs(scripts)
    shutil.copy(os.path.join(fuente, "tests", "scheduler", "xw_runplani.php"), scripts)

    valores = {
        "DOZOVI": "web 1",
        "QELEMPRESA": "Emp 'S.A.'",
        "NOMBRE": 'cierre "diario" $HOME',
        "DESCRIPCION": "it's $(touch trampa) `touch trampa`; echo x",
        "COLA": "NOCTURNA",
        "PROGRAMA": "cierre.php --dia=$1",
    }
    with esc.base_de_datos("qelplani") as db:
        db.execute("insert into XW_COLA (WEB, DESCRIPCION, COLA, ACTIVO, PRIORIDAD) "
                   "values (?, 'cola', ?, 'S', 1)", (valores["DOZOVI"], valores["COLA"]))
        db.execute("insert into XW_PLANI (WEB, EMPRESA, USUARIO, PERIODO, NOMBRE, DESCRIPCION, "
                   "PROGRAMA, COLA, HORA, UFECHA, UHORA) values (?, ?, 'u', 'D', ?, ?, ?, ?, "
                   "570, '2026/11/16', 0)",
                   (valores["DOZOVI"], valores["QELEMPRESA"], valores["NOMBRE"],
                    valores["DESCRIPCION"], valores["PROGRAMA"], valores["COLA"]))
        # A second queue after the first, with two plans: each queue's plan
        # query follows the previous queue's rows and updates on the same
        # connections, within one pass.
        db.execute("insert into XW_COLA (WEB, DESCRIPCION, COLA, ACTIVO, PRIORIDAD) "
                   "values ('web 2', 'cola', 'DIARIA', 'S', 2)")
        for nombre in ("diario uno", "diario dos"):
            db.execute("insert into XW_PLANI (WEB, EMPRESA, USUARIO, PERIODO, NOMBRE, "
                       "DESCRIPCION, PROGRAMA, COLA, HORA, UFECHA, UHORA) values ('web 2', 'E2', "
                       "'u', 'D', ?, 'd', 'p.php', 'DIARIA', 570, '2026/11/16', 0)", (nombre,))

    salida = os.path.join(raiz, "runplani.jsonl")
    # php comes from PATH, since PHPRC is unset.
    entorno = esc.entorno(quita=("PHPRC", "FPHP", "TEST", "QELINI", "QELPERFIL"),
                          QELINI="/etc/qel dis/'x'.ini", QELPERFIL="$PERFIL uno",
                          PLANI_SALIDA=salida, TEMP=raiz)
    # 09:30:50 in a window ending at 09:30: a few passes in minute 570 (the
    # plan runs in the first only), then the window closes at 09:31. The clock
    # runs from faketime's start, so the ten seconds leave room for a slow
    # start-up under load.
    proc = esc.corre(binario, "2026-11-17 09:30:50", "0900", "0930", "qelplani", "QELPLANI",
                     entorno, limite=90)
    consola = proc.stdout

    comprueba(proc.returncode == 1, "exit status %d, expected 1" % proc.returncode)
    comprueba("Colas activas (1) ------------------------\n\t[NOCTURNA]\n\t[DIARIA]\n" in consola,
              "queue lines missing")
    ficheros = re.findall(r"Graba \[([^\]]*)\]", consola)
    comprueba(len(ficheros) == 3, "expected three command files, got %r" % ficheros)
    for fichero, cola in zip(ficheros, ("NOCTURNA", "DIARIA", "DIARIA")):
        comprueba(re.fullmatch(re.escape(www) + r"/tmp/lanza_" + cola + r"_\d+_1\.bat", fichero)
                  is not None, "command file name %r" % fichero)

    registros = []
    if os.path.exists(salida):
        with open(salida) as f:
            registros = [json.loads(l) for l in f if l.strip()]
    comprueba([r.get("NOMBRE") for r in registros] ==
              [valores["NOMBRE"], "diario uno", "diario dos"],
              "the runner ran for %r" % [r.get("NOMBRE") for r in registros])
    if registros:
        r = registros[0]
        for k, v in valores.items():
            comprueba(r.get(k) == v, "%s: got %r, expected %r" % (k, r.get(k), v))
        comprueba(r.get("QELINI") == entorno["QELINI"], "QELINI %r" % r.get("QELINI"))
        comprueba(r.get("QELPERFIL") == entorno["QELPERFIL"], "QELPERFIL %r" % r.get("QELPERFIL"))
        comprueba(r.get("cwd") == scripts, "cwd %r" % r.get("cwd"))
        comprueba(len(r.get("tmp", [])) == 1, "tmp while running: %r" % r.get("tmp"))
    comprueba(os.listdir(os.path.join(www, "tmp")) == [], "command file left behind")
    comprueba(not os.path.exists(os.path.join(scripts, "trampa")), "a value ran as a command")

    with sqlite3.connect(esc.ruta_bd("qelplani")) as db:
        marcas = db.execute("select UFECHA, UHORA from XW_PLANI order by IDENTI").fetchall()
    comprueba(marcas == [("2026/11/17", 570)] * 3, "UFECHA/UHORA %r" % (marcas,))

    termina(consola_de(proc))
