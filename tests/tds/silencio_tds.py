#!/usr/bin/python3
"""A database server that goes silent ends the run through the error
handler, with the error file and status 1, instead of holding the service:
one that accepts the connection and never answers the log-in (BDLOGINSEG),
and one that stops answering in the middle of the run (BDQUERYSEG).

    silencio_tds.py <qelpdftk>
"""

import glob
import os
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tds_fixture import Server, check, fail  # noqa: E402

binary = os.path.abspath(sys.argv[1])


def run_plani(work, servidor, **settings):
    for d in ("base/qeldis/log", "temp"):
        os.makedirs(os.path.join(work, d), exist_ok=True)
    env = {k: v for k, v in os.environ.items()
           if k not in ("TMP", "FREETDSCONF", "FFECHA", "BDLOGINSEG", "BDQUERYSEG")}
    env.update(TEMP=os.path.join(work, "temp"), TEST="1", SERVIDOR=servidor,
               WWW_ROOT=os.path.join(work, "www"), **settings)
    try:
        return subprocess.run([binary, "BASE" + os.path.join(work, "base"), "HINI0000",
                               "HFIN2359", "QELPLANI", "NOMBREBDqel"],
                              env=env, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        fail("the service still waits for the silent server after 60 s")


def error_file(work):
    files = glob.glob(os.path.join(work, "temp", "error_*.txt"))
    check(len(files) == 1, "error files: %r" % files)
    with open(files[0], encoding="utf-8", errors="replace") as f:
        return f.read()


def ended_by_handler(work, proc, statement):
    out = proc.stdout.decode("utf-8", "replace")
    check(proc.returncode == 1, "exit status %d\n%s" % (proc.returncode, out))
    report = error_file(work)
    check(report.startswith("Error SQLSERVER\n\nDB-LIBRARY error:\n\t(20003) "), report)
    check(report.endswith("\n\n%s\n" % statement), report)
    check("err_handler: DB-LIBRARY error:\n\t(20003) " in out, out)
    return out


# Accepts connections (the kernel does, on the listening socket) and never
# says a word.
with tempfile.TemporaryDirectory(prefix="silencio_") as work:
    mudo = socket.socket()
    mudo.bind(("127.0.0.1", 0))
    mudo.listen(8)
    proc = run_plani(work, "127.0.0.1:%d" % mudo.getsockname()[1], BDLOGINSEG="2")
    out = ended_by_handler(work, proc, "")
    check(out.endswith("Inicio dbopen\n" + out[out.index("err_handler"):]), out)
    mudo.close()

# Logs in and answers the set-up, then hangs at the first pass.
with tempfile.TemporaryDirectory(prefix="silencio_") as work:
    os.makedirs(os.path.join(work, "db"))
    with Server(os.path.join(work, "db"), extra_args=["--silent-on", "XW_COLA"]) as server:
        proc = run_plani(work, server.address, BDQUERYSEG="2")
        ended_by_handler(
            work, proc, "select * from XW_COLA (nolock) where ACTIVO='S' order by PRIORIDAD")
        check("silent from: select * from XW_COLA" in server.log(), server.log())
print("ok")
