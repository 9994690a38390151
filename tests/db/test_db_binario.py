"""The database connections of the real qelpdftk binary, seen from outside.

QELPLANI opens the connections before its loop; the clock is set (faketime)
outside the hour window, so the run ends right after connecting.
"""
import glob
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

# faketime through the wrapper that clears a killed one's leftovers.
FAKETIME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                        "faketime")

BINARY = None
SCHEMA = None
CLOCK = "2026-12-12 12:00:00"


class DbBinario(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qeldb.")
        self.temp = os.path.join(self.dir, "temp")
        self.datos = os.path.join(self.dir, "datos")
        os.makedirs(self.temp)
        os.makedirs(self.datos)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("TEST", "FFECHA", "NOLOG", "SERVIDOR", "NOMBREBD", "USERBD",
                                 "PASSWD", "PASSWDE", "TMP")}
        self.env.update(TEMP=self.temp, WWW_ROOT=self.dir,
                        ASAN_OPTIONS="verify_asan_link_order=0")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_binary(self, cwd=None, **extra_env):
        env = dict(self.env, **extra_env)
        env = {k: v for k, v in env.items() if v is not None}
        cmd = [FAKETIME, CLOCK, BINARY, "BASE" + self.dir, "HINI0800", "HFIN0900", "QELPLANI"]
        return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=60, cwd=cwd)

    def error_file(self, temp=None):
        files = glob.glob(os.path.join(temp or self.temp, "error_*.txt"))
        self.assertEqual(len(files), 1, files)
        with open(files[0]) as f:
            return f.read()

    def make_database(self, name):
        conn = sqlite3.connect(os.path.join(self.datos, name + ".db"))
        with open(SCHEMA) as f:
            conn.executescript(f.read())
        conn.close()

    def test_embedded_database_opens_three_connections(self):
        self.make_database("qel")
        r = self.run_binary(TEST="1", SERVIDOR="sqlite:" + self.datos, NOMBREBD="qel",
                            PASSWD="secreto")
        self.assertEqual(r.returncode, 1)
        self.assertIn("Inicio dblogin B.D. Servidor=(sqlite:%s)  Nombrebd=(qel)\n"
                      "-U sa\n-P ********\n-S sqlite:%s\nInicio dbopen\nTras dbopen\n"
                      % (self.datos, self.datos), r.stdout)
        self.assertEqual(r.stdout.count("Ejecuta: rc=1 [use qel]\n"), 3)
        self.assertIn("Ejecuta: rc=1 [sp_dboption 'qel', 'select into/bulkcopy', 'true']\n",
                      r.stdout)
        self.assertNotIn("secreto", r.stdout)
        self.assertEqual(glob.glob(os.path.join(self.temp, "error_*.txt")), [])

    def test_missing_database_file_ends_with_error_file(self):
        r = self.run_binary(SERVIDOR="sqlite:" + self.datos, NOMBREBD="nada")
        self.assertEqual(r.returncode, 1)
        report = ("Mensaje No.: 911, Estado Msg.: 1, Severidad Msg.: 16\n"
                  "Database 'nada' does not exist. Make sure that the name is entered correctly.")
        self.assertEqual(self.error_file(), "Error SQLSERVER\n\n%s\n\nuse nada\n" % report)
        self.assertIn("Error SQLSERVER\n\n%s\n\nuse nada\n" % report, r.stdout)

    def test_error_file_without_temp_goes_to_the_private_directory(self):
        # Not into the directory the service runs in (inside the web root).
        cwd = os.path.join(self.dir, "www")
        os.makedirs(cwd)
        r = self.run_binary(cwd=cwd, TEMP=None, SERVIDOR="sqlite:" + self.datos,
                            NOMBREBD="nada")
        self.assertEqual(r.returncode, 1)
        private = os.path.join(self.dir, "qeldis", "tmp", "qelplani")
        self.assertTrue(self.error_file(private).endswith("\n\nuse nada\n"))
        self.assertEqual(os.stat(private).st_mode & 0o777, 0o700)
        self.assertEqual(os.listdir(cwd), [])

    def test_refused_freetds_connection_ends_inside_the_library(self):
        # Nothing listens on port 1 of the loopback.
        r = self.run_binary(SERVIDOR="127.0.0.1:1", NOMBREBD="qel")
        self.assertEqual(r.returncode, 1)
        self.assertIn("\nerr_handler: DB-LIBRARY error:\n\t(20009) Unable to connect", r.stdout)
        self.assertIn("Operating-system error:\n\t", r.stdout)
        self.assertTrue(self.error_file().startswith(
            "Error SQLSERVER\n\nDB-LIBRARY error:\n\t(20009) "))

    def test_missing_settings(self):
        for extra in ({}, {"SERVIDOR": "  ", "NOMBREBD": "qel"},
                      {"SERVIDOR": "sqlite:" + self.datos}):
            with self.subTest(extra=extra):
                r = self.run_binary(**extra)
                self.assertEqual(r.returncode, 1)
                self.assertTrue(r.stdout.endswith(
                    "\nConexion DBLIB a SQL-SERVER.\nInformar correctamente SERVIDOR, NOMBREBD.\n"),
                    r.stdout)


if __name__ == "__main__":
    SCHEMA = os.path.abspath(sys.argv.pop(2))
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
