"""Messages per second of dizuvorodar against Debian's msmtp.

Both send to the same local SMTP server (python3-aiosmtpd on 127.0.0.1),
one process per message, the way the mail service runs its mailer: a 20 KB
HTML body and one 100 KB attachment. dizuvorodar builds each message from
the files; msmtp is handed the same message already built (the .eml that
dizuvorodar writes in file: mode). The runs alternate, one of each, so that
any drift of the machine weighs on both alike.

Usage: /usr/bin/python3 bench_mailer.py PATH/TO/dizuvorodar [--mensajes N]
"""
import argparse
import os
import random
import socket
import subprocess
import tempfile
import time

from aiosmtpd.controller import Controller


class Contador:
    def __init__(self):
        self.recibidos = 0
        self.bytes = 0

    async def handle_DATA(self, server, session, envelope):
        self.recibidos += 1
        self.bytes += len(envelope.original_content)
        return "250 OK"


def puerto_libre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cuerpo_html(tam):
    rnd = random.Random(7)
    palabras = ["pedido", "factura", "señor", "información", "año", "envío", "cliente",
                "documento", "atención", "gracias"]
    partes = ["<html><body>\n"]
    total = 0
    while total < tam:
        linea = "<p>" + " ".join(rnd.choice(palabras) for _ in range(12)) + "</p>\n"
        partes.append(linea)
        total += len(linea.encode())
    partes.append("</body></html>\n")
    return "".join(partes).encode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binario")
    ap.add_argument("--mensajes", type=int, default=1000)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as d:
        cuerpo = os.path.join(d, "cuerpo_1_0.htm")
        with open(cuerpo, "wb") as f:
            f.write(cuerpo_html(20 * 1024))
        adjunto = os.path.join(d, "informe.pdf")
        with open(adjunto, "wb") as f:
            f.write(random.Random(11).randbytes(100 * 1024))
        buzon = os.path.join(d, "buzon")
        os.mkdir(buzon)
        msmtprc = os.path.join(d, "msmtprc")
        with open(msmtprc, "w") as f:
            f.write("")
        os.chmod(msmtprc, 0o600)

        opciones = ["-from", "remite@example.com", "-to", "dest@example.com", "-subject",
                    "Su factura de diciembre — año 2026", "-descri", cuerpo, "-attach", adjunto]
        base = {"PATH": "/usr/bin:/bin", "TEMP": d}

        # The message msmtp sends: the one dizuvorodar builds.
        subprocess.run([args.binario] + opciones, env=dict(base, SMTP_SERVIDOR="file:" + buzon),
                       check=True)
        (eml,) = os.listdir(buzon)
        with open(os.path.join(buzon, eml), "rb") as f:
            mensaje = f.read()

        contador = Contador()
        puerto = puerto_libre()
        servidor = Controller(contador, hostname="127.0.0.1", port=puerto)
        servidor.start()
        try:
            env_diz = dict(base, SMTP_SERVIDOR=f"127.0.0.1:{puerto}")
            orden_msmtp = ["msmtp", "-C", msmtprc, "--host=127.0.0.1", f"--port={puerto}",
                           "--auth=off", "--tls=off", "--from=remite@example.com", "--",
                           "dest@example.com"]
            tiempos = {"dizuvorodar": 0.0, "msmtp": 0.0}
            for _ in range(args.mensajes):
                t = time.perf_counter()
                subprocess.run([args.binario] + opciones, env=env_diz, check=True)
                tiempos["dizuvorodar"] += time.perf_counter() - t
                t = time.perf_counter()
                subprocess.run(orden_msmtp, input=mensaje, env=base, check=True)
                tiempos["msmtp"] += time.perf_counter() - t
        finally:
            servidor.stop()

        assert contador.recibidos == 2 * args.mensajes, contador.recibidos
        print(f"{args.mensajes} messages each, {len(mensaje)} bytes per message")
        for nombre, s in tiempos.items():
            print(f"  {nombre:12s} {args.mensajes / s:8.1f} messages/s")
        print(f"  ratio dizuvorodar/msmtp (throughput): "
              f"{tiempos['msmtp'] / tiempos['dizuvorodar']:.2f}")


if __name__ == "__main__":
    main()
