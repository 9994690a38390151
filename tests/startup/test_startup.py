"""Start-up of the real qelpdftk binary, seen from outside."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

# faketime through the wrapper that clears a killed one's leftovers.
FAKETIME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                        "faketime")

BINARY = None


def project_version():
    """The version set once in the top CMakeLists.txt's project()."""
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    with open(top) as f:
        return re.search(r"project\(qelpdftk VERSION (\S+)", f.read()).group(1)

BANNER_END = "\n\n"
FULL_USAGE = (
    "qelpdftk. Adaptar seguridad pdf\n\n"
    "qelpdftk parametros. \n"
    "       BASEx:        Indicar la base de trabajo. Por defecto, p:\n"
    "       HINIhhmm      Hora inicio servicio.\n"
    "       HFINhhmm      Hora final servicio.\n"
    "       ENTOfichero   Fichero de entorno en BASE/basico. Por defecto, entorno.ini.\n"
    "       NOMBREBDx     Nombre de la base de datos. Sustituye al del entorno.\n"
    "       QELPLANI      Servicio. Planificacion de procesos.\n"
    "       QELMAIL       Servicio. Envio masivo mail.\n"
    "       PDFTK         Servicio. Ejecucion masiva pdftk.\n"
    "       NOMTO         Servicio. No hace mantenimiento.\n\n"
    "El mtobd se hace en hfin.\n"
    "qelpdftk --help: esta ayuda. qelpdftk --version: la version.\n")
SHORT_USAGE = (
    "qelpdftk. Adaptar seguridad pdf\n\n"
    "qelpdftk obligatorios parametros. \n"
    "       BASEx:        Indicar la base de trabajo. Por defecto, p:\n"
    "       HINIhhmm      Hora inicio servicio.\n"
    "       HFINhhmm      Hora final servicio.\n\n")
ROOT_WARNING = ("Aviso: el servicio corre como root: los trabajos de la aplicacion web se "
                "ejecutan como root\n")


