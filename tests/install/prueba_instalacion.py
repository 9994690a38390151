"""The installed programs, the base-directory command, the systemd units and
the Debian package, each from a scratch install of the build tree.

Usage: /usr/bin/python3 prueba_instalacion.py CMAKE CPACK BUILD_DIR SOURCE_DIR [TestClass...]
"""
import contextlib
import gzip
import hashlib
import json
import logging
import os
import re
import pwd
import grp
import shutil
import signal
import sqlite3
import ssl
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

# faketime through the wrapper that clears a killed one's leftovers.
FAKETIME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                        "faketime")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tds"))
from servidor_smtp import puerto_libre  # noqa: E402
import tds_fixture  # noqa: E402

CMAKE = CPACK = COMPILACION = FUENTES = None

# What an install puts down, relative to its prefix (the package: /usr, with
# the settings directory in /etc).
PROGRAMAS = ["bin/qelpdftk", "bin/qelclave", "bin/dizuvorodar", "sbin/qelpdftk-base",
             "libexec/qelpdftk/qelpdftk-ventana", "libexec/qelpdftk/qelcomprueba",
             "lib/systemd/system-generators/qelpdftk-generator"]
DATOS = ["lib/systemd/system/qelpdftk@.service", "lib/systemd/system/qelpdftk@.timer",
         "share/qelpdftk/sqlite.sql", "share/qelpdftk/sqlserver.sql",
         "share/qelpdftk/entorno.ini.ejemplo", "share/doc/qelpdftk/README.md",
         "share/doc/qelpdftk/copyright", "share/doc/qelpdftk/changelog.Debian.gz"]


def variable_systemd(nombre, si_falta):
    """A directory as systemd's pkg-config data names it."""
    try:
        r = ejecuta(["pkg-config", "--variable=" + nombre, "systemd"])
    except FileNotFoundError:
        return si_falta
    return r.stdout.strip() if r.returncode == 0 and r.stdout.strip() else si_falta


def en_paquete(ruta):
    """Where an install path relative to the prefix lies in the package:
    below /usr, except the units and the generator, which go where systemd
    keeps its own."""
    for relativo, variable in (("lib/systemd/system-generators", "systemdsystemgeneratordir"),
                               ("lib/systemd/system", "systemdsystemunitdir")):
        if ruta.startswith(relativo + "/"):
            return variable_systemd(variable, "/usr/" + relativo) + ruta[len(relativo):]
    return "/usr/" + ruta


def version_proyecto():
    """The version set once, in the top CMakeLists.txt's project()."""
    with open(os.path.join(FUENTES, "CMakeLists.txt")) as f:
        return re.search(r"project\(qelpdftk VERSION (\S+)", f.read()).group(1)


def ejecuta(args, env=None, cwd=None, timeout=120, **mas):
    return subprocess.run(args, capture_output=True, text=True, env=env, cwd=cwd,
                          timeout=timeout, **mas)


def entorno_ini(ruta):
    """The settings of an environment file as the service reads them: the
    name in columns 1-10, the value from column 11."""
    valores = {}
    with open(ruta, encoding="utf-8") as f:
        for linea in f.read().splitlines():
            if not linea or linea[0] in "#$":
                continue
            valores[linea[:10].strip()] = linea[10:].rstrip()
    return valores


def ajustes_unidad(ruta):
    """A unit settings file read as systemd reads an environment file (the
    subset these files use: NAME=value, optionally in double quotes)."""
    valores = {}
    with open(ruta, encoding="utf-8") as f:
        for linea in f.read().splitlines():
            linea = linea.strip()
            if not linea or linea[0] in "#;":
                continue
            nombre, _, valor = linea.partition("=")
            if len(valor) >= 2 and valor[0] == valor[-1] == '"':
                valor = valor[1:-1]
            valores[nombre.strip()] = valor
    return valores


def foto(*raices):
    """Everything below the directories: type, mode, owner, size, times and
    content, so that any change shows."""
    estado = {}
    for raiz in raices:
        for dirpath, dirnames, filenames in os.walk(raiz):
            for nombre in [""] + dirnames + filenames:
                ruta = os.path.join(dirpath, nombre) if nombre else dirpath
                st = os.lstat(ruta)
                contenido = None
                if stat.S_ISLNK(st.st_mode):
                    contenido = os.readlink(ruta)
                elif stat.S_ISREG(st.st_mode):
                    with open(ruta, "rb") as f:
                        contenido = hashlib.sha256(f.read()).hexdigest()
                estado[ruta] = (st.st_mode, st.st_uid, st.st_gid, st.st_size, st.st_mtime_ns,
                                contenido)
    return estado


def con_faketime(env):
    env = dict(env)
    # Children keep the parent's fake clock (the wrapper reads the clock
    # again after the service ends); an instrumented build must accept the
    # preloaded library.
    env["FAKETIME_DONT_RESET"] = "1"
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
    return env


