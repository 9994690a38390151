#!/usr/bin/python3
"""The TDS test server seen by FreeTDS's own client, tsql, under TDS 7.4 and
7.1: rows, text and image values, server messages, and a protocol trace
without a token FreeTDS cannot read."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tds_fixture import Server, check  # noqa: E402

SCRIPT = """\
delete from xw_logmto
go
insert into xw_logmto (identi, fecha, hora, accion, resultado) values (1, '2026/03/01', '10:00:00', 'Muñoz', 'Évora')
go
select * from xw_logmto (nolock) where accion = 'MUÑOZ'
go
delete from xm_cuerpo
go
insert into xm_cuerpo (identi, TEXTO1, TEXTO1_SIZE) values (1, 'cuerpo ñ', 9)
go
select TEXTO1, SIZE1 from xm_cuerpo
go
select x'00ff' as bin, 2.5 as flt
go
sp_dboption 'qel', 'select into/bulkcopy', 'true'
go
insert into xw_logmto (identi) values (1)
go
select * from nothere
go
use nothere
go
exit
"""

EXPECTED_OUT = [
    "identi\tfecha\thora\taccion\tresultado",
    "1\t2026/03/01\t10:00:00\tMuñoz\tÉvora",
    "TEXTO1\tSIZE1",
    "cuerpo ñ\t9",
    "bin\tflt",
    "00ff\t2.5",
]
EXPECTED_ERR = [
    "Msg 2812 (severity 16, state 62)",
    "Could not find stored procedure 'sp_dboption'.",
    "Msg 2601 (severity 14, state 1)",
    "Msg 208 (severity 16, state 1)",
    "Invalid object name 'nothere'.",
    "Msg 911 (severity 16, state 1)",
]


def run_tsql(server, version, dump):
    env = dict(os.environ, TDSVER=version, TDSDUMP=dump, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.pop("FREETDSCONF", None)
    return subprocess.run(["tsql", "-H", "127.0.0.1", "-p", str(server.port), "-U", "sa",
                           "-P", "x", "-D", server.database],
                          input=SCRIPT, capture_output=True, text=True, env=env, timeout=60)


def main():
    with tempfile.TemporaryDirectory() as tmp, Server(tmp) as server:
        for version in ("7.4", "7.1"):
            dump = os.path.join(tmp, "dump-%s.log" % version)
            result = run_tsql(server, version, dump)
            lines = result.stdout.splitlines()
            for want in EXPECTED_OUT:
                check(any(want in line for line in lines),
                      "TDS %s: %r missing from tsql's output:\n%s" % (version, want, result.stdout))
            for want in EXPECTED_ERR:
                check(want in result.stderr,
                      "TDS %s: %r missing from tsql's messages:\n%s" % (version, want, result.stderr))
            with open(dump, encoding="utf-8", errors="replace") as f:
                trace = f.read()
            check("Unknown marker" not in trace, "TDS %s: FreeTDS met an unknown token" % version)
            reported = {"7.4": "74.0.0.4", "7.1": "71.0.0.1"}[version]
            check("server reports TDS version " + reported in trace,
                  "TDS %s: the server did not answer in that version" % version)
    print("ok")


if __name__ == "__main__":
    main()
