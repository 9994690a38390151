"""Messages per second of dizuvorodar through a distant relay: one process
per message (as the mail service runs it today) against sessions that keep
their connections open.

The relay is the tests' (tests/fixtures/rele_smtp.py): STARTTLS and AUTH
required, every packet held RETARDO seconds in each direction (0.02: a
40 ms round trip). Each message has a 5 KB HTML body. For each way of
sending it prints messages per second, the ratio to one process per
message, and the physical limit: a message on a kept connection needs 4
round trips (MAIL, RCPT, DATA, the end of the data), so N connections
cannot pass N / (4 x round trip) messages a second.

Usage: /usr/bin/python3 bench_rele.py PATH/TO/dizuvorodar [--mensajes 400]
           [--sueltos 40] [--retardo 0.02] [--conexiones 1,4,8] [--sesiones 4]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "fixtures"))
from rele_smtp import Rele  # noqa: E402


def campo(v):
    v = v.encode()
    return str(len(v)).encode() + b":" + v + b","


def prepara(d, n):
    """n messages, each with its directory and body; gives their arguments."""
    cuerpo = "<html><body>\n" + "<p>Estimado cliente, su pedido está en camino.</p>\n" * 100
    mensajes = []
    for k in range(n):
        h = os.path.join(d, f"h{k}")
        os.makedirs(h, exist_ok=True)
        ruta = os.path.join(h, "cuerpo.htm")
        with open(ruta, "w") as f:
            f.write(cuerpo + f"<p>{k}</p></body></html>\n")
        mensajes.append((h, ["-from", "boletin@example.com", "-to", f"cliente{k}@example.com",
                             "-subject", f"Boletín {k}", "-descri", ruta]))
    return mensajes


def sesion(binario, env, mensajes, conexiones):
    entrada = b"".join(str(len(a) + 2).encode() + b":" + campo(f"m{k}") + campo(h)
                       + b"".join(campo(x) for x in a) + b"\n"
                       for k, (h, a) in enumerate(mensajes))
    p = subprocess.Popen([binario, "-sesion", str(conexiones)], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    salida, err = p.communicate(entrada)
    assert p.returncode == 0, err
    return [int(l.split()[1]) for l in salida.decode().splitlines()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binario")
    ap.add_argument("--mensajes", type=int, default=400)
    ap.add_argument("--sueltos", type=int, default=40, help="messages sent one process each")
    ap.add_argument("--retardo", type=float, default=0.02)
    ap.add_argument("--conexiones", default="1,4,8")
    ap.add_argument("--sesiones", type=int, default=4, help="sessions of 1 side by side")
    o = ap.parse_args()
    rtt = 2 * o.retardo

    with tempfile.TemporaryDirectory() as d, Rele(retardo=o.retardo, guarda=False) as rele:
        env = {"PATH": "/usr/bin:/bin", "SMTP_SERVIDOR": f"127.0.0.1:{rele.puerto}",
               "SMTP_CA": rele.ca, "SMTP_TLS": "starttls", "SMTP_USUARIO": rele.usuario,
               "SMTP_CLAVE": rele.clave}
        mensajes = prepara(d, o.mensajes)
        filas = []

        inicio = time.monotonic()
        for h, a in mensajes[:o.sueltos]:
            rc = subprocess.run([o.binario] + a, env=dict(env, TEMP=h),
                                stderr=subprocess.DEVNULL).returncode
            assert rc == 0, rc
        base = o.sueltos / (time.monotonic() - inicio)
        filas.append(("un proceso por mensaje", base, None))

        for n in [int(x) for x in o.conexiones.split(",")]:
            inicio = time.monotonic()
            salidas = sesion(o.binario, env, mensajes, n)
            ritmo = len(mensajes) / (time.monotonic() - inicio)
            assert salidas == [0] * len(mensajes), salidas
            filas.append((f"-sesion {n}", ritmo, n / (4 * rtt) if rtt else None))

        k = o.sesiones
        partes = [mensajes[i::k] for i in range(k)]
        inicio = time.monotonic()
        procesos = []
        for parte in partes:
            entrada = b"".join(str(len(a) + 2).encode() + b":" + campo(f"m{j}") + campo(h)
                               + b"".join(campo(x) for x in a) + b"\n"
                               for j, (h, a) in enumerate(parte))
            p = subprocess.Popen([o.binario, "-sesion", "1"], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            procesos.append((p, entrada))
        for p, entrada in procesos:
            p.stdin.write(entrada)
            p.stdin.close()
        for p, _ in procesos:
            assert p.wait() == 0
        ritmo = len(mensajes) / (time.monotonic() - inicio)
        filas.append((f"{k} x -sesion 1", ritmo, k / (4 * rtt) if rtt else None))

    print(f"relay {rtt * 1000:.0f} ms round trip, {o.mensajes} messages "
          f"({o.sueltos} one process each), STARTTLS + AUTH")
    print(f"{'':24} {'msg/s':>8} {'x one-shot':>11} {'limit':>8} {'limit/msg/s':>12}")
    for nombre, ritmo, limite in filas:
        lim = f"{limite:8.1f} {limite / ritmo:12.2f}" if limite else f"{'':8} {'':12}"
        print(f"{nombre:24} {ritmo:8.1f} {ritmo / base:11.1f} {lim}")


if __name__ == "__main__":
    main()