class Startup(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qelstartup.")
        self.www = os.path.join(self.dir, "www")
        os.makedirs(os.path.join(self.www, "tmp", "pdftk"))
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("TEST", "FFECHA", "NOLOG", "TPDFTK")}
        self.env["WWW_ROOT"] = self.www
        # A base as an operator prepares it.
        os.makedirs(os.path.join(self.dir, "basico"))
        os.makedirs(os.path.join(self.dir, "qeldis", "log"))
        open(os.path.join(self.dir, "basico", "entorno.ini"), "w").close()

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_binary(self, args, faketime=None, **extra_env):
        env = dict(self.env, **extra_env)
        cmd = [BINARY] + args
        if faketime:
            cmd = [FAKETIME, faketime] + cmd
            # Under AddressSanitizer the preloaded clock library would
            # otherwise make the runtime refuse to start.
            env["ASAN_OPTIONS"] = "verify_asan_link_order=0"
        return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=60)

    def base_args(self, *more):
        return ["BASE" + self.dir, "HINI0800", "HFIN2000"] + list(more)

    def test_usage_texts(self):
        cases = (([], "", FULL_USAGE),
                 (["BASE" + self.dir, "HINI0800"], "Detecta. shini=(0800)\n", SHORT_USAGE))
        for args, before, usage in cases:
            with self.subTest(args=args):
                r = self.run_binary(args)
                self.assertEqual(r.returncode, 1)
                self.assertTrue(r.stdout.startswith(before), r.stdout)
                banner, sep, rest = r.stdout[len(before):].partition(BANNER_END)
                # One line naming the program and its version.
                self.assertRegex(banner, r"^qelpdftk \d+\.\d+\.\d+ [^\n]*$")
                self.assertEqual(rest, usage)

    def test_help_and_version(self):
        """Asked for at a terminal: status 0, the text on standard output,
        and nothing started, wherever the option stands."""
        banner = "qelpdftk %s - servicio de la aplicacion web (c) qel\n" % project_version()
        cases = ((["--help"], banner + "\n" + FULL_USAGE),
                 (["-h"], banner + "\n" + FULL_USAGE),
                 (["--version"], banner),
                 (self.base_args("PDFTK", "--version"), banner))
        def arbol():
            return sorted(os.path.join(d, f) for d, _, fs in os.walk(self.dir) for f in fs + [""])

        antes = arbol()
        for args, expected in cases:
            with self.subTest(args=args):
                r = subprocess.run([BINARY] + args, env=self.env, cwd=self.dir,
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, expected, ""))
                self.assertEqual(arbol(), antes)

    def test_parameter_errors(self):
        cases = [
            (["HINI800", "HFIN2000", "BASE/x", "PDFTK"], "Error. Formato HINIhhmm incorrecto.\n\n"),
            (["BASE/x", "HFIN20", "HINI0800"], "Error. Formato HFINhhmm incorrecto.\n\n"),
            (["NOMBRE"], "Parametro incorrecto. (NOMBRE) \n\n"),
            (["hora0800"], "Parametro incorrecto. (HORA0800) \n\n"),
            (["X"], "Parametro incorrecto. (X) \n\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_binary(args)
                self.assertEqual(r.returncode, 1)
                self.assertTrue(r.stdout.endswith(message), r.stdout)

    def test_prefixes_dispatch_and_trace(self):
        r = self.run_binary(self.base_args("PDFTK2", "QELMAILS", "NOMTOX"))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(
            r.stdout,
            "Detecta. shini=(0800)\nDetecta. shfin=(2000)\n"
            "Detecta. pdftk (Ejecucion masiva pdftk).\n"
            "Detecta. IQELMAIL - Envio masivo de mail.\n"
            "Detecta. MTOBD - Mantenimiento bd no.\n"
            # QELMAIL wins over PDFTK and opens the database first.
            "Conexion DBLIB a SQL-SERVER.\n"
            "Informar correctamente SERVIDOR, NOMBREBD.\n")

        quiet = self.run_binary(self.base_args(), TEST="x")
        traced = self.run_binary(self.base_args(), TEST="2", FFECHA="DDMMAAAA")
        self.assertNotIn("Va a cargar_entorno", quiet.stdout)
        self.assertTrue(traced.stdout.startswith("Va a cargar_entorno\n"), traced.stdout)
        self.assertIn("Pone: BASE=%s\n" % self.dir, traced.stdout)
        self.assertTrue(traced.stdout.endswith("formato fecha: DDMMAAAA\n"), traced.stdout)

    def test_pdf_loop_outside_window_runs_nothing(self):
        job = os.path.join(self.www, "tmp", "pdftk", "a.bat")
        with open(job, "w") as f:
            f.write("touch %s/ran\n" % self.dir)
        open(job + ".ya", "w").close()
        start = time.monotonic()
        r = self.run_binary(self.base_args("PDFTK"), faketime="2026-01-01 21:30:00")
        elapsed = time.monotonic() - start
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        # Started as root, the loop says so before it runs anything.
        self.assertTrue(r.stdout.endswith("Detecta. pdftk (Ejecucion masiva pdftk).\n" +
                                          (ROOT_WARNING if os.geteuid() == 0 else "")),
                        r.stdout + r.stderr)
        self.assertGreaterEqual(elapsed, 0.9)  # the pause before the end
        self.assertFalse(os.path.exists(os.path.join(self.dir, "ran")))
        self.assertTrue(os.path.exists(job + ".ya"))

    def test_missing_environment_file_is_named_and_start_up_goes_on(self):
        r = self.run_binary(self.base_args("ENTOfalta.ini", "QELPLANI"))
        self.assertEqual(r.returncode, 1)
        ruta = os.path.join(self.dir, "basico", "falta.ini")
        self.assertIn("Detecta. IQELPLANI - Planificador de procesos.\n"
                      "No se puede leer el fichero de entorno %s: No such file or directory\n"
                      % ruta, r.stdout)
        self.assertTrue(r.stdout.endswith("Informar correctamente SERVIDOR, NOMBREBD.\n"),
                        r.stdout)

    def test_pdf_loop_with_nomto_runs_a_dropped_job(self):
        # The web root as given, or relative to the directory the service
        # was started in (the loop itself works in its job directory).
        for n, www in enumerate((self.www, "www")):
            with self.subTest(www=www):
                self.run_dropped_job("b%d.bat" % n, www)

    def test_failing_job_is_named_and_its_errors_reach_our_stderr(self):
        body = "echo $BASE > %s/ran\necho 'pdftk: entrada danada' >&2\nexit 3\n" % self.dir
        job = os.path.join(self.www, "tmp", "pdftk", "mal.bat")
        out, err = self.run_dropped_job("mal.bat", self.www, body)
        self.assertIn("inicio ejecuta: %s\nTrabajo %s termina con estado 3\n"
                      "final ejecuta: %s\n" % (job, job, job), out)
        self.assertIn("pdftk: entrada danada\n", err)
        logs = os.listdir(os.path.join(self.dir, "qeldis", "log"))
        self.assertEqual(len(logs), 1, logs)
        with open(os.path.join(self.dir, "qeldis", "log", logs[0])) as f:
            self.assertIn(" Trabajo %s termina con estado 3\n" % job, f.read())

    def run_dropped_job(self, name, www, body=None):
        env = dict(self.env, TPDFTK="20", WWW_ROOT=www)
        p = subprocess.Popen([BINARY] + self.base_args("PDFTK", "NOMTO"), env=env,
                             cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        try:
            job = os.path.join(self.www, "tmp", "pdftk", name)
            with open(job, "w") as f:
                f.write(body or "echo $BASE > %s/ran\n" % self.dir)
            open(job + ".ya", "w").close()
            ran = os.path.join(self.dir, "ran")
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and os.path.exists(job + ".ya"):
                time.sleep(0.02)
            self.assertFalse(os.path.exists(job + ".ya"))
            with open(ran) as f:
                self.assertEqual(f.read(), self.dir + "\n")
        finally:
            p.kill()
            out, err = p.communicate()
        if body is None:
            self.assertIn("inicio ejecuta: %s\nfinal ejecuta: %s\n" % (job, job), out)
        return out, err
    def test_console_pipe_gone_service_goes_on(self):
        # Its console read through a pipe whose reader goes away (| head -1).
        env = dict(self.env, TEST="2", TPDFTK="20")
        r, w = os.pipe()
        p = subprocess.Popen([BINARY] + self.base_args("PDFTK", "NOMTO"), env=env, stdout=w,
                             stderr=subprocess.DEVNULL)
        os.close(w)
        try:
            with os.fdopen(r) as reader:
                reader.readline()
            job = os.path.join(self.www, "tmp", "pdftk", "c.bat")
            signals = os.path.join(self.dir, "signals")
            with open(job, "w") as f:
                f.write("grep SigIgn /proc/$$/status > %s\n" % signals)
            open(job + ".ya", "w").close()
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and os.path.exists(job + ".ya"):
                time.sleep(0.02)
            self.assertIsNone(p.poll())
            self.assertFalse(os.path.exists(job + ".ya"))
            with open(signals) as f:
                ignored = int(f.read().split()[1], 16)
            self.assertEqual(ignored & (1 << (signal.SIGPIPE - 1)), 0)  # the job's default
        finally:
            p.kill()
            p.wait()

    def start_with_job(self, script):
        """Starts PDFTK NOMTO with one job whose script is `script`; returns
        the process once the job has written its pid."""
        env = dict(self.env, TPDFTK="20")
        p = subprocess.Popen([BINARY] + self.base_args("PDFTK", "NOMTO"), env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        job = os.path.join(self.www, "tmp", "pdftk", "s.bat")
        with open(job, "w") as f:
            f.write("echo $$ > %s/job.pid\n%s" % (self.dir, script))
        open(job + ".ya", "w").close()
        return p, self.read_pid("job.pid"), job

    def read_pid(self, name):
        path = os.path.join(self.dir, name)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if os.path.exists(path) and os.path.getsize(path) > 0:
                with open(path) as f:
                    return int(f.read())
            time.sleep(0.02)
        self.fail("no " + path)

    def assert_gone(self, pid):
        # Ended: no such process, or a zombie its new parent has yet to
        # collect. A process killed a moment ago may still be on its way out.
        deadline = time.monotonic() + 10
        while True:
            try:
                with open("/proc/%d/stat" % pid) as f:
                    state = f.read().rpartition(")")[2].split()[0]
            except FileNotFoundError:
                return
            if state == "Z":
                return
            if time.monotonic() > deadline:
                self.fail("process %d still running (%s)" % (pid, state))
            time.sleep(0.05)

    def test_stop_passes_the_signal_to_the_running_job(self):
        got = os.path.join(self.dir, "got")
        # A child of the job in the background: the whole group hears it.
        p, pid, job = self.start_with_job(
            "sleep 60 &\necho $! > %s/child.pid\n"
            "trap 'echo TERM >> %s; exit 0' TERM\nwait\n" % (self.dir, got))
        child = self.read_pid("child.pid")
        p.send_signal(signal.SIGTERM)
        # The idle wait (a directory watch, or a plain pause) ends at the
        # signal, long before the minute it was asked to last.
        out, _ = p.communicate(timeout=10)
        self.assertEqual(p.returncode, 1)
        self.assertTrue(out.endswith("Senal 15 recibida: fin del servicio.\n"), out)
        with open(got) as f:
            self.assertEqual(f.read(), "TERM\n")
        self.assert_gone(child)
        # Not done: the next start runs it again.
        self.assertTrue(os.path.exists(job + ".ya"))
        self.assertNotIn("final ejecuta", out)

    def test_stop_kills_a_job_that_does_not_end(self):
        p, pid, _ = self.start_with_job("trap '' TERM INT\nsleep 60\n")
        p.send_signal(signal.SIGINT)
        out, _ = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 1)
        self.assertTrue(out.endswith("Senal 2 recibida: fin del servicio.\n"), out)
        self.assert_gone(pid)

    def test_stop_while_idle(self):
        p = subprocess.Popen([BINARY] + self.base_args("PDFTK", "NOMTO"),
                             env=dict(self.env, TPDFTK="60000", TEST="2"),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        p.stdout.readline()  # started
        p.send_signal(signal.SIGTERM)
        # The idle wait (a directory watch, or a plain pause) ends at the
        # signal, long before the minute it was asked to last.
        out, _ = p.communicate(timeout=10)
        self.assertEqual(p.returncode, 1)
        self.assertTrue(out.endswith("Senal 15 recibida: fin del servicio.\n"), out)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
