"""Starting the TDS test server from a test script.

    with tds_fixture.Server(tmpdir) as srv:
        srv.port, srv.database, srv.dir, srv.db_path ...

The database file is built from schema/sqlite.sql unless it exists (or
create=False: the test builds its own); the
server runs as a child of the test and is stopped when the block ends.
"""

import os
import sqlite3
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SCHEMA = os.path.join(ROOT, "schema", "sqlite.sql")
PYTHON = "/usr/bin/python3"


def create_database(path):
    with open(SCHEMA, encoding="utf-8") as f:
        script = f.read()
    conn = sqlite3.connect(path)
    conn.executescript(script)
    conn.close()


class Server:
    def __init__(self, directory, database="qel", extra_args=(), create=True):
        self.dir = directory
        self.database = database
        self.db_path = os.path.join(directory, database + ".db")
        self.log_path = os.path.join(directory, "tds_server.log")
        self.extra_args = list(extra_args)
        self.create = create
        self.proc = None
        self.port = None

    def __enter__(self):
        if self.create and not os.path.exists(self.db_path):
            create_database(self.db_path)
        self.proc = subprocess.Popen(
            [PYTHON, os.path.join(HERE, "tds_server.py"), "--dir", self.dir,
             "--log", self.log_path] + self.extra_args,
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.strip().isdigit():
            self.proc.kill()
            raise RuntimeError("the TDS server did not start: %r" % line)
        self.port = int(line)
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()
        return False

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port

    def log(self):
        with open(self.log_path, encoding="utf-8") as f:
            return f.read()

    def query(self, sql, params=()):
        """Reads the database file directly, behind the server's back."""
        conn = sqlite3.connect(self.db_path, timeout=10, isolation_level=None)
        try:
            return conn.execute(sql, params).fetchall()
        finally:
            conn.close()


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def check(condition, text):
    if not condition:
        fail(text)
