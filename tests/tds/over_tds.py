#!/usr/bin/python3
"""Runs a scenario of the embedded engine over FreeTDS instead.

    over_tds.py TDSVER command [args...]

Starts the TDS test server on a fresh directory and runs the command with
QEL_DB_DIR (where the scenario puts its database file), QEL_SERVIDOR (the
server's host:port, for SERVIDOR) and TDSVER set; its exit status is ours.
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tds_fixture import Server  # noqa: E402


def main():
    tdsver, command = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory(prefix="over_tds_") as tmp:
        os.makedirs(os.path.join(tmp, "db"))
        # The scenario builds its own database file in the served directory.
        with Server(os.path.join(tmp, "db"), create=False) as server:
            env = dict(os.environ, QEL_DB_DIR=server.dir, QEL_SERVIDOR=server.address,
                       TDSVER=tdsver)
            env.pop("FREETDSCONF", None)
            status = subprocess.run(command, env=env).returncode
            if status != 0:
                print("--- TDS server log ---\n" + server.log(), file=sys.stderr)
    sys.exit(status)


if __name__ == "__main__":
    main()
