"""The installed programs, the base-directory command, the systemd units and
the Debian package, each from a scratch install of the build tree.

Usage: /usr/bin/python3 prueba_instalacion.py CMAKE CPACK BUILD_DIR SOURCE_DIR [TestClass...]
"""
import hashlib
import os
import pwd
import grp
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time
import unittest

# faketime through the wrapper that clears a killed one's leftovers.
FAKETIME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                        "faketime")

CMAKE = CPACK = COMPILACION = FUENTES = None

# What an install puts down, relative to its prefix (the package: /usr, with
# the settings directory in /etc).
PROGRAMAS = ["bin/qelpdftk", "bin/qelclave", "bin/dizuvorodar", "sbin/qelpdftk-base",
             "libexec/qelpdftk/qelpdftk-ventana",
             "lib/systemd/system-generators/qelpdftk-generator"]
DATOS = ["lib/systemd/system/qelpdftk@.service", "lib/systemd/system/qelpdftk@.timer",
         "share/qelpdftk/sqlite.sql", "share/qelpdftk/sqlserver.sql",
         "share/qelpdftk/entorno.ini.ejemplo", "share/doc/qelpdftk/README.md"]


def ejecuta(args, env=None, cwd=None, timeout=120):
    return subprocess.run(args, capture_output=True, text=True, env=env, cwd=cwd,
                          timeout=timeout)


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

    def ventana(self, reloj, env):
        # Only what the unit would hand over reaches the service.
        heredado = {k: v for k, v in os.environ.items()
                    if k not in ("SERVIDOR", "NOMBREBD", "TEMP", "TMP", "TEST")}
        env = con_faketime(dict(heredado, **env))
        return ejecuta([FAKETIME, "-f", "@2026-03-10 " + reloj,
                        self.ruta("libexec", "qelpdftk", "qelpdftk-ventana")], env=env)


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

    def test_errores_antes_de_crear_nada(self):
        base = os.path.join(self.dir, "base")
        for args in (["--unidad", "correo:0700-2200"], ["--unidad", "pdftk:0700-2460"],
                     ["--crea-bd", "--nombrebd", "Q"], ["--www", "relativa"],
                     ["--sitio", "a b", "--unidad", "pdftk:0700-2200"],
                     ["--www", self.dir + '/con"comilla', "--unidad", "pdftk:0700-2200"],
                     ["--servidor", "sqlite:relativa"], ["--propietario", "nadie-aqui"]):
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
            self.assertIn("./usr/" + f, listados)
        self.assertIn("./etc/qelpdftk/", listados)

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
        unidades = os.path.join(usr, "lib", "systemd", "system")
        for u in os.listdir("/lib/systemd/system"):
            if not os.path.exists(os.path.join(unidades, u)):
                origen = os.path.join("/lib/systemd/system", u)
                if os.path.isfile(origen) and not os.path.islink(origen):
                    shutil.copy(origen, unidades)
        r = ejecuta(["systemd-analyze", "verify", "--man=no", "--root=" + self.raiz,
                     "qelpdftk@sitio-pdftk.service", "qelpdftk@sitio-pdftk.timer"])
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

    def test_postinst_crea_el_usuario(self):
        control = os.path.join(self.tmp, "control")
        ejecuta(["dpkg-deb", "-e", self.deb, control])
        # Stand-ins for the account tools, which record their calls.
        bin_falso = os.path.join(self.tmp, "bin")
        registro = os.path.join(self.tmp, "llamadas")
        os.makedirs(bin_falso, exist_ok=True)
        for herramienta in ("adduser", "addgroup", "systemctl"):
            with open(os.path.join(bin_falso, herramienta), "w") as f:
                f.write(f'#!/bin/sh\necho {herramienta} "$@" >> "{registro}"\n')
        with open(os.path.join(bin_falso, "getent"), "w") as f:
            f.write('#!/bin/sh\n[ "$1 $2" = "passwd qelpdftk" ] && [ -z "$EXISTE" ] && exit 2\nexit 0\n')
        for f in os.listdir(bin_falso):
            os.chmod(os.path.join(bin_falso, f), 0o755)
        env = dict(os.environ, PATH=bin_falso + ":/usr/bin:/bin")
        for existe, llamadas in (("", "adduser --system --quiet --ingroup www-data --home "
                                      "/nonexistent --no-create-home qelpdftk\n"),
                                 ("1", "")):
            with self.subTest(usuario_existente=bool(existe)):
                if os.path.exists(registro):
                    os.remove(registro)
                r = ejecuta([os.path.join(control, "postinst"), "configure"],
                            env=dict(env, EXISTE=existe))
                self.assertEqual(r.returncode, 0, r.stderr)
                hechas = open(registro).read() if os.path.exists(registro) else ""
                # systemctl is called only where systemd runs.
                hechas = "".join(l for l in hechas.splitlines(True) if not l.startswith("systemctl"))
                self.assertEqual(hechas, llamadas)


if __name__ == "__main__":
    CMAKE, CPACK, COMPILACION, FUENTES = sys.argv[1:5]
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