class Instalado(unittest.TestCase):
    """An install of the build tree into a scratch prefix, for one class."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qelinst")
        cls.prefijo = os.path.join(cls.tmp, "prefijo")
        r = ejecuta([CMAKE, "--install", COMPILACION, "--prefix", cls.prefijo])
        if r.returncode != 0:
            raise RuntimeError("cmake --install: " + r.stdout + r.stderr)
        cls.confdir = os.path.join(cls.prefijo, "etc", "qelpdftk")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def ruta(self, *partes):
        return os.path.join(self.prefijo, *partes)

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.tmp, prefix="caso")
        for conf in os.listdir(self.confdir):
            os.remove(os.path.join(self.confdir, conf))

    def base(self, *args):
        return ejecuta([self.ruta("sbin", "qelpdftk-base")] + list(args))

    def prepara_sitio(self, *mas):
        """A site whose every path has blanks in it, on the embedded engine."""
        self.sitio_base = os.path.join(self.dir, "mis sitios", "base uno")
        self.www = os.path.join(self.dir, "raiz web")
        self.bd = os.path.join(self.dir, "datos bd")
        r = self.base("--www", self.www, "--servidor", "sqlite:" + self.bd,
                      "--nombrebd", "QELDIS", "--crea-bd", "--sitio", "uno", *mas,
                      self.sitio_base)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r

    def umask_unidad(self):
        with open(self.ruta("lib", "systemd", "system", "qelpdftk@.service")) as f:
            return int(re.search(r"^UMask=([0-7]+)$", f.read(), re.M).group(1), 8)

    def ventana(self, reloj, env):
        # Only what the unit would hand over reaches the service, under the
        # unit's umask.
        heredado = {k: v for k, v in os.environ.items()
                    if k not in ("SERVIDOR", "NOMBREBD", "TEMP", "TMP", "TEST")}
        env = con_faketime(dict(heredado, **env))
        return ejecuta([FAKETIME, "-f", "@2026-03-10 " + reloj,
                        self.ruta("libexec", "qelpdftk", "qelpdftk-ventana")], env=env,
                       umask=self.umask_unidad())


class Arbol(Instalado):
    def test_ficheros_instalados(self):
        hallados = set()
        for dirpath, _, filenames in os.walk(self.prefijo):
            for f in filenames:
                hallados.add(os.path.relpath(os.path.join(dirpath, f), self.prefijo))
        self.assertEqual(hallados, set(PROGRAMAS + DATOS))
        for p in PROGRAMAS:
            self.assertTrue(os.access(self.ruta(p), os.X_OK), p)
        self.assertTrue(os.path.isdir(self.confdir))

    def test_programas_instalados_funcionan(self):
        r = ejecuta([self.ruta("bin", "qelpdftk")])
        self.assertEqual(r.returncode, 1)
        self.assertIn("qelpdftk parametros.", r.stdout)

        r = ejecuta([self.ruta("bin", "qelclave"), "secreto"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, r"^\S+\n$")

        # The mailer writes the message into a directory instead of an SMTP server.
        correo = os.path.join(self.dir, "correo")
        os.mkdir(correo)
        cuerpo = os.path.join(self.dir, "cuerpo.htm")
        with open(cuerpo, "w") as f:
            f.write("<p>Hola</p>\n")
        env = dict(os.environ, TEMP=self.dir, SMTP_SERVIDOR="file:" + correo,
                   SMTP_REMITENTE="qel@example.com")
        r = ejecuta([self.ruta("bin", "dizuvorodar"), "-to", "a@example.com", "-subject", "x",
                     "-descri", cuerpo], env=env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(len(os.listdir(correo)), 1)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "resul.txt")))

    def test_ayuda_y_version(self):
        """Each program answers --help and --version with status 0 on its
        standard output, the version being the project's, and leaves no
        file behind."""
        version = version_proyecto()
        limpio = os.path.join(self.dir, "limpio")
        os.mkdir(limpio)
        env = {k: v for k, v in os.environ.items() if k not in ("TEMP", "TMP")}
        for programa, ayuda, primera_linea in (
                ("qelpdftk", "ENTO", f"qelpdftk {version} - "),
                ("dizuvorodar", "-descri", f"dizuvorodar (qelpdftk) {version}\n"),
                ("qelclave", "PASSWDE", f"qelclave (qelpdftk) {version}\n")):
            for opcion, esperado in (("--help", ayuda), ("--version", primera_linea)):
                with self.subTest(programa=programa, opcion=opcion):
                    r = ejecuta([self.ruta("bin", programa), opcion], env=env, cwd=limpio)
                    self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
                    self.assertIn(esperado, r.stdout)
                    if opcion == "--version":
                        self.assertTrue(r.stdout.startswith(esperado), r.stdout)
                    self.assertEqual(os.listdir(limpio), [])
        # A password that looks like an option still gets its value.
        por_entrada = ejecuta([self.ruta("bin", "qelclave")], input="--version\n")
        r = ejecuta([self.ruta("bin", "qelclave"), "--", "--version"])
        self.assertEqual((r.returncode, r.stdout), (0, por_entrada.stdout))
        self.assertNotIn("qelpdftk", r.stdout)


class Base(Instalado):
    def test_base_nueva_lista_para_un_trabajo_pdf(self):
        self.prepara_sitio("--unidad", "pdftk:0700-2200", "--propietario", "nobody")
        b = self.sitio_base

        ini = entorno_ini(os.path.join(b, "basico", "entorno.ini"))
        self.assertEqual(ini["WWW_ROOT"], self.www)
        self.assertEqual(ini["SERVIDOR"], "sqlite:" + self.bd)
        self.assertEqual(ini["NOMBREBD"], "QELDIS")
        self.assertNotIn("TEMP", ini)
        st = os.stat(os.path.join(b, "basico", "entorno.ini"))
        self.assertEqual((stat.S_IMODE(st.st_mode), pwd.getpwuid(st.st_uid).pw_name), (0o600, "nobody"))
        st = os.stat(os.path.join(b, "qeldis", "log"))
        self.assertEqual((pwd.getpwuid(st.st_uid).pw_name, grp.getgrgid(st.st_gid).gr_name,
                          stat.S_IMODE(st.st_mode)), ("nobody", "www-data", 0o2775))

        self.assertEqual(os.readlink(os.path.join(b, "basico", "dizuvorodar")),
                         self.ruta("bin", "dizuvorodar"))
        php = shutil.which("php")
        if php:
            self.assertEqual(os.readlink(os.path.join(b, "basico", "php")), php)

        # The demo's PDF job, dropped as the web application drops it, run by
        # the unit's wrapper with the unit's settings through the end hour.
        salida = os.path.join(self.www, "salida")
        os.mkdir(salida)
        trabajos = os.path.join(self.www, "tmp", "pdftk")
        muestra = os.path.join(FUENTES, "tests", "fixtures", "muestra.pdf")
        with open(os.path.join(trabajos, "1.bat"), "w") as f:
            f.write(f"qpdf --encrypt lector propietario 256 -- '{muestra}' '{salida}/contrato.pdf'\n")
        open(os.path.join(trabajos, "1.bat.ya"), "w").close()

        ajustes = ajustes_unidad(os.path.join(self.confdir, "uno-pdftk.conf"))
        self.assertEqual((ajustes["BASE"], ajustes["MODO"], ajustes["HINI"], ajustes["HFIN"]),
                         (b, "PDFTK", "0700", "2200"))
        self.assertEqual(ajustes["TEMP"], os.path.join(b, "qeldis", "tmp", "pdftk"))
        r = self.ventana("21:59:50 x20", ajustes)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("fin de la ventana", r.stdout)

        r = ejecuta(["qpdf", "--requires-password", os.path.join(salida, "contrato.pdf")])
        self.assertEqual(r.returncode, 0, "the job's PDF is missing or not encrypted")
        self.assertEqual(os.listdir(trabajos), [])
        self.assertEqual(len(os.listdir(os.path.join(b, "qeldis", "log"))), 1)
        # What the service, its job and the database engine wrote is for the
        # service's user and the web server's group alone.
        escritos = [os.path.join(salida, "contrato.pdf")]
        escritos += [os.path.join(b, "qeldis", "log", f)
                     for f in os.listdir(os.path.join(b, "qeldis", "log"))]
        escritos += [os.path.join(self.bd, f) for f in os.listdir(self.bd)]
        for ruta in escritos:
            self.assertEqual(stat.S_IMODE(os.stat(ruta).st_mode) & 0o007, 0, ruta)
        with sqlite3.connect(os.path.join(self.bd, "QELDIS.db")) as db:
            acciones = [a for (a,) in db.execute("select accion from xw_logmto")]
        self.assertIn("Borrado tmp", acciones)

    def test_segunda_vez_no_cambia_nada(self):
        self.prepara_sitio("--unidad", "qelmail:2200-0600")
        antes = foto(self.dir, self.confdir)
        r = self.prepara_sitio("--unidad", "qelmail:0800-0900", "--usuariobd", "otro")
        self.assertEqual(foto(self.dir, self.confdir), antes)
        self.assertIn("entorno.ini ya existe: no se toca", r.stdout)
        self.assertIn("uno-qelmail.conf ya existe: no se toca", r.stdout)

    def test_base_de_datos_cerrada_a_otros(self):
        r = self.prepara_sitio()
        bd = os.path.join(self.bd, "QELDIS.db")
        self.assertEqual(stat.S_IMODE(os.stat(bd).st_mode), 0o660)
        self.assertNotIn("aviso", r.stdout)
        # One left open by an earlier version, or by hand: said, not changed.
        os.chmod(bd, 0o664)
        r = self.prepara_sitio()
        self.assertIn(f"aviso: {bd} esta abierta a cualquier usuario del sistema (modo 664)",
                      r.stdout)
        self.assertEqual(stat.S_IMODE(os.stat(bd).st_mode), 0o664)

    def test_errores_antes_de_crear_nada(self):
        base = os.path.join(self.dir, "base")
        for args in (["--unidad", "correo:0700-2200"], ["--unidad", "pdftk:0700-2460"],
                     ["--crea-bd", "--nombrebd", "Q"], ["--www", "relativa"],
                     ["--sitio", "a b", "--unidad", "pdftk:0700-2200"],
                     ["--www", self.dir + '/con"comilla', "--unidad", "pdftk:0700-2200"],
                     ["--servidor", "sqlite:relativa"], ["--propietario", "nadie-aqui"],
                     ["--comprueba", "--www", self.dir], ["--comprueba", "correo"]):
            with self.subTest(args=args):
                r = self.base(*args, base)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("qelpdftk-base:", r.stderr)
                self.assertFalse(os.path.exists(base))


class Unidades(Instalado):
    def test_ajustes_generados_y_verificados(self):
        self.prepara_sitio("--unidad", "pdftk:0700-2200", "--unidad", "qelplani:0705-2130",
                           "--unidad", "qelmail:2200-0600")
        # Written by hand: characters that mean something to systemd, an hour
        # that is not one, a name that is no instance name.
        with open(os.path.join(self.confdir, "dos-pdftk.conf"), "w") as f:
            f.write('BASE=/srv/100%dos\nHINI=0930\nHFIN=1000\nMODO=pdftk\n'
                    'ESCRITURA="/var/www/dos:/srv/a b"\n')
        with open(os.path.join(self.confdir, "tres-pdftk.conf"), "w") as f:
            f.write("BASE=/srv/tres\nHINI=7am\n")
        with open(os.path.join(self.confdir, "mal nombre.conf"), "w") as f:
            f.write("BASE=/srv/mal\nHINI=0700\n")

        gen = os.path.join(self.dir, "generados")
        r = ejecuta([self.ruta("lib", "systemd", "system-generators", "qelpdftk-generator"),
                     gen, gen + ".early", gen + ".late"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("mal nombre.conf", r.stderr)
        self.assertIn("tres-pdftk.conf: HINI", r.stderr)

        def lee(unidad, fichero):
            ruta = os.path.join(gen, unidad + ".d", fichero)
            return open(ruta).read() if os.path.exists(ruta) else None

        for instancia, hora in (("uno-pdftk", "07:00:00"), ("uno-qelplani", "07:05:00"),
                                ("uno-qelmail", "22:00:00"), ("dos-pdftk", "09:30:00")):
            self.assertIn(f"OnCalendar=*-*-* {hora}\n",
                          lee(f"qelpdftk@{instancia}.timer", "50-ventana.conf") or "", instancia)
        self.assertIsNone(lee("qelpdftk@tres-pdftk.timer", "50-ventana.conf"))
        self.assertEqual(sorted(os.listdir(gen)), sorted(
            [f"qelpdftk@{i}.{t}.d" for i in ("uno-pdftk", "uno-qelplani", "uno-qelmail", "dos-pdftk")
             for t in ("service", "timer")] + ["qelpdftk@tres-pdftk.service.d"]))

        b = self.sitio_base
        rutas = lee("qelpdftk@uno-qelmail.service", "50-rutas.conf")
        self.assertIn(f'ReadWritePaths= -"{b}" -"{b}/qeldis/tmp/qelmail" -"{self.www}" -"{self.bd}"\n',
                      rutas)
        rutas = lee("qelpdftk@dos-pdftk.service", "50-rutas.conf")
        self.assertIn('ReadWritePaths= -"/srv/100%%dos" -"/var/www/dos" -"/srv/a b"\n', rutas)

        # Every instance's service and timer, with what the generator wrote:
        # no error, and no warning either (systemd only warns about keys it
        # cannot parse).
        unidades = [f"qelpdftk@{i}.{t}" for i in ("uno-pdftk", "uno-qelplani", "uno-qelmail",
                                                  "dos-pdftk", "tres-pdftk")
                    for t in ("service", "timer")]
        env = dict(os.environ,
                   SYSTEMD_UNIT_PATH=gen + ":" + self.ruta("lib", "systemd", "system") + ":")
        r = ejecuta(["systemd-analyze", "verify", "--man=no"] + unidades, env=env)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))


    def test_aviso_del_readme(self):
        """The README's OnFailure= drop-in and its notifier, copied as an
        operator copies them, verified with the units of a mode."""
        self.prepara_sitio("--unidad", "pdftk:0700-2200")
        gen = os.path.join(self.dir, "generados")
        r = ejecuta([self.ruta("lib", "systemd", "system-generators", "qelpdftk-generator"),
                     gen, gen + ".early", gen + ".late"])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(FUENTES, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        ficheros = {}
        for bloque in re.findall(r"```ini\n(.*?)```", readme, re.S):
            m = re.match(r"# /etc/systemd/system/(\S+)\n", bloque)
            if m:
                ficheros[m.group(1)] = bloque
        self.assertEqual(sorted(ficheros),
                         ["qelpdftk-aviso@.service", "qelpdftk@.service.d/aviso.conf"])
        self.assertIn("\nOnFailure=qelpdftk-aviso@%i.service\n",
                      ficheros["qelpdftk@.service.d/aviso.conf"])
        etc = os.path.join(self.dir, "etc-systemd")
        for nombre, texto in ficheros.items():
            os.makedirs(os.path.dirname(os.path.join(etc, nombre)), exist_ok=True)
            with open(os.path.join(etc, nombre), "w") as f:
                f.write(texto)
        env = dict(os.environ, SYSTEMD_UNIT_PATH=":".join(
            [etc, gen, self.ruta("lib", "systemd", "system"), ""]))
        r = ejecuta(["systemd-analyze", "verify", "--man=no", "qelpdftk@uno-pdftk.service",
                     "qelpdftk@uno-pdftk.timer", "qelpdftk-aviso@uno-pdftk.service"], env=env)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))


class Ventana(Instalado):
    def test_decide_por_la_ventana(self):
        # QELPLANI without a database ends at once, inside its window: the
        # end of a service that did not reach the window's close.
        sin_bd = {"BASE": os.path.join(self.dir, "base"), "MODO": "qelplani", "PARAMETROS": ""}
        os.makedirs(os.path.join(sin_bd["BASE"], "qeldis", "log"))
        os.makedirs(os.path.join(sin_bd["BASE"], "basico"))
        open(os.path.join(sin_bd["BASE"], "basico", "entorno.ini"), "w").close()
        casos = [  # clock, HINI, HFIN, wrapper status, service started
            ("07:00:00", "0700", "2200", 1, True),
            ("22:00:30", "0700", "2200", 1, True),
            ("22:01:00", "0700", "2200", 0, False),
            ("06:59:59", "0700", "2200", 0, False),
            ("23:30:00", "2200", "0600", 1, True),
            ("00:00:00", "2200", "0600", 1, True),
            ("06:00:59", "2200", "0600", 1, True),
            ("12:00:00", "2200", "0600", 0, False),
        ]
        for reloj, hini, hfin, estado, arranca in casos:
            with self.subTest(reloj=reloj, ventana=hini + "-" + hfin):
                r = self.ventana(reloj, dict(sin_bd, HINI=hini, HFIN=hfin))
                self.assertEqual(r.returncode, estado, r.stdout + r.stderr)
                self.assertEqual("Detecta. IQELPLANI" in r.stdout, arranca, r.stdout)

    def test_parada_deja_terminar_al_mailer(self):
        """SIGTERM to the wrapper alone, as systemctl stop sends it under
        KillMode=mixed, while the mailer sends the second of three messages;
        what is left when the wrapper has ended is killed, as systemd does.
        The message goes out and is recorded, the stop is no failure, and
        the next start sends the third: each recipient once."""
        self.prepara_sitio("--unidad", "qelmail:0700-2200")
        ajustes = ajustes_unidad(os.path.join(self.confdir, "uno-qelmail.conf"))
        contactos = ["c1@example.com", "c2@example.com", "c3@example.com"]
        bd = os.path.join(self.bd, "QELDIS.db")
        with sqlite3.connect(bd) as db:
            db.execute("insert into xm_envios (identi, web, empresa, nombre, estado, lista, "
                       "asunto1, adjunto1, adjunto2, adjunto3, cuerpo) values (1, 'W1', 'E1', "
                       "'Parada', 'Pendiente', 'L1', 'Hola', '@NINGUNO', '@NINGUNO', "
                       "'@NINGUNO', 'C1')")
            db.execute("insert into xm_listas (web, empresa, lista, estado) values "
                       "('W1', 'E1', 'L1', 'S')")
            for i, correo in enumerate(contactos, 1):
                db.execute("insert into xm_listas_rela (web, empresa, lista, orden, idcontacto) "
                           "values ('W1', 'E1', 'L1', ?, ?)", (i, i))
                db.execute("insert into xm_contactos (identi, web, empresa, nombre, email, "
                           "idioma) values (?, 'W1', 'E1', 'N', ?, 1)", (i, correo))
            db.execute("insert into xm_cuerpo (web, empresa, nombre, TEXTO1, TEXTO1_SIZE) "
                       "values ('W1', 'E1', 'C1', '<p>Hola</p>', 11)")
        # A stand-in mailer that holds the second message until told.
        registro = os.path.join(self.dir, "mailer.log")
        sigue = os.path.join(self.dir, "sigue")
        mailer = os.path.join(self.sitio_base, "basico", "dizuvorodar")
        os.remove(mailer)
        with open(mailer, "w") as f:
            f.write(f"""#!/bin/sh
