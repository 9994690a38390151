#!/usr/bin/python3
"""The real binary's end-hour maintenance over FreeTDS, where SQL Server's
ways show: accented values read and sent back, a duplicate key the run
survives, a server error of severity 16 that ends it with the error file,
and a refused log-in.

    pdftk_over_tds.py <qelpdftk> <TDSVER>
"""

import glob
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tds_fixture import Server  # noqa: E402

# faketime through the wrapper that clears a killed one's leftovers.
FAKETIME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                        "faketime")

binary, tdsver = os.path.abspath(sys.argv[1]), sys.argv[2]
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)


def run_end_hour(work, server):
    """Ten seconds before the end hour, twenty times fast: the whole
    sequence, the pause, then the window closes."""
    for d in ("base/qeldis/log", "base/basico", "temp"):
        os.makedirs(os.path.join(work, d), exist_ok=True)
    env = dict(os.environ, TEMP=os.path.join(work, "temp"), TEST="2", SERVIDOR=server.address,
               WWW_ROOT=os.path.join(work, "www"), DELPAPE="30", TDSVER=tdsver,
               CMDCOPIA="echo hecha > '%s'" % os.path.join(work, "copia.txt"),
               ASAN_OPTIONS="verify_asan_link_order=0")
    for v in ("TMP", "FREETDSCONF", "FFECHA"):
        env.pop(v, None)
    return subprocess.run(
        [FAKETIME, "-f", "@2026-03-10 19:59:50 x20", binary, "BASE" + os.path.join(work, "base"),
         "HINI1000", "HFIN2000", "PDFTK", "NOMBREBDqel"],
        env=env, capture_output=True, timeout=120)


def error_file(work):
    files = glob.glob(os.path.join(work, "temp", "error_*.txt"))
    if not files:
        return None
    with open(files[0], encoding="utf-8", errors="replace") as f:
        return f.read()


def accented_values(work, server, proc, out):
    check(proc.returncode == 1, "exit status %d" % proc.returncode)
    check("Documento: Évora caducidad [6]\n" in out, "accented value in the trace")
    check(server.query("select identi from xw_indices order by identi") == [(2,), (3,)],
          "index rows left: %r" % server.query("select identi, idocu from xw_indices"))
    check(server.query("select resultado from xw_logmto where accion = 'Desincorporar'")
          == [("Data desincorporacio 2025/09/10. Documents esborrats 1.",)], "Desincorporar row")


def accented_setup(server):
    server.query("insert into xw_documentos (idocu, caducidad) values ('Évora', 6)")
    for identi, idocu, fecha in ((1, "Évora", "2025/01/01"), (2, "Évora", "2026/03/09"),
                                 (3, "Evora", "2025/01/01")):
        server.query("insert into xw_indices (identi, tipo, lisinterno, idocu, fecha1) "
                     "values (?, 'D', ?, ?, ?)", (identi, identi, idocu, fecha))


def duplicate_setup(server):
    # An index of the installation's own that the maintenance log trips on:
    # "Borrado tmp" is there already, and the backup logs "Copia seguridad"
    # twice.
    server.query("create unique index ux_accion on xw_logmto (accion)")
    server.query("insert into xw_logmto (fecha, hora, accion, resultado) "
                 "values ('2026/03/09', '10:00:00', 'Borrado tmp', 'antes')")


def duplicate_key(work, server, proc, out):
    check(proc.returncode == 1, "exit status %d" % proc.returncode)
    check(error_file(work) is None, "error file written: %r" % error_file(work))
    check("msg_hander. error: 2601 \n" in out, "duplicate key not reported to the handler")
    check(server.query("select fecha, resultado from xw_logmto where accion in "
                       "('Borrado tmp', 'Copia seguridad') order by identi")
          == [("2026/03/09", "antes"), ("2026/03/10", "Inicio copia")],
          "log rows: %r" % server.query("select * from xw_logmto"))
    check(os.path.exists(os.path.join(work, "copia.txt")), "the run stopped at the duplicate")
    check("Final tareas mantenimiento. sleep(60000)\n" in out, "sequence not finished")


def severity16_setup(server):
    server.query("drop table xw_logimpre")
    server.query("insert into xw_logmail (fecha_alta) values ('2026/01/01')")


def severity16(work, server, proc, out):
    check(proc.returncode == 1, "exit status %d" % proc.returncode)
    statement = "select count(*) as conta from xw_logimpre where fecha_alta <= '2026/02/28'"
    report = ("Error SQLSERVER\n\nMensaje No.: 208, Estado Msg.: 1, Severidad Msg.: 16\n"
              "Invalid object name 'xw_logimpre'.\n\n" + statement + "\n")
    check(error_file(work) == report, "error file: %r" % error_file(work))
    check(report in out, "console report")
    check(server.query("select count(*) from xw_logmail") == [(1,)], "later tasks ran")
    check(not os.path.exists(os.path.join(work, "copia.txt")), "backup ran after the error")


def refused_setup(server):
    server.query("insert into xw_logmail (fecha_alta) values ('2026/01/01')")


def refused_login(work, server, proc, out):
    check(proc.returncode == 1, "exit status %d" % proc.returncode)
    check((error_file(work) or "").startswith(
        "Error SQLSERVER\n\nMensaje No.: 18456, Estado Msg.: 1, Severidad Msg.: 14\n"
        "Login failed for user 'sa'."), "error file: %r" % error_file(work))
    check(server.query("select count(*) from xw_logmail") == [(1,)], "tasks ran")
    check(not os.path.exists(os.path.join(work, "copia.txt")), "backup ran")


CASES = [  # name, server options, setup, checks
    ("accented values", [], accented_setup, accented_values),
    ("duplicate key", [], duplicate_setup, duplicate_key),
    ("severity 16", [], severity16_setup, severity16),
    ("refused log-in", ["--password", "otra"], refused_setup, refused_login),
]

for name, options, setup, verify in CASES:
    with tempfile.TemporaryDirectory(prefix="pdftk_tds_") as work:
        os.makedirs(os.path.join(work, "db"))
        with Server(os.path.join(work, "db"), extra_args=options) as server:
            setup(server)
            before = len(failures)
            proc = run_end_hour(work, server)
            out = proc.stdout.decode("utf-8", "replace")
            verify(work, server, proc, out)
            if len(failures) > before:
                failures.insert(before, "[%s, TDS %s]" % (name, tdsver))
                failures.append("--- console ---\n" + out + proc.stderr.decode("utf-8", "replace"))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
