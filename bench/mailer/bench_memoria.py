"""Peak memory of dizuvorodar against the size of its attachment.

One message each with a 1 MB, a 100 MB and a 1 GB attachment (sparse
files: no disk, no time to make them), sent to a local SMTP server that
reads the message and throws it away (the hand-written server of the
mailer's tests), against the same message without an attachment in the
same run. Prints the peak resident memory of each run (VmHWM), its ratio to the
run without an attachment, and the rate the message went out at.

Usage: /usr/bin/python3 bench_memoria.py PATH/TO/dizuvorodar [MB...]
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "mailer"))
from prueba_dizuvorodar import ServidorCrudo, espera_midiendo  # noqa: E402


def una_ejecucion(binario, d, adjunto):
    cuerpo = os.path.join(d, "cuerpo_1_0.htm")
    with open(cuerpo, "w") as f:
        f.write("<p>Adjunto su documento.</p>\n")
    args = [binario, "-from", "remite@example.com", "-to", "dest@example.com", "-subject",
            "Documento", "-descri", cuerpo] + (["-attach", adjunto] if adjunto else [])
    with ServidorCrudo() as srv:
        env = {"PATH": "/usr/bin:/bin", "TEMP": d, "SMTP_SERVIDOR": f"127.0.0.1:{srv.puerto}"}
        inicio = time.perf_counter()
        rc, kb = espera_midiendo(subprocess.Popen(args, env=env), 3600)
        segundos = time.perf_counter() - inicio
    if rc != 0:
        sys.exit(f"dizuvorodar ended with {rc}")
    return kb, srv.bytes, segundos


def main():
    binario = os.path.abspath(sys.argv[1])
    tamanos = [int(x) for x in sys.argv[2:]] or [1, 100, 1024]
    with tempfile.TemporaryDirectory() as d:
        base, _, _ = una_ejecucion(binario, d, None)
        print(f"{'attachment':>12s} {'max RSS':>10s} {'ratio':>7s} {'message':>12s} {'MB/s':>8s}")
        print(f"{'none':>12s} {base / 1024:8.1f}MB {1:7.2f}")
        for mb in tamanos:
            adjunto = os.path.join(d, "adjunto.bin")
            with open(adjunto, "wb") as f:
                f.truncate(mb << 20)
            kb, bytes_, s = una_ejecucion(binario, d, adjunto)
            os.remove(adjunto)
            print(f"{mb:>10d}MB {kb / 1024:8.1f}MB {kb / base:7.2f} {bytes_ / 2**20:10.1f}MB "
                  f"{bytes_ / 2**20 / s:8.1f}")


if __name__ == "__main__":
    main()