prev=
for a in "$@"; do
  [ "$prev" = "-to" ] && para=$a
  prev=$a
done
echo "llamada $para" >> '{registro}'
if [ "$para" = c2@example.com ]; then
  n=0
  while [ ! -e '{sigue}' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done
fi
echo "250 Ok" > "$TEMP/envio.txt"
echo "250 Ok" > "$TEMP/resul.txt"
echo "fin $para" >> '{registro}'
""")
        os.chmod(mailer, 0o755)

        def llamadas():
            try:
                with open(registro) as f:
                    return [tuple(linea.split()) for linea in f]
            except FileNotFoundError:
                return []

        def espera(condicion, que):
            limite = time.monotonic() + 120
            while not condicion():
                self.assertLess(time.monotonic(), limite, "waited too long for " + que)
                time.sleep(0.02)

        heredado = {k: v for k, v in os.environ.items()
                    if k not in ("SERVIDOR", "NOMBREBD", "TEMP", "TMP", "TEST")}
        salida = os.path.join(self.dir, "salida.txt")
        with open(salida, "w") as consola:
            p = subprocess.Popen([FAKETIME, "-f", "@2026-03-10 21:59:50",
                                  self.ruta("libexec", "qelpdftk", "qelpdftk-ventana")],
                                 env=con_faketime(dict(heredado, **ajustes)), stdout=consola,
                                 stderr=subprocess.STDOUT, start_new_session=True)
        try:
            espera(lambda: ("llamada", "c2@example.com") in llamadas(), "the second message")
            # faketime runs the wrapper as its child.
            with open("/proc/%d/task/%d/children" % (p.pid, p.pid)) as f:
                ventana = int(f.read().split()[0])
            os.kill(ventana, signal.SIGTERM)

            def leida():
                with open(salida) as f:
                    return f.read()
            espera(lambda: p.poll() is not None or "pasada a qelpdftk" in leida(),
                   "the wrapper to pass the stop on")
            if p.poll() is not None:
                os.killpg(p.pid, signal.SIGKILL)  # the wrapper is gone: so is the rest
            open(sigue, "w").close()
            p.wait(timeout=120)
        finally:
            open(sigue, "w").close()
            if p.poll() is None:
                p.terminate()
                p.wait(timeout=60)
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        consola = leida()
        self.assertEqual(p.returncode, 0, consola)
        self.assertIn("qelpdftk-ventana: detenido por la senal TERM", consola)
        self.assertIn("Senal 15 recibida: fin del servicio.", consola)
        self.assertEqual(llamadas(), [("llamada", "c1@example.com"), ("fin", "c1@example.com"),
                                      ("llamada", "c2@example.com"), ("fin", "c2@example.com")])

        r = self.ventana("21:59:50 x20", ajustes)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("fin de la ventana", r.stdout)
        self.assertEqual([q for q in llamadas() if q[0] == "fin"],
                         [("fin", c) for c in contactos])
        with sqlite3.connect(bd) as db:
            detalle = db.execute("select email, estado, resul from xm_logmaildeta "
                                 "order by idconta").fetchall()
            estado = db.execute("select estado from xm_envios").fetchall()
        self.assertEqual(detalle, [(c, "OK", "250 Ok\n") for c in contactos])
        self.assertEqual(estado, [("Ok",)])

    def test_ajustes_inutilizables(self):
        # Good but for the one change; outside their window, so that they
        # would start nothing.
        buenos = {"BASE": self.dir, "MODO": "PDFTK", "HINI": "0700", "HFIN": "0800"}
        os.makedirs(os.path.join(self.dir, "basico"))
        open(os.path.join(self.dir, "basico", "entorno.ini"), "w").close()
        r = self.ventana("12:00:00", buenos)
        self.assertEqual(r.returncode, 0, r.stdout)
        for cambio in ({"MODO": "CORREO"}, {"HINI": "700"}, {"HFIN": "2400"}, {"BASE": ""}):
            with self.subTest(cambio=cambio):
                r = self.ventana("12:00:00", dict(buenos, **cambio))
                self.assertEqual(r.returncode, 78, r.stdout)
                self.assertNotIn("Detecta.", r.stdout)

    def test_fichero_de_entorno_ilegible(self):
        """The environment file as the service would look for it (BASE and
        ENTO from PARAMETROS too, the last of each winning): when the
        service's user cannot read it, 78 and a line naming it, at any hour."""
        def base(nombre, *ficheros):
            ruta = os.path.join(self.dir, nombre)
            os.makedirs(os.path.join(ruta, "basico"))
            for f in ficheros:
                open(os.path.join(ruta, "basico", f), "w").close()
            return ruta
        con = base("con", "entorno.ini", "Mio.ini")
        sin = base("sin")
        carpeta = base("carpeta")
        os.makedirs(os.path.join(carpeta, "basico", "entorno.ini"))
        casos = [  # BASE, PARAMETROS, the file that cannot be read (None: it can)
            (con, "", None),
            (con, "NOMTO", None),
            (sin, "", os.path.join(sin, "basico", "entorno.ini")),
            (con, "ENTOotro.ini", os.path.join(con, "basico", "otro.ini")),
            (con, "entoMio.ini", None),
            (con, "ENTOmio.ini", os.path.join(con, "basico", "mio.ini")),  # case kept
            (con, "ENTOotro.ini NOMTO ENTOentorno.ini", None),
            (sin, "NOMBREBDx base" + con, None),
            (con, "BASE" + sin, os.path.join(sin, "basico", "entorno.ini")),
            (carpeta, "", os.path.join(carpeta, "basico", "entorno.ini")),
        ]
        for reloj in ("12:00:00", "06:00:00"):
            for raiz, parametros, ilegible in casos:
                with self.subTest(reloj=reloj, base=raiz, parametros=parametros):
                    r = self.ventana(reloj, {"BASE": raiz, "MODO": "PDFTK", "HINI": "0700",
                                             "HFIN": "0800", "PARAMETROS": parametros})
                    if ilegible is None:
                        self.assertEqual(r.returncode, 0, r.stdout)
                        self.assertIn("fuera de la ventana", r.stdout)
                    else:
                        self.assertEqual(r.returncode, 78, r.stdout)
                        self.assertIn("no puede leer el fichero de entorno " + ilegible + "\n",
                                      r.stdout)
                        self.assertNotIn("fuera de la ventana", r.stdout)

        # Present but closed to the service's user (root reads anything: the
        # wrapper then runs as nobody, which is what the unit's User= does).
        secreto = os.path.join(con, "basico", "secreto.ini")
        open(secreto, "w").close()
        os.chmod(secreto, 0o600)
        como = {}
        if os.geteuid() == 0:
            como = {"user": 65534, "group": 65534, "extra_groups": []}
            os.chown(secreto, 0, 0)
            for d in (self.tmp, self.dir):  # nobody must reach the wrapper and the base
                os.chmod(d, 0o755)
        else:
            os.chmod(secreto, 0)
        r = subprocess.run([self.ruta("libexec", "qelpdftk", "qelpdftk-ventana")],
                           env={"PATH": os.environ["PATH"], "BASE": con, "MODO": "PDFTK",
                                "HINI": "0700", "HFIN": "0800", "PARAMETROS": "ENTOsecreto.ini"},
                           capture_output=True, text=True, timeout=120, **como)
        self.assertEqual(r.returncode, 78, r.stdout + r.stderr)
        self.assertIn("no puede leer el fichero de entorno " + secreto + "\n", r.stdout)


CLAVE_SMTP = "clave smtp secreta"
CLAVE_BD = "clave bd secreta"


class Autentica:
    """An SMTP server's handler that takes one account and records the
    commands it sees besides the greeting and the log-in."""

    def __init__(self):
        self.ordenes = []
        self.accesos = []

    async def handle_NOOP(self, server, session, envelope, arg):
        self.ordenes.append("NOOP")
        return "250 OK"

    async def handle_QUIT(self, server, session, envelope):
        self.ordenes.append("QUIT")
        return "221 Bye"

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.ordenes.append("MAIL")
        return "503 nada que enviar"

    def __call__(self, server, session, envelope, mechanism, data):
        self.accesos.append((mechanism, data.login, data.password))
        ok = (data.login, data.password) == (b"qel", CLAVE_SMTP.encode())
        return AuthResult(success=ok, handled=False)


@contextlib.contextmanager
def servidor_smtp(manejador):
    """An SMTP server on 127.0.0.1 that offers AUTH without TLS."""
    puerto = puerto_libre()
    c = Controller(manejador, hostname="127.0.0.1", port=puerto, authenticator=manejador,
                   auth_require_tls=False)
    c.start()
    try:
        yield puerto
    finally:
        c.stop()


@unittest.skipUnless(os.geteuid() == 0, "the check runs as the site's owner: needs root")
class Comprueba(Instalado):
    """qelpdftk-base --comprueba run as root on a site it prepared for
    nobody: the checks run as nobody, with the unit's settings."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # nobody reaches the installed checker and the sites.
        os.chmod(cls.tmp, 0o755)

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)

    def sitio_correo(self, puerto):
        """A site whose QELMAIL unit sends through 127.0.0.1:puerto with an
        account, and whose entorno.ini holds a scrambled password."""
        self.prepara_sitio("--unidad", "qelmail:0700-2200", "--propietario", "nobody")
        self.conf = os.path.join(self.confdir, "uno-qelmail.conf")
        self.anade_conf(f'SMTP_SERVIDOR=127.0.0.1:{puerto}\nSMTP_TLS=no\nSMTP_USUARIO=qel\n'
                        f'SMTP_CLAVE="{CLAVE_SMTP}"\n')
        r = ejecuta([self.ruta("bin", "qelclave"), CLAVE_BD])
        self.anade_ini("PASSWDE", r.stdout.strip())

    def anade_conf(self, texto):
        with open(self.conf, "a") as f:
            f.write(texto)

    def anade_ini(self, nombre, valor):
        with open(os.path.join(self.sitio_base, "basico", "entorno.ini"), "a") as f:
            f.write("%-10s%s\n" % (nombre, valor))

    def comprueba(self, *args, env=None):
        r = ejecuta([self.ruta("sbin", "qelpdftk-base"), "--comprueba", "--sitio", "uno",
                     "--propietario", "nobody"] + list(args), env=env)
        self.assertEqual(r.stderr, "")
        return r

    def test_sitio_correcto(self):
        manejador = Autentica()
        with servidor_smtp(manejador) as puerto:
            self.sitio_correo(puerto)
            r = self.comprueba(self.sitio_base, "QELMAIL")
        self.assertEqual(r.returncode, 0, r.stdout)
        lineas = r.stdout.splitlines()
        self.assertEqual(lineas[0], "comprobacion como nobody:www-data")
        self.assertEqual([l for l in lineas if l.startswith("FALLO")], [], r.stdout)
        b, www, bd = self.sitio_base, self.www, self.bd
        for linea in (f"OK    ajustes de la unidad {self.conf}",
                      f"OK    fichero de entorno {b}/basico/entorno.ini: 4 valores",
                      f"OK    base {b}, registro {b}/qeldis/log: se puede escribir",
                      f"OK    TEMP {b}/qeldis/tmp/qelmail: se puede escribir",
                      f"OK    WWW_ROOT {www}, su tmp: se puede escribir",
                      f"OK    trabajos PDF {www}/tmp/pdftk: se puede escribir",
                      f"OK    mailer {b}/basico/dizuvorodar",
                      "OK    rutas de escritura de la unidad (BASE, TEMP, ESCRITURA)",
                      f"OK    base de datos QELDIS en sqlite:{bd}: conectada como sa",
                      "OK    tablas: las 27 de la aplicacion y del servicio",
                      "OK    escritura en la base de datos (xw_logmto)",
                      "  SMTP_CLAVE=********", "  PASSWDE=********", "  SMTP_USUARIO=qel",
                      "todo correcto: 12 comprobaciones"):
            self.assertIn(linea, lineas, r.stdout)
        smtp = [l for l in lineas if l.startswith("OK    SMTP ")]
        self.assertEqual(len(smtp), 1, r.stdout)
        self.assertRegex(smtp[0], rf"^OK    SMTP 127\.0\.0\.1:{puerto}: sin TLS, AUTH (PLAIN|LOGIN), "
                                  r"NOOP y QUIT; ofrece: .*\bAUTH\b")
        self.assertNotIn(CLAVE_SMTP, r.stdout)
        # Logged in with the unit's account, then nothing but NOOP and QUIT.
        self.assertEqual([a[1:] for a in manejador.accesos], [(b"qel", CLAVE_SMTP.encode())])
        self.assertEqual(manejador.ordenes, ["NOOP", "QUIT"])
        # The probe files are gone.
        for d in (os.path.join(b, "qeldis", "log"), os.path.join(b, "qeldis", "tmp", "qelmail"),
                  os.path.join(www, "tmp"), os.path.join(www, "tmp", "pdftk")):
            self.assertEqual([f for f in os.listdir(d) if f.startswith(".")], [], d)

        # Without a mode: a start by hand, with the caller's environment.
        sin_temp = {k: v for k, v in os.environ.items() if k not in ("TEMP", "TMP")}
        r = self.comprueba(self.sitio_base, env=sin_temp)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertNotIn("SMTP", r.stdout)
        self.assertIn(f"OK    TEMP: sin TEMP ni TMP, cada modo usa {b}/qeldis/tmp/<modo>",
                      r.stdout)

    def test_fallos(self):
        def sin_temp():
            self.anade_conf(f'TEMP="{self.dir}/no hay"\n')

        def raiz_web_ajena():
            os.chown(os.path.join(self.www, "tmp"), 0, 0)
            os.chmod(os.path.join(self.www, "tmp"), 0o755)

        def sin_tabla():
            with sqlite3.connect(os.path.join(self.bd, "QELDIS.db")) as db:
                db.execute("drop table xq_reclamo")

        def smtp_caido():
            self.anade_conf(f"SMTP_SERVIDOR=127.0.0.1:{puerto_libre()}\n")

        def clave_smtp_mala():
            self.anade_conf('SMTP_CLAVE="otra"\n')

        def entorno_de_root():
            # As an operator leaves it after editing it as root; the web root
            # in the unit's settings, so that only what the file holds is lost.
            os.chown(os.path.join(self.sitio_base, "basico", "entorno.ini"), 0, 0)
            self.anade_conf(f'WWW_ROOT="{self.www}"\n')

        def bd_de_root():
            os.chown(os.path.join(self.bd, "QELDIS.db"), 0, 0)
            os.chmod(os.path.join(self.bd, "QELDIS.db"), 0o644)

        casos = [  # what breaks the site, the beginning of each FALLO line
            (sin_temp, ["FALLO TEMP {dir}/no hay: no existe"]),
            (raiz_web_ajena, ["FALLO WWW_ROOT {www}, su tmp: no se puede escribir"]),
            (sin_tabla, ["FALLO tablas: faltan xq_reclamo"]),
            (bd_de_root, ["FALLO escritura en la base de datos (xw_logmto): mensaje 3906"]),
            (smtp_caido, ["FALLO SMTP 127.0.0.1:"]),
            (clave_smtp_mala, ["FALLO SMTP 127.0.0.1:{puerto}: "]),
            (entorno_de_root, ["FALLO fichero de entorno {base}/basico/entorno.ini: no se puede leer",
                               "FALLO base de datos: falta SERVIDOR o NOMBREBD"]),
        ]
        for estropea, fallos in casos:
            with self.subTest(estropea.__name__):
                self.setUp()
                manejador = Autentica()
                with servidor_smtp(manejador) as puerto:
                    self.sitio_correo(puerto)
                    estropea()
                    r = self.comprueba(self.sitio_base, "qelmail")
                self.assertEqual(r.returncode, 1, r.stdout)
                hallados = [l for l in r.stdout.splitlines() if l.startswith("FALLO")]
                esperados = [f.format(dir=self.dir, www=self.www, base=self.sitio_base,
                                      puerto=puerto) for f in fallos]
                self.assertEqual(len(hallados), len(esperados), r.stdout)
                for hallado, esperado in zip(hallados, esperados):
                    self.assertTrue(hallado.startswith(esperado), r.stdout)
                self.assertRegex(r.stdout, r"\n%d de \d+ comprobaciones con FALLO\n$"
                                 % len(esperados))
                self.assertEqual(manejador.ordenes.count("MAIL"), 0)

    @unittest.skipUnless(shutil.which("openssl"), "openssl makes the server's certificate")
    def test_starttls_como_se_pide(self):
        """A server that offers STARTTLS with a certificate nobody signed:
        required, the check tries it and the certificate is refused; with
        SMTP_TLS=no it is left unused, and the line says so."""
        r = ejecuta(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                     "-subj", "/CN=127.0.0.1", "-keyout", os.path.join(self.dir, "clave.pem"),
                     "-out", os.path.join(self.dir, "cert.pem")])
        self.assertEqual(r.returncode, 0, r.stderr)
        contexto = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        contexto.load_cert_chain(os.path.join(self.dir, "cert.pem"),
                                 os.path.join(self.dir, "clave.pem"))
        puerto = puerto_libre()
        servidor = Controller(Autentica(), hostname="127.0.0.1", port=puerto,
                              tls_context=contexto)
        # The refused handshake is the server's exception, and expected.
        registro = logging.getLogger("mail.log")
        nivel = registro.level
        registro.setLevel(logging.CRITICAL)
        servidor.start()
        try:
            self.sitio_correo(puerto)
            casos = [("starttls", 1, "FALLO SMTP 127.0.0.1:%d: SSL certificate problem" % puerto),
                     ("no", 0, "OK    SMTP 127.0.0.1:%d: sin TLS (el servidor ofrece STARTTLS: "
                               "SMTP_TLS=no lo deja sin usar), sin AUTH" % puerto)]
            for tls, estado, linea in casos:
                with self.subTest(tls=tls):
                    self.anade_conf(f"SMTP_TLS={tls}\nSMTP_USUARIO=\nSMTP_CLAVE=\n")
                    r = self.comprueba(self.sitio_base, "qelmail")
                    self.assertEqual(r.returncode, estado, r.stdout)
                    self.assertIn("\n" + linea, r.stdout)
        finally:
            servidor.stop()
            registro.setLevel(nivel)

    def test_ajustes_solo_para_root(self):
        """Run by the service's user itself, the unit's settings cannot be
        read: the check says so and goes on with what it has."""
        with servidor_smtp(Autentica()) as puerto:
            self.sitio_correo(puerto)
            r = ejecuta(["setpriv", "--reuid=nobody", "--regid=www-data", "--init-groups", "--",
                         self.ruta("sbin", "qelpdftk-base"), "--comprueba", "--sitio", "uno",
                         self.sitio_base, "qelmail"])
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        hallados = [l for l in r.stdout.splitlines() if l.startswith("FALLO")]
        self.assertEqual(hallados, [
            f"FALLO ajustes de la unidad {self.conf}: no se pueden leer (systemd los lee "
            "como root: ejecute la comprobacion como root)",
            "FALLO SMTP: falta SMTP_SERVIDOR (servidor SMTP, o file:<directorio>)"], r.stdout)

    def test_sql_server_por_freetds(self):
        """The log-in and the tables over FreeTDS, against the TDS test
        server: a scrambled password it takes, one it refuses, a table gone."""
        datos = os.path.join(self.dir, "tds")
        os.mkdir(datos)
        with tds_fixture.Server(datos, extra_args=["--password", CLAVE_BD]) as srv:
            self.prepara_sitio("--unidad", "pdftk:0700-2200", "--propietario", "nobody")
            ini = os.path.join(self.sitio_base, "basico", "entorno.ini")
            with open(ini) as f:
                texto = f.read()
            texto = texto.replace(f"sqlite:{self.bd}", srv.address).replace("QELDIS", "qel")
            clave = ejecuta([self.ruta("bin", "qelclave"), CLAVE_BD]).stdout.strip()
            mala = ejecuta([self.ruta("bin", "qelclave"), "otra"]).stdout.strip()
            que = f"base de datos qel en {srv.address}"
            casos = [  # PASSWDE, table dropped first, FALLO lines
                (clave, None, []),
                (mala, None, [f"FALLO {que}: no se puede conectar: mensaje 18456: "
                              "Login failed for user 'sa'."]),
                (clave, "xq_envio_curso", ["FALLO tablas: faltan xq_envio_curso"]),
            ]
            for passwde, tabla, fallos in casos:
                with self.subTest(passwde=passwde, tabla=tabla):
                    with open(ini, "w") as f:
                        f.write(texto + "%-10s%s\n" % ("PASSWDE", passwde))
                    if tabla:
                        srv.query("drop table " + tabla)
                    r = self.comprueba(self.sitio_base, "pdftk")
                    hallados = [l for l in r.stdout.splitlines() if l.startswith("FALLO")]
                    self.assertEqual(len(hallados), len(fallos), r.stdout)
                    for hallado, esperado in zip(hallados, fallos):
                        self.assertTrue(hallado.startswith(esperado), r.stdout)
                    self.assertEqual(r.returncode, 1 if fallos else 0, r.stdout)
                    if not fallos:
                        self.assertIn(f"OK    {que}: conectada como sa\n", r.stdout)
                        self.assertIn("OK    escritura en la base de datos (xw_logmto)\n",
                                      r.stdout)
                    self.assertNotIn(CLAVE_BD, r.stdout)


class Paquete(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qeldeb")
        r = ejecuta([CPACK, "-G", "DEB", "-B", cls.tmp, "--config",
                     os.path.join(COMPILACION, "CPackConfig.cmake")], timeout=300)
        paquetes = [f for f in os.listdir(cls.tmp) if f.endswith(".deb")]
        if r.returncode != 0 or len(paquetes) != 1:
            raise RuntimeError("cpack: " + r.stdout + r.stderr)
        cls.deb = os.path.join(cls.tmp, paquetes[0])
        cls.raiz = os.path.join(cls.tmp, "raiz")
        r = ejecuta(["dpkg-deb", "-x", cls.deb, cls.raiz])
        if r.returncode != 0:
            raise RuntimeError("dpkg-deb -x: " + r.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_control_y_contenido(self):
        r = ejecuta(["dpkg-deb", "-I", self.deb])
        self.assertEqual(r.returncode, 0, r.stderr)
        campos = {}
        for linea in r.stdout.splitlines():
            nombre, _, valor = linea.strip().partition(": ")
            campos[nombre] = valor
        self.assertEqual(campos["Package"], "qelpdftk")
        self.assertEqual(campos["Version"], version_proyecto() + "-1")
        depende = [d.split()[0] for d in campos["Depends"].split(", ")]
        for paquete in ("libsybdb5", "libsqlite3-0", "adduser"):
            self.assertIn(paquete, depende)
        self.assertTrue(any(d.startswith("libcurl") for d in depende), depende)
        self.assertIn("php-cli", campos["Recommends"])
        for script in ("postinst", "prerm", "postrm"):
            self.assertIn(script, r.stdout)

        r = ejecuta(["dpkg-deb", "-c", self.deb])
        listados = {linea.split()[-1] for linea in r.stdout.splitlines()}
        for f in PROGRAMAS + DATOS:
            self.assertIn("." + en_paquete(f), listados)
        # The operator's settings directory is postinst's, not dpkg's.
        self.assertFalse([f for f in listados if f.startswith("./etc/")], listados)

    def test_copyright_y_changelog(self):
        doc = os.path.join(self.raiz, "usr", "share", "doc", "qelpdftk")
        with open(os.path.join(doc, "copyright")) as f:
            campos = dict(linea.split(": ", 1) for linea in f.read().split("\n\n")[0].splitlines())
        self.assertEqual(campos["Format"],
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertEqual(campos["Upstream-Name"], "qelpdftk")

        changelog = os.path.join(doc, "changelog.Debian.gz")
        with open(changelog, "rb") as f:
            cabecera = f.read(10)
        # Compressed as Debian's tools do: best compression, no name, no time.
        self.assertEqual((cabecera[3] & 0x08, cabecera[4:8], cabecera[8]), (0, b"\0\0\0\0", 2))
        texto = os.path.join(self.tmp, "changelog")
        with gzip.open(changelog, "rt") as f, open(texto, "w") as g:
            g.write(f.read())
        r = ejecuta(["dpkg-parsechangelog", "-l", texto])
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        campos = dict(l.split(": ", 1) for l in r.stdout.splitlines() if ": " in l)
        self.assertEqual((campos["Source"], campos["Version"]), ("qelpdftk", version_proyecto() + "-1"))
        for permisos in (os.stat(changelog).st_mode, os.stat(os.path.join(doc, "copyright")).st_mode):
            self.assertEqual(stat.S_IMODE(permisos), 0o644)

    def test_binarios_y_unidades_extraidos(self):
        usr = os.path.join(self.raiz, "usr")
        r = ejecuta([os.path.join(usr, "bin", "qelpdftk")])
        self.assertEqual(r.returncode, 1)
        self.assertIn("qelpdftk parametros.", r.stdout)
        r = ejecuta([os.path.join(usr, "bin", "qelclave"), "secreto"])
        self.assertEqual(r.returncode, 0, r.stderr)
        r = ejecuta([os.path.join(usr, "bin", "dizuvorodar")], env=dict(os.environ, TEMP=self.tmp))
        self.assertEqual(r.returncode, 64, r.stderr)
        r = ejecuta([os.path.join(usr, "sbin", "qelpdftk-base"), "--help"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("/usr/share/qelpdftk/entorno.ini.ejemplo", r.stdout)

        # The package's units, with the paths of an installed package, against
        # the system's own units inside the extracted tree.
        unidades = self.raiz + os.path.dirname(en_paquete(DATOS[0]))
        for u in os.listdir("/lib/systemd/system"):
            if not os.path.exists(os.path.join(unidades, u)):
                origen = os.path.join("/lib/systemd/system", u)
                if os.path.isfile(origen) and not os.path.islink(origen):
                    shutil.copy(origen, unidades)
        r = ejecuta(["systemd-analyze", "verify", "--man=no", "--root=" + self.raiz,
                     "qelpdftk@sitio-pdftk.service", "qelpdftk@sitio-pdftk.timer"])
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

    def guiones(self):
        """The maintainer scripts, and a PATH whose account tools and
        systemctl record their calls instead."""
        control = os.path.join(self.tmp, "control")
        if not os.path.isdir(control):
            ejecuta(["dpkg-deb", "-e", self.deb, control])
        bin_falso = os.path.join(self.tmp, "bin")
        self.registro = os.path.join(self.tmp, "llamadas")
        os.makedirs(bin_falso, exist_ok=True)
        for herramienta in ("adduser", "addgroup", "systemctl"):
            with open(os.path.join(bin_falso, herramienta), "w") as f:
                f.write(f'#!/bin/sh\necho {herramienta} "$@" >> "{self.registro}"\n')
        with open(os.path.join(bin_falso, "getent"), "w") as f:
            f.write('#!/bin/sh\n[ "$1 $2" = "passwd qelpdftk" ] && [ -z "$EXISTE" ] && exit 2\nexit 0\n')
        for f in os.listdir(bin_falso):
            os.chmod(os.path.join(bin_falso, f), 0o755)
        return control, dict(os.environ, PATH=bin_falso + ":/usr/bin:/bin")

    def test_postinst_crea_el_usuario(self):
        control, env = self.guiones()
        # The scripts work below DPKG_ROOT, as dpkg --root has them do.
        raiz = tempfile.mkdtemp(dir=self.tmp, prefix="raiz")
        os.mkdir(os.path.join(raiz, "etc"))
        env["DPKG_ROOT"] = raiz
        for existe, llamadas in (("", "adduser --system --quiet --ingroup www-data --home "
                                      "/nonexistent --no-create-home qelpdftk\n"),
                                 ("1", "")):
            with self.subTest(usuario_existente=bool(existe)):
                if os.path.exists(self.registro):
                    os.remove(self.registro)
                r = ejecuta([os.path.join(control, "postinst"), "configure"],
                            env=dict(env, EXISTE=existe))
                self.assertEqual(r.returncode, 0, r.stderr)
                hechas = open(self.registro).read() if os.path.exists(self.registro) else ""
                # systemctl is called only where systemd runs.
                hechas = "".join(l for l in hechas.splitlines(True) if not l.startswith("systemctl"))
                self.assertEqual(hechas, llamadas)
                ajustes = os.stat(os.path.join(raiz, "etc", "qelpdftk"))
                self.assertEqual(stat.S_IMODE(ajustes.st_mode), 0o755)

    def test_remove_y_purge(self):
        """A removal keeps the unit settings; a purge takes them, the
        half-written ones and the timers' enablement links, and keeps what
        someone else put there."""
        control, env = self.guiones()
        for ajeno in (False, True):
            with self.subTest(otro_fichero_en_los_ajustes=ajeno):
                raiz = tempfile.mkdtemp(dir=self.tmp, prefix="raiz")
                etc = os.path.join(raiz, "etc")
                ajustes = os.path.join(etc, "qelpdftk")
                os.makedirs(ajustes)
                for nombre in ("uno-pdftk.conf", "uno-qelmail.conf", "dos-pdftk.conf.Xy12Zw"):
                    with open(os.path.join(ajustes, nombre), "w") as f:
                        f.write("SMTP_CLAVE=secreta\n")
                if ajeno:
                    open(os.path.join(ajustes, "notas.txt"), "w").close()
                systemd = os.path.join(etc, "systemd", "system")
                quiere = os.path.join(systemd, "timers.target.wants")
                os.makedirs(quiere)
                os.symlink("/lib/systemd/system/qelpdftk@.timer",
                           os.path.join(quiere, "qelpdftk@uno-pdftk.timer"))
                os.symlink("/lib/systemd/system/otro.timer", os.path.join(quiere, "otro.timer"))
                # systemctl edit's drop-in: the operator's, like notas.txt.
                os.makedirs(os.path.join(systemd, "qelpdftk@uno-pdftk.service.d"))
                env["DPKG_ROOT"] = raiz

                antes = foto(raiz)
                r = ejecuta([os.path.join(control, "postrm"), "remove"], env=env)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertEqual(foto(raiz), antes)

                r = ejecuta([os.path.join(control, "postrm"), "purge"], env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                quedan = sorted(os.path.relpath(os.path.join(d, f), raiz)
                                for d, dirs, fs in os.walk(raiz) for f in fs + dirs)
                esperado = ["etc/qelpdftk", "etc/qelpdftk/notas.txt"] if ajeno else []
                self.assertEqual(quedan, sorted(esperado + [
                    "etc", "etc/systemd", "etc/systemd/system",
                    "etc/systemd/system/timers.target.wants",
                    "etc/systemd/system/timers.target.wants/otro.timer",
                    "etc/systemd/system/qelpdftk@uno-pdftk.service.d"]))
                self.assertEqual(ajeno, ajustes in r.stderr, r.stderr)

class Configuracion(unittest.TestCase):
    """What a packager configures, and where the install puts the units;
    no compilation."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qelconf")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def ordenes(self, compilacion, *opciones):
        r = ejecuta([CMAKE, "-S", FUENTES, "-B", compilacion, "-G", "Ninja",
                     "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"] + list(opciones), timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(os.path.join(compilacion, "compile_commands.json")) as f:
            return json.load(f)

    def test_release_sin_pruebas_ni_googletest(self):
        compilacion = os.path.join(self.tmp, "release")
        # GoogleTest made unfindable: the programs must not need it.
        ordenes = self.ordenes(compilacion, "-DCMAKE_BUILD_TYPE=Release", "-DQEL_TESTS=OFF",
                               "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON")
        fuentes = {os.path.relpath(o["file"], FUENTES) for o in ordenes}
        for programa in ("src/main.cc", "mailer/main.cc", "src/tools/qelclave.cc"):
            self.assertIn(programa, fuentes)
        self.assertEqual([f for f in fuentes if f.endswith("_test.cc")], [])
        # Warnings stay warnings unless asked for.
        self.assertEqual([o["file"] for o in ordenes if "-Werror" in o["command"].split()], [])

        ordenes = self.ordenes(compilacion, "-DQEL_WERROR=ON")
        for o in ordenes:
            self.assertIn("-Werror", o["command"].split(), o["file"])
        compilador = ordenes[0]["command"].split()[0]
        if compilador == "ccache":
            compilador = ordenes[0]["command"].split()[1]
        es_gcc = "Free Software Foundation" in ejecuta([compilador, "--version"]).stdout
        if es_gcc and ejecuta([compilador, "-dumpversion"]).stdout.strip().split(".")[0] == "12":
            # Its false -Wrestrict at -O3 must not stop a Release build.
            for o in ordenes:
                self.assertIn("-Wno-error=restrict", o["command"].split(), o["file"])

    def test_directorios_de_systemd(self):
        unidades_pc, generadores_pc = "/lib/systemd/system", "/lib/systemd/system-generators"
        casos = [  # prefix, configured unit and generator dirs, systemd's pkg-config
                   # (prefix, unit dir, generator dir), where the units and the generator go
            ("/usr", "", "", ("/usr", unidades_pc, generadores_pc), unidades_pc, generadores_pc),
            ("/usr", "", "", ("", "", ""), "/usr/lib/systemd/system",
             "/usr/lib/systemd/system-generators"),
            ("/usr/local", "", "", ("/usr", unidades_pc, generadores_pc),
             "/usr/local/lib/systemd/system", "/usr/local/lib/systemd/system-generators"),
            ("/usr", "/srv/unidades", "lib/gen", ("/usr", unidades_pc, generadores_pc),
             "/srv/unidades", "/usr/lib/gen"),
        ]
        for n, (prefijo, unitdir, gendir, pc, unidades, generadores) in enumerate(casos):
            with self.subTest(prefijo=prefijo, configurados=(unitdir, gendir), pkg_config=pc):
                destdir = os.path.join(self.tmp, str(n))
                variables = {
                    "CMAKE_INSTALL_PREFIX": prefijo,
                    "QEL_PLANTILLAS_FUENTE": os.path.join(FUENTES, "packaging"),
                    "QEL_PLANTILLAS_TMP": self.tmp,
                    "QEL_REL_BINDIR": "bin", "QEL_REL_SBINDIR": "sbin",
                    "QEL_REL_LIBEXECDIR": "libexec/qelpdftk", "QEL_REL_DATADIR": "share/qelpdftk",
                    "QEL_REL_DOCDIR": "share/doc/qelpdftk",
                    "QEL_UNITDIR": unitdir, "QEL_GENERATORDIR": gendir,
                    "QEL_SYSTEMD_PREFIX": pc[0], "QEL_SYSTEMD_UNITDIR_PC": pc[1],
                    "QEL_SYSTEMD_GENERATORDIR_PC": pc[2],
                }
                r = ejecuta([CMAKE] + [f"-D{k}={v}" for k, v in variables.items()] +
                            ["-P", os.path.join(FUENTES, "packaging", "instala_plantillas.cmake")],
                            env=dict(os.environ, DESTDIR=destdir))
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(sorted(os.listdir(destdir + unidades)),
                                 ["qelpdftk@.service", "qelpdftk@.timer"])
                self.assertEqual(os.listdir(destdir + generadores), ["qelpdftk-generator"])


if __name__ == "__main__":
    CMAKE, CPACK, COMPILACION, FUENTES = sys.argv[1:5]
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
